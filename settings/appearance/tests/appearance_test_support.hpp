#pragma once

// Helpers of the theme engine tests: theme folders with CSS themes and their
// menu icons, and pack files, all under a private temporary folder.

#include "shell/storage/tests/storage_test_support.hpp"

#include <string>

namespace appearance_test
{

using storage_test::read_text;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::write_text;

// A CSS theme file with a header line naming its id, name and era.
inline std::string css_theme_text(const std::string& header, const std::string& body = "")
{
    return "/* zd-shell-theme: " + header + " */\n" + body;
}

// `root`/share/themes and `root`/share/icons, the icons folder holding the
// default menu icon, so discover_themes finds it beside the data folder.
struct ThemeTree
{
    explicit ThemeTree(const TempDir& dir) :
        data_dir(dir / "share/themes"), icons_dir(dir / "share/icons"),
        user_dir(dir / "home/.config/zd-shell/themes")
    {
        write_text(icons_dir + "/zandre.svg", "<svg/>");
    }

    // A theme file in `dir` (data_dir by default) with the icon of its menu.
    std::string add_theme(const std::string& id, const std::string& header,
        const std::string& body = "", std::string dir = "") const
    {
        const std::string path = (dir.empty() ? data_dir : dir) + "/" + id + ".css";
        write_text(path, css_theme_text(header, body));
        return path;
    }

    void add_menu_icon(const std::string& icon_id) const
    {
        write_text(icons_dir + "/menu/" + icon_id + ".svg", "<svg/>");
    }

    std::string data_dir;
    std::string icons_dir;
    std::string user_dir;
};

} // namespace appearance_test

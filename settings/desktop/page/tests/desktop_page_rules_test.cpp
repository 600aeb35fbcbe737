// The Desktop page's rules without widgets: fill modes, the workspace summary,
// card titles, the local card paths over real files, and the online texts.

#include "settings/desktop/page/desktop_page_rules.hpp"

#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zd_settings;
using storage_test::TempDir;
using storage_test::write_text;

namespace
{
// Keeps only the stored keys, in table order, for fit_mode_row and for comparison.
std::vector<std::string> keys_of(const std::vector<FitMode>& modes)
{
    std::vector<std::string> keys;
    for (const auto& mode : modes)
        keys.push_back(mode.key);
    return keys;
}

TEST(FitModes, TableOrderAndRowLookup)
{
    const auto modes = fit_mode_table();
    const auto keys = keys_of(modes);
    // The row order is the drop-down's order, so a stored key maps to a row index.
    ASSERT_EQ(keys, (std::vector<std::string>{"fill_and_crop", "stretch", "preserve_aspect",
                        "centered"}));
    EXPECT_EQ(modes[2].label, "Fit whole image (letterbox)");
    EXPECT_EQ(modes[3].help, "Places the photo in the middle at its real size.");

    const struct
    {
        std::string stored;
        std::size_t row;
    } cases[] = {
        {"", 0}, {"fill_and_crop", 0}, {"stretch", 1}, {"preserve_aspect", 2}, {"centered", 3},
        {"Stretch", 0}, {"tile", 0}, {" stretch", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_mode_row(keys, c.stored), c.row) << "'" << c.stored << "'";
}

TEST(WorkspaceSummary, CountsAndPlural)
{
    // 4 across by 2 down gives 8; a total of one uses the singular.
    EXPECT_EQ(workspace_summary_text(4, 2),
        "You will have 8 workspaces (4 \u00d7 2). Changing this usually needs a session restart.");
    EXPECT_EQ(workspace_summary_text(1, 1),
        "You will have 1 workspace (1 \u00d7 1). Changing this usually needs a session restart.");
}

TEST(CardTitle, NameWithoutExtensionAndSeparators)
{
    const struct
    {
        std::string path, title;
    } cases[] = {
        {"/a/b/dark_forest-01.jpg", "Dark forest 01"},
        {"/a/b/archive.tar.png", "Archive.tar"},
        {"/a/Pictures", "Pictures"},
        {"/a/.hidden", ""},
        {"/a/éclair.jpg", "éclair"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wallpaper_card_title(c.path), c.title) << c.path;
}

TEST(LocalWallpaperPaths, PicturesOfOneLevelPlusTypedPathSorted)
{
    TempDir dir;
    const std::string folder = dir / "backgrounds";
    for (const char *name : {"b.JPG", "a.png", "c.jpeg", "notes.txt", "d.gif", "sub/e.jpg"})
        write_text(folder + "/" + name, "x");
    std::filesystem::create_directories(folder + "/folder.jpg");
    // A link to a picture is listed, a dangling one is not, nor is a folder whose name ends in
    // .jpg.
    std::filesystem::create_symlink(folder + "/a.png", folder + "/link.png");
    std::filesystem::create_symlink(folder + "/missing.png", folder + "/dangling.png");

    // Only .png, .jpg and .jpeg in any letter case are listed, from the top level only, sorted by
    // path; the .gif, the .txt and sub/e.jpg are left out.
    EXPECT_EQ(local_wallpaper_paths(folder, ""),
        (std::vector<std::string>{folder + "/a.png", folder + "/b.JPG", folder + "/c.jpeg",
            folder + "/link.png"}));

    // A typed path already listed is not added twice; a missing one is not added.
    EXPECT_EQ(local_wallpaper_paths(folder, folder + "/a.png").size(), 4u);
    EXPECT_EQ(local_wallpaper_paths(folder, dir / "nothing.jpg").size(), 4u);

    // Anything that exists is added: a folder, a pipe.
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The typed pipe is added among the sorted pictures, so the list grows from 4 to 5 while a.png
    // stays first.
    auto with_pipe = local_wallpaper_paths(folder, pipe);
    ASSERT_EQ(with_pipe.size(), 5u);
    EXPECT_EQ(with_pipe.front(), folder + "/a.png");
    EXPECT_NE(std::find(with_pipe.begin(), with_pipe.end(), pipe), with_pipe.end());

    // No folder: only the typed path.
    EXPECT_EQ(local_wallpaper_paths(dir / "none", dir.path().string()),
        (std::vector<std::string>{dir.path().string()}));
}

TEST(SearchFilter, AnyLetterCase)
{
    EXPECT_TRUE(contains_folded("/usr/share/Mountain_LAKE.jpg", "lake"));
    EXPECT_TRUE(contains_folded("anything", ""));
    EXPECT_FALSE(contains_folded("/a/b.jpg", "c"));
    // Only ASCII letters are lowered; É, the bytes C3 89, is kept as it is.
    EXPECT_EQ(lower_bytes("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(OnlineTexts, StatusLines)
{
    // The second argument picks the offline line when there are no images; a count of 0 without it
    // means the search matched nothing.
    EXPECT_EQ(online_grid_status(40, false), "Showing 40 online wallpapers (Bing Daily + Picsum).");
    EXPECT_EQ(online_grid_status(0, true), "Feed offline. Showing local wallpapers.");
    EXPECT_EQ(online_grid_status(0, false), "No matching online wallpapers found.");
    EXPECT_EQ(online_search_status("Showing 2 online wallpapers (Bing Daily + Picsum).", 3),
        "Showing 2 online wallpapers (Bing Daily + Picsum). + 3 global Wallhaven search matches.");
}
} // namespace

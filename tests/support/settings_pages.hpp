// Set-up shared by the tests of the settings pages: the configuration
// store's files in a folder of the test's own, and a page's rows found by
// what they show.
#pragma once

#include "tests/support/scoped_env.hpp"
#include "tests/support/widget_tree.hpp"

#include <gtkmm/box.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>

#include <stdexcept>
#include <string>

namespace zd_test {

// Points the configuration store at zandre.ini, zd-shell.ini and
// config.json in `folder`, its config folder at `folder`/config, HOME at
// `home` and the compositor's option metadata at `metadata`.
class SettingsFiles {
public:
    SettingsFiles(const std::string& folder, const std::string& metadata, const std::string& home)
        : folder_(folder),
          metadata_("ZANDRE_PLUGIN_XML_PATH", metadata),
          compositor_ini_("ZANDRE_CONFIG_FILE", compositor_ini()),
          shell_ini_("ZD_SHELL_CONFIG_FILE", shell_ini()),
          json_("ZD_SHELL_JSON_CONFIG", json()),
          config_home_("XDG_CONFIG_HOME", folder + "/config"),
          home_("HOME", home)
    {
    }

    std::string compositor_ini() const { return folder_ + "/zandre.ini"; }
    std::string shell_ini() const { return folder_ + "/zd-shell.ini"; }
    std::string json() const { return folder_ + "/config.json"; }

private:
    std::string folder_;
    ScopedEnv metadata_;
    ScopedEnv compositor_ini_;
    ScopedEnv shell_ini_;
    ScopedEnv json_;
    ScopedEnv config_home_;
    ScopedEnv home_;
};

// Clicks `button` as a user would: its "clicked" signal.
inline void click(Gtk::Widget& button)
{
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// The frame of a plugin page's row for `option`: its title's tooltip is the
// option's name.
inline Gtk::Frame& option_row(Gtk::Widget& rows_box, const std::string& option)
{
    for (auto* frame : find_all<Gtk::Frame>(rows_box)) {
        for (auto* label : find_all<Gtk::Label>(*frame)) {
            if (label->get_tooltip_text().raw() == option)
                return *frame;
        }
    }
    throw std::runtime_error("no row for " + option);
}

// The row of a plain-language page whose label reads `label`; null when the
// page has none.
inline Gtk::Box* labelled_row(Gtk::Widget& rows_box, const std::string& label)
{
    for (auto* child = rows_box.get_first_child(); child; child = child->get_next_sibling()) {
        auto* row = dynamic_cast<Gtk::Box*>(child);
        if (!row || !row->has_css_class("friendly-row"))
            continue;
        auto* text = dynamic_cast<Gtk::Label*>(row->get_first_child());
        if (text && text->get_text().raw() == label)
            return row;
    }
    return nullptr;
}

}  // namespace zd_test

/*
 * Builds the network page: a spin button for the icon size, two check buttons, and a command entry
 * inside a collapsed Advanced expander. Each control change outside load_from_config goes through
 * request_save, which has saves_ run save_network_settings once the edit lock is had. The values
 * are stored as four network_ keys of panel_section, the section the panel page also writes,
 * through save_shell_settings. The outcome of each save goes to status_. The destructor finishes a
 * save that is still waiting.
 */
#include "settings/appearance/panel/network_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/appearance/panel/panel_settings.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <gtkmm/expander.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/grid.h>

namespace zd_settings
{
// The command is stored exactly as passed, an empty one included. For example, (24, false, true,
// "") gives network_icon_size=24, network_icon_invert_color=false, network_no_label=true and an
// empty network_onclick_command.
std::map<std::string, std::string> collect_network_values(int icon_size, bool invert_colors,
    bool no_label, const std::string& onclick_command)
{
    return {
        {"network_icon_size", std::to_string(icon_size)},
        {"network_icon_invert_color", invert_colors ? "true" : "false"},
        {"network_no_label", no_label ? "true" : "false"},
        {"network_onclick_command", onclick_command},
    };
}

NetworkPage::NetworkPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 16)
{
    set_margin(20);

    auto *header = Gtk::make_managed<Gtk::Label>();
    header->set_markup("<span size='large'><b>" + Glib::Markup::escape_text(tr("Network")) +
        "</b></span>");
    header->set_halign(Gtk::Align::START);
    append(*header);

    auto *intro = Gtk::make_managed<Gtk::Label>(tr("How the network icon looks on the panel. "
        "Join Wi\u2011Fi and manage connections from the icon on the bar \u2014 not from this page."));
    intro->set_wrap(true);
    intro->add_css_class("dim-label");
    intro->set_halign(Gtk::Align::START);
    append(*intro);

    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(12);
    grid->set_column_spacing(16);
    append(*grid);

    auto *size_label = Gtk::make_managed<Gtk::Label>(tr("Icon size"));
    size_label->set_halign(Gtk::Align::START);
    size_label->set_size_request(140, -1);
    // Whole pixels from 12 to 96, starting at 32, which is also the default load_from_config uses
    // when the key is absent.
    icon_size_spin = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(32, 12, 96, 1, 4, 0), 1, 0);
    read_typed_numbers(*icon_size_spin);
    icon_size_spin->set_tooltip_text(tr("Pixels \u2014 try 24 or 32"));
    set_accessible_label(*icon_size_spin, tr("Icon size"));
    grid->attach(*size_label, 0, 0);
    grid->attach(*icon_size_spin, 1, 0);

    invert_colors_check =
        Gtk::make_managed<Gtk::CheckButton>(tr("Flip icon colors for dark/light bars"));
    grid->attach(*invert_colors_check, 0, 1, 2, 1);
    no_label_check = Gtk::make_managed<Gtk::CheckButton>(tr("Hide the text next to the icon"));
    grid->attach(*no_label_check, 0, 2, 2, 1);

    // Starts collapsed; the command entry inside is still loaded and saved like the other
    // controls.
    auto *expander = Gtk::make_managed<Gtk::Expander>(tr("Advanced (optional)"));
    expander->set_expanded(false);
    set_accessible_label(*expander, tr("Advanced (optional)"));
    auto *advanced = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    advanced->set_margin_top(8);
    auto *command_label = Gtk::make_managed<Gtk::Label>(
        tr("Command when the icon is clicked (leave empty for the built-in menu):"));
    command_label->set_wrap(true);
    command_label->set_halign(Gtk::Align::START);
    command_label->add_css_class("dim-label");
    onclick_command_entry = Gtk::make_managed<Gtk::Entry>();
    onclick_command_entry->set_hexpand(true);
    onclick_command_entry->set_placeholder_text(tr("Usually leave this empty"));
    set_accessible_label(*onclick_command_entry, tr("Command when the icon is clicked"));
    advanced->append(*command_label);
    advanced->append(*onclick_command_entry);
    expander->set_child(*advanced);
    grid->attach(*expander, 0, 3, 2, 1);

    // The entry's changed signal fires on every keystroke, so typing a command asks for a save at
    // each character. The loading flag keeps set_value, set_active and set_text in
    // load_from_config from doing the same.
    auto changed = [this]()
    {
        if (!loading)
            request_save();
    };
    icon_size_spin->signal_value_changed().connect(changed);
    invert_colors_check->signal_toggled().connect(changed);
    no_label_check->signal_toggled().connect(changed);
    onclick_command_entry->signal_changed().connect(changed);

    load_from_config();
}

NetworkPage::~NetworkPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

void NetworkPage::request_save()
{
    // The second callback reports an error text passed back by saves_, worded like the failure
    // message of save_network_settings.
    saves_.run("network", [this] { save_network_settings(); }, [this](const std::string& error) {
        status_.say(tr_compose("We couldn't update the network settings: %1", error));
    });
}

void NetworkPage::load_from_config()
{
    // Held true across all four setters so that none of their change signals starts a save.
    loading = true;
    const std::string ini = user_shell_ini_path();
    // Absent keys give a 32 px icon with no colour flip and the label shown; values outside 12–96
    // are clamped by the adjustment.
    icon_size_spin->set_value(ini_get_int(ini, panel_section, "network_icon_size", 32));
    invert_colors_check->set_active(
        ini_get_bool(ini, panel_section, "network_icon_invert_color", false));
    no_label_check->set_active(ini_get_bool(ini, panel_section, "network_no_label", false));
    // config.json holds UTF-8 only, so the command is kept as shown.
    onclick_command_entry->set_text(valid_utf8(ini_get(ini, panel_section,
        "network_onclick_command")));
    // Cleared before the status line is emptied, so later edits save again.
    loading = false;

    // An empty text blanks the status line, so no message from an earlier save stays after a
    // reload.
    status_.show("");
}

bool NetworkPage::save_network_settings()
{
    // The spin button's shown whole number is used, and the command text is passed on unchanged.
    const auto values = collect_network_values(shown_whole_number(*icon_size_spin),
        invert_colors_check->get_active(), no_label_check->get_active(),
        onclick_command_entry->get_text());

    std::string error;
    // Only the four network keys are passed, although panel_section is shared with the panel page.
    const bool ok = save_shell_settings(panel_section, values, &error);
    status_.say(ok ? tr("✨ Network settings updated successfully!")
        : tr_compose("We couldn't update the network settings: %1", error));
    // request_save's task ignores this result; the status line carries it.
    return ok;
}

std::unique_ptr<NetworkPage> new_network_page()
{
    // Gives the caller sole ownership of a fully built and loaded page.
    return std::make_unique<NetworkPage>();
}
} // namespace zd_settings

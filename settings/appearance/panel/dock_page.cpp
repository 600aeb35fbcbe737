/*
 * Builds the dock page: a drop-down for the screen edge, spin buttons for icon height and dock
 * height, and an autohide check, laid out in a four-row grid. The constructor connects every
 * control to one handler. Unless load_from_config is filling the controls, that handler asks
 * saves_ to run save_dock_settings once the edit lock is had. save_dock_settings reads the
 * controls back, turns them into the four [dock] keys through collect_dock_values, writes them
 * with save_shell_settings and reports the outcome on status_. The destructor finishes whatever
 * save is still waiting.
 */
#include "settings/appearance/panel/dock_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/appearance/panel/panel_widget_catalogue.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"

#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/grid.h>
#include <gtkmm/stringlist.h>

#include <array>

namespace zd_settings
{
namespace
{
const char *const dock_section = "dock";
// Rows of the position list; bottom first.
const std::array<const char *, 4> dock_positions = {"bottom", "top", "left", "right"};

// Whole numbers from low to high in steps of 1, page step 4, no page size and no digits; the
// button starts at low until load_from_config sets it.
Gtk::SpinButton *make_spin(double low, double high, const char *tooltip)
{
    auto *spin = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(low, low, high, 1, 4, 0), 1, 0);
    read_typed_numbers(*spin);
    spin->set_tooltip_text(tr(tooltip));
    return spin;
}
} // namespace

std::map<std::string, std::string> collect_dock_values(const std::string& position,
    int icon_height, int dock_height, bool autohide)
{
    // The dock's own height is stored under minimal_height. For example, ("left", 48, 100, true)
    // gives position=left, icon_height=48, minimal_height=100, autohide=true.
    return {
        {"position", position},
        {"icon_height", std::to_string(icon_height)},
        {"minimal_height", std::to_string(dock_height)},
        {"autohide", autohide ? "true" : "false"},
    };
}

DockPage::DockPage()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10)
{
    set_margin(16);

    auto *header = Gtk::make_managed<Gtk::Label>();
    header->set_markup("<b>" + Glib::Markup::escape_text(tr("Dock")) + "</b>");
    header->set_halign(Gtk::Align::START);
    append(*header);

    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(8);
    grid->set_column_spacing(10);
    append(*grid);

    std::vector<Glib::ustring> labels;
    for (const char *id : dock_positions)
        labels.push_back(position_label(id));
    // The labels are built in dock_positions order, which keeps the row-to-id mapping used by load
    // and save.
    position_dropdown = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(labels));
    icon_height_spin = make_spin(16, 128, "How tall the dock icons are, in pixels");
    dock_height_spin = make_spin(32, 200, "How much room the dock takes, in pixels");
    autohide_check = Gtk::make_managed<Gtk::CheckButton>(tr("Autohide dock"));
    autohide_check->set_tooltip_text(tr("Hide the dock until you move the pointer to the edge"));

    set_control_label(*position_dropdown, tr("Position"));
    set_accessible_label(*icon_height_spin, tr("Icon height"));
    set_accessible_label(*dock_height_spin, tr("Dock height"));
    grid->attach(*Gtk::make_managed<Gtk::Label>(tr("Position")), 0, 0);
    grid->attach(*position_dropdown, 1, 0);
    grid->attach(*Gtk::make_managed<Gtk::Label>(tr("Icon height")), 0, 1);
    grid->attach(*icon_height_spin, 1, 1);
    grid->attach(*Gtk::make_managed<Gtk::Label>(tr("Dock height")), 0, 2);
    grid->attach(*dock_height_spin, 1, 2);
    grid->attach(*autohide_check, 0, 3, 2, 1);

    // All four controls share this handler. The loading flag stops the set_selected, set_value and
    // set_active calls in load_from_config from each asking for a save.
    auto changed = [this]()
    {
        if (!loading)
            request_save();
    };
    position_dropdown->property_selected().signal_changed().connect(changed);
    icon_height_spin->signal_value_changed().connect(changed);
    dock_height_spin->signal_value_changed().connect(changed);
    autohide_check->signal_toggled().connect(changed);

    // Runs after the signals are connected; loading keeps that from saving what was just read.
    load_from_config();
}

DockPage::~DockPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

void DockPage::request_save()
{
    // The first callback saves once the lock is had. The second only reports an error text passed
    // back by saves_, in the same words save_dock_settings uses for a failed write.
    saves_.run("dock", [this] { save_dock_settings(); }, [this](const std::string& error) {
        status_.say(tr_compose("We couldn't update the dock settings: %1", error));
    });
}

void DockPage::load_from_config()
{
    // Stays true until every control is set, so the handlers never save a half-loaded set of
    // values.
    loading = true;
    const std::string ini = user_shell_ini_path();

    const std::string position = ini_get(ini, dock_section, "position");
    // A missing or unknown position leaves row 0, bottom; "left", for example, matches at i = 2.
    guint row = 0;
    for (guint i = 0; i < dock_positions.size(); ++i)
    {
        if (position == dock_positions[i])
            row = i;
    }

    position_dropdown->set_selected(row);
    // Defaults for absent keys are 48 px icons, a 100 px dock and autohide on. The adjustments
    // clamp stored values to 16–128 and 32–200.
    icon_height_spin->set_value(ini_get_int(ini, dock_section, "icon_height", 48));
    dock_height_spin->set_value(ini_get_int(ini, dock_section, "minimal_height", 100));
    autohide_check->set_active(ini_get_bool(ini, dock_section, "autohide", true));
    loading = false;
}

bool DockPage::save_dock_settings()
{
    const guint row = position_dropdown->get_selected();
    // A row past the list, such as GTK_INVALID_LIST_POSITION when nothing is selected, saves
    // bottom.
    const std::string position = row < dock_positions.size() ? dock_positions[row] : "bottom";
    const auto values = collect_dock_values(position,
        shown_whole_number(*icon_height_spin), shown_whole_number(*dock_height_spin),
        autohide_check->get_active());

    std::string error;
    const bool ok = save_shell_settings(dock_section, values, &error);
    // Success and failure both go to the status line, so every save leaves a visible result.
    status_.say(ok ? tr("✨ Dock settings updated successfully!")
        : tr_compose("We couldn't update the dock settings: %1", error));

    // request_save's task drops this value; the status line is the only report of the outcome.
    return ok;
}
} // namespace zd_settings

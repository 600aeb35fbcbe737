/*
 * Builds the panel page. It has a Look frame with theme, edge, thickness, autohide, menu-as-list
 * and app-menu controls; a text preview of the bar; and one card per side (left, middle, right)
 * listing the items placed there, with a picker to add items and buttons to move or remove them.
 * zone_items is the model: each side's list box, the preview and the saved widgets_ keys are all
 * built from it. Every change calls schedule_live_save, which snapshots the controls and restarts
 * a 350 ms timer. When the timer fires, save_when_free runs save_panel_settings under the edit
 * lock, applying a newly chosen theme pack before writing the panel section. The saving flag,
 * save_after_current and the window close and destroy hooks keep a change made during a save, or
 * just before the window goes, from being lost.
 */
#include "settings/appearance/panel/panel_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/appearance/panel/panel_settings.hpp"
#include "settings/appearance/panel/panel_widget_catalogue.hpp"
#include "settings/appearance/panel_theme_apply.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/runtime/theme_validators.hpp"
#include "shell/storage/apply_gate.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/listitem.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>

namespace zd_settings
{
namespace
{
// Changes less than 350 ms apart restart the timer, so a burst of edits ends in one save of the
// latest values.
constexpr unsigned live_save_delay_ms = 350;
// The spin button's range and the check in save_panel_settings both use these bounds; the error
// message there spells out 16 and 128.
constexpr int min_thickness = 16;
constexpr int max_thickness = 128;
// The natural width of an item's name in a side's list, in characters.
constexpr int item_name_width_chars = 28;

// id keys zone_items and names the widgets_ key (left gives widgets_left); frame_title heads the
// side's card; preview_title starts its preview line.
struct Zone
{
    const char *id;
    const char *frame_title;
    const char *preview_title;
};

// This order sets the card order, the preview line order and, through its size, the flow box's
// three cards per line.
const Zone zones[] = {
    {"left", "Left side", "Left"},
    {"center", "Middle", "Middle"},
    {"right", "Right side", "Right"},
};

Gtk::Label *start_label(const std::string& text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    return label;
}

Gtk::Label *dim_label(const std::string& text)
{
    auto *label = start_label(text);
    label->set_wrap(true);
    label->add_css_class("dim-label");
    return label;
}

// The fixed minimum width lines up the control column of the Look grid.
Gtk::Label *row_label(const char *text)
{
    auto *label = start_label(tr(text));
    label->set_size_request(120, -1);
    return label;
}

// An item's name in its side's list. Ids of other parties' items can be of
// any length and are shown as they are: the name ends in an ellipsis where
// the side is too narrow for it, so that it cannot widen the side, and so
// the page; the row carries the whole name as its tooltip and its
// accessible name.
Gtk::Label *item_name_label(const std::string& name)
{
    auto *label = start_label(name);
    label->set_xalign(0);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_max_width_chars(item_name_width_chars);
    return label;
}

Glib::RefPtr<Gtk::StringList> string_list(const std::vector<std::string>& texts)
{
    // Converts to ustring so the texts can back a drop-down model.
    std::vector<Glib::ustring> items(texts.begin(), texts.end());
    return Gtk::StringList::create(items);
}

// Labels for the texts of a drop-down's string list.
Glib::RefPtr<Gtk::SignalListItemFactory> text_factory(bool shorten)
{
    // setup makes one empty left-aligned label per row, and bind copies the row's StringObject
    // text into it. Both casts are checked, so a row whose child or item is of another type stays
    // blank instead of failing.
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([shorten](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto *label = Gtk::make_managed<Gtk::Label>();
        label->set_xalign(0);
        if (shorten)
            label->set_ellipsize(Pango::EllipsizeMode::END);
        item->set_child(*label);
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto *label = dynamic_cast<Gtk::Label*>(item->get_child());
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (label && text)
            label->set_text(text->get_string());
    });
    return factory;
}

// The chosen text would otherwise set the drop-down's narrowest width, and
// with it the page's: on a narrow page it ends in an ellipsis instead. The
// list it opens shows every text whole.
void shorten_chosen_text(Gtk::DropDown& dropdown)
{
    dropdown.set_factory(text_factory(true));
    dropdown.set_list_factory(text_factory(false));
}

// A check button whose text wraps instead of setting the page's narrowest
// width.
Gtk::CheckButton *wrapping_check_button(const std::string& text)
{
    // A check button's text is one of its child widgets; walking the children finds each label and
    // lets it wrap.
    auto *check = Gtk::make_managed<Gtk::CheckButton>(text);
    for (auto *child = check->get_first_child(); child; child = child->get_next_sibling())
    {
        if (auto *label = dynamic_cast<Gtk::Label*>(child))
        {
            label->set_wrap(true);
            label->set_xalign(0);
        }
    }
    return check;
}

Gtk::Button *zone_button(const std::string& label, const char *tooltip)
{
    // Only the tooltip is translated here; callers pass the label already translated, or an arrow.
    auto *button = Gtk::make_managed<Gtk::Button>(label);
    button->set_hexpand(true);
    button->set_tooltip_text(tr(tooltip));
    return button;
}
} // namespace

PanelPage::PanelPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 16)
{
    set_margin(20);

    auto *title = start_label("");
    title->set_markup("<span size='large'><b>" + Glib::Markup::escape_text(tr("Panel")) +
        "</b></span>");
    append(*title);
    auto *intro = dim_label(tr("Choose how the bar looks and what sits on it. Pick items from the "
        "lists \u2014 you never type names."));
    intro->set_margin_bottom(4);
    append(*intro);

    auto *look = Gtk::make_managed<Gtk::Frame>(tr("Look"));
    set_accessible_label(*look, tr("Look"));
    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_margin(14);
    grid->set_column_spacing(16);
    grid->set_row_spacing(12);
    look->set_child(*grid);
    append(*look);

    theme_dropdown = Gtk::make_managed<Gtk::DropDown>();
    theme_dropdown->set_hexpand(true);
    shorten_chosen_text(*theme_dropdown);
    theme_dropdown->set_tooltip_text(tr("Color scheme for the panel and menus"));
    set_control_label(*theme_dropdown, tr("Theme"));
    grid->attach(*row_label("Theme"), 0, 0);
    grid->attach(*theme_dropdown, 1, 0);

    std::vector<std::string> position_labels;
    // position_ids and the drop-down rows are filled in one pass, so row i always stands for
    // position_ids[i].
    for (const auto& [id, label] : panel_positions())
    {
        position_ids.push_back(id);
        position_labels.push_back(label);
    }

    position_dropdown = Gtk::make_managed<Gtk::DropDown>(string_list(position_labels));
    shorten_chosen_text(*position_dropdown);
    set_control_label(*position_dropdown, tr("Bar position"));
    grid->attach(*row_label("Bar position"), 0, 1);
    grid->attach(*position_dropdown, 1, 1);

    // The default of 28 matches the fallback used by load_from_config for minimal_height.
    thickness_spin = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(28, min_thickness, max_thickness, 1, 4, 0), 1, 0);
    read_typed_numbers(*thickness_spin);
    thickness_spin->set_tooltip_text(tr("How thick the bar is, in pixels"));
    set_accessible_label(*thickness_spin, tr("Thickness"));
    grid->attach(*row_label("Thickness"), 0, 2);
    grid->attach(*thickness_spin, 1, 2);

    autohide_check = wrapping_check_button(tr("Hide the bar until I move the pointer to the edge"));
    grid->attach(*autohide_check, 0, 3, 2, 1);
    menu_list_check = wrapping_check_button(tr("Show the app menu as a list"));
    grid->attach(*menu_list_check, 0, 4, 2, 1);

    // The selected row is app_menu_mode: 0 is one list, 1 is categories with the standard set, 2
    // is categories with the third set. Load and save convert the two menu keys to and from these
    // rows.
    app_menu_dropdown = Gtk::make_managed<Gtk::DropDown>(string_list({tr("One list of all apps"),
        tr("Grouped by category"), tr("Grouped: Kestrow security tools first")}));
    shorten_chosen_text(*app_menu_dropdown);
    set_control_label(*app_menu_dropdown, tr("App menu"));
    grid->attach(*start_label(tr("App menu")), 0, 5);
    grid->attach(*app_menu_dropdown, 1, 5);

    auto *preview_frame = Gtk::make_managed<Gtk::Frame>(tr("Your bar (preview)"));
    set_accessible_label(*preview_frame, tr("Your bar (preview)"));
    auto *preview_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    preview_box->set_margin(14);
    preview_label = dim_label("");
    preview_label->set_xalign(0);
    // A long item name is one word; broken where it must be, it cannot widen the page.
    preview_label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    preview_box->append(*preview_label);
    preview_frame->set_child(*preview_box);
    append(*preview_frame);

    auto *heading = start_label("");
    heading->set_markup("<b>" + Glib::Markup::escape_text(tr("What\u2019s on the bar")) + "</b>");
    append(*heading);
    append(*dim_label(tr("Add Clock, Volume, Network, and friends to the left, middle, or right. "
        "Use \u2191 \u2193 to reorder. Gaps (Small gap / Medium gap) add breathing room.")));

    // Homogeneous with one to three cards per line, so the sides stack on a narrow window and sit
    // side by side on a wide one.
    zones_box = Gtk::make_managed<Gtk::FlowBox>();
    zones_box->set_homogeneous(true);
    zones_box->set_min_children_per_line(1);
    zones_box->set_max_children_per_line(std::size(zones));
    zones_box->set_column_spacing(14);
    zones_box->set_row_spacing(14);
    zones_box->set_selection_mode(Gtk::SelectionMode::NONE);
    zones_box->set_vexpand(true);
    set_accessible_label(*zones_box, tr("What\u2019s on the bar"));
    append(*zones_box);

    theme_label = dim_label("");
    theme_label->set_margin_top(4);
    append(*theme_label);

    // Builds the cards and fills zone_lists before load_from_config, whose refresh_zone_list calls
    // need them.
    rebuild_zone_ui();

    // The theme has its own handler because it also updates theme_label; the other look controls
    // only schedule a save.
    theme_dropdown->property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &PanelPage::on_theme_selected));
    const auto look_changed = sigc::mem_fun(*this, &PanelPage::on_look_changed);
    position_dropdown->property_selected().signal_changed().connect(look_changed);
    app_menu_dropdown->property_selected().signal_changed().connect(look_changed);
    thickness_spin->signal_value_changed().connect(look_changed);
    autohide_check->signal_toggled().connect(look_changed);
    menu_list_check->signal_toggled().connect(look_changed);

    // Runs last, with the signals already connected; loading keeps its setters from saving.
    load_from_config();
}

PanelPage::~PanelPage()
{
    // What still waits for the edit lock is written now, or said; the
    // application that would restyle itself is going too.
    on_panel_changed = nullptr;
    saves_.finish();
    // Done after the waiting save has finished, so neither the timer nor the window signals call
    // into the page after it is gone.
    save_timer.disconnect();
    close_request_connection.disconnect();
    destroy_connection.disconnect();
}

// --- zones ---

void PanelPage::rebuild_zone_ui()
{
    // Removes every card and clears the three maps that point into them before building again.
    // zone_items is not touched, so the lists stay empty until refresh_zone_list fills them.
    while (auto *child = zones_box->get_child_at_index(0))
        zones_box->remove(*child);
    zone_lists.clear();
    zone_pickers.clear();
    zone_choice_ids.clear();

    // Read once; every side gets the same choices.
    const auto items = available_catalogue_items();
    for (const Zone& zone_row : zones)
    {
        const std::string zone = zone_row.id;
        const std::string side = tr(zone_row.frame_title);
        auto *frame = Gtk::make_managed<Gtk::Frame>(side);
        set_accessible_label(*frame, side);
        auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
        box->set_margin(12);
        frame->set_child(*box);

        auto *scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_min_content_height(200);
        scroller->set_vexpand(true);
        set_control_label(*scroller, side);
        auto *list = Gtk::make_managed<Gtk::ListBox>();
        list->set_selection_mode(Gtk::SelectionMode::SINGLE);
        list->add_css_class("rich-list");
        set_accessible_label(*list, side);
        scroller->set_child(*list);
        box->append(*scroller);
        zone_lists[zone] = list;

        auto *buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto *up = zone_button("\u2191", "Move selected item earlier on this side");
        auto *down = zone_button("\u2193", "Move selected item later on this side");
        auto *remove = zone_button(tr("Remove"), "Take selected item off the bar");
        set_accessible_label(*up, tr_compose("Move earlier on %1", side));
        set_accessible_label(*down, tr_compose("Move later on %1", side));
        // Named after what it would take off the bar.
        auto name_remove = [this, remove, side] (Gtk::ListBoxRow *row)
        {
            set_accessible_label(*remove, row ?
                tr_compose("Remove %1", zone_item_label(row->get_name())) :
                tr_compose("Remove from %1", side));
        };
        // Called once with no row so Remove has a name before anything is selected. After that,
        // each selection change renames it, and a deselection passes a null row back to the side's
        // name.
        name_remove(nullptr);
        list->signal_row_selected().connect(name_remove);
        buttons->append(*up);
        buttons->append(*down);
        box->append(*buttons);
        up->signal_clicked().connect([this, zone]() { move_selected_in_zone(zone, -1); });
        down->signal_clicked().connect([this, zone]() { move_selected_in_zone(zone, 1); });
        remove->signal_clicked().connect([this, zone]() { remove_selected_from_zone(zone); });

        // Row 0 of every picker is a prompt with an empty id, and ids[i] is the item behind label
        // i. on_add_clicked maps the chosen row to an id by index and refuses the prompt.
        std::vector<std::string> labels = {tr("Choose an item\u2026")};
        std::vector<std::string> ids = {""};
        for (const auto& item : items)
        {
            labels.push_back(item.label);
            ids.push_back(item.id);
        }

        // The picker on a line of its own, and Add beside Remove: in one
        // line each, the arrows with Remove, or the picker with Add, made
        // each side, and so the page, wider than the window's default width.
        auto *picker = Gtk::make_managed<Gtk::DropDown>(string_list(labels));
        picker->set_hexpand(true);
        shorten_chosen_text(*picker);
        picker->set_tooltip_text(tr("Choose something to put on this side"));
        picker->set_selected(0);
        set_control_label(*picker, tr_compose("Item to add to %1", side));
        auto *add = Gtk::make_managed<Gtk::Button>(tr("Add"));
        add->add_css_class("suggested-action");
        set_accessible_label(*add, tr_compose("Add to %1", side));
        add->set_hexpand(true);
        box->append(*picker);
        auto *actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        actions->append(*add);
        actions->append(*remove);
        box->append(*actions);
        zone_pickers[zone] = picker;
        zone_choice_ids[zone] = std::move(ids);
        add->signal_clicked().connect([this, zone]() { on_add_clicked(zone); });

        append_named_card(*zones_box, *frame, side);
    }
}

void PanelPage::refresh_zone_list(const std::string& zone)
{
    // Unknown zones are ignored. Every row is rebuilt from zone_items[zone], so row index equals
    // item index, which remove and move rely on.
    auto found = zone_lists.find(zone);
    if (found == zone_lists.end())
        return;
    Gtk::ListBox *list = found->second;
    while (auto *row = list->get_row_at_index(0))
        list->remove(*row);

    for (const auto& id : zone_items[zone])
    {
        auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        box->set_margin_start(8);
        box->set_margin_end(8);
        box->set_margin_top(6);
        box->set_margin_bottom(6);
        const std::string name = zone_item_label(id);
        box->append(*item_name_label(name));
        const std::string description = catalogue_description(id);
        if (!description.empty())
        {
            auto *detail = dim_label(description);
            detail->set_xalign(0);
            box->append(*detail);
        }

        auto *row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_child(*box);
        // The tooltip and accessible name carry the full name that item_name_label may cut short.
        row->set_tooltip_text(name);
        set_accessible_label(*row, name);
        // The row's widget name holds the item id; name_remove and the fallback in
        // remove_selected_from_zone read it back.
        row->set_name(id);
        list->append(*row);
    }
}

std::string PanelPage::zone_item_label(const std::string& id) const
{
    // An id with no display label, such as one not in the catalogue, is shown as the raw id,
    // passed through valid_utf8 like the label.
    std::string label = widget_display_label(id);
    return valid_utf8(label.empty() ? id : label);
}

std::string PanelPage::preview_line(const std::string& title, const std::string& zone) const
{
    // For example, a left side holding items labelled Clock and Volume reads "Left: Clock ·
    // Volume"; an empty or absent side reads "Left: (empty)".
    std::string items;
    if (auto found = zone_items.find(zone); found != zone_items.end())
    {
        for (const auto& id : found->second)
        {
            if (!items.empty())
                items += " \u00B7 ";
            items += zone_item_label(id);
        }
    }

    if (items.empty())
        items = tr("(empty)");
    return Glib::ustring::compose(tr("%1: %2"), title, items).raw();
}

void PanelPage::update_preview()
{
    if (!preview_label)
        return;
    std::string text;
    // One line per side in zones order, separated by newlines with no trailing one.
    for (const Zone& zone : zones)
    {
        if (!text.empty())
            text += '\n';
        text += preview_line(tr(zone.preview_title), zone.id);
    }

    preview_label->set_text(text);
}

void PanelPage::add_to_zone(const std::string& zone, const std::string& id)
{
    // An empty id, which is the picker prompt, adds nothing. The same id can be added more than
    // once, and each copy gets its own row.
    if (id.empty())
        return;
    zone_items[zone].push_back(id);
    refresh_zone_list(zone);
    update_preview();
    if (!loading)
        schedule_live_save();
}

void PanelPage::on_add_clicked(const std::string& zone)
{
    // Without a picker the position is invalid and matches no index, so the user is asked to
    // choose an item instead.
    Gtk::DropDown *picker = zone_pickers.count(zone) ? zone_pickers[zone] : nullptr;
    const auto& ids = zone_choice_ids[zone];
    const guint selected = picker ? picker->get_selected() : GTK_INVALID_LIST_POSITION;
    if (selected < ids.size() && !ids[selected].empty())
    {
        add_to_zone(zone, ids[selected]);
        // Resets the picker to the prompt so the next Add needs a fresh choice.
        picker->set_selected(0);
        return;
    }

    status_.say(tr("Please select a widget from the list to add it to your panel."));
}

void PanelPage::remove_selected_from_zone(const std::string& zone)
{
    auto found = zone_lists.find(zone);
    if (found == zone_lists.end())
        return;
    Gtk::ListBoxRow *row = found->second->get_selected_row();
    if (!row)
    {
        status_.say(tr("Please select a widget from your layout list first to configure it."));
        return;
    }

    // Rows follow zone_items by index, so the row index is tried first. If it falls outside the
    // list, the first item whose id equals the row's name is removed instead.
    auto& items = zone_items[zone];
    const int index = row->get_index();
    if (index >= 0 && static_cast<std::size_t>(index) < items.size())
    {
        items.erase(items.begin() + index);
    } else
    {
        auto it = std::find(items.begin(), items.end(), row->get_name().raw());
        if (it != items.end())
            items.erase(it);
    }

    refresh_zone_list(zone);
    update_preview();
    if (!loading)
        schedule_live_save();
}

void PanelPage::move_selected_in_zone(const std::string& zone, int delta)
{
    auto found = zone_lists.find(zone);
    if (found == zone_lists.end())
        return;
    Gtk::ListBox *list = found->second;
    Gtk::ListBoxRow *row = list->get_selected_row();
    if (!row)
        return;

    auto& items = zone_items[zone];
    const int index = row->get_index();
    // delta is -1 or +1. For example, index 0 with -1 gives target -1, and the last item with +1
    // gives target equal to the size; both leave the order as it is.
    const int target = index + delta;
    if (index < 0 || target < 0 || static_cast<std::size_t>(target) >= items.size())
        return;

    std::swap(items[index], items[target]);
    refresh_zone_list(zone);
    // The rebuild drops the selection, so the moved item is selected again at its new place and
    // repeated presses keep moving it.
    if (auto *moved = list->get_row_at_index(target))
        list->select_row(*moved);
    update_preview();
    if (!loading)
        schedule_live_save();
}

void PanelPage::load_zone_lists(const std::string& left, const std::string& center,
    const std::string& right)
{
    // Replaces all three sides at once; a side whose key is empty or absent becomes empty.
    zone_items["left"] = split_widget_list(left);
    zone_items["center"] = split_widget_list(center);
    zone_items["right"] = split_widget_list(right);
    for (const Zone& zone : zones)
        refresh_zone_list(zone.id);
    update_preview();
}

std::string PanelPage::join_zone_list(const std::string& zone) const
{
    auto found = zone_items.find(zone);
    // A zone with no entry joins as an empty list instead of adding one to zone_items.
    return join_widget_ids(found == zone_items.end() ? std::vector<std::string>{} : found->second);
}

// --- look controls ---

void PanelPage::read_controls()
{
    // Copies the controls into the fields save_panel_settings writes. A non-interactive save
    // writes this snapshot from the last change, while an interactive one reads the controls
    // again. No theme selected leaves the id and CSS path empty, and an edge row past the list
    // gives top.
    selected_theme_id.clear();
    selected_css_path.clear();
    const guint theme = theme_dropdown->get_selected();
    if (theme < themes.size())
    {
        selected_theme_id = themes[theme].id;
        selected_css_path = themes[theme].css_path;
    }

    position = "top";
    const guint edge = position_dropdown->get_selected();
    if (edge < position_ids.size())
        position = position_ids[edge];

    minimal_height = shown_whole_number(*thickness_spin);
    autohide = autohide_check->get_active();
    menu_list = menu_list_check->get_active();
    app_menu_mode = app_menu_dropdown->get_selected();
}

void PanelPage::on_theme_selected()
{
    if (loading)
        return;
    // The label changes at once; the theme pack itself is applied only by the save.
    const guint theme = theme_dropdown->get_selected();
    if (theme < themes.size())
    {
        theme_label->set_text(themes[theme].css_path.empty()
                ? tr("Default look") : tr_compose("Theme: %1", themes[theme].name));
    }

    schedule_live_save();
}

void PanelPage::on_look_changed()
{
    if (!loading)
        schedule_live_save();
}

// --- load ---

void PanelPage::load_from_config()
{
    loading = true;
    const std::string ini = user_shell_ini_path();

    // Rediscovered on every load; the dropdown's rows follow this order, and read_controls maps
    // the selected row back through themes by index.
    themes = zd_shell::order_css_themes(
        zd_shell::discover_themes(system_themes_dir(), user_themes_dir()));
    std::vector<std::string> names;
    for (const auto& theme : themes)
        names.push_back(valid_utf8(theme.name));
    theme_dropdown->set_model(string_list(names));

    // Each key is looked up in the JSON document with the INI value as the fallback; the result of
    // reading the file is not checked.
    SettingsDocument doc;
    (void)load_json_config_file(json_config_path(), doc);
    const std::string css_path = get_panel_option(doc, "css_path", read_panel_css_path(ini));
    const zd_shell::PanelThemeMatch match =
        zd_shell::select_panel_theme_from_config(theme_selection, css_path, themes);
    if (!themes.empty())
    {
        // A config theme that matches no listed theme leaves the drop-down with no row selected.
        theme_dropdown->set_selected(match.index >= 0 ? static_cast<guint>(match.index)
                                                      : GTK_INVALID_LIST_POSITION);
    }

    auto value = [&](const char *key)
    { return get_panel_option(doc, key, ini_get(ini, panel_section, key)); };

    std::string stored_position = value("position");
    // An empty position reads as top; a value that is not in position_ids selects row 0.
    if (stored_position.empty())
        stored_position = "top";
    auto edge = std::find(position_ids.begin(), position_ids.end(), stored_position);
    position_dropdown->set_selected(
        edge == position_ids.end() ? 0 : static_cast<guint>(edge - position_ids.begin()));

    thickness_spin->set_value(parse_whole_int(value("minimal_height"), 28));
    autohide_check->set_active(parse_bool_value(value("autohide")));
    menu_list_check->set_active(parse_bool_value(value("menu_list")));
    const bool categories = parse_bool_value(value("menu_show_categories"));
    const bool kestrow = value("menu_category_set") == "kestrow";
    // Categories on with menu_category_set equal to the third set's value selects row 2,
    // categories on with any other set selects row 1, and categories off selects row 0 whatever
    // the set.
    app_menu_dropdown->set_selected(categories ? (kestrow ? 2 : 1) : 0);

    const std::string left = value("widgets_left");
    const std::string center = value("widgets_center");
    const std::string right = value("widgets_right");
    load_zone_lists(left, center, right);

    // A listed theme with an empty CSS path shows the default look. An unlisted custom CSS shows
    // its path. Otherwise theme_label keeps its text.
    const bool listed = match.index >= 0 && static_cast<std::size_t>(match.index) < themes.size();
    if (listed && !themes[match.index].css_path.empty())
        theme_label->set_text(tr_compose("Theme: %1", themes[match.index].name));
    else if (listed)
        theme_label->set_text(tr("Default look"));
    else if (match.custom)
        theme_label->set_text(tr_compose("Custom CSS: %1", css_path));

    // loading is cleared before the snapshot, so the saved fields match what was loaded even
    // before the first change.
    loading = false;
    read_controls();
    status_.say("");
}

// --- save ---

bool PanelPage::save_panel_settings(std::string *error, bool interactive)
{
    // A save started while another runs, for example from a signal during the first, returns true
    // without writing. on_save_timer and save_after_current keep such a change pending so it is
    // not dropped.
    if (saving)
    {
        gate_log(panel_log_scope, "save reentrant \u2014 skip");
        return true;
    }

    saving = true;
    if (interactive)
        read_controls();
    const std::string ini = user_shell_ini_path();
    gate_log(panel_log_scope, "save begin theme=" + selected_theme_id + " css=" + selected_css_path +
        " ini=" + ini);

    // Every failure path must clear saving, which this lambda does; otherwise each later save
    // would be skipped as reentrant.
    auto fail = [&](const std::string& message)
    {
        if (error)
            *error = message;
        if (interactive)
            status_.say(message);
        saving = false;
        return false;
    };

    const zd_shell::PanelThemeMatch match =
        zd_shell::prepare_panel_theme_save(theme_selection, themes, selected_theme_id);
    // When prepare_panel_theme_save yields a pending_id, the pack is validated and applied before
    // the section is written, so a refused or failing theme stops the save with none of the
    // section written.
    if (!match.pending_id.empty())
    {
        const GateResult gate = zd_shell::validate_theme_apply(match.pending_id, selected_css_path);
        if (!gate.ok)
        {
            gate_log_decision(panel_log_scope, gate);
            return fail(tr_compose("We couldn't apply this theme: %1",
                gate_summary(gate)));
        }

        std::string apply_error;
        if (!apply_theme_pack(match.pending_id, ini, system_themes_dir(), user_themes_dir(),
                &apply_error))
        {
            return fail(tr_compose("Oops, we ran into an issue applying this theme: %1",
                apply_error));
        }
    }

    // Checked against the same position_ids list that fills the drop-down.
    if (std::find(position_ids.begin(), position_ids.end(), position) == position_ids.end())
        return fail(position_error_message(position));
    if (minimal_height < min_thickness || minimal_height > max_thickness)
        return fail(tr("The panel thickness must be between 16 and 128."));

    // Each side's list is joined and passed through sanitize_widgets before it is stored.
    ShellSectionValues values = {
        {"position", position},
        {"minimal_height", std::to_string(minimal_height)},
        {"autohide", autohide ? "true" : "false"},
        {"menu_list", menu_list ? "true" : "false"},
        {"menu_show_categories", app_menu_mode != 0 ? "true" : "false"},
        {"widgets_left", sanitize_widgets(join_zone_list("left"))},
        {"widgets_center", sanitize_widgets(join_zone_list("center"))},
        {"widgets_right", sanitize_widgets(join_zone_list("right"))},
    };
    // menu_category_set is written only when categories are on: standard for row 1 and the third
    // set for row 2.
    if (app_menu_mode != 0)
        values["menu_category_set"] = app_menu_mode == 2 ? "kestrow" : "standard";
    // The CSS path is written only when match.pending is set.
    if (match.pending)
        values["css_path"] = selected_css_path;
    gate_log(panel_log_scope, "writing panel section L=\"" + values["widgets_left"] + "\" C=\"" +
        values["widgets_center"] + "\" R=\"" + values["widgets_right"] + "\"");

    std::string store_error;
    if (!save_shell_settings(panel_section, values, &store_error))
        return fail("Could not save: " + store_error);

    // theme_selection moves to the new theme only after the store succeeds, so after a failed
    // write the next save still sees that theme as pending.
    if (!match.pending_id.empty())
    {
        theme_selection.theme_id = match.pending_id;
        theme_selection.custom_css_path.clear();
    }

    // A successful save lets a later failed flush block the next close again.
    close_blocked_once = false;
    if (interactive)
    {
        // The application is told to restyle only for an interactive save that changed the theme.
        if (on_panel_changed && !match.pending_id.empty())
            on_panel_changed();
        status_.say(tr("\u2728 Panel settings updated successfully!"));
    }

    gate_log(panel_log_scope, "save ok");
    saving = false;
    return true;
}

// --- live save and window close ---

void PanelPage::schedule_live_save()
{
    // The snapshot is taken now, and disconnecting the old timer restarts the 350 ms wait. The
    // window's close is hooked here, because at construction the page may not be inside a window
    // yet.
    read_controls();
    save_timer.disconnect();
    hook_window_close();
    gate_log(panel_log_scope, "debounce live save 350ms");
    save_timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PanelPage::on_save_timer),
        live_save_delay_ms);
}

bool PanelPage::guarded_save(bool interactive, std::string *error)
{
    // nested tells whether this call runs inside another save. Only the outermost call runs the
    // write requested by on_window_destroy, once, non-interactively, with its error dropped.
    const bool nested = saving;
    const bool ok = run_guarded_save(saving,
        [this, interactive](std::string *err) { return save_panel_settings(err, interactive); },
        error);
    if (!nested && save_after_current)
    {
        save_after_current = false;
        std::string ignored;
        run_guarded_save(saving,
            [this](std::string *err) { return save_panel_settings(err, false); }, &ignored);
    }

    return ok;
}

bool PanelPage::on_save_timer()
{
    // Fired inside a running save: that save started before this change, so
    // keep the change pending and try again after it.
    if (saving)
        return true;

    // Returning false ends the timeout so it fires once; the true above keeps it and tries again
    // after another 350 ms.
    save_when_free(true);
    return false;
}

std::optional<std::string> PanelPage::save_when_free(bool interactive)
{
    // Shared with both callbacks so whichever runs can record a failure. The returned value holds
    // only what was recorded by the time run returns.
    const auto failure = std::make_shared<std::optional<std::string>>();
    saves_.run("panel", [this, interactive, failure] {
        std::string error;
        if (guarded_save(interactive, &error))
            return;
        *failure = error.empty() ? tr("Could not save the panel settings.") : error;
        say_failure(**failure, interactive);
    }, [this, interactive, failure](const std::string& error) {
        *failure = "Could not save: " + error;
        say_failure(**failure, interactive);
    });
    return *failure;
}

void PanelPage::say_failure(const std::string& text, bool interactive)
{
    // Interactive saves show the failure with say; others pass it to say_unseen.
    if (interactive)
        status_.say(text);
    else
        status_.say_unseen(text);
}

bool PanelPage::flush_pending_save(bool show_errors)
{
    // A save that waits for another holder of the lock goes on waiting with
    // what is left of its wait: the window need not stay for it.
    if (!save_timer.connected())
        return true;
    if (saving)
    {
        // The running save does not hold this change; the timer stays.
        gate_log(panel_log_scope, "flush deferred: a save is running");
        return false;
    }

    if (const auto failure = save_when_free(show_errors))
    {
        gate_log(panel_log_scope, "flush failed: " + *failure);
        return false;
    }
    // Disconnected only after a save that reports no failure; on failure the timer stays and the
    // change is tried again.
    save_timer.disconnect();
    return true;
}

void PanelPage::hook_window_close()
{
    // Connected once. A page that is not yet inside a window gets hooked at a later change.
    if (close_request_connection.connected())
        return;
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    if (!window)
        return;
    // Connected before the default handler so its return value can stop the close; the destroy
    // handler is connected after it.
    close_request_connection = window->signal_close_request().connect(
        sigc::mem_fun(*this, &PanelPage::on_close_request), false);
    destroy_connection = window->signal_destroy().connect(
        sigc::mem_fun(*this, &PanelPage::on_window_destroy), true);
}

bool PanelPage::on_close_request()
{
    // Returning true stops the close. The first close whose flush fails is blocked and sets
    // close_blocked_once. A second close while the flush still fails returns false and lets the
    // window go. A successful flush clears the flag and lets the close proceed.
    const bool flushed = flush_pending_save(true);
    if (!flushed && close_blocked_once)
        return false;
    close_blocked_once = !flushed;
    return close_blocked_once;
}

void PanelPage::on_window_destroy()
{
    if (saving && save_timer.connected())
    {
        // Destroyed during a save that does not hold the pending change:
        // write the snapshot silently as soon as that save ends.
        save_after_current = true;
    } else
    {
        // Otherwise the pending change is written now without showing errors, since the window is
        // going.
        flush_pending_save(false);
    }

    // Disconnected in both cases; with save_after_current set, the write comes from guarded_save
    // and not from the timer.
    save_timer.disconnect();
}
} // namespace zd_settings

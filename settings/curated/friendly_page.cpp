/*
 * Builds one settings page from a curated spec: build lays out a row for each installed option or
 * plugin, grouped under headings, and each add_* method creates the row's control, connects its
 * change signal to an on_*_changed handler and appends a refresher that reads the store back into
 * it. A refresher's position in refreshers is the row index that handlers pass on, so a failed
 * write puts back just that one control. Writes go through write_now, or write_debounced for spin
 * buttons, and both revert through undo_failed_save; the loading flag keeps refreshers from
 * echoing values back as writes.
 */
#include "settings/curated/friendly_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/curated/key_binding.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/switch.h>

#include <algorithm>
#include <cstdint>

namespace zd_settings
{
namespace
{
constexpr guint escape_keyval = 0xff1b;
constexpr guint backspace_keyval = 0xff08;

// The option's value text; "" when the compositor has no such option.
std::string option_value(const std::string& section, const std::string& option)
{
    auto live = config_store().find_option(ConfigDomain::compositor, section, option);
    return live ? live->get_value_str() : std::string();
}

// A number text read in the "C" locale; false for anything else
// (empty, a lone ".", trailing text, out of range).
bool parse_double(const std::string& text, double& value)
{
    const std::string trimmed = trim_text(text);
    double parsed = 0;
    // read_double_c must consume every trimmed character: " 1.5 " trims to "1.5" and passes, while
    // "1.5x" stops after three of four characters and fails.
    if (trimmed.empty() || read_double_c(trimmed, parsed) != trimmed.size())
        return false;
    value = parsed;
    return true;
}

// How a spin button's value is written: a decimal for fractional steps,
// else the whole number the spin button shows.
std::string number_text(double value, double step, unsigned digits)
{
    // std::to_string of a double would give "42.000000", so whole-number steps go through an
    // integer: a step of 1 and a value of 42 writes "42".
    if (step < 1)
        return spin_value_text(value, step, digits);
    return std::to_string(static_cast<std::int64_t>(shown_spin_value(value, 0)));
}

bool is_listed(const std::vector<std::string>& items, const std::string& name)
{
    return std::find(items.begin(), items.end(), name) != items.end();
}
} // namespace

FriendlyPage::FriendlyPage(CuratedPageSpec page_spec) :
    Gtk::Box(Gtk::Orientation::VERTICAL, 10), spec(std::move(page_spec))
{
    set_margin(16);
    add_css_class("friendly-page");
    build();
    // Runs only after build, since build is what fills refreshers; it loads every control from the
    // store with loading set.
    refresh();
    // Leaving the page unmaps it, which writes any text entry that was edited but not yet
    // committed.
    leave_connections.push_back(signal_unmap().connect([this] { commit_texts(); }));
}

FriendlyPage::~FriendlyPage()
{
    // Cleared first so that a save failing from here on only reverts the store and no longer
    // refreshes controls of a page being taken apart.
    alive = false;
    status_.page_goes();
    // The unmap connection is cut before commit_texts runs below, so an unmap during teardown
    // cannot commit the entries a second time.
    for (auto& connection : leave_connections)
        connection.disconnect();
    commit_texts();
    // Their entries may still report a focus change while the page goes.
    text_rows.clear();
    // Flushed before saves_.finish, so a save the debouncer still holds can be handed to saves_
    // before that finishes.
    debouncer.flush();
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

void FriendlyPage::commit_texts()
{
    for (const auto& text : text_rows)
        text->commit();
}

void FriendlyPage::build()
{
    auto *title = Gtk::make_managed<Gtk::Label>();
    // Translated text is escaped before it goes into markup, so a title containing "&" or "<"
    // shows as typed.
    title->set_markup("<span size='large'><b>" +
        Glib::Markup::escape_text(tr(spec.title.c_str())) + "</b></span>");
    title->set_xalign(0);
    append(*title);

    auto *subtitle = Gtk::make_managed<Gtk::Label>(tr(spec.subtitle.c_str()));
    subtitle->set_xalign(0);
    subtitle->set_wrap(true);
    subtitle->add_css_class("dim-label");
    append(*subtitle);

    rows_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    append(*rows_box);

    // The binary_search below needs these names in sorted order.
    const std::vector<std::string> sections = config_store().compositor_section_names();
    // A heading stays hidden until a row under it is shown; a heading whose rows are all
    // uninstalled, or one followed straight by another heading, never appears.
    Gtk::Box *pending_heading = nullptr;
    int shown = 0;
    for (const CuratedRow& row : spec.rows)
    {
        if (row.kind == CuratedRowKind::heading)
        {
            auto *label = Gtk::make_managed<Gtk::Label>();
            label->set_markup("<b>" + Glib::Markup::escape_text(tr(row.label.c_str())) + "</b>");
            label->set_xalign(0);
            label->set_margin_top(8);
            pending_heading = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
            pending_heading->append(*label);
            pending_heading->set_visible(false);
            rows_box->append(*pending_heading);
            continue;
        }

        // A plugin row counts as installed when the compositor has a section of that name; every
        // other row needs the option itself to exist.
        bool installed = row.kind == CuratedRowKind::plugin_toggle ?
            std::binary_search(sections.begin(), sections.end(), row.section) :
            bool(config_store().find_option(ConfigDomain::compositor, row.section, row.option));
        if (!installed)
            continue;

        if (pending_heading)
        {
            pending_heading->set_visible(true);
            pending_heading = nullptr;
        }

        auto *row_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        row_box->add_css_class("friendly-row");
        auto *label = Gtk::make_managed<Gtk::Label>(tr(row.label.c_str()));
        label->set_xalign(0);
        label->set_hexpand(true);
        label->set_wrap(true);
        // The hint goes on both the row and its label, so hovering over either shows it.
        if (!row.hint.empty())
        {
            row_box->set_tooltip_text(tr(row.hint.c_str()));
            label->set_tooltip_text(tr(row.hint.c_str()));
        }
        row_box->append(*label);

        switch (row.kind)
        {
        case CuratedRowKind::plugin_toggle:
        case CuratedRowKind::toggle:
            add_switch(*row_box, row);
            break;
        case CuratedRowKind::number:
            add_spin(*row_box, row);
            break;
        case CuratedRowKind::choice:
            add_choice(*row_box, row);
            break;
        case CuratedRowKind::key_binding:
            add_key_button(*row_box, row);
            break;
        case CuratedRowKind::text:
            add_entry(*row_box, row);
            break;
        case CuratedRowKind::heading:
            break;
        }

        // A key button already reads as its shortcut.
        Gtk::Widget *control = row_box->get_last_child();
        // The last child is the control the add_* call appended; comparing it with label guards
        // against a call that appended nothing.
        if (control && control != label && row.kind != CuratedRowKind::key_binding)
            set_control_label(*control, tr(row.label.c_str()));
        rows_box->append(*row_box);
        ++shown;
    }

    // Headings are not counted, so a page whose rows are all uninstalled gets this note instead of
    // a box of hidden headings.
    if (shown == 0)
    {
        // An unread zandre.ini leaves no rows either: say that instead.
        std::string text = config_store().read_problem(ConfigDomain::compositor);
        if (text.empty())
            text = tr("None of these features are installed on this computer.");
        auto *none = Gtk::make_managed<Gtk::Label>(text);
        none->set_xalign(0);
        none->set_wrap(true);
        // It may name a long path.
        none->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        rows_box->append(*none);
    }

    // Advanced lists none of the compositor's sections while its file is
    // unread: say so rather than point there.
    const ConfigStore& store = config_store();
    auto *footer = Gtk::make_managed<Gtk::Label>(store.compositor_read_error.empty() ?
        tr("Every other option is under Advanced at the bottom of the sidebar.") :
        tr_compose("The other options are not under Advanced either: %1 could not be read.",
            valid_utf8(store.compositor_ini_path)));
    footer->set_wrap(true);
    footer->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    footer->add_css_class("dim-label");
    footer->set_xalign(0);
    footer->set_margin_top(12);
    append(*footer);
}

void FriendlyPage::refresh()
{
    // Setting a control fires its change signal; with loading set, the on_*_changed handlers
    // return at once, so loading the store into the controls never writes it back.
    loading = true;
    for (const auto& refresher : refreshers)
        refresher();
    loading = false;
}

void FriendlyPage::refresh_row(std::size_t row)
{
    // Out-of-range rows, no_row included, do nothing.
    if (row >= refreshers.size())
        return;
    // The earlier value is restored rather than cleared, so loading stays set when this runs in
    // the middle of another refresh.
    bool was_loading = loading;
    loading = true;
    refreshers[row]();
    loading = was_loading;
}

void FriendlyPage::add_switch(Gtk::Box& row_box, const CuratedRow& row)
{
    auto *toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_valign(Gtk::Align::CENTER);
    const bool plugin = row.kind == CuratedRowKind::plugin_toggle;
    // Taken before push_back, so index names this row's own refresher and the handler can refresh
    // just this control.
    const std::size_t index = refreshers.size();
    const std::string section = row.section;
    const std::string option = row.option;

    toggle->property_active().signal_changed().connect(
        [this, toggle, plugin, section, option, index]
    {
        on_switch_changed(*toggle, plugin, section, option, index);
    });
    refreshers.push_back([toggle, plugin, section, option]
    {
        refresh_switch(*toggle, plugin, section, option);
    });
    row_box.append(*toggle);
}

void FriendlyPage::add_spin(Gtk::Box& row_box, const CuratedRow& row)
{
    // Starts at row.min; the page step is five steps, so a row with step 0.5 pages by 2.5; page
    // size 0 as spin buttons need.
    auto adjustment = Gtk::Adjustment::create(row.min, row.min, row.max, row.step,
        5 * row.step, 0);
    // One decimal digit for fractional steps and none otherwise: a step of 0.1 shows 0.1, a step
    // of 1 shows whole numbers.
    auto *spin = Gtk::make_managed<Gtk::SpinButton>(adjustment, 0, row.step < 1 ? 1 : 0);
    read_typed_numbers(*spin);
    const std::size_t index = refreshers.size();
    const std::string section = row.section;
    const std::string option = row.option;

    spin->signal_value_changed().connect([this, spin, row, index]
    {
        on_spin_changed(*spin, row, index);
    });
    refreshers.push_back([spin, section, option]
    {
        refresh_spin(*spin, section, option);
    });
    row_box.append(*spin);
}

void FriendlyPage::add_choice(Gtk::Box& row_box, const CuratedRow& row)
{
    std::vector<Glib::ustring> labels;
    for (const CuratedChoice& choice : row.choices)
        labels.push_back(tr(choice.label.c_str()));
    auto *drop_down = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(labels));
    const std::size_t index = refreshers.size();
    const std::string section = row.section;
    const std::string option = row.option;
    // The choices are copied into both lambdas, so each keeps its own list for as long as the
    // drop-down's handlers live.
    const std::vector<CuratedChoice> choices = row.choices;

    drop_down->property_selected().signal_changed().connect(
        [this, drop_down, section, option, choices, index]
    {
        on_choice_changed(*drop_down, section, option, choices, index);
    });
    refreshers.push_back([drop_down, section, option, choices]
    {
        refresh_choice(*drop_down, section, option, choices);
    });
    row_box.append(*drop_down);
}

void FriendlyPage::add_entry(Gtk::Box& row_box, const CuratedRow& row)
{
    auto *entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_width_chars(18);
    const std::size_t index = refreshers.size();
    const std::string section = row.section;
    const std::string option = row.option;

    // Each TextEntryRow sits behind a unique_ptr, so the raw pointer the refresher captures stays
    // valid while text_rows grows. The callback returns true on success; on failure it puts the
    // entry back to the stored text and returns false.
    auto *text = text_rows.emplace_back(std::make_unique<TextEntryRow>(*entry,
        [this, section, option, index] (const std::string& value)
    {
        if (write_now(section, option, value, index))
            return true;
        refresh_row(index);
        return false;
    })).get();
    refreshers.push_back([text, section, option]
    {
        text->show(option_value(section, option));
    });
    row_box.append(*entry);
}

void FriendlyPage::add_key_button(Gtk::Box& row_box, const CuratedRow& row)
{
    auto *button = Gtk::make_managed<Gtk::Button>();
    button->set_tooltip_text(tr("Click, then press the new keys. Esc cancels, Backspace clears."));
    // Shared by the click and key handlers: a click starts capturing, and an accepted key or Esc
    // ends it.
    auto capturing = std::make_shared<bool>(false);
    const std::string section = row.section;
    const std::string option = row.option;
    const std::size_t index = refreshers.size();

    button->signal_clicked().connect([this, button, capturing]
    {
        on_key_button_clicked(*button, capturing);
    });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this, button, section, option, index, capturing] (guint keyval, guint keycode,
            Gdk::ModifierType state)
    {
        return on_key_pressed(*button, section, option, index, capturing, keyval, keycode,
            static_cast<GdkModifierType>(state));
    }, false);
    button->add_controller(keys);

    refreshers.push_back([button, section, option]
    {
        refresh_key_label(*button, section, option);
    });
    row_box.append(*button);
}

void FriendlyPage::on_switch_changed(Gtk::Switch& toggle, bool plugin,
    const std::string& section, const std::string& option, std::size_t row)
{
    if (loading)
        return;
    bool on = toggle.get_active();
    // A plugin switch edits core/plugins; other switches write "true" or "false", and
    // refresh_switch treats any other stored text as off.
    bool ok = plugin ? toggle_plugin(section, on, row) :
        write_now(section, option, on ? "true" : "false", row);
    // On failure the switch is set back to what the store holds; the change signal this fires is
    // ignored because refresh_row sets loading.
    if (!ok)
        refresh_row(row);
}

void FriendlyPage::refresh_switch(Gtk::Switch& toggle, bool plugin, const std::string& section,
    const std::string& option)
{
    toggle.set_active(plugin ? is_plugin_enabled(section) :
        option_value(section, option) == "true");
}

void FriendlyPage::on_spin_changed(Gtk::SpinButton& spin, const CuratedRow& row,
    std::size_t index)
{
    if (loading)
        return;
    write_debounced(row.section, row.option,
        number_text(spin.get_value(), row.step, spin.get_digits()), index);
}

void FriendlyPage::refresh_spin(Gtk::SpinButton& spin, const std::string& section,
    const std::string& option)
{
    double value = 0;
    // An empty or unparsable stored value leaves the spin button where it was.
    if (parse_double(option_value(section, option), value))
        spin.set_value(value);
}

void FriendlyPage::on_choice_changed(Gtk::DropDown& drop_down, const std::string& section,
    const std::string& option, const std::vector<CuratedChoice>& choices, std::size_t row)
{
    if (loading)
        return;
    guint selected = drop_down.get_selected();
    // Also covers no selection, which GTK reports as GTK_INVALID_LIST_POSITION.
    if (selected >= choices.size())
        return;
    if (!write_now(section, option, choices[selected].value, row))
        refresh_row(row);
}

void FriendlyPage::refresh_choice(Gtk::DropDown& drop_down, const std::string& section,
    const std::string& option, const std::vector<CuratedChoice>& choices)
{
    const std::string value = option_value(section, option);
    // A stored value matching no choice leaves the selection as it was; if two choices share a
    // value, the later one ends up selected.
    for (std::size_t i = 0; i < choices.size(); ++i)
    {
        if (choices[i].value == value)
            drop_down.set_selected(static_cast<guint>(i));
    }
}

void FriendlyPage::refresh_key_label(Gtk::Button& button, const std::string& section,
    const std::string& option)
{
    button.set_label(valid_utf8(binding_display_text(option_value(section, option))));
}

void FriendlyPage::on_key_button_clicked(Gtk::Button& button,
    const std::shared_ptr<bool>& capturing)
{
    *capturing = true;
    button.set_label(tr("Press the new shortcut…"));
    button.grab_focus();
}

bool FriendlyPage::on_key_pressed(Gtk::Button& button, const std::string& section,
    const std::string& option, std::size_t row, const std::shared_ptr<bool>& capturing,
    guint keyval,
    guint keycode, GdkModifierType state)
{
    // When not capturing, the key goes on to the button's normal handling.
    if (!*capturing)
        return false;

    if (keyval == escape_keyval)
    {
        *capturing = false;
        refresh_key_label(button, section, option);
        return true;
    }

    std::string binding;
    if (keyval == backspace_keyval)
    {
        // Backspace stores "none", which binding_display_text shows as "Not set".
        binding = "none";
    } else
    {
        // The level-0 key is used so that Shift+1 records the 1 key with a shift token.
        guint base = base_keyval_of_keycode(button.get_display()->gobj(), keycode, keyval);
        binding = binding_from_key_event(base, state);
    }

    // A key without a name is swallowed and capture goes on.
    if (binding.empty())
        return true;
    // Accepted are a plain key ("KEY_E"), Backspace's "none" and modifiers with a key ("<super>
    // KEY_E"); a lone modifier such as "<ctrl>" counts only for the option named "modifier".
    // Otherwise pressing Ctrl on the way to Ctrl+E is ignored and capture waits for the E.
    bool accepted = binding[0] != '<' || binding.find("KEY_") != std::string::npos ||
        option == "modifier";
    if (!accepted)
        return true;

    *capturing = false;
    write_now(section, option, binding, row);
    // Redrawn from whatever the store holds after the write, whether or not it succeeded.
    refresh_key_label(button, section, option);
    return true;
}

bool FriendlyPage::write_now(const std::string& section, const std::string& option,
    const std::string& value, std::size_t row)
{
    std::string error;
    // The option changes in the store at once; only writing it to disk waits for the lock.
    if (!config_store().set_compositor_option(section, option, value, &error))
    {
        status_.say(tr_compose("Couldn't save: %1", error));
        return false;
    }

    // The save runs once the edit lock is had; false when it ran and failed.
    auto saved = std::make_shared<bool>(true);
    saves_.run(section + "/" + option, [this, section, option, row, saved]
    {
        std::string save_error;
        if (config_store().save_compositor_changes(&save_error))
        {
            status_.say(tr("Saved. Changes apply right away."));
            return;
        }
        *saved = false;
        undo_failed_save(section, option, row, save_error);
    }, [this, section, option, row] (const std::string& lock_error)
    {
        undo_failed_save(section, option, row, lock_error);
    });
    return *saved;
}

void FriendlyPage::undo_failed_save(const std::string& section, const std::string& option,
    std::size_t row, const std::string& error)
{
    // Dropping the pending change puts the option back to its saved value before the control is
    // redrawn from it.
    config_store().discard_change(section, option);
    if (alive)
        refresh_row(row);
    status_.say(tr_compose("Couldn't save: %1", error));
}

void FriendlyPage::write_debounced(const std::string& section, const std::string& option,
    const std::string& value, std::size_t row)
{
    std::string error;
    if (!config_store().set_compositor_option(section, option, value, &error))
    {
        status_.say(tr_compose("Couldn't save: %1", error));
        refresh_row(row);
        return;
    }

    // Keyed by section and option, so quick changes to one spin button end in a single save of the
    // last value.
    debouncer.schedule(section + "/" + option, [this, section, option, value, row]
    {
        saves_.run(section + "/" + option, [this, section, option, value, row]
        {
            ConfigStore& store = config_store();
            std::string save_error;
            // The option is set again before saving, so this value is pending even if a failed
            // save of the same option discarded its change in the meantime.
            if (store.set_compositor_option(section, option, value, &save_error) &&
                store.save_compositor_changes(&save_error))
            {
                status_.say(tr("Saved. Changes apply right away."));
                return;
            }
            undo_failed_save(section, option, row, save_error);
        }, [this, section, option, row] (const std::string& lock_error)
        {
            undo_failed_save(section, option, row, lock_error);
        });
    });
    // While a save waits for the lock, the line says so until it is had.
    if (!saves_.waiting())
        status_.say(tr("Changed."));
}

bool FriendlyPage::is_plugin_enabled(const std::string& plugin)
{
    return is_listed(split_list_value(option_value("core", "plugins")), plugin);
}

bool FriendlyPage::toggle_plugin(const std::string& plugin, bool enable, std::size_t row)
{
    std::vector<std::string> items = split_list_value(option_value("core", "plugins"));
    // Already in the wanted state: nothing is written and it counts as success.
    if (is_listed(items, plugin) == enable)
        return true;

    if (enable)
        items.push_back(plugin);
    else
        items.erase(std::remove(items.begin(), items.end(), plugin), items.end());
    return write_now("core", "plugins", join_list_value(items), row);
}
} // namespace zd_settings

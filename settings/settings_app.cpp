/*
 * Runs the settings window. On activation it hands run_activation a set of step callbacks: desktop
 * check, settings files, config load, CSS, window build, and the requested page. The window is a
 * sidebar of page rows and group headers beside a stack of pages filled on first use. Selecting a
 * row shows its page, creating a plugin section page when first needed. The search entry filters
 * rows through sidebar_visibility. Key handlers on the entry and the list replace GTK's own list
 * navigation, so focus lands only on visible, selectable page rows and the focus ring stays drawn.
 * One status label serves every page and the start-up messages.
 */
#include "settings/settings_app.hpp"

#include "settings/accessible_label.hpp"
#include "settings/app_css.hpp"
#include "settings/appearance/panel/dock_page.hpp"
#include "settings/appearance/panel/network_page.hpp"
#include "settings/appearance/panel/panel_page.hpp"
#include "settings/appearance/theme_page/theme_page.hpp"
#include "settings/curated/friendly_page.hpp"
#include "settings/desktop/page/desktop_page.hpp"
#include "settings/display/page/display_page.hpp"
#include "settings/desktop_check.hpp"
#include "settings/locked_save.hpp"
#include "settings/page_registry.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/session/lock_page.hpp"
#include "settings/session/session_page.hpp"
#include "settings/sound/sound_page.hpp"
#include "settings/startup/startup_page.hpp"
#include "settings/text_format.hpp"
#include "settings/window_rules.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/user_file_edit_lock.hpp"
#include "shell/storage/text.hpp"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <glibmm/ustring.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <iostream>
#include <set>
#include <utility>

namespace zd_settings
{
namespace
{
constexpr const char *application_id = "org.zandre.Settings";

// Sizes the window from the first monitor's geometry. With no display, no monitors, or a first
// item that is no monitor, it passes 0×0 and leaves the choice to default_window_size.
WindowSize first_monitor_window_size()
{
    auto display = Gdk::Display::get_default();
    auto monitors = display ? display->get_monitors() : Glib::RefPtr<Gio::ListModel>();
    if (!monitors || monitors->get_n_items() == 0)
    {
        return default_window_size(0, 0);
    }

    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
    if (!monitor)
    {
        return default_window_size(0, 0);
    }

    Gdk::Rectangle geometry;
    monitor->get_geometry(geometry);
    return default_window_size(geometry.get_width(), geometry.get_height());
}

// The scroller of the sidebar list. Going backwards into a list whose
// selected row a search hides, GTK focuses the scroller itself: a grab of
// the scroller goes to the row `entry_row` names instead, and fails when no
// page row is shown (on the scroller nothing would show the focus).
class SidebarScroller : public Gtk::ScrolledWindow
{
  public:
    SidebarScroller(std::function<Gtk::ListBoxRow*()> entry_row,
        std::function<void(Gtk::ListBoxRow&)> focus_row) :
        entry_row_(std::move(entry_row)),
        focus_row_(std::move(focus_row))
    {
    }

  protected:
    bool grab_focus_vfunc() override
    {
        Gtk::ListBoxRow *row = entry_row_();
        if (row)
        {
            focus_row_(*row);
        }

        // False reports the grab as failed, so GTK moves the focus on instead of leaving it on the
        // scroller.
        return row != nullptr;
    }

  private:
    std::function<Gtk::ListBoxRow*()> entry_row_;
    std::function<void(Gtk::ListBoxRow&)> focus_row_;
};

// The scrolled window a page sits in, named after the page.
Gtk::ScrolledWindow *make_scroller(const std::string& title)
{
    // Managed: the widget it is added to owns it.
    auto *scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroller->set_expand(true);
    set_control_label(*scroller, title);
    return scroller;
}

// The status line's sentence for settings files that could not be set up.
std::string setup_problem_sentence(const std::string& error)
{
    // An empty error still yields a whole sentence.
    return tr_compose("Couldn't set up your settings files: %1",
        error.empty() ? tr("unknown error") : error);
}

// The same for a set-up that the settings lock kept from running at all: it
// names the files it was to make, or, when all are there, the config.json
// it was to check. compose throws on bytes that are not UTF-8, which paths
// may hold: they are made valid first.
std::string setup_not_run_sentence(const std::string& why)
{
    const Glib::ustring reason(valid_utf8(why));
    const std::vector<std::string> missing = settings_files_to_set_up();
    if (missing.empty())
    {
        return Glib::ustring::compose(tr("Couldn't check %1: %2"),
            Glib::ustring(valid_utf8(json_config_path())), reason).raw();
    }
    std::string files;
    // Joined with ", ". Two missing files a and b give "Couldn't set up a, b: why".
    for (const std::string& path : missing)
        files += (files.empty() ? "" : ", ") + path;
    return Glib::ustring::compose(tr("Couldn't set up %1: %2"), Glib::ustring(valid_utf8(files)),
        reason).raw();
}

} // namespace

// NON_UNIQUE: every launch runs its own instance instead of handing over to one already running,
// so the page this launch asks for opens here.
SettingsApp::SettingsApp() :
    Gtk::Application(application_id, Gio::Application::Flags::NON_UNIQUE)
{
}


// The new instance is handed straight to the RefPtr, which owns it from then on.
Glib::RefPtr<SettingsApp> SettingsApp::create()
{
    return Glib::make_refptr_for_instance<SettingsApp>(new SettingsApp());
}

int SettingsApp::run_window(const std::string& requested_page, char **argv)
{
    auto app = create();
    app->requested_page = requested_page;
    // Only argv[0] is passed, so GTK parses none of the caller's own options.
    const int status = app->run(1, argv);
    // A non-zero status from run wins. Otherwise the status on_activate stored when activation
    // chose to quit is returned.
    return status != 0 ? status : app->exit_status;
}

bool SettingsApp::desktop_still_reachable()
{
    return desktop_check_passes(check_desktop());
}

void SettingsApp::on_activate()
{
    // Cleared so that a later activation does not show an old problem.
    setup_problem_.clear();
    ActivationSteps steps;
    steps.desktop_reachable = [this] { return desktop_still_reachable(); };
    steps.desktop_summary = [] { return desktop_check_summary(check_desktop()); };
    // A zero timeout: a lock held elsewhere answers busy at once instead of blocking start-up.
    steps.ensure_settings_files = [this](std::string *error) {
        // Another process's hold does not keep the window from opening.
        const UserFileEditLock lock(std::chrono::milliseconds{0});
        if (lock.busy())
        {
            // Reported as success so the window opens. The files are set up later by
            // set_up_files_when_free.
            setup_waits_ = true;
            return true;
        }
        if (::ensure_settings_files(error))
            return true;
        // When the lock reported a failure, the sentence says the set-up did not run and names the
        // files. Otherwise it gives the plain error.
        setup_problem_ = lock.failure().empty() ? setup_problem_sentence(*error) :
            setup_not_run_sentence(*error);
        return false;
    };
    steps.load_configs = [] { config_store().load_configs(); };
    steps.reload_css = [] { reload_app_css(); };
    steps.window_exists = [this] { return window != nullptr; };
    steps.build_ui = [this] { build_ui(); };
    steps.present = [this] { window->present(); };
    // The page step is added only when a page was asked for.
    if (!requested_page.empty())
    {
        steps.open_requested_page = [this] { open_requested_page(requested_page); };
    }

    const ActivationOutcome outcome = run_activation(steps, std::cerr);
    if (outcome.quit)
    {
        // Kept for run_window, which returns it when run itself ends with 0.
        exit_status = outcome.exit_status;
        quit();
        return;
    }

    // After the first pages have shown, so none of them wipes it.
    show_start_problems();
    if (setup_waits_)
        set_up_files_when_free();
}

// The note on a page that could not be opened replaces the config read problem, and a set-up
// problem goes first. For example, set-up "A" and read problem "B" give "A B". With nothing to
// say, the label is left as it is.
void SettingsApp::show_start_problems()
{
    if (!status_label)
        return;
    std::string problem = unopened_page_note_.empty() ?
        config_read_problem(config_store()) : unopened_page_note_;
    if (!setup_problem_.empty())
        problem = problem.empty() ? setup_problem_ : setup_problem_ + " " + problem;
    if (!problem.empty())
        status_label->set_text(problem);
}

void SettingsApp::set_up_files_when_free()
{
    // Cleared first, so this runs once per activation that found the lock busy.
    setup_waits_ = false;
    // Logs the error, stores the sentence, and clears the label so that show_start_problems writes
    // the full line afresh.
    const auto failed = [this](const std::string& error, const std::string& sentence) {
        std::cerr << tr_compose("zd-settings: cannot create user config: %1", error) << '\n';
        setup_problem_ = sentence;
        if (status_label)
            status_label->set_text("");
        show_start_problems();
    };
    // Once the lock is had the waiting sentence goes; the set-up says no
    // more unless it went wrong.
    setup_line_.set_label(status_label);
    setup_ = std::make_unique<LockedSave>(setup_line_, "");
    // The first callback does the set-up once the lock is had. The second receives the reason the
    // lock was not had.
    setup_->run("", [this, failed] {
        std::string error;
        if (!::ensure_settings_files(&error))
        {
            // The log line gets "unknown error" for an empty error, and setup_problem_sentence
            // makes the same substitution itself.
            failed(error.empty() ? tr("unknown error") : error, setup_problem_sentence(error));
            return;
        }
        show_start_problems();
    }, [failed](const std::string& why) { failed(why, setup_not_run_sentence(why)); });
}

void SettingsApp::build_ui()
{
    // The app owns the window through owned_window_. window is the plain pointer the rest of the
    // code uses.
    owned_window_ = std::make_unique<Gtk::ApplicationWindow>();
    window = owned_window_.get();
    add_window(*window);
    window->set_title(tr("Settings"));
    window->add_css_class("zd-settings");
    const WindowSize size = first_monitor_window_size();
    window->set_default_size(size.width, size.height);

    auto *root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    window->set_child(*root);

    auto *toolbar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    toolbar->add_css_class("zd-settings-toolbar");
    toolbar->set_margin_start(12);
    toolbar->set_margin_end(12);
    toolbar->set_margin_top(10);
    toolbar->set_margin_bottom(6);
    auto *heading = Gtk::make_managed<Gtk::Label>();
    heading->set_markup("<b>" + Glib::Markup::escape_text(tr("Settings")) + "</b>");
    heading->set_halign(Gtk::Align::START);
    heading->set_hexpand(true);
    toolbar->append(*heading);
    root->append(*toolbar);

    auto *body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    body->set_vexpand(true);
    root->append(*body);

    auto *side = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    sidebar_box_ = side;
    side->add_css_class("zd-settings-sidebar");
    side->set_hexpand(false);
    side->set_vexpand(true);
    body->append(*side);
    update_sidebar_width();
    // The sidebar's width follows the window's default width.
    window->property_default_width().signal_changed().connect(
        [this] { update_sidebar_width(); });

    search_entry = Gtk::make_managed<Gtk::SearchEntry>();
    search_entry->property_placeholder_text() = tr("Find a setting…");
    set_accessible_label(*search_entry, tr("Find a setting…"));
    search_entry->set_margin_start(8);
    search_entry->set_margin_end(8);
    search_entry->set_margin_top(10);
    search_entry->set_margin_bottom(8);
    side->append(*search_entry);

    // A backward Tab into the list that lands on the scroller goes to the first visible page row
    // instead.
    auto *sidebar_scroller = Gtk::make_managed<SidebarScroller>(
        [this] { return first_page_row(); },
        [this](Gtk::ListBoxRow& row) { focus_by_key(row); });
    sidebar_scroller_ = sidebar_scroller;
    // Never scrolls sideways. Long titles wrap instead.
    sidebar_scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    sidebar_scroller->set_has_frame(false);
    sidebar_scroller->set_expand(true);
    set_control_label(*sidebar_scroller, tr("Settings pages"));
    sidebar = Gtk::make_managed<Gtk::ListBox>();
    sidebar->set_selection_mode(Gtk::SelectionMode::SINGLE);
    sidebar->add_css_class("navigation-sidebar");
    set_accessible_label(*sidebar, tr("Settings pages"));
    sidebar->set_expand(true);
    // Shown by the list while no row is.
    auto *no_match = Gtk::make_managed<Gtk::Label>(tr("Nothing matches your search."));
    no_match_label_ = no_match;
    no_match->set_wrap(true);
    no_match->set_xalign(0);
    no_match->set_valign(Gtk::Align::START);
    no_match->set_margin_start(12);
    no_match->set_margin_end(8);
    no_match->set_margin_top(10);
    no_match->add_css_class("dim-label");
    sidebar->set_placeholder(*no_match);
    sidebar_scroller->set_child(*sidebar);
    side->append(*sidebar_scroller);

    auto *content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->add_css_class("zd-settings-content");
    content->set_expand(true);
    body->append(*content);

    stack = Gtk::make_managed<Gtk::Stack>();
    stack->set_expand(true);
    stack->set_transition_type(Gtk::StackTransitionType::CROSSFADE);
    content->append(*stack);

    // Owned by the app as well as packed into the window, so pages can keep the pointer.
    owned_status_label = std::make_unique<Gtk::Label>();
    status_label = owned_status_label.get();
    status_label->set_halign(Gtk::Align::FILL);
    // Some sentences name a file: long ones wrap, anywhere if they must,
    // rather than widen the window.
    status_label->set_wrap(true);
    status_label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    status_label->set_xalign(0);
    status_label->set_margin(8);
    status_label->add_css_class("dim-label");
    status_label->add_css_class("zd-settings-status");
    content->append(*status_label);

    // One stack child per sidebar entry that has a curated page. Each holds a "Loading…" label in
    // a scroller named after the entry until its page is built.
    for (const auto& group : sidebar_catalogue())
    {
        for (const auto& entry : group.entries)
        {
            if (!has_curated_page(entry))
            {
                continue;
            }

            auto *loading = Gtk::make_managed<Gtk::Label>(tr("Loading…"));
            loading->set_margin(24);
            loading->set_halign(Gtk::Align::START);
            loading->add_css_class("dim-label");
            auto *scroller = make_scroller(entry.title);
            scroller->set_child(*loading);
            stack->add(*scroller, entry.id, entry.title);
        }
    }

    // The section list comes first because the sidebar rows are built from it.
    collect_sections();
    populate_sidebar();

    search_entry->signal_search_changed().connect([this] { on_search_changed(); });
    sidebar->signal_row_selected().connect([this](Gtk::ListBoxRow *row) { on_row_selected(row); });
    connect_keyboard();

    // The panel page opens first when a row is named panel. Otherwise nothing is selected.
    for (int i = 0; auto *row = sidebar->get_row_at_index(i); ++i)
    {
        if (row->get_name() == "panel")
        {
            sidebar->select_row(*row);
            show_page("panel");
            break;
        }
    }
}

void SettingsApp::connect_keyboard()
{
    // Return in the search entry opens the first visible page row.
    search_entry->signal_activate().connect([this] { open_first_match(); });
    // Before the entry's own text moves the caret or the focus.
    auto search_keys = Gtk::EventControllerKey::create();
    search_keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    search_keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            // A handled key both stops GTK's own handling and marks that the ring must be drawn
            // again on release.
            ring_on_release_ = on_search_key(keyval, state);
            return ring_on_release_;
        }, false);
    // GTK hides the ring again as a key that left the focus where it was
    // is let go; after its own handler on the window has seen the release.
    const auto keep_ring = [this](guint, guint, Gdk::ModifierType) {
        // std::exchange resets the mark, so only the release after a handled press brings the ring
        // back.
        if (std::exchange(ring_on_release_, false))
        {
            window->set_focus_visible(true);
        }
    };
    search_keys->signal_key_released().connect(keep_ring);
    search_entry->add_controller(search_keys);

    sidebar->signal_row_activated().connect(
        [this](Gtk::ListBoxRow *row) { on_row_activated(row); });
    // Focus that enters the list from elsewhere may land on its selected
    // row although the search hides it. Moved on once the focus change is
    // over: a grab inside it does not hold.
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] {
        // track_obj drops the idle call if the sidebar is destroyed first.
        Glib::signal_idle().connect_once(sigc::track_obj([this] { focus_first_match(); },
            *sidebar));
    });
    sidebar->add_controller(focus);
    // Ahead of the list's own keys: they stop on headers and select, and so
    // open, every row they pass; its Return opens its cursor row, which need
    // not be the focused one.
    auto list_keys = Gtk::EventControllerKey::create();
    list_keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    list_keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            ring_on_release_ = on_list_key(keyval, state);
            return ring_on_release_;
        }, false);
    list_keys->signal_key_released().connect(keep_ring);
    sidebar->add_controller(list_keys);
}

void SettingsApp::focus_first_match()
{
    auto *focused = window->get_focus();
    // The focus is on the list itself or on anything inside it.
    const bool in_list = focused && (focused == sidebar || focused->is_ancestor(*sidebar));
    // The focus is on no visible row, for example on a row the search has hidden, so it moves to
    // the first match.
    if (in_list && !focused_list_row())
    {
        if (auto *row = first_page_row())
        {
            row->grab_focus();
        }
    }
}

bool SettingsApp::on_list_key(guint keyval, Gdk::ModifierType state)
{
    // True only when every bit of the modifier is held.
    const auto held = [state](Gdk::ModifierType modifier) {
        return (state & modifier) == modifier;
    };
    Gtk::ListBoxRow *from = focused_list_row();
    switch (keyval)
    {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        // Typed text may still wait for the field's delay.
        on_search_changed();
        // The focused row, not the list's cursor row, and never a header.
        if (auto *row = focused_page_row())
        {
            on_row_activated(row);
        }

        window->set_focus_visible(true);
        // Handled even with no page row focused, so the list's own Return never runs.
        return true;

      case GDK_KEY_Escape:
        // Swallowed, so the list does nothing, but the ring is kept.
        window->set_focus_visible(true);
        return true;

      case GDK_KEY_Down:
      case GDK_KEY_KP_Down:
        move_focus_by_key(1);
        return true;

      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
        move_focus_by_key(-1);
        return true;

      // Control+Tab leaves the list; Tab past the last row does too.
      case GDK_KEY_Tab:
      case GDK_KEY_KP_Tab:
      case GDK_KEY_ISO_Left_Tab:
      {
        if (held(Gdk::ModifierType::CONTROL_MASK))
        {
            // Not handled, so GTK moves the focus out of the list.
            return false;
        }

        // ISO_Left_Tab is what Shift+Tab usually sends. Either one steps back.
        const int step =
            keyval == GDK_KEY_ISO_Left_Tab || held(Gdk::ModifierType::SHIFT_MASK) ? -1 : 1;
        // Tab from the last page row is left to GTK and leaves the list. Shift+Tab from the first
        // goes through move_focus_by_key to the search entry.
        if (step > 0 && from && !neighbour_page_row(*from, step))
        {
            return false;
        }

        move_focus_by_key(step);
        return true;
      }

      case GDK_KEY_Home:
      case GDK_KEY_KP_Home:
        focus_row_by_key(first_page_row());
        return true;

      case GDK_KEY_End:
      case GDK_KEY_KP_End:
        focus_row_by_key(last_page_row());
        return true;

      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up:
      case GDK_KEY_Page_Down:
      case GDK_KEY_KP_Page_Down:
      {
        const int step = keyval == GDK_KEY_Page_Down || keyval == GDK_KEY_KP_Page_Down ? 1 : -1;
        // With no row focused, both page keys go to the first page row.
        focus_row_by_key(from ? page_row_a_page_away(*from, step) : first_page_row());
        return true;
      }

      default:
        return false;
    }
}

void SettingsApp::move_focus_by_key(int step)
{
    Gtk::ListBoxRow *from = focused_list_row();
    // With no focused row, either direction starts at the first page row.
    Gtk::ListBoxRow *to = from ? neighbour_page_row(*from, step) : first_page_row();
    // Up from the first page row goes back to the search entry. Down past the last leaves the
    // focus where it is.
    if (!to && step < 0 && from)
    {
        focus_by_key(*search_entry);
        return;
    }

    focus_row_by_key(to);
}

void SettingsApp::focus_row_by_key(Gtk::ListBoxRow *row)
{
    if (row)
    {
        focus_by_key(*row);
    } else
    {
        // No row to go to: the focus stays, and only the ring is shown.
        window->set_focus_visible(true);
    }
}

void SettingsApp::focus_by_key(Gtk::Widget& widget)
{
    widget.grab_focus();
    // GTK draws the ring only once it has seen keyboard navigation itself.
    window->set_focus_visible(true);
}

void SettingsApp::update_sidebar_width()
{
    if (window && sidebar_box_)
    {
        // -1 keeps the natural height.
        sidebar_box_->set_size_request(sidebar_width_for(window->property_default_width().get_value()), -1);
    }
}

void SettingsApp::on_search_changed()
{
    const std::string text = search_entry->get_text();
    // The filter runs only when the text really changed, so key handlers can call this to skip the
    // entry's delay at no cost.
    if (text != search_text)
    {
        search_text = text;
        apply_filter();
    }
}

void SettingsApp::on_row_selected(Gtk::ListBoxRow *row)
{
    // rebuilding stops selections made while populate_sidebar empties and refills the list.
    if (!row || rebuilding)
    {
        return;
    }

    const std::string name = row->get_name();
    // Header rows are named with an "hdr:" prefix and open nothing.
    if (name.empty() || name.rfind("hdr:", 0) == 0)
    {
        return;
    }

    show_page(name);
}

void SettingsApp::on_row_activated(Gtk::ListBoxRow *row)
{
    // Headers are not selectable, so activating one does nothing.
    if (!row || rebuilding || !row->get_selectable())
    {
        return;
    }

    if (sidebar->get_selected_row() == row)
    {
        // Selecting it again would not show it again.
        on_row_selected(row);
    } else
    {
        sidebar->select_row(*row);
    }
}

// Unlike focused_list_row, this one also requires the row to be selectable, so headers do not
// count.
Gtk::ListBoxRow *SettingsApp::focused_page_row() const
{
    auto *row = dynamic_cast<Gtk::ListBoxRow*>(window->get_focus());
    if (row && row->get_parent() == sidebar && row->get_visible() && row->get_selectable())
    {
        return row;
    }

    return nullptr;
}

Gtk::ListBoxRow *SettingsApp::focused_list_row() const
{
    auto *row = dynamic_cast<Gtk::ListBoxRow*>(window->get_focus());
    if (row && row->get_parent() == sidebar && row->get_visible())
    {
        return row;
    }

    return nullptr;
}

Gtk::ListBoxRow *SettingsApp::first_page_row() const
{
    for (int i = 0; auto *row = sidebar->get_row_at_index(i); ++i)
    {
        if (row->get_visible() && row->get_selectable())
        {
            return row;
        }
    }

    return nullptr;
}

Gtk::ListBoxRow *SettingsApp::neighbour_page_row(Gtk::ListBoxRow& row, int step) const
{
    // Walks from the neighbour in the direction of step. i >= 0 ends the walk at the top, and a
    // null row ends it at the bottom. For example, with 0 a header, 1 a page, 2 hidden and 3 a
    // page: from 1 with step 1 it gives 3, and with step -1 it gives null.
    for (int i = row.get_index() + step; i >= 0; i += step)
    {
        auto *next = sidebar->get_row_at_index(i);
        if (!next)
        {
            break;
        }

        if (next->get_visible() && next->get_selectable())
        {
            return next;
        }
    }

    return nullptr;
}

Gtk::ListBoxRow *SettingsApp::last_page_row() const
{
    Gtk::ListBoxRow *last = nullptr;
    for (int i = 0; auto *row = sidebar->get_row_at_index(i); ++i)
    {
        if (row->get_visible() && row->get_selectable())
        {
            last = row;
        }
    }

    return last;
}

Gtk::ListBoxRow *SettingsApp::page_row_a_page_away(Gtk::ListBoxRow& row, int step) const
{
    auto adjustment = sidebar->get_adjustment();
    // Without an adjustment the view counts as 0 high, and the result is just the neighbour.
    const double page = adjustment ? adjustment->get_page_size() : 0.0;
    const Gtk::Allocation start = row.get_allocation();
    // Starting from the neighbour means the focus moves at least one row even when a row is taller
    // than the view.
    Gtk::ListBoxRow *to = neighbour_page_row(row, step);
    // The farthest row that still fits in one view with the start.
    for (auto *next = to; next; next = neighbour_page_row(*next, step))
    {
        const Gtk::Allocation end = next->get_allocation();
        // The height covered from the start row to the candidate. With a 300 view and 40-high rows
        // starting at y=0, the row at y=240 spans 280 and fits, while the one at y=280 spans 320
        // and stops the walk. That makes six rows down.
        const int span = step > 0 ? end.get_y() + end.get_height() - start.get_y() :
            start.get_y() + start.get_height() - end.get_y();
        if (span > page)
        {
            break;
        }

        to = next;
    }

    return to;
}

bool SettingsApp::on_search_key(guint keyval, Gdk::ModifierType state)
{
    switch (keyval)
    {
      case GDK_KEY_Down:
      case GDK_KEY_KP_Down:
        // The filter may still wait for the entry's typing delay.
        on_search_changed();
        focus_row_by_key(first_page_row());
        return true;

      // Into the list at its selected row if the search shows it, else at
      // the first match; never at a header.
      case GDK_KEY_Tab:
      case GDK_KEY_KP_Tab:
      {
        // Shift+Tab and Control+Tab are left to GTK.
        if ((state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK)) !=
            Gdk::ModifierType{})
        {
            return false;
        }

        on_search_changed();
        Gtk::ListBoxRow *row = sidebar->get_selected_row();
        // A selected row that the search hides gives way to the first match.
        if (!row || !row->get_visible())
        {
            row = first_page_row();
        }

        if (!row)
        {
            // Nothing to focus, so Tab moves on as usual.
            return false;
        }

        focus_row_by_key(row);
        return true;
      }

      case GDK_KEY_Escape:
        if (search_entry->get_text().empty())
        {
            // An empty field leaves Escape to GTK.
            return false;
        }

        search_entry->set_text("");
        on_search_changed();
        window->set_focus_visible(true);
        return true;

      default:
        return false;
    }
}

void SettingsApp::open_first_match()
{
    on_search_changed();
    if (auto *row = first_page_row())
    {
        on_row_activated(row);
    }
}

void SettingsApp::show_page(const std::string& id)
{
    // Nothing to show before build_ui has made the stack.
    if (!stack)
    {
        return;
    }

    if (is_section_row_id(id))
    {
        // The first section entry with this row id is built if needed and reloaded on every show.
        // An id that no entry has does nothing.
        for (const auto& entry : section_entries)
        {
            if (entry.row_id != id)
            {
                continue;
            }

            ensure_section_page(entry);
            section_pages.at(id)->reload();
            stack->set_visible_child(id);
            name_unread_settings_file(id);
            return;
        }

        return;
    }

    ensure_curated_page(id);
    // The stack is switched only when the page exists. The refresh and the file note run either
    // way.
    if (stack->get_child_by_name(id))
    {
        stack->set_visible_child(id);
    }

    refresh_on_show(id);
    name_unread_settings_file(id);
}

void SettingsApp::name_unread_settings_file(const std::string& id)
{
    if (!status_label)
    {
        return;
    }

    const std::string problem = config_read_problem(config_store(), page_config_domains(id));
    // Only sets the label and never clears it, so a message already there stays when no problem is
    // found.
    if (!problem.empty())
    {
        status_label->set_text(problem);
    }
}

void SettingsApp::ensure_section_page(const SectionEntry& entry)
{
    // Built once per row id. section_pages owns the page, and the stack holds its scroller.
    if (section_pages.count(entry.row_id))
    {
        return;
    }

    auto page = new_plugin_page(entry.domain, entry.name, entry.title, entry.description,
        entry.category);
    page->set_status_label(status_label);
    // Titles from plugins are made valid UTF-8 before they reach GTK.
    auto *scroller = make_scroller(valid_utf8(entry.title));
    scroller->set_child(*page);
    stack->add(*scroller, entry.row_id, valid_utf8(entry.title));
    section_pages[entry.row_id] = std::move(page);
}

void SettingsApp::select_row(const std::string& name)
{
    auto it = rows_by_name.find(name);
    if (it != rows_by_name.end())
    {
        sidebar->select_row(*it->second);
    }
}

void SettingsApp::open_requested_page(const std::string& name)
{
    // Cleared on every request, so only the latest unopened page is noted.
    unopened_page_note_.clear();
    const PageRoute route = route_requested_page(name,
        [this](const std::string& row) { return rows_by_name.count(row) > 0; }, section_entries);
    switch (route.kind)
    {
      case PageRouteKind::select_and_show:
        select_row(route.target);
        show_page(route.target);
        break;

      case PageRouteKind::open_section:
      {
        // A copy: the section list may be rebuilt while the page opens.
        const SectionEntry entry = section_entries[route.section];
        if (search_entry)
        {
            // The search is cleared and the filter applied, so the section's row is visible when
            // it is selected.
            search_entry->set_text("");
        }

        search_text.clear();
        apply_filter();
        ensure_section_page(entry);
        select_row(entry.row_id);
        show_page(entry.row_id);
        break;
      }

      case PageRouteKind::show_only:
        // No row stands for an alias: the row of the page shown before must
        // not stay highlighted.
        if (sidebar)
        {
            sidebar->unselect_all();
        }

        show_page(route.target);
        break;

      case PageRouteKind::show_display:
        // Shown before it is selected, unlike select_and_show.
        show_page(route.target);
        select_row(route.target);
        break;

      case PageRouteKind::none:
        // Left where it was, but not in silence when a file that may hold
        // the page was left unread.
        unopened_page_note_ = unopened_page_problem(config_store(), name);
        if (status_label && !unopened_page_note_.empty())
        {
            status_label->set_text(unopened_page_note_);
        }

        break;
    }
}

void SettingsApp::collect_sections()
{
    section_entries = collect_section_entries(config_store());
}

void SettingsApp::populate_sidebar()
{
    // Set while rows are removed and added, so on_row_selected and on_row_activated ignore the
    // signals this causes.
    rebuilding = true;
    while (auto *row = sidebar->get_row_at_index(0))
    {
        sidebar->remove(*row);
    }

    rows_by_name.clear();
    header_rows.clear();

    for (const auto& spec : sidebar_rows(section_entries, has_curated_page))
    {
        if (spec.kind == SidebarRowKind::page)
        {
            add_page_row(spec.name, spec.text, spec.subtitle);
        } else
        {
            add_header_row(spec);
        }
    }

    rebuilding = false;
    // The new rows take the current search's visibility.
    apply_filter();

    if (status_label)
    {
        // The count is the number of plugin sections, not of rows.
        status_label->set_text(tr_compose_count(
            "%1 plugins in sidebar · Everyday tasks on top · search filters the list",
            static_cast<long long>(section_entries.size())));
    }
}

void SettingsApp::add_header_row(const SidebarRowSpec& spec)
{
    auto *row = Gtk::make_managed<Gtk::ListBoxRow>();
    // Not selectable, so selection, key navigation and activation all pass over headers.
    row->set_selectable(false);
    row->set_activatable(false);
    // The name is what apply_filter looks up in the visibility map.
    row->set_name(spec.name);

    auto *label = Gtk::make_managed<Gtk::Label>();
    label->set_markup("<span size=\"small\" weight=\"bold\" alpha=\"70%\">" +
        Glib::Markup::escape_text(valid_utf8(spec.text)) + "</span>");
    label->set_halign(Gtk::Align::START);
    // A long group name wraps rather than widen the sidebar past its width.
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_margin_start(12);
    label->set_margin_end(8);
    label->set_margin_top(10);
    label->set_margin_bottom(4);
    row->set_child(*label);
    // Screen readers read the header row as its label.
    set_labelled_by(*row, *label);

    sidebar->append(*row);
    header_rows.push_back(row);
}

void SettingsApp::add_page_row(const std::string& name, const std::string& title,
    const std::string& subtitle)
{
    auto *row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_name(name);

    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    box->set_margin_start(12);
    box->set_margin_end(8);
    box->set_margin_top(6);
    box->set_margin_bottom(6);

    auto *title_label = Gtk::make_managed<Gtk::Label>(valid_utf8(title));
    title_label->set_halign(Gtk::Align::START);
    // Wrapped, so that larger text neither widens the sidebar nor cuts the title.
    title_label->set_wrap(true);
    title_label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    title_label->set_xalign(0);
    box->append(*title_label);

    if (!subtitle.empty())
    {
        auto *subtitle_label = Gtk::make_managed<Gtk::Label>(valid_utf8(subtitle));
        subtitle_label->set_halign(Gtk::Align::START);
        subtitle_label->add_css_class("dim-label");
        subtitle_label->set_ellipsize(Pango::EllipsizeMode::END);
        box->append(*subtitle_label);
    }

    row->set_child(*box);
    set_labelled_by(*row, *title_label);
    sidebar->append(*row);
    // Keyed by name. A second row with the same name takes the entry, and the earlier row stays in
    // the list without one.
    rows_by_name[name] = row;
}

void SettingsApp::apply_filter()
{
    std::set<std::string> page_rows;
    for (const auto& [name, row] : rows_by_name)
    {
        page_rows.insert(name);
    }

    std::vector<std::string> header_names;
    for (auto *row : header_rows)
    {
        header_names.push_back(row->get_name());
    }

    // Names missing from the returned map keep whatever visibility they had.
    const auto visible = sidebar_visibility(section_entries, page_rows, header_names,
        search_text);
    for (const auto& [name, row] : rows_by_name)
    {
        auto it = visible.find(name);
        if (it != visible.end())
        {
            row->set_visible(it->second);
        }
    }

    for (auto *row : header_rows)
    {
        auto it = visible.find(row->get_name());
        if (it != visible.end())
        {
            row->set_visible(it->second);
        }
    }

    // Tab and Shift+Tab pass a list that shows no page row by. The list
    // only maps its placeholder: hidden, it is not read out either.
    const bool found = first_page_row() != nullptr;
    sidebar_scroller_->set_can_focus(found);
    no_match_label_->set_visible(!found);
}
} // namespace zd_settings

/*
 * Builds the settings page for the screen saver, display-off and lock choices, and writes each
 * change back at once. The constructor loads the saved settings and the theme's saver style, then
 * builds every control already set to the saved values. Only after that does it connect each
 * drop-down and switch to request_apply. request_apply updates the PIN controls and hands
 * apply_lock_settings to saves_. apply_lock_settings reads the controls back into settings, saves
 * them and restarts swayidle through the replaceable spawn and end_swayidle members. Buttons start
 * helper programs through start_program, and failures are reported with status_.
 */
#include "settings/session/lock_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/session/theme_saver_style.hpp"
#include "shell/saver-styles/saver_renderer.hpp"
#include "shell/saver-styles/saver_style.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <glibmm/spawn.h>
#include <gtkmm/stringlist.h>

#include <chrono>
#include <memory>

namespace zd_settings {

namespace {

using Clock = std::chrono::steady_clock;

// This is a position in saver_minute_choices, used when the saved value is not in that list (for
// example 7 minutes); it is also the drop-down's first selection.
constexpr guint default_saver_position = 3;   // 10 minutes
// Position 5 of saver_minute_choices holds 30, which is also the LockSettings default for
// screen_off_min.
constexpr guint default_screen_off_position = 5;  // 30 minutes

// The drop-down is created with make_managed, so the container it is appended to owns it; callers
// keep only the raw pointer.
Gtk::DropDown* choice_list(const std::vector<std::string>& items, guint selected)
{
    std::vector<Glib::ustring> texts(items.begin(), items.end());
    auto* dropdown = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(texts));
    dropdown->set_selected(selected);
    return dropdown;
}

// The labels are in the same order as saver_minute_choices, so a drop-down position indexes that
// vector directly. For example, position 6 shows "Never" for 0.
std::vector<std::string> minute_items()
{
    std::vector<std::string> items;
    for (int minutes : saver_minute_choices())
        items.push_back(minutes_label(minutes));
    return items;
}

// The position of `value` in `values`, else `fallback`.
guint position_of(const std::vector<int>& values, int value, guint fallback)
{
    // This is a linear search, and the first equal value wins; the vectors searched hold no
    // duplicates.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == value)
            return static_cast<guint>(i);
    return fallback;
}

// The value at the drop-down's position, else `fallback`.
int value_at(const Gtk::DropDown& dropdown, const std::vector<int>& values, int fallback)
{
    // When nothing is selected, GTK reports GTK_INVALID_LIST_POSITION, which is never below the
    // size, so `fallback` is returned.
    const guint selected = dropdown.get_selected();
    return selected < values.size() ? values[selected] : fallback;
}

Gtk::Label* section_heading(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    // Escaping keeps a heading containing & or < from breaking the markup.
    label->set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
    label->set_xalign(0);
    label->set_margin_top(10);
    return label;
}

Gtk::Box* setting_row(const std::string& text, Gtk::Widget& control)
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_hexpand(true);
    row->append(*label);
    control.set_valign(Gtk::Align::CENTER);
    set_control_label(control, text);
    row->append(control);
    return row;
}

Gtk::Switch* switch_for(bool active)
{
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_active(active);
    return toggle;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv, std::string* error)
{
    // An empty argv is rejected here, with its own message, rather than being passed to
    // spawn_async.
    if (argv.empty()) {
        if (error)
            *error = "no program given";
        return false;
    }
    try {
        // SEARCH_PATH looks up argv[0] on PATH. Without DO_NOT_REAP_CHILD, GLib reaps the child
        // itself, so no process id needs keeping.
        Glib::spawn_async("", argv, Glib::SpawnFlags::SEARCH_PATH);
        return true;
    } catch (const Glib::Error& failure) {
        if (error)
            *error = failure.what();
        return false;
    }
}

std::string minutes_label(int minutes)
{
    // Both 0 and -1 read as "Never". For example, 1 gives "1 minute" and 15 gives "15 minutes".
    if (minutes <= 0)
        return "Never";
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

const std::vector<int>& saver_minute_choices()
{
    // The order is the drop-down order, and indices pair with minute_items. The 0 (never) is last,
    // so it shows as the final "Never" entry.
    static const std::vector<int> choices = {1, 2, 5, 10, 15, 30, 0};
    return choices;
}

const std::vector<int>& lock_delay_choices()
{
    // These pair by index with the five lock-delay labels built in the constructor: 0 is "Right
    // away" and -1 is "Never".
    static const std::vector<int> choices = {0, 1, 5, 15, -1};
    return choices;
}

LockPage::LockPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 8)
{
    set_margin(16);
    // load_lock_settings returns normalised values, so settings.saver is "theme" or a known style
    // id.
    settings = load_lock_settings(lock_settings_paths().lock_ini);
    theme_style = theme_saver_style();

    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_markup("<span size='large'><b>Screen Saver &amp; Lock Screen</b></span>");
    title->set_xalign(0);
    append(*title);
    auto* intro = Gtk::make_managed<Gtk::Label>(
        "What happens when you step away. Your computer never goes to sleep on its own.");
    intro->set_xalign(0);
    intro->set_wrap(true);
    intro->add_css_class("dim-label");
    append(*intro);

    append(*section_heading("Screen saver"));
    // For example, a saved 30 selects position 5. A saved value not in the list selects 10
    // minutes.
    saver_after_choice = choice_list(minute_items(),
        position_of(saver_minute_choices(), settings.saver_after_min, default_saver_position));
    append(*setting_row("Start the screen saver after", *saver_after_choice));

    // Position 0 means "theme", and style i of saver_styles sits at position i + 1;
    // apply_lock_settings undoes this with `style - 1`. When settings.saver is "theme", nothing
    // matches and position 0 stays.
    std::vector<std::string> styles = {"Match my theme"};
    guint style_position = 0;
    for (const zd_shell::SaverStyle& style : zd_shell::saver_styles()) {
        if (style.id == settings.saver)
            style_position = static_cast<guint>(styles.size());
        styles.push_back(style.title);
    }
    style_choice = choice_list(styles, style_position);
    append(*setting_row("Screen saver", *style_choice));

    preview = Gtk::make_managed<Gtk::DrawingArea>();
    preview->set_content_width(320);
    preview->set_content_height(180);
    preview->set_halign(Gtk::Align::END);
    preview->add_css_class("card");
    set_accessible_label(*preview, "Preview of the screen saver");
    // The start time is fixed once, so every frame measures elapsed time from when the page was
    // built.
    const auto started = std::make_shared<const Clock::time_point>(Clock::now());
    preview->set_draw_func(
        [this, started](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
            // Nanoseconds become seconds as a double for the animation; 1,500,000,000 ns gives
            // 1.5.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *started);
            // settings.saver changes only inside apply_lock_settings, so the preview follows the
            // last applied choice, not one still waiting for the edit lock.
            zd_shell::draw_saver_style(cr, effective_saver_style(), width, height,
                static_cast<double>(elapsed.count()) / 1e9);
        });
    // This queues a redraw on every frame clock tick. Returning true keeps the callback installed
    // for the widget's lifetime.
    preview->add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        preview->queue_draw();
        return true;
    });
    append(*preview);

    auto* try_button = Gtk::make_managed<Gtk::Button>("Try it full screen");
    try_button->set_halign(Gtk::Align::END);
    try_button->signal_clicked().connect([this] {
        // argv goes to the program without a shell, so the style id needs no quoting here, unlike
        // in the swayidle line.
        start_program({"zd-saver", "--style", effective_saver_style()}, "the screen saver");
    });
    append(*try_button);

    screen_off_choice = choice_list(minute_items(),
        position_of(saver_minute_choices(), settings.screen_off_min, default_screen_off_position));
    append(*setting_row("Turn the screen off after", *screen_off_choice));

    append(*section_heading("Locking"));
    lock_delay_choice =
        choice_list({"Right away", "After 1 minute", "After 5 minutes", "After 15 minutes", "Never"},
            position_of(lock_delay_choices(), settings.lock_delay_min, 0));
    append(*setting_row("Ask for my password after the screen saver starts", *lock_delay_choice));
    // Index 1 is the PIN entry; request_apply and apply_lock_settings both test `== 1`.
    unlock_choice = choice_list({"My password", "A PIN (or my password)"}, settings.use_pin ? 1 : 0);
    append(*setting_row("Unlock with", *unlock_choice));

    pin_warning = Gtk::make_managed<Gtk::Label>(
        "A PIN is shorter and easier to guess than your password. Use it only on a computer in a "
        "place you trust. Your password always works too.");
    pin_warning->set_wrap(true);
    pin_warning->set_xalign(0);
    pin_warning->add_css_class("warning");
    append(*pin_warning);
    pin_button = Gtk::make_managed<Gtk::Button>("Set or change my PIN…");
    pin_button->set_halign(Gtk::Align::START);
    pin_button->signal_clicked().connect(
        [this] { start_program({"zd-locker-pin"}, "the PIN setter"); });
    append(*pin_button);

    lid_switch = switch_for(settings.lock_on_lid);
    append(*setting_row("Lock when I close the lid", *lid_switch));

    append(*section_heading("While locked"));
    clock_switch = switch_for(settings.show_clock);
    append(*setting_row("Show the clock", *clock_switch));
    background_choice = choice_list({"My theme's colours", "My desktop picture"},
        settings.wallpaper == "desktop" ? 1 : 0);
    append(*setting_row("Background", *background_choice));

    auto* lock_button = Gtk::make_managed<Gtk::Button>();
    lock_button->set_halign(Gtk::Align::START);
    lock_button->set_margin_top(12);
    auto* lock_content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    lock_content->append(*make_decorative_icon("system-lock-screen-symbolic"));
    lock_content->append(*Gtk::make_managed<Gtk::Label>("Lock now"));
    lock_button->set_child(*lock_content);
    set_accessible_label(*lock_button, "Lock now");
    lock_button->signal_clicked().connect(
        [this] { start_program({"zd-locker"}, "the screen locker"); });
    append(*lock_button);

    // Every control shares one handler, so any change saves the whole page, not just the control
    // that changed.
    const auto apply = [this] { request_apply(); };
    for (Gtk::DropDown* dropdown : {saver_after_choice, style_choice, screen_off_choice,
             lock_delay_choice, unlock_choice, background_choice})
        dropdown->property_selected().signal_changed().connect(apply);
    for (Gtk::Switch* toggle : {lid_switch, clock_switch})
        toggle->property_active().signal_changed().connect(apply);

    // The PIN warning and button are shown only while the PIN is chosen; request_apply and
    // apply_lock_settings keep this in step.
    pin_warning->set_visible(settings.use_pin);
    pin_button->set_visible(settings.use_pin);
    // This is cleared last, so request_apply and apply_lock_settings ignore everything until the
    // page is fully built.
    loading = false;
}

LockPage::~LockPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

std::string LockPage::effective_saver_style() const
{
    return settings.saver == "theme" ? theme_style : settings.saver;
}

void LockPage::start_program(const std::vector<std::string>& argv, const std::string& what)
{
    std::string error;
    // For example, a missing PIN setter gives "Couldn't start the PIN setter: <reason>."
    if (!spawn(argv, &error))
        status_.say("Couldn't start " + what + ": " + error + ".");
}

void LockPage::request_apply()
{
    if (loading)
        return;
    // The visibility follows the drop-down at once, before the save runs, so the PIN controls
    // respond even while the edit lock is still awaited.
    pin_warning->set_visible(unlock_choice->get_selected() == 1);
    pin_button->set_visible(unlock_choice->get_selected() == 1);
    // Errors from the queued save are passed to the status line.
    saves_.run("lock", [this] { apply_lock_settings(); },
        [this](const std::string& error) { status_.say(error); });
}

void LockPage::apply_lock_settings()
{
    // The check is repeated because this method is public and can be called without going through
    // request_apply.
    if (loading)
        return;

    // The fallbacks equal the LockSettings defaults (10, 30 and 0) for a drop-down with no
    // selection.
    settings.saver_after_min = value_at(*saver_after_choice, saver_minute_choices(), 10);
    settings.screen_off_min = value_at(*screen_off_choice, saver_minute_choices(), 30);
    settings.lock_delay_min = value_at(*lock_delay_choice, lock_delay_choices(), 0);
    settings.use_pin = unlock_choice->get_selected() == 1;
    const auto& styles = zd_shell::saver_styles();
    const guint style = style_choice->get_selected();
    // Position 0, or any position past the list, maps to "theme". For example, position 2 maps to
    // styles[1].id.
    settings.saver = style >= 1 && style <= styles.size() ? styles[style - 1].id : "theme";
    settings.lock_on_lid = lid_switch->get_active();
    settings.show_clock = clock_switch->get_active();
    settings.wallpaper = background_choice->get_selected() == 1 ? "desktop" : "theme";

    pin_warning->set_visible(settings.use_pin);
    pin_button->set_visible(settings.use_pin);

    const LockPaths paths = lock_settings_paths();
    std::string error;
    // On failure, the error is shown and the running swayidle is left alone, since no new
    // configuration was written.
    if (!save_lock_settings(paths, settings, theme_style, &error)) {
        status_.say(error);
        return;
    }
    // The demo of run-settings keeps its settings apart from the session it
    // runs in: a swayidle of its own would run the demo's configuration there
    // and outlive the demo.
    if (!env_or_default("WAYLAND_DISPLAY", "").empty() &&
        env_or_default("ZD_SETTINGS_DEMO", "").empty()) {
        // The old swayidle is ended first, or two would run side by side. No start command comes
        // back when the file is empty, for example when both saver and lock are "Never", so none
        // is started.
        end_swayidle(paths);
        if (const auto start = swayidle_start_command(paths); !start.empty())
            spawn(start, nullptr);
    }
    status_.say("Saved.");
}

}  // namespace zd_settings

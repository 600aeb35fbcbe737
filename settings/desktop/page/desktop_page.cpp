/*
 * Builds the Desktop settings page: spinners for the workspace grid, cards for local wallpapers, a
 * custom path with fit mode and random option, and an optional online gallery. Settings are read
 * into the widgets once under loading_, so that filling them saves nothing; later edits go through
 * saves_ by key, the path after a 500 ms pause, with path_state_ holding the committed path and
 * whether the entry differs. Online work runs on detached threads that capture the page pointer
 * together with the shared grid_state_ and feed_generation_, and each callback they post to the
 * main loop checks alive and its generation before touching the page. Feed sources merge into one
 * shared FeedFetch under its mutex, while thumbnails and full downloads are registered with the
 * process-wide download scheduler.
 */
#include "settings/desktop/page/desktop_page.hpp"

#include "settings/desktop/bing_source.hpp"
#include "settings/desktop/download_scheduler.hpp"
#include "settings/desktop/fetch_runner.hpp"
#include "settings/desktop/github_tree_source.hpp"
#include "settings/desktop/page/desktop_page_rules.hpp"
#include "settings/desktop/page/preview_texture.hpp"
#include "settings/desktop/picsum_source.hpp"
#include "settings/accessible_label.hpp"
#include "settings/desktop/wallhaven_search_source.hpp"
#include "settings/desktop/wallpaper_cache.hpp"
#include "settings/desktop/wallpaper_hosts.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>
#if GTK_CHECK_VERSION(4, 10, 0)
#include <giomm/liststore.h>
#endif

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace zd_settings
{
namespace
{
// The shell settings section that holds image, fill_mode, randomize and online_wallpapers.
const char *const background_section = "background";

Gtk::Label *start_label(const std::string& text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    return label;
}

Gtk::Label *markup_label(const std::string& markup)
{
    auto *label = Gtk::make_managed<Gtk::Label>();
    label->set_markup(markup);
    label->set_halign(Gtk::Align::START);
    return label;
}

Gtk::Label *bold_label(const std::string& text)
{
    return markup_label("<b>" + Glib::Markup::escape_text(text) + "</b>");
}

Gtk::Label *small_heading(const std::string& text)
{
    return markup_label("<span size='small' weight='bold'>" + Glib::Markup::escape_text(text) +
        "</span>");
}

Gtk::Label *dim_wrapping_label(const std::string& text)
{
    auto *label = start_label(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->add_css_class("dim-label");
    return label;
}

Gtk::SpinButton *workspace_spin(const std::string& tooltip)
{
    // Starts at 3 within 1 to 10 in steps of 1; 3 is also the fallback when the compositor file
    // lacks vwidth or vheight.
    auto adjustment = Gtk::Adjustment::create(3, 1, 10, 1, 1, 0);
    auto *spin = Gtk::make_managed<Gtk::SpinButton>(adjustment, 0, 0);
    read_typed_numbers(*spin);
    spin->set_tooltip_text(tooltip);
    return spin;
}

// A flow box of cards inside a scrolled window, as both card areas use,
// both named `title`.
Gtk::ScrolledWindow *card_scroller(Gtk::FlowBox *& flow, const std::string& title)
{
    auto *scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_min_content_height(170);
    scroller->add_css_class("wallpaper-scroll-container");
    flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_valign(Gtk::Align::START);
    flow->set_column_spacing(10);
    flow->set_row_spacing(10);
    flow->set_selection_mode(Gtk::SelectionMode::NONE);
    scroller->set_child(*flow);
    set_control_label(*scroller, title);
    set_accessible_label(*flow, title);
    return scroller;
}

void show_card(Gtk::Widget& card, bool visible)
{
    card.set_visible(visible);
    // The flow box wraps each card; a hidden wrapper leaves no gap.
    if (auto *wrapper = card.get_parent())
        wrapper->set_visible(visible);
}

void show_picture_file(Gtk::Picture& picture, const std::string& path)
{
    // When load_preview_texture gives nothing, the picture keeps whatever it showed before.
    if (auto texture = load_preview_texture(path))
        picture.set_paintable(texture);
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so it simply gives false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The Picsum picture address of a "picsum_" id at the given size, or "".
std::string picsum_address(const std::string& id, const std::string& size)
{
    const std::string prefix = "picsum_";
    if (!starts_with(id, prefix))
        return {};
    // "picsum_237" at "200/120" gives the base + "/id/237/200/120"; an id whose rest sanitizes to
    // nothing gives "".
    const std::string number = zd_shell::sanitize_cache_id(id.substr(prefix.size()));
    if (number.empty())
        return {};
    return zd_shell::https_base(zd_shell::wallpaper_hosts().picsum) + "/id/" + number + "/" + size;
}

// Starts a detached worker; false when no thread could be made.
bool start_worker(std::function<void()> job)
{
    // std::thread reports a failure to create a thread as std::system_error; turning it into false
    // lets callers undo what they registered. Nothing joins a detached job, so it must own by
    // value or shared pointer everything it uses.
    try
    {
        std::thread(std::move(job)).detach();
        return true;
    } catch (const std::system_error&)
    {
        return false;
    }
}

// Hands `callback` to the main loop once, at the default idle priority.
void post_to_main_loop(std::function<void()> callback)
{
    // Workers call this so their results are handled on the main thread, the only place the
    // widgets are touched.
    Glib::signal_idle().connect_once(std::move(callback), Glib::PRIORITY_DEFAULT_IDLE);
}

} // namespace

// The merge list of one feed fetch, shared by its source workers.
struct DesktopPage::FeedFetch
{
    // Starts from the images already shown, such as a cached feed, so answers merge after them and
    // an id seen before is not added twice.
    explicit FeedFetch(std::vector<zd_shell::OnlineImage> start, unsigned sources) :
        merged(std::move(start)), tally(sources)
    {}

    std::mutex mutex;
    std::vector<zd_shell::OnlineImage> merged;
    zd_shell::FeedAnswerTally tally;
};

// The fit-mode lists are filled before the wallpaper frame is built because the drop-down is made
// from fit_mode_labels_; handlers are connected before load_from_config, which raises loading_ so
// they save nothing.
DesktopPage::DesktopPage() :
    Gtk::Box(Gtk::Orientation::VERTICAL, 12),
    grid_state_(std::make_shared<zd_shell::OnlineGridState>()),
    feed_generation_(std::make_shared<zd_shell::FeedGeneration>())
{
    set_margin(16);
    for (const auto& mode : fit_mode_table())
    {
        fit_mode_keys_.push_back(mode.key);
        fit_mode_help_.push_back(mode.help);
        fit_mode_labels_.push_back(mode.label);
    }

    append(*bold_label(tr("Desktop & wallpaper")));
    append(*dim_wrapping_label(
        tr("Choose how many desktops you have and which picture covers the background.")));
    build_workspace_frame();
    build_wallpaper_frame();
    connect_handlers();
    load_from_config();
    update_workspace_summary();
}

DesktopPage::~DesktopPage()
{
    // Cleared first: callbacks already queued by workers check alive and then leave the page
    // alone.
    grid_state_->alive = false;
    // The path timer and the put-back idle would otherwise run on a destroyed page.
    path_save_timer_.disconnect();
    put_back_idle_.disconnect();
    // What the page says from here on reaches standard error.
    status_.page_goes();
#if GTK_CHECK_VERSION(4, 10, 0)
    // An open dialog is cancelled; its finished handler keeps its own dialog reference and also
    // checks alive.
    if (file_dialog_cancel_)
        file_dialog_cancel_->cancel();
    file_dialog_.reset();
#else
    file_chooser_response_.disconnect();
    if (file_chooser_)
        file_chooser_->hide();
#endif
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
    // A path typed but not yet committed is committed now, with any error said through the status,
    // which from here reaches standard error.
    if (path_state_.dirty)
        commit_wallpaper_path(true);
}

void DesktopPage::build_workspace_frame()
{
    auto *frame = Gtk::make_managed<Gtk::Frame>();
    set_accessible_label(*frame, tr("Workspaces"));
    auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    column->set_margin(12);
    column->append(*bold_label(tr("Workspaces")));

    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_spacing(12);
    grid->set_row_spacing(8);
    // The spinners are read back through shown_whole_number when saving and when writing the
    // summary.
    across_spin = workspace_spin(tr("How many desktops side by side"));
    down_spin = workspace_spin(tr("How many desktops stacked"));
    grid->attach(*start_label(tr("Across")), 0, 0);
    grid->attach(*across_spin, 1, 0);
    grid->attach(*start_label(tr("Down")), 0, 1);
    grid->attach(*down_spin, 1, 1);
    set_accessible_label(*across_spin, tr("Across"));
    set_accessible_label(*down_spin, tr("Down"));
    column->append(*grid);

    // Empty here; update_workspace_summary fills it with the grid the spinners show.
    workspace_summary = dim_wrapping_label("");
    column->append(*workspace_summary);
    frame->set_child(*column);
    append(*frame);
}

void DesktopPage::build_wallpaper_frame()
{
    auto *frame = Gtk::make_managed<Gtk::Frame>();
    set_accessible_label(*frame, tr("Wallpaper"));
    auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    column->set_margin(12);
    column->append(*bold_label(tr("Wallpaper")));

    auto *search_row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    search_row->set_margin_bottom(8);
    search_entry = Gtk::make_managed<Gtk::SearchEntry>();
    search_entry->set_hexpand(true);
    // gtkmm 4.8 derives SearchEntry from Entry, whose placeholder setter
    // would reach a GtkEntry function: use the search entry's own property.
    search_entry->property_placeholder_text() =
        tr("Search local and online wallpapers (e.g. by author)...");
    set_accessible_label(*search_entry, tr("Search wallpapers"));
    search_row->append(*search_entry);
    column->append(*search_row);

    column->append(*small_heading(tr("Local Wallpapers")));
    column->append(*card_scroller(local_flow, tr("Local Wallpapers")));
    build_online_controls(*column);

    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_spacing(12);
    grid->set_row_spacing(8);
    auto *path_row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    path_entry = Gtk::make_managed<Gtk::Entry>();
    path_entry->set_hexpand(true);
    path_entry->set_placeholder_text(tr("Custom path to photo\u2026"));
    browse_button = Gtk::make_managed<Gtk::Button>(tr("Browse\u2026"));
    path_row->append(*path_entry);
    path_row->append(*browse_button);
    grid->attach(*start_label(tr("Custom path")), 0, 0);
    grid->attach(*path_row, 1, 0);
    set_accessible_label(*path_entry, tr("Custom path"));

    // Rows follow fit_mode_labels_, so a selected row i also indexes fit_mode_keys_ and
    // fit_mode_help_.
    fit_drop_down = Gtk::make_managed<Gtk::DropDown>(fit_mode_labels_);
    fit_drop_down->set_hexpand(true);
    grid->attach(*start_label(tr("Fit")), 0, 1);
    grid->attach(*fit_drop_down, 1, 1);
    set_control_label(*fit_drop_down, tr("Fit"));

    fit_help = dim_wrapping_label("");
    grid->attach(*fit_help, 1, 2);
    random_check = Gtk::make_managed<Gtk::CheckButton>(tr("Pick a random picture from the folder"));
    grid->attach(*random_check, 0, 3, 2, 1);
    column->append(*grid);

    frame->set_child(*column);
    append(*frame);
}

void DesktopPage::build_online_controls(Gtk::Box& column)
{
    // Checked once while building: without curl, without a cache folder, or with an unusable one
    // the switch is made insensitive, and the first of these found sets the note.
    const bool have_curl = !zd_shell::find_curl().empty();
    const std::string cache_dir = zd_shell::wallpaper_cache_dir();
    const bool have_home = !cache_dir.empty();

    auto *row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->set_margin_top(12);
    auto *title = Gtk::make_managed<Gtk::Label>(tr("Show wallpapers from the internet"));
    title->set_xalign(0);
    title->set_hexpand(true);
    online_switch = Gtk::make_managed<Gtk::Switch>();
    online_switch->set_valign(Gtk::Align::CENTER);
    // The switch starts on only when the saved setting is on and curl exists; online_saved_ takes
    // that state, so save_online_switch writes only after the user changes it.
    online_switch->set_active(online_wallpapers_enabled() && have_curl);
    online_saved_ = online_switch->get_active();
    set_accessible_label(*online_switch, tr("Show wallpapers from the internet"));
    row->append(*title);
    row->append(*online_switch);
    column.append(*row);

    online_note = dim_wrapping_label(tr(
        "Off unless you turn it on. When on, Settings downloads previews from Bing, Picsum and "
        "two curated collections on GitHub, and searches Wallhaven (safe-for-work only) when "
        "you type a search."));
    if (!have_curl)
    {
        online_switch->set_sensitive(false);
        online_note->set_text(
            tr("Online wallpapers need curl, which is not installed on this system."));
    } else if (!have_home)
    {
        // The pictures would otherwise land in a folder every user can write.
        online_switch->set_sensitive(false);
        online_note->set_text(
            tr("Online wallpapers need a home folder for their downloads, and this session has none."));
    } else if (!zd_shell::wallpaper_cache_dir_usable(cache_dir))
    {
        // Its size limit could not be kept: the pruner never follows a link.
        online_switch->set_sensitive(false);
        online_note->set_text(tr_compose(
            "Online wallpapers need their download folder %1 to be a folder of your own, not a link.",
            cache_dir));
    }

    column.append(*online_note);

    online_section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    online_section->set_margin_top(12);
    online_section->append(*small_heading(tr("Discover Online Wallpapers")));
    online_section->append(*card_scroller(online_flow, tr("Discover Online Wallpapers")));
    online_status = start_label(tr("Loading feed..."));
    online_status->add_css_class("dim-label");
    online_section->append(*online_status);
    // The gallery is hidden unless online wallpapers are enabled and curl exists; the switch shows
    // and hides it later.
    online_section->set_visible(online_wallpapers_enabled() && have_curl);
    column.append(*online_section);
}

void DesktopPage::connect_handlers()
{
    // Each control refreshes its own text and then saves through apply_if_not_loading, which does
    // nothing while loading_ is set.
    fit_drop_down->property_selected().signal_changed().connect([this] {
        update_fit_help();
        apply_if_not_loading();
    });
    online_switch->property_active().signal_changed().connect(
        sigc::mem_fun(*this, &DesktopPage::on_online_switch));
    browse_button->signal_clicked().connect(sigc::mem_fun(*this, &DesktopPage::on_browse));
    for (auto *spin : {across_spin, down_spin})
    {
        spin->signal_value_changed().connect([this] {
            update_workspace_summary();
            apply_if_not_loading();
        });
    }

    // Every control save shares the key "settings" in apply_if_not_loading, so they all run the
    // same apply_wallpaper.
    random_check->signal_toggled().connect(sigc::mem_fun(*this, &DesktopPage::apply_if_not_loading));
    path_entry->signal_changed().connect(sigc::mem_fun(*this, &DesktopPage::on_path_changed));
    search_entry->signal_search_changed().connect(
        sigc::mem_fun(*this, &DesktopPage::on_search_changed));
}

void DesktopPage::load_from_config()
{
    // loading_ stays set through every set_ call below, so the handlers do not save the values
    // just read.
    loading_ = true;
    const std::string compositor_ini = user_compositor_ini_path();
    // 3 across and 3 down are used when the compositor file has no value.
    across_spin->set_value(ini_get_int(compositor_ini, "core", "vwidth", 3));
    down_spin->set_value(ini_get_int(compositor_ini, "core", "vheight", 3));

    const std::string shell_ini = user_shell_ini_path();
    path_state_.committed = ini_get(shell_ini, background_section, "image");
    path_state_.dirty = false;
    // Shown only: the committed path itself is what gets saved again.
    path_entry->set_text(valid_utf8(path_state_.committed));
    // A missing randomize key reads as false.
    random_check->set_active(ini_get_bool(shell_ini, background_section, "randomize", false));

    // fit_mode_row turns the stored key into a drop-down row.
    const auto row = fit_mode_row(fit_mode_keys_, ini_get(shell_ini, background_section, "fill_mode"));
    fit_drop_down->set_selected(static_cast<guint>(row));
    update_fit_help();
    refresh_wallpaper_previews();

    // Only when no images are held yet: from the constructor this starts the first feed fetch if
    // the setting is on and curl exists.
    if (online_images_.empty() && online_wallpapers_enabled() && !zd_shell::find_curl().empty())
        fetch_online_feed();
    loading_ = false;
    status_.say("");
}

void DesktopPage::update_workspace_summary()
{
    // Uses what the spinners show rather than their adjustment values.
    workspace_summary->set_text(workspace_summary_text(shown_whole_number(*across_spin),
        shown_whole_number(*down_spin)));
}

void DesktopPage::update_fit_help()
{
    const auto row = fit_drop_down->get_selected();
    // A row outside the list, as when nothing is selected, gives empty help; selected_fit_key
    // gives "fill_and_crop" in that case.
    fit_help->set_text(row < fit_mode_help_.size() ? fit_mode_help_[row] : "");
}

std::string DesktopPage::selected_fit_key() const
{
    const auto row = fit_drop_down->get_selected();
    return row < fit_mode_keys_.size() ? fit_mode_keys_[row] : "fill_and_crop";
}

void DesktopPage::apply_if_not_loading()
{
    if (!loading_)
        save_when_free("settings", [this] { apply_wallpaper(); });
}

void DesktopPage::save_when_free(const std::string& key, std::function<void()> save)
{
    // Any error saves_ reports for this key reaches the status line.
    saves_.run(key, std::move(save), [this](const std::string& error) { status_.say(error); });
}

void DesktopPage::on_path_changed()
{
    // Returns early while loading and during set_entry_quietly, so those changes neither mark the
    // path dirty nor start the timer.
    if (loading_)
        return;
    schedule_wallpaper_path_save();
    // Previews are rebuilt at once so the card whose path matches the entry gets the selected
    // style.
    refresh_wallpaper_previews();
}

void DesktopPage::set_entry_quietly(const std::string& text)
{
    // loading_ around set_text makes on_path_changed ignore this change: no dirty mark, no timer,
    // no preview rebuild.
    loading_ = true;
    path_entry->set_text(text);
    loading_ = false;
}

Gtk::Widget *DesktopPage::make_card(const std::string& css_class)
{
    auto *card = Gtk::make_managed<Gtk::Button>();
    card->add_css_class("wallpaper-card");
    if (!css_class.empty())
        card->add_css_class(css_class);
    card->set_size_request(140, 110);
    return card;
}

Gtk::Picture *DesktopPage::make_card_picture(Gtk::Box& column)
{
    auto *picture = Gtk::make_managed<Gtk::Picture>();
    picture->set_content_fit(Gtk::ContentFit::COVER);
    picture->set_size_request(130, 80);
    column.append(*picture);
    return picture;
}

void DesktopPage::refresh_wallpaper_previews()
{
    // All old cards go, including the browse card, which local_card_widgets holds but
    // local_card_paths does not.
    for (auto *card : local_card_widgets)
        local_flow->remove(*card);
    local_card_paths.clear();
    local_card_widgets.clear();

    const std::string typed = path_entry->get_text();
    for (const auto& path : local_wallpaper_paths(zd_shell::default_backgrounds_dir(), typed))
    {
        // The card whose path equals the typed text is marked as selected.
        auto *card = static_cast<Gtk::Button *>(make_card(path == typed ? "selected-wallpaper" : ""));
        auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        column->set_margin(4);
        show_picture_file(*make_card_picture(*column), path);
        auto *title = Gtk::make_managed<Gtk::Label>(valid_utf8(wallpaper_card_title(path)));
        title->add_css_class("wallpaper-title");
        column->append(*title);
        card->set_child(*column);
        // A click sets the entry text, which reaches on_path_changed: the path is marked dirty and
        // saved after the pause.
        card->signal_clicked().connect([this, path] { path_entry->set_text(path); });
        append_named_card(*local_flow, *card, wallpaper_card_title(path));
        local_card_paths.push_back(path);
        local_card_widgets.push_back(card);
    }

    auto *browse = static_cast<Gtk::Button *>(make_card("wallpaper-custom-add"));
    auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    column->set_halign(Gtk::Align::CENTER);
    column->set_valign(Gtk::Align::CENTER);
    column->append(*Gtk::make_managed<Gtk::Label>("\u2795"));
    auto *title = Gtk::make_managed<Gtk::Label>(tr("Browse..."));
    title->add_css_class("wallpaper-title");
    column->append(*title);
    browse->set_child(*column);
    browse->signal_clicked().connect(sigc::mem_fun(*this, &DesktopPage::on_browse));
    append_named_card(*local_flow, *browse, tr("Browse..."));
    // Only the widget list gets the browse card, so its widget list is one longer than its path
    // list.
    local_card_widgets.push_back(browse);
}

void DesktopPage::on_search_changed()
{
    const std::string query = search_entry->get_text();
    // The loop stops at the shorter list, so the browse card, last in the widget list, is never
    // hidden by a search.
    for (std::size_t i = 0; i < local_card_paths.size() && i < local_card_widgets.size(); ++i)
        show_card(*local_card_widgets[i], contains_folded(local_card_paths[i], query));
    // The online grid is rebuilt for the same query as well.
    update_online_grid(query);
}

void DesktopPage::schedule_wallpaper_path_save()
{
    // Dirty is set before the timer, so a page destroyed before it fires still commits the path in
    // its destructor.
    path_state_.dirty = true;
    path_save_timer_.disconnect();
    // Disconnecting the previous timer first leaves only the last keystroke's: typing "abc" within
    // 500 ms gives one save.
    path_save_timer_ = Glib::signal_timeout().connect([this] {
        path_save_timer_.disconnect();
        save_when_free("path", [this] {
            // Checked again when the save runs, since a commit in between, such as a chosen file,
            // may already have written it.
            if (path_state_.dirty)
                commit_wallpaper_path(true);
        });
        // False stops the timeout from firing again.
        return false;
    }, 500);
}

bool DesktopPage::commit_wallpaper_path(bool show_errors)
{
    std::string save_error;
    std::string reason;
    // commit_wallpaper_choice gets the current entry text, a saver that writes every setting with
    // the chosen path, and a refresher for the previews; reason and save_error collect why it
    // failed.
    const bool committed = zd_shell::commit_wallpaper_choice(path_state_, path_entry->get_text(),
        [this, &save_error](const std::string& path) {
            return save_wallpaper_settings(path, &save_error);
        },
        [this] { refresh_wallpaper_previews(); }, &reason);
    if (!committed && show_errors)
        status_.say(zd_shell::wallpaper_error_message(reason, save_error));
    return committed;
}

bool DesktopPage::apply_wallpaper(std::string *error)
{
    // plan_wallpaper_path picks the path to write from the committed path, the entry text and
    // whether the entry is dirty.
    const auto plan = zd_shell::plan_wallpaper_path(path_state_.committed, path_entry->get_text(),
        path_state_.dirty);
    std::string save_error;
    // On a failed save path_state_ is left untouched, so the same plan can be tried again.
    if (!save_wallpaper_settings(plan.path, &save_error))
    {
        status_.say(save_error);
        if (error)
            *error = save_error;
        return false;
    }

    zd_shell::adopt_wallpaper_plan(path_state_, plan);
    // The settings are written even for an invalid plan; the result is then false with the plan's
    // reason.
    if (!plan.invalid)
        return true;
    status_.say(zd_shell::wallpaper_error_message(plan.reason, ""));
    if (error)
        *error = plan.reason;
    return false;
}

bool DesktopPage::save_wallpaper_settings(const std::string& path, std::string *error)
{
    const int across = shown_whole_number(*across_spin);
    const int down = shown_whole_number(*down_spin);
    const std::string compositor_ini = user_compositor_ini_path();
    // Compared with the file, using the same fallback of 3, so the compositor file is written only
    // when the grid really differs.
    const bool grid_changed = ini_get_int(compositor_ini, "core", "vwidth", 3) != across ||
        ini_get_int(compositor_ini, "core", "vheight", 3) != down;

    if (grid_changed)
    {
        auto& store = config_store();
        std::string store_error;
        // Both options must be set before anything is saved; the first failure stops before
        // save_compositor_changes.
        if (!store.set_compositor_option("core", "vwidth", std::to_string(across), &store_error) ||
            !store.set_compositor_option("core", "vheight", std::to_string(down), &store_error))
        {
            if (error)
                *error = store_error.empty() ?
                    tr("We couldn't prepare your workspace layout. Please try again.") : store_error;
            return false;
        }

        if (!store.save_compositor_changes(&store_error))
        {
            if (error)
                *error = store_error.empty() ? tr("We couldn't save your workspace grid layout.") :
                    store_error;
            return false;
        }
    }

    // The three background keys are saved together; randomize is stored as "true" or "false".
    const ShellSectionValues values = {
        {"image", zd_shell::wallpaper_path_or_default(path)},
        {"fill_mode", selected_fit_key()},
        {"randomize", random_check->get_active() ? "true" : "false"},
    };
    std::string shell_error;
    if (!save_shell_settings(background_section, values, &shell_error))
    {
        if (error)
            *error = shell_error.empty() ? tr("We couldn't update your wallpaper.") : shell_error;
        return false;
    }

    // A changed grid gets a different message, since it only shows after logging in again.
    status_.say(grid_changed ?
        tr("\u2728 Wallpaper updated! Please log out and back in to see your new workspace grid.") :
        tr("\u2728 Wallpaper updated successfully!"));
    return true;
}

bool DesktopPage::flush_pending_wallpaper_path(bool show_errors, bool force)
{
    // The timer is always stopped; force commits even an unchanged path, and without either
    // nothing is committed and false comes back.
    path_save_timer_.disconnect();
    if (force || path_state_.dirty)
        return commit_wallpaper_path(show_errors);
    return false;
}

void DesktopPage::on_browse()
{
    // The root may be missing or not a window; the dialog is then opened without a parent.
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    auto filter = Gtk::FileFilter::create();
    filter->set_name(tr("Pictures"));
    filter->add_mime_type("image/*");
#if GTK_CHECK_VERSION(4, 10, 0)
    auto filters = Gio::ListStore<Gtk::FileFilter>::create();
    filters->append(filter);
    // A dialog still open from an earlier press is cancelled before a new one starts.
    if (file_dialog_cancel_)
        file_dialog_cancel_->cancel();
    file_dialog_cancel_ = Gio::Cancellable::create();
    file_dialog_ = Gtk::FileDialog::create();
    file_dialog_->set_title(tr("Choose a wallpaper"));
    file_dialog_->set_filters(filters);
    auto dialog = file_dialog_;
    auto grid = grid_state_;
    // The handler holds the dialog and the grid state by value so both outlive the page; the page
    // is used only while alive, and the Glib::Error of a cancelled or dismissed dialog is
    // swallowed.
    auto finished = [this, dialog, grid](const Glib::RefPtr<Gio::AsyncResult>& result) {
        try
        {
            auto file = dialog->open_finish(result);
            if (grid->alive && file)
                on_file_chosen(file->get_path());
        } catch (const Glib::Error&)
        {}
    };
    if (window)
        file_dialog_->open(*window, finished, file_dialog_cancel_);
    else
        file_dialog_->open(finished, file_dialog_cancel_);
#else
    // The previous chooser is hidden and its handler disconnected before a new one replaces it in
    // file_chooser_.
    file_chooser_response_.disconnect();
    if (file_chooser_)
        file_chooser_->hide();
    file_chooser_ = window ?
        Gtk::FileChooserNative::create(tr("Choose a wallpaper"), *window,
            Gtk::FileChooser::Action::OPEN) :
        Gtk::FileChooserNative::create(tr("Choose a wallpaper"), Gtk::FileChooser::Action::OPEN);
    file_chooser_->set_modal(true);
    file_chooser_->add_filter(filter);
    file_chooser_response_ = file_chooser_->signal_response().connect([this](int response) {
        // Only an accepted dialog sets the path; any other response leaves it.
        if (response != static_cast<int>(Gtk::ResponseType::ACCEPT))
            return;
        auto file = file_chooser_->get_file();
        if (file)
            on_file_chosen(file->get_path());
    });
    file_chooser_->show();
#endif
}

void DesktopPage::on_file_chosen(const std::string& path)
{
    // A file without a local path cannot be the wallpaper.
    if (path.empty())
        return;
    // A name that is not UTF-8 cannot be shown as it is; it then names no
    // file and is refused like one that does not exist.
    path_entry->set_text(valid_utf8(path));
    // set_text reached on_path_changed, which marked the path dirty and started the timer;
    // dropping the timer lets the "path" save commit the choice without the 500 ms pause.
    path_save_timer_.disconnect();
    save_when_free("path", [this] {
        if (path_state_.dirty)
            commit_wallpaper_path(true);
    });
}

bool DesktopPage::curl_available() const
{
    return !zd_shell::find_curl().empty();
}

// The feature counts as on only when the cache folder is usable and online_wallpapers is true in
// the shell settings, missing meaning false.
bool DesktopPage::online_wallpapers_enabled() const
{
    // Without a private cache within its size limit the feature stays off.
    return zd_shell::wallpaper_cache_dir_usable(zd_shell::wallpaper_cache_dir()) &&
        ini_get_bool(user_shell_ini_path(), background_section, "online_wallpapers", false);
}

bool DesktopPage::online_possible() const
{
    // Also false before the switch exists, and rechecks folder and curl at every call rather than
    // trusting the state from building.
    return online_switch && online_switch->get_active() &&
        zd_shell::wallpaper_cache_dir_usable(zd_shell::wallpaper_cache_dir()) &&
        !zd_shell::find_curl().empty();
}

void DesktopPage::on_online_switch()
{
    // Set while put_back_online_switch restores the switch, so that restoring queues no new save.
    if (reverting_online_switch_)
        return;
    // Pressed again while the last press waits: that save writes what the
    // switch shows when it runs.
    saves_.run("online", [this] { save_online_switch(); }, [this](const std::string& error) {
        // When the save cannot run, the message is shown and the switch goes back to the saved
        // state.
        status_.say(tr_compose("Couldn't save: %1", error));
        put_back_online_switch();
    });
}

void DesktopPage::save_online_switch()
{
    // Read when the save runs, not when pressed, so quick presses write only the last state.
    const bool active = online_switch->get_active();
    // Nothing is written when the switch ends where it was saved, as after turning it on and off
    // again before the save ran.
    if (active != online_saved_)
    {
        std::string error;
        if (!ini_set_value(user_shell_ini_path(), background_section, "online_wallpapers",
                active ? "true" : "false", &error))
        {
            status_.say(tr_compose("Couldn't save: %1", error));
            put_back_online_switch();
            return;
        }
        online_saved_ = active;
    }
    // Written as the page goes: nothing more to show or fetch.
    if (!grid_state_->alive)
        return;
    // Visibility follows the switch, but only while the page lives.
    online_section->set_visible(active);
    if (!active)
    {
        // Queued thumbnails and feed answers of before belong to no grid now.
        grid_state_->generation.fetch_add(1);
        feed_generation_->generation.fetch_add(1);
    }
    // Turning it on without images starts a fetch; with images kept from before, the grid is
    // rebuilt for the current search.
    if (active && online_images_.empty())
        fetch_online_feed();
    else if (active)
        // The cards built while off have no thumbnails yet.
        update_online_grid(search_entry->get_text());
}

void DesktopPage::put_back_online_switch()
{
    // Nothing changed: the switch shows the setting as it still is.
    put_back_idle_.disconnect();
    // The switch is set back later from an idle callback, and a newer put-back replaces one still
    // waiting.
    put_back_idle_ = Glib::signal_idle().connect([this] {
        put_back_idle_.disconnect();
        reverting_online_switch_ = true;
        // Guarded by reverting_online_switch_, so on_online_switch returns at once for this
        // change.
        online_switch->set_active(online_saved_);
        reverting_online_switch_ = false;
        return false;
    });
}

void DesktopPage::fetch_online_feed()
{
    if (!online_possible())
        return;
    const std::string cache_dir = zd_shell::wallpaper_cache_dir();
    // The cache folder is made private before use; no error is collected here.
    make_private_folder(cache_dir, nullptr, false);
    const std::string metadata_path = cache_dir + "/" + zd_shell::feed_metadata_file_name;

    // A cached feed that reads and parses is shown at once, before any source answers.
    const std::string cached = read_user_file(metadata_path).value_or(std::string());
    std::vector<zd_shell::OnlineImage> parsed;
    if (!cached.empty() && zd_shell::load_feed_metadata(cached, parsed))
    {
        online_images_ = std::move(parsed);
        update_online_grid(search_entry->get_text());
    }

    const std::vector<std::shared_ptr<zd_shell::IWallpaperSource>> sources = {
        std::make_shared<zd_shell::BingSource>(),
        std::make_shared<zd_shell::PicsumSource>(),
        std::make_shared<zd_shell::GithubTreeSource>("pellowin", "walls"),
        std::make_shared<zd_shell::GithubTreeSource>("Tovrel-K", "onedark-wallpapers"),
    };
    // The merge starts from the images shown now; fetch_add gives the old count, so from 4 this
    // fetch is number 5, and any later fetch or switching off makes its answers stale.
    auto fetch = std::make_shared<FeedFetch>(online_images_, static_cast<unsigned>(sources.size()));
    const std::uint64_t generation = feed_generation_->generation.fetch_add(1) + 1;

    for (const auto& source : sources)
    {
        // Each worker copies what it needs and holds the shared states; the raw page pointer is
        // used only inside posted callbacks after they check alive and the generation.
        auto worker = [page = this, source, fetch, metadata_path, grid = grid_state_,
                          feed = feed_generation_, generation] {
            // Each source fetches with an empty query, so the whole list comes back and searching
            // happens locally.
            const auto found = source->fetch("");
            bool post_answer = false;
            bool all_failed = false;
            {
                std::lock_guard<std::mutex> lock(fetch->mutex);
                for (const auto& image : found)
                {
                    // Merged by id: a picture already present, from the cache or another source,
                    // keeps its first entry.
                    const bool known = std::any_of(fetch->merged.begin(), fetch->merged.end(),
                        [&](const zd_shell::OnlineImage& seen) { return seen.id == image.id; });
                    if (!known)
                        fetch->merged.push_back(image);
                }

                // The metadata is written only when this source found something and the fetch is
                // still current, and under the lock so two workers never write it at once.
                if (!found.empty() && feed->generation.load() == generation)
                {
                    zd_shell::save_feed_metadata(metadata_path, fetch->merged);
                    post_answer = true;
                }

                // The tally hears whether the merged list holds anything, so a cached feed counts
                // as pictures; with four sources, no cache and four empty answers, only the fourth
                // record gives true.
                all_failed = fetch->tally.record(!fetch->merged.empty());
            }

            // Posting happens after the lock is released.
            if (post_answer)
                post_to_main_loop([page, fetch, grid, feed, generation] {
                    if (grid->alive && feed->generation.load() == generation)
                        page->on_feed_answer(fetch, generation);
                });
            if (all_failed)
                post_to_main_loop([page, fetch, grid, feed, generation] {
                    if (grid->alive && feed->generation.load() == generation)
                        page->on_feed_finished(fetch, generation);
                });
        };
        start_worker(std::move(worker));
    }
}

void DesktopPage::on_feed_answer(const std::shared_ptr<FeedFetch>& fetch, std::uint64_t)
{
    {
        std::lock_guard<std::mutex> lock(fetch->mutex);
        // Copied under the lock, since other source workers may still be adding to the merged
        // list.
        online_images_ = fetch->merged;
    }

    update_online_grid(search_entry->get_text());
}

void DesktopPage::on_feed_finished(const std::shared_ptr<FeedFetch>&, std::uint64_t)
{
    // Every source failed and no feed was cached: say so rather than
    // "Loading feed..." for ever.
    if (online_images_.empty())
        online_status->set_text(online_feed_offline_status());
}

void DesktopPage::update_online_grid(const std::string& query)
{
    // Every rebuild takes a new generation, so thumbnails and search results still queued for the
    // old grid are dropped; the map is cleared because its pictures are about to be removed.
    const std::uint64_t generation = grid_state_->generation.fetch_add(1) + 1;
    thumbnail_pictures_.clear();
    for (auto *card : online_card_widgets)
        online_flow->remove(*card);
    online_card_widgets.clear();

    // The query is lowered once and the lowered text is used both for matching and for the online
    // search.
    const std::string lowered = lower_bytes(query);
    for (const auto& image : online_images_)
    {
        // At most online_card_limit cards are shown, counting search results added later.
        if (online_card_widgets.size() >= online_card_limit)
            break;
        if (contains_folded(image.author, lowered))
            add_online_image(image, generation);
    }

    online_status->set_text(online_grid_status(online_card_widgets.size(), online_images_.empty()));

    // Too short a query, or online work not possible, means no search: the grid keeps only feed
    // matches.
    if (lowered.size() < online_search_min_bytes || !online_possible())
        return;
    start_worker([page = this, lowered, grid = grid_state_, generation] {
        const auto results = zd_shell::WallhavenSearchSource().fetch(lowered);
        post_to_main_loop([page, grid, generation, results] {
            // is_current checks both alive and that no rebuild came since, so results for an older
            // query are dropped.
            if (grid->is_current(generation))
                page->append_search_results(results, generation);
        });
    });
}

void DesktopPage::append_search_results(const std::vector<zd_shell::OnlineImage>& results,
    unsigned long generation)
{
    // The same generation test again on the main thread; empty results or a full grid change
    // nothing, not even the status.
    if (grid_state_->generation.load() != generation || results.empty() ||
        online_card_widgets.size() >= online_card_limit)
        return;

    std::size_t added = 0;
    for (const auto& image : results)
    {
        if (online_card_widgets.size() >= online_card_limit)
            break;
        add_online_image(image, generation);
        ++added;
    }

    // The new status is built from the current one and the number of cards added.
    online_status->set_text(online_search_status(online_status->get_text(), added));
}

void DesktopPage::add_online_image(const zd_shell::OnlineImage& image, unsigned long generation)
{
    auto *card = static_cast<Gtk::Button *>(make_card(""));
    auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    column->set_margin(4);
    auto *picture = make_card_picture(*column);
    auto *author = Gtk::make_managed<Gtk::Label>(valid_utf8(image.author));
    author->add_css_class("wallpaper-title");
    column->append(*author);
    card->set_child(*column);

    // An empty thumbnail path gives the card no picture, no map entry and no download.
    const std::string key = zd_shell::cache_file_name(image.id);
    const std::string thumb_path =
        zd_shell::cache_file_path(zd_shell::wallpaper_cache_dir(), "thumb", image.id);
    if (!thumb_path.empty())
    {
        thumbnail_pictures_[key] = picture;
        std::error_code ec;
        // The error_code form does not throw; an error counts as a missing file.
        if (std::filesystem::exists(thumb_path, ec))
            show_picture_file(*picture, thumb_path);
        else if (online_possible())
            start_thumbnail_download(key, thumb_path, online_thumbnail_url(image), generation);
    }

    card->signal_clicked().connect([this, id = image.id, url = image.download_url] {
        download_wallpaper(id, url);
    });
    append_named_card(*online_flow, *card, image.author);
    online_card_widgets.push_back(card);
}

// Picsum ids without a thumbnail address get one at 200×120; other ids without one give "" and no
// download.
std::string DesktopPage::online_thumbnail_url(const zd_shell::OnlineImage& image) const
{
    if (!image.thumb_url.empty())
        return image.thumb_url;
    return picsum_address(image.id, "200/120");
}

void DesktopPage::start_thumbnail_download(const std::string& key, const std::string& path,
    const std::string& url, unsigned long generation)
{
    auto& scheduler = zd_shell::download_scheduler();
    // Nothing starts for an empty address or when the scheduler refuses to register the path for
    // this generation.
    if (url.empty() || !scheduler.register_download(path, generation))
        return;

    const bool started = start_worker([page = this, grid = grid_state_, key, path, url] {
        // The job gets a test it can call with a generation to learn whether the grid it was asked
        // for is still on screen.
        const bool fetched = zd_shell::run_preview_job(zd_shell::download_scheduler(), path, url,
            [grid](std::uint64_t wanted) { return grid->is_current(wanted); });
        if (!fetched)
            return;
        post_to_main_loop([page, grid, key, path] {
            // Only alive is checked here; a thumbnail reaches a picture only when its key is still
            // in the current map.
            if (grid->alive)
                page->on_thumbnail_ready(key, path);
        });
    });
    if (!started)
        scheduler.forget_download(path);
}

void DesktopPage::on_thumbnail_ready(const std::string& key, const std::string& path)
{
    const auto found = thumbnail_pictures_.find(key);
    // A key no longer in the map, as after a rebuild, shows nothing.
    if (found != thumbnail_pictures_.end())
        show_picture_file(*found->second, path);
}

void DesktopPage::download_wallpaper(const std::string& id, const std::string& url)
{
    if (!online_possible())
        return;
    const std::string cache_dir = zd_shell::wallpaper_cache_dir();
    const std::string destination = zd_shell::cache_file_path(cache_dir, "wallpaper", id);
    if (destination.empty())
    {
        status_.say(tr("We couldn't download this wallpaper. Please try another one."));
        return;
    }

    // Picsum ids are fetched at 1920×1080 from their own address; others use their download
    // address, and either must pass is_safe_https_url.
    const std::string picsum = picsum_address(id, "1920/1080");
    const std::string address = picsum.empty() ? url : picsum;
    if (!zd_shell::is_safe_https_url(address))
    {
        status_.say(tr("We couldn't download this wallpaper. Please check your internet connection."));
        return;
    }

    status_.say(tr("Downloading wallpaper in background..."));
    // The committed wallpaper path goes to the job as `keep`, read now on the main thread.
    const std::string keep = path_state_.committed;
    auto& scheduler = zd_shell::download_scheduler();
    // Registered with generation 0, not with the grid's, so rebuilding the grid does not tie it to
    // a grid.
    if (!scheduler.register_download(destination, 0))
    {
        status_.say(tr("This wallpaper is already being downloaded."));
        return;
    }

    const bool started = start_worker([page = this, grid = grid_state_, address, destination,
                                          cache_dir, keep] {
        const bool ok = zd_shell::run_full_download_job(zd_shell::download_scheduler(),
            destination, address, cache_dir, keep);
        // The result is posted whether or not the download worked, so the page can say either.
        post_to_main_loop([page, grid, ok, destination] {
            if (grid->alive)
                page->on_download_done(ok, destination);
        });
    });
    if (!started)
    {
        scheduler.forget_download(destination);
        status_.say(tr("We couldn't download this wallpaper. Please check your internet connection."));
    }
}

void DesktopPage::on_download_done(bool ok, const std::string& destination)
{
    if (!ok)
    {
        status_.say(tr("We couldn't download this wallpaper. Please check your internet connection."));
        return;
    }

    // The downloaded file goes into the entry quietly, so no timer starts; the commit runs through
    // the "download" key instead.
    set_entry_quietly(destination);
    path_save_timer_.disconnect();
    // A failed commit or a save that cannot run puts the previously committed path back into the
    // entry, again quietly.
    saves_.run("download", [this] {
        if (commit_wallpaper_path(true))
            status_.say(tr("\u2728 Online wallpaper applied successfully!"));
        else
            set_entry_quietly(path_state_.committed);
    }, [this](const std::string& error) {
        status_.say(error);
        set_entry_quietly(path_state_.committed);
    });
}
} // namespace zd_settings

#pragma once

// The "Wallpaper & Desktop" page: the workspace grid (compositor [core]
// vwidth/vheight), the wallpaper of the shell ([background] image, fill_mode,
// randomize) chosen from local cards, a typed path or a file dialog, and the
// opt-in online feed with search and downloads into the wallpaper cache.
//
// Main thread only. Online work runs on detached worker threads that never
// touch the page; their results come back through one-shot idles that check
// the shared grid state's alive flag and generation first.

#include "settings/desktop/online_grid_state.hpp"
#include "settings/desktop/wallpaper_path_state.hpp"
#include "settings/desktop/wallpaper_source.hpp"
#include "settings/saving_page.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/switch.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if GTK_CHECK_VERSION(4, 10, 0)
#include <gtkmm/filedialog.h>
#else
#include <gtkmm/filechoosernative.h>
#endif

namespace zd_settings
{
class DesktopPage : public Gtk::Box, public SavingPage
{
  public:
    DesktopPage();
    ~DesktopPage() override;

    // Fills the controls from the settings files; run on every show.
    void load_from_config();

    void update_workspace_summary();
    void update_fit_help();
    void refresh_wallpaper_previews();
    void on_browse();
    // The file dialog's answer: the chosen file is committed at once, without
    // the typing wait; an empty path (no local file) changes nothing.
    void on_file_chosen(const std::string& path);
    // Restarts the 500 ms wait before a typed path is committed.
    void schedule_wallpaper_path_save();
    // Checks and saves the typed path; the refusal is shown when asked.
    bool commit_wallpaper_path(bool show_errors);
    // Saves every setting with the committed or the accepted typed path.
    bool apply_wallpaper(std::string *error = nullptr);
    // Writes the workspace grid when it changed, then [background].
    bool save_wallpaper_settings(const std::string& path, std::string *error = nullptr);
    // Commits a pending typed path now (when forced or dirty).
    bool flush_pending_wallpaper_path(bool show_errors, bool force);

    bool online_wallpapers_enabled() const;
    bool curl_available() const;

    // The online feed: cached feed first, then every source on its own worker.
    void fetch_online_feed();
    // Rebuilds the online cards for `query` and, for 3 bytes or more, asks
    // the online search.
    void update_online_grid(const std::string& query);
    void add_online_image(const zd_shell::OnlineImage& image, unsigned long generation);
    std::string online_thumbnail_url(const zd_shell::OnlineImage& image) const;
    void start_thumbnail_download(const std::string& key, const std::string& path,
        const std::string& url, unsigned long generation);
    void append_search_results(const std::vector<zd_shell::OnlineImage>& results,
        unsigned long generation);
    // Downloads the full picture into the cache and makes it the wallpaper.
    void download_wallpaper(const std::string& id, const std::string& url);

    const zd_shell::WallpaperPathState& wallpaper_path_state() const
    {
        return path_state_;
    }

    const std::vector<zd_shell::OnlineImage>& online_images() const
    {
        return online_images_;
    }

    // Controls, in the order of the page's members; owned by their parents.
    Gtk::Switch *online_switch = nullptr;
    Gtk::SpinButton *across_spin = nullptr;
    Gtk::SpinButton *down_spin = nullptr;
    Gtk::Label *workspace_summary = nullptr;
    Gtk::Entry *path_entry = nullptr;
    Gtk::DropDown *fit_drop_down = nullptr;
    Gtk::CheckButton *random_check = nullptr;
    Gtk::Button *browse_button = nullptr;
    Gtk::Label *fit_help = nullptr;
    Gtk::FlowBox *local_flow = nullptr;
    std::vector<std::string> local_card_paths;
    // The local cards in path order, then the Browse card.
    std::vector<Gtk::Widget *> local_card_widgets;
    Gtk::SearchEntry *search_entry = nullptr;
    Gtk::FlowBox *online_flow = nullptr;
    Gtk::Box *online_section = nullptr;
    Gtk::Label *online_status = nullptr;
    Gtk::Label *online_note = nullptr;
    std::vector<Gtk::Widget *> online_card_widgets;

  private:
    struct FeedFetch;

    void build_workspace_frame();
    void build_wallpaper_frame();
    void build_online_controls(Gtk::Box& column);
    void connect_handlers();

    std::string selected_fit_key() const;
    void apply_if_not_loading();
    void on_path_changed();
    void on_search_changed();
    void on_online_switch();
    // Writes the switch's state, once the edit lock is had.
    void save_online_switch();
    // Shows the switch as saved, after the signal that moved it has ended:
    // a switch moved back within its own signal tells a screen reader the
    // state it was moved to.
    void put_back_online_switch();
    // Runs `save` once the edit lock is had; a lock not had is shown.
    void save_when_free(const std::string& key, std::function<void()> save);
    // Puts `text` into the path entry without scheduling or refreshing.
    void set_entry_quietly(const std::string& text);
    bool online_possible() const;

    Gtk::Widget *make_card(const std::string& css_class);
    Gtk::Picture *make_card_picture(Gtk::Box& column);

    // Main-loop ends of the workers.
    void on_feed_answer(const std::shared_ptr<FeedFetch>& fetch, std::uint64_t generation);
    void on_feed_finished(const std::shared_ptr<FeedFetch>& fetch, std::uint64_t generation);
    void on_thumbnail_ready(const std::string& key, const std::string& path);
    void on_download_done(bool ok, const std::string& destination);

    std::vector<zd_shell::OnlineImage> online_images_;
    std::shared_ptr<zd_shell::OnlineGridState> grid_state_;
    std::shared_ptr<zd_shell::FeedGeneration> feed_generation_;
    std::map<std::string, Gtk::Picture *> thumbnail_pictures_;
    std::vector<std::string> fit_mode_keys_;
    std::vector<std::string> fit_mode_help_;
    std::vector<Glib::ustring> fit_mode_labels_;
    bool loading_ = false;
    // Set while a switch whose save failed is put back.
    bool reverting_online_switch_ = false;
    // The switch's state as the file holds it.
    bool online_saved_ = false;
    sigc::connection put_back_idle_;
    sigc::connection path_save_timer_;
    zd_shell::WallpaperPathState path_state_;
#if GTK_CHECK_VERSION(4, 10, 0)
    Glib::RefPtr<Gtk::FileDialog> file_dialog_;
    Glib::RefPtr<Gio::Cancellable> file_dialog_cancel_;
#else
    Glib::RefPtr<Gtk::FileChooserNative> file_chooser_;
    sigc::connection file_chooser_response_;
#endif
};
} // namespace zd_settings

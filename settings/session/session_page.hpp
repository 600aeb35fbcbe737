#pragma once

// The "Power & session" page: which buttons the panel's logout menu shows,
// with the command each runs, and which desktop session the login screen
// starts for this user. Main thread only.

#include "settings/saving_page.hpp"
#include "settings/session/session_choice.hpp"
#include "settings/session/zd_power_controller.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zd_settings {

using PowerControllerFactory = std::function<std::unique_ptr<ZDPowerController>()>;

class SessionPage : public Gtk::Box, public SavingPage {
public:
    SessionPage();
    // Probes through controllers from `make_controller` in place of the system's.
    explicit SessionPage(PowerControllerFactory make_controller);
    ~SessionPage() override;

    // Rebuilds the rows and applies the stored commands; run on every show.
    void load_saved_actions();
    void rebuild_rows();
    // Saves all six logout-menu keys; true when saved or nothing was due.
    bool save_actions(std::string* error = nullptr);
    // What a tick does: save_actions once the edit lock is had, without
    // stalling the window meanwhile.
    void request_save();

    struct ActionRow {
        std::string key;
        std::string title;
        std::string detected;
        std::string command;
        bool available = false;
        bool permitted = false;
        Gtk::Label* state_label = nullptr;
        Gtk::Label* description_label = nullptr;
        Gtk::CheckButton* show_check = nullptr;
    };

    // The login-screen session block.
    SessionChoicePaths paths;
    std::vector<SessionEntry> sessions;
    bool has_drm = false;
    bool login_loading = false;
    Gtk::CheckButton* automatic_check = nullptr;
    Gtk::CheckButton* always_check = nullptr;
    Gtk::DropDown* session_dropdown = nullptr;
    Gtk::CheckButton* try_anyway_check = nullptr;
    Gtk::Label* drm_label = nullptr;
    Gtk::Label* login_warning_label = nullptr;
    Gtk::Label* login_status_label = nullptr;

    // The logout-menu buttons.
    std::vector<ActionRow> rows;
    Gtk::Box* rows_box = nullptr;
    Gtk::Label* intro_label = nullptr;
    bool loading = false;
    bool loaded = false;

private:
    void build_login_session();
    void update_login_widgets();
    void save_login_session();
    void append_row(ActionRow row, const std::string& description, bool ticked, bool sensitive);

    PowerControllerFactory make_controller_;
};

// A new page for the application, which keeps it.
std::unique_ptr<SessionPage> new_session_page();

}  // namespace zd_settings

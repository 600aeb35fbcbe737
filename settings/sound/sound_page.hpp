#pragma once

// The "sound" page: the speakers and microphone the panel's volume widget
// uses, the look of its level graph, the output channels and whether
// virtual_oss is preferred. It lists what the audio library sees and stores
// five keys of the shell section "panel" once the edit lock is had; it
// changes nothing in the sound system itself. Main thread only: listing runs
// the audio tools synchronously.

#include "settings/saving_page.hpp"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

namespace zd_settings
{
class SoundPage : public Gtk::Box, public SavingPage
{
  public:
    // Builds the controls and loads the settings.
    SoundPage();
    ~SoundPage() override;

    SoundPage(const SoundPage&) = delete;
    SoundPage& operator=(const SoundPage&) = delete;

    // Re-lists the devices and reads the settings into the controls.
    void load_from_config();
    void refresh_device_lists();

    // Selects the row of `id` (row 0 when no row has it); nothing when the
    // drop-down is absent or `ids` is empty.
    static void select_device_id(Gtk::DropDown *dropdown, const std::vector<std::string>& ids,
        const std::string& id);
    // The id behind the selected row; "" when there is none.
    static std::string selected_device_id(Gtk::DropDown *dropdown,
        const std::vector<std::string>& ids);

    // Writes all five keys and reports the outcome in the status line.
    bool save_sound_settings();
    // What a change of a control does: save_sound_settings once the edit
    // lock is had, without stalling the window meanwhile.
    void request_save();

    // Widgets are managed by their parents.
    Gtk::DropDown *output_dropdown = nullptr;
    Gtk::DropDown *input_dropdown = nullptr;
    Gtk::DropDown *graph_dropdown = nullptr;
    Gtk::SpinButton *channels_spin = nullptr;
    Gtk::CheckButton *virtual_oss_check = nullptr;
    Gtk::Label *intro_label = nullptr;
    // The device id of each row of the output and input drop-downs.
    std::vector<std::string> output_ids;
    std::vector<std::string> input_ids;
    // Set while load_from_config fills the controls: changes are not saved.
    bool loading = false;

  private:
    void build_controls();
    void on_control_changed();

    std::vector<sigc::connection> connections_;
};

// The page the application places under the id "sound".
std::unique_ptr<SoundPage> new_sound_page();
} // namespace zd_settings

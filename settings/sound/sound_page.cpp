/*
 * Builds the Sound page's controls and keeps them in step with the shell section "panel". The
 * constructor builds the grid, connects every control's change signal to on_control_changed, then
 * calls load_from_config. Loading lists devices through the default audio backend, adds any saved
 * id the listing lacks, and selects the stored values while the loading flag is up, so filling the
 * controls saves nothing. Each later change goes through request_save, which hands
 * save_sound_settings to saves_. output_ids and input_ids map each drop-down row index to the
 * device id that gets stored.
 */
#include "settings/sound/sound_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/sound/sound_settings.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/audio/audio_backend_factory.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/shell_settings.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <glibmm/ustring.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/grid.h>
#include <gtkmm/stringlist.h>

#include <algorithm>

namespace zd_settings
{
namespace
{
// The shell section whose five volume keys this page reads and writes.
constexpr const char *panel_section = "panel";
// Shown until the file is read, and passed to ini_get_int as the fallback when volume_out_channels
// is absent or unreadable.
constexpr int default_channels = 2;
constexpr int row_label_width = 140;

// Row 0 of both device drop-downs; its id is the empty string.
std::string default_row_text()
{
    return tr("Default (system choice)");
}

// The label, or the id without one; its kind and whether it is the current
// default follow. Made valid UTF-8 first: composing invalid text throws.
std::string device_row_text(const zd_audio::AudioDevice& device, const std::string& id)
{
    std::string text = valid_utf8(device.label.empty() ? id : device.label);
    if (!device.kind.empty())
    {
        // Example: label "zd_sink_a" of kind "pulse" gives "zd_sink_a  (pulse)". The kind is made
        // valid UTF-8 as well.
        text = Glib::ustring::compose(tr("%1  (%2)"), text, valid_utf8(device.kind)).raw();
    }

    if (device.is_default)
    {
        text = tr_compose("%1  · current", text);
    }

    return text;
}

// Pushes to ids and labels in step, so labels[i] is the row for ids[i]. Devices without an id are
// skipped in both. The callers have already put the default row at index 0.
void append_devices(const std::vector<zd_audio::AudioDevice>& devices,
    std::vector<std::string>& ids, std::vector<Glib::ustring>& labels)
{
    for (const auto& device : devices)
    {
        const std::string id = sound_device_id(device);
        if (id.empty())
        {
            continue;
        }

        ids.push_back(id);
        labels.push_back(device_row_text(device, id));
    }
}

// Rows that show each id as it stands, the empty id as the system's choice.
std::vector<Glib::ustring> raw_id_rows(const std::vector<std::string>& ids)
{
    std::vector<Glib::ustring> rows;
    for (const auto& id : ids)
    {
        rows.emplace_back(id.empty() ? default_row_text() : valid_utf8(id));
    }

    return rows;
}

// Appends `id` when it is a saved device the listing no longer has.
bool keep_saved_id(std::vector<std::string>& ids, const std::string& id)
{
    // The empty id is the system's choice, which is already row 0. An id that is already listed
    // needs no extra row. Matching is exact and case-sensitive.
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end())
    {
        return false;
    }

    ids.push_back(id);
    return true;
}

// The caller passes the untranslated source text; it is translated here.
Gtk::Label *row_label(const char *text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(tr(text));
    label->set_halign(Gtk::Align::START);
    label->set_size_request(row_label_width, -1);
    return label;
}
} // namespace

SoundPage::SoundPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 16)
{
    // The controls must exist before their signals are connected. Signals are connected before
    // load_from_config, which relies on the loading flag, not on disconnection, to keep its own
    // changes from saving.
    build_controls();

    auto changed = [this] { on_control_changed(); };
    for (auto *dropdown : {output_dropdown, input_dropdown, graph_dropdown})
    {
        // Selection changes made by code arrive here too; on_control_changed drops those made
        // while loading.
        connections_.push_back(dropdown->property_selected().signal_changed().connect(changed));
    }

    connections_.push_back(channels_spin->signal_value_changed().connect(changed));
    connections_.push_back(virtual_oss_check->signal_toggled().connect(changed));
    load_from_config();
}

SoundPage::~SoundPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
    // Runs after saves_.finish, so widget teardown cannot call back into a half-destroyed page.
    for (auto& connection : connections_)
    {
        connection.disconnect();
    }
}

void SoundPage::build_controls()
{
    set_margin(20);

    auto *heading = Gtk::make_managed<Gtk::Label>();
    // The translated title is escaped because it goes inside Pango markup.
    heading->set_markup("<span size='large'><b>" + Glib::Markup::escape_text(tr("Sound")) +
                        "</b></span>");
    heading->set_halign(Gtk::Align::START);
    append(*heading);

    intro_label = Gtk::make_managed<Gtk::Label>(tr(
        "Pick speakers and microphone from the list. These control what the panel volume widget uses."));
    intro_label->set_wrap(true);
    intro_label->add_css_class("dim-label");
    intro_label->set_halign(Gtk::Align::START);
    append(*intro_label);

    auto *grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(12);
    grid->set_column_spacing(16);
    append(*grid);

    output_dropdown = Gtk::make_managed<Gtk::DropDown>();
    output_dropdown->set_hexpand(true);
    output_dropdown->set_tooltip_text(tr("Where sound plays"));
    grid->attach(*row_label("Speakers / output"), 0, 0);
    grid->attach(*output_dropdown, 1, 0);
    set_control_label(*output_dropdown, tr("Speakers / output"));

    input_dropdown = Gtk::make_managed<Gtk::DropDown>();
    input_dropdown->set_hexpand(true);
    input_dropdown->set_tooltip_text(tr("Where the mic listens"));
    grid->attach(*row_label("Microphone / input"), 0, 1);
    grid->attach(*input_dropdown, 1, 1);
    set_control_label(*input_dropdown, tr("Microphone / input"));

    std::vector<Glib::ustring> graph_labels;
    // The table order is the row order that graph_style_index and graph_style_value rely on.
    for (const auto& style : graph_style_table)
    {
        graph_labels.emplace_back(tr(style.label));
    }

    graph_dropdown = Gtk::make_managed<Gtk::DropDown>(graph_labels);
    grid->attach(*row_label("Volume graph style"), 0, 2);
    grid->attach(*graph_dropdown, 1, 2);
    set_control_label(*graph_dropdown, tr("Volume graph style"));

    // Range 1 to 16 with no decimals. The adjustment clamps values read from the file, so 0 shows
    // as 1 and 40 shows as 16.
    channels_spin = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(default_channels, 1, 16, 1, 1, 0), 1.0, 0);
    read_typed_numbers(*channels_spin);
    channels_spin->set_tooltip_text(tr("Usually 2 for stereo"));
    grid->attach(*row_label("Output channels"), 0, 3);
    grid->attach(*channels_spin, 1, 3);
    set_accessible_label(*channels_spin, tr("Output channels"));

    virtual_oss_check =
        Gtk::make_managed<Gtk::CheckButton>(tr("Prefer Virtual OSS when it is available"));
    grid->attach(*virtual_oss_check, 0, 4, 2, 1);
}

void SoundPage::refresh_device_lists()
{
    // Both lists are reset to the single default id, so re-listing never keeps rows from an
    // earlier call.
    output_ids.assign(1, std::string());
    input_ids.assign(1, std::string());
    std::vector<Glib::ustring> output_labels{default_row_text()};
    std::vector<Glib::ustring> input_labels{default_row_text()};
    try
    {
        auto backend = zd_audio::create_default_audio_backend();
        append_devices(backend->playback_devices(), output_ids, output_labels);
        append_devices(backend->capture_devices(), input_ids, input_labels);
    }
    catch (...)
    {
        // The rows gathered so far stay; the system's choice is always there.
    }

    // The models are replaced wholesale; load_from_config selects rows again afterwards.
    output_dropdown->set_model(Gtk::StringList::create(output_labels));
    input_dropdown->set_model(Gtk::StringList::create(input_labels));
}

void SoundPage::load_from_config()
{
    // Raised before any control is touched, so the selections and values set below are not saved.
    loading = true;
    const std::string ini = user_shell_ini_path();
    refresh_device_lists();

    const std::string saved_output = ini_get(ini, panel_section, "volume_play_device");
    const std::string saved_input = ini_get(ini, panel_section, "volume_capture_device");
    // Both results are stored first, so the second call still runs when the first one adds a row.
    const bool output_added = keep_saved_id(output_ids, saved_output);
    const bool input_added = keep_saved_id(input_ids, saved_input);
    if (output_added || input_added)
    {
        // When either list needs a saved id the listing lacks, both drop-downs switch to raw ids
        // and listed devices lose their labels. Example: saved "/dev/dsp7" gives the rows system
        // choice, "zd_sink_a", "zd_sink_b", "/dev/dsp7".
        output_dropdown->set_model(Gtk::StringList::create(raw_id_rows(output_ids)));
        input_dropdown->set_model(Gtk::StringList::create(raw_id_rows(input_ids)));
    }

    select_device_id(output_dropdown, output_ids, saved_output);
    select_device_id(input_dropdown, input_ids, saved_input);
    channels_spin->set_value(ini_get_int(ini, panel_section, "volume_out_channels",
        default_channels));
    virtual_oss_check->set_active(ini_get_bool(ini, panel_section, "volume_prefer_virtual_oss",
        true));
    // An unknown style, including one in a different case such as "Bars", selects row 0.
    graph_dropdown->set_selected(
        graph_style_index(ini_get(ini, panel_section, "volume_graph_style")));

    loading = false;
    // Clears any earlier save message. Loading itself never writes, so a missing file stays
    // missing.
    status_.show("");
}

void SoundPage::select_device_id(Gtk::DropDown *dropdown, const std::vector<std::string>& ids,
    const std::string& id)
{
    if (!dropdown || ids.empty())
    {
        return;
    }

    const auto found = std::find(ids.begin(), ids.end(), id);
    // The iterator distance is the row index because ids and the model rows share one order.
    dropdown->set_selected(found == ids.end() ? 0 : static_cast<guint>(found - ids.begin()));
}

std::string SoundPage::selected_device_id(Gtk::DropDown *dropdown,
    const std::vector<std::string>& ids)
{
    if (!dropdown || ids.empty())
    {
        return {};
    }

    // An index past ids means ids and the model are out of step. Both cases yield the empty id,
    // which is stored as the system's choice.
    const guint index = dropdown->get_selected();
    if (index == GTK_INVALID_LIST_POSITION || index >= ids.size())
    {
        return {};
    }

    return ids[index];
}

bool SoundPage::save_sound_settings()
{
    const std::string graph = graph_style_value(graph_dropdown->get_selected());
    // Every save writes all five keys from the current controls, not only the key that changed.
    const auto values = collect_sound_values(selected_device_id(output_dropdown, output_ids),
        selected_device_id(input_dropdown, input_ids),
        shown_whole_number(*channels_spin), graph, virtual_oss_check->get_active());

    std::string error;
    const bool saved = save_shell_settings(panel_section, values, &error);
    status_.say(saved ? tr("✨ Sound settings updated successfully!")
                      : tr_compose("We couldn't update the sound settings: %1", error));
    return saved;
}

void SoundPage::request_save()
{
    // The first callback saves once the lock is had. The second reports an error raised by saves_
    // itself, in the same words as a failed write.
    saves_.run("sound", [this] { save_sound_settings(); }, [this](const std::string& error) {
        status_.say(tr_compose("We couldn't update the sound settings: %1", error));
    });
}

void SoundPage::on_control_changed()
{
    // Drops the changes made while load_from_config fills the controls.
    if (!loading)
    {
        request_save();
    }
}

std::unique_ptr<SoundPage> new_sound_page()
{
    return std::make_unique<SoundPage>();
}
} // namespace zd_settings

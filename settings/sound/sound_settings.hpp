#pragma once

// The panel's volume settings as the Sound page stores them: the five keys of
// the shell section "panel", the graph styles and the device ids. No GTK.

#include "shell/audio/audio_types.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <string>

namespace zd_settings
{
struct GraphStyle
{
    const char *label; // untranslated
    const char *value; // stored as it stands
};

// The rows of the graph drop-down, index for index.
inline constexpr std::array<GraphStyle, 5> graph_style_table = {{
    {"Aurora", "aurora"},
    {"Filled wave", "wave-fill"},
    {"Bars", "bars"},
    {"Line", "line"},
    {"Hidden (no graph)", "none"},
}};

// The row whose value equals `value` exactly; row 0 for any other value.
std::size_t graph_style_index(const std::string& value);
// The value of row `index`; "aurora" beyond the table (no selection included).
std::string graph_style_value(std::size_t index);

// What identifies a device in the settings: its path, else its name; "" when
// it has neither (such a device is not offered).
std::string sound_device_id(const zd_audio::AudioDevice& device);

// The five keys: volume_play_device, volume_capture_device,
// volume_out_channels, volume_graph_style, volume_prefer_virtual_oss.
std::map<std::string, std::string> collect_sound_values(const std::string& output_id,
    const std::string& input_id, int channels, const std::string& graph_value, bool prefer);
} // namespace zd_settings

/*
 * Maps the graph drop-down's row indexes to and from stored style values, picks the id a device is
 * saved under, and builds the five panel keys written on every save.
 */
#include "settings/sound/sound_settings.hpp"

namespace zd_settings
{
std::size_t graph_style_index(const std::string& value)
{
    // A linear scan with exact comparison: "Bars" matches no value and gives row 0.
    for (std::size_t i = 0; i < graph_style_table.size(); ++i)
    {
        if (value == graph_style_table[i].value)
        {
            return i;
        }
    }

    return 0;
}

std::string graph_style_value(std::size_t index)
{
    // This also covers GTK_INVALID_LIST_POSITION, which exceeds the table size.
    return index < graph_style_table.size() ? graph_style_table[index].value
                                            : graph_style_table[0].value;
}

std::string sound_device_id(const zd_audio::AudioDevice& device)
{
    // A device that has both a path and a name is saved by its path.
    return device.path.empty() ? device.name : device.path;
}

std::map<std::string, std::string> collect_sound_values(const std::string& output_id,
    const std::string& input_id, int channels, const std::string& graph_value, bool prefer)
{
    return {
        {"volume_play_device", output_id},
        {"volume_capture_device", input_id},
        {"volume_out_channels", std::to_string(channels)},
        {"volume_graph_style", graph_value},
        {"volume_prefer_virtual_oss", prefer ? "true" : "false"},
    };
}
} // namespace zd_settings

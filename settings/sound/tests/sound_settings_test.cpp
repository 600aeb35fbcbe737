/*
 * Checks the sound settings helpers: graph styles map between stored names and list rows, the five
 * stored sound values are built from their inputs, and a device is identified by its path, else by
 * its name.
 */
#include "settings/sound/sound_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace zd_settings;

TEST(GraphStyle, StoredValuesAndRows)
{
    // Only exact, case-sensitive names find their row; a different case, a trailing blank, an
    // empty or an unknown name all fall to row 0, which is aurora.
    const std::map<std::string, std::size_t> rows = {
        {"aurora", 0}, {"wave-fill", 1}, {"bars", 2}, {"line", 3}, {"none", 4},
        {"Bars", 0},   {"", 0},          {"bars ", 0}, {"hidden", 0},
    };
    for (const auto& [value, row] : rows)
        EXPECT_EQ(graph_style_index(value), row) << value;

    EXPECT_EQ(graph_style_value(1), "wave-fill");
    EXPECT_EQ(graph_style_value(4), "none");
    // Any row past the last, up to the largest size_t, gives back the first style.
    EXPECT_EQ(graph_style_value(5), "aurora");
    EXPECT_EQ(graph_style_value(static_cast<std::size_t>(-1)), "aurora");
}

TEST(SoundValues, FiveKeys)
{
    EXPECT_EQ(collect_sound_values("/dev/dsp1", "", 6, "bars", false),
        (std::map<std::string, std::string>{
            {"volume_play_device", "/dev/dsp1"},
            {"volume_capture_device", ""},
            {"volume_out_channels", "6"},
            {"volume_graph_style", "bars"},
            {"volume_prefer_virtual_oss", "false"},
        }));
    // The bool is stored as the words "true" and "false", not as digits.
    EXPECT_EQ(collect_sound_values("", "mic", 2, "aurora", true).at("volume_prefer_virtual_oss"),
        "true");
}

TEST(SoundDeviceId, PathElseName)
{
    zd_audio::AudioDevice device;
    // With neither path nor name set the id is empty; a set path wins over a set name.
    EXPECT_EQ(sound_device_id(device), "");
    device.name = "pcm3";
    EXPECT_EQ(sound_device_id(device), "pcm3");
    device.path = "/dev/dsp3";
    EXPECT_EQ(sound_device_id(device), "/dev/dsp3");
}

/*
 * Talks to PulseAudio through pactl's text. run_pactl executes a change and reports the client's
 * output on failure, and parse_pactl_short_list turns the short listing into AudioDevice records.
 * parse_pactl_volume and parse_pactl_mute read the percentage and mute answers. Levels are
 * fractions 0.0 .. 1.0 inside the program and whole percentages toward the client.
 */
#include "shell/audio/pactl_listing.hpp"

#include "shell/audio/system_hooks.hpp"
#include "shell/audio/text_lines.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>

namespace zd_audio {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The percentage written just before `percent`: digits and blanks walking
// back, read like atoi (blanks skipped, digits up to the first non-digit).
double percentage_before(const std::string& text, std::string::size_type percent)
{
    std::string::size_type start = percent;
    // The walk back stops at the first character that is neither a digit nor a space, such as the
    // "/" in "65536 /  100%", which leaves "100" once the leading spaces are skipped.
    while (start > 0 && (is_digit(text[start - 1]) || text[start - 1] == ' '))
        --start;
    while (start < percent && text[start] == ' ')
        ++start;
    long long value = 0;
    // Digits that overflow long long read as full volume; no digits at all leave value at 0 and
    // give 0.0. Values above 100 clamp to 1.0.
    if (std::from_chars(text.data() + start, text.data() + percent, value).ec ==
        std::errc::result_out_of_range)
        return 1.0;
    return clamp_level(static_cast<double>(value) / 100.0);
}

}  // namespace

AudioResult run_pactl(const AudioBackendOptions& options, std::vector<std::string> args)
{
    args.insert(args.begin(), options.pactl);
    std::string output;
    int status = -1;
    if (run_command(args, output, status) && status == 0)
        return {true, ""};
    return {false, output.empty() ? "pactl failed" : output};
}

std::vector<AudioDevice> parse_pactl_short_list(const std::string& text, const std::string& kind)
{
    std::vector<AudioDevice> devices;
    for (const std::string& line : split_lines(text)) {
        std::istringstream words(line);
        std::string index, name;
        // Lines with fewer than two words are skipped; the index is read but not kept, and the
        // name serves as name, path and label.
        if (!(words >> index >> name))
            continue;
        AudioDevice device;
        device.name = name;
        device.path = name;
        device.label = name;
        device.direction = kind == "pulse-source" ? Capture : Playback;
        device.is_default = false;
        device.kind = kind;
        device.usable = true;
        device.path_ok = true;
        device.jack = -1;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<AudioDevice> drop_monitor_sources(std::vector<AudioDevice> devices,
                                              bool include_monitors)
{
    if (include_monitors)
        return devices;
    // PulseAudio names a sink's monitor after the sink plus ".monitor"; any
    // other source, whatever its name holds, is a real input.
    static constexpr std::string_view kSuffix = ".monitor";
    std::erase_if(devices, [](const AudioDevice& device) { return device.name.ends_with(kSuffix); });
    return devices;
}

void mark_default_device(std::vector<AudioDevice>& devices, const std::string& default_name)
{
    // Every device whose name differs is set to not default.
    for (AudioDevice& device : devices)
        device.is_default = device.name == default_name;
}

std::string percent_text(double level)
{
    // Example: 0.456 gives 45.6, which rounds to "46%"; 1.3 clamps first and gives "100%".
    return std::to_string(std::lround(clamp_level(level) * 100.0)) + "%";
}

MixerReading parse_pactl_volume(const std::string& text)
{
    MixerReading reading;
    double sum = 0.0;
    int count = 0;
    for (auto percent = text.find('%'); percent != std::string::npos;
         percent = text.find('%', percent + 1)) {
        const double value = percentage_before(text, percent);
        // Example: "40%" then "60%" give left 0.4, right 0.6 and level 0.5; with more channels the
        // level averages all of them, while left and right keep the first two.
        if (count == 0)
            reading.left = value;
        else if (count == 1)
            reading.right = value;
        sum += value;
        ++count;
    }
    if (count > 0) {
        if (count == 1)
            reading.right = reading.left;
        reading.level = sum / count;
        reading.found = true;
        reading.source = "pactl";
    }
    bool muted = false;
    // A volume answer without a mute word leaves muted at its default.
    if (parse_pactl_mute(text, muted))
        reading.muted = muted;
    return reading;
}

bool parse_pactl_mute(const std::string& text, bool& muted)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto mute = lower.find("mute");
    if (mute == std::string::npos)
        return false;
    // Only the text after the first "mute" is searched, and "yes" or "true" win over "no" or
    // "false" when both appear.
    const auto has = [&](const char* word) { return lower.find(word, mute) != std::string::npos; };
    if (has("yes") || has("true")) {
        muted = true;
        return true;
    }
    if (has("no") || has("false")) {
        muted = false;
        return true;
    }
    return false;
}

}  // namespace zd_audio

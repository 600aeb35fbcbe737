/*
 * Reads and changes levels and mute through FreeBSD's mixer program. A listing is split into
 * lines, and each line is recognised as one of four shapes: key=value, the older sentence, a
 * "Volume:" line or the older short form. Each recognised line becomes a MixerReading, and
 * parse_mixer_output merges the readings of the wanted control. Level text goes through
 * parse_levels, which decides between fractions and percentages and clamps to 0.0 .. 1.0. Changes
 * build argument lists with mixer_argv, and try_syntaxes runs them in order until mixer_succeeded
 * accepts one.
 */
#include "shell/audio/mixer_volume.hpp"

#include "shell/audio/system_hooks.hpp"
#include "shell/audio/text_lines.hpp"
#include "shell/storage/text.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

namespace zd_audio {
namespace {

constexpr std::string_view kSentence = "is currently set to";

std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

std::string trim_start(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size() && is_ascii_blank(text[start]))
        ++start;
    return text.substr(start);
}

// A number at the start of the text after leading blanks and one optional
// sign, read in the "C" locale whatever the process locale is.
std::optional<double> leading_number(std::string_view text)
{
    while (!text.empty() && is_ascii_blank(text.front()))
        text.remove_prefix(1);
    // A "+" directly followed by "-" is rejected, so "+-5" yields no number rather than -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    double value = 0.0;
    // A result of zero from read_double_c means no characters were consumed.
    if (read_double_c(text, value) == 0)
        return std::nullopt;
    return value;
}

// How a form writes its levels: the older mixer's sentence and short forms
// always in percent, so "1:1" there is 1 %; the others as fractions, or as
// percent when a value is above one.
enum class Scale { Guess, Percent };

bool parse_levels(const std::string& text, Scale scale, double& left, double& right);

MixerReading level_reading(const std::string& source, const std::string& value, Scale scale = Scale::Guess)
{
    MixerReading reading;
    reading.source = source;
    if (parse_levels(value, scale, reading.left, reading.right)) {
        reading.found = true;
        reading.level = (reading.left + reading.right) * 0.5;
    }
    return reading;
}

bool is_level_key(const std::string& lower_key)
{
    return contains(lower_key, "volume") || lower_key == "vol" || lower_key == "pcm" || lower_key == "rec"
           || lower_key == "mic";
}

MixerReading key_value_reading(const std::string& line)
{
    const auto equals = line.find('=');
    const std::string key = trim_text(line.substr(0, equals));
    // The only caller passes lines holding "=", so equals is never npos here.
    const std::string value = trim_start(line.substr(equals + 1));
    const std::string lower_key = lower(key);
    if (contains(lower_key, "mute")) {
        MixerReading reading;
        reading.source = key;
        reading.found = true;
        // Any other value counts as not muted, so "off" and "0" both give false.
        reading.muted = value == "1" || value == "on" || value == "yes" || value == "true";
        return reading;
    }
    if (!is_level_key(lower_key))
        return {};
    MixerReading reading = level_reading(key, value);
    if (reading.found) {
        std::istringstream words(value);
        std::string word;
        // The first word is the level itself; only later words, as in "0.75:0.75 mute", can flag
        // mute.
        words >> word;
        while (words >> word) {
            if (word == "mute")
                reading.muted = true;
        }
    }
    return reading;
}

MixerReading sentence_reading(const std::string& line)
{
    const auto phrase = line.find(kSentence);
    // The text before the phrase names the control; when it holds "Mixer", everything through that
    // word is dropped, so "Mixer vol is currently set to  75:75" gives "vol" and the level
    // "75:75".
    std::string name = line.substr(0, phrase);
    const auto mixer = name.find("Mixer");
    if (mixer != std::string::npos)
        name = name.substr(mixer + 5);
    std::string value = trim_start(line.substr(phrase + kSentence.size()));
    // Only the first word after the phrase is the level; trailing text is ignored.
    value = value.substr(0, value.find(' '));
    return level_reading(trim_text(name), value, Scale::Percent);
}

// The older mixer's short form: a control and its levels, as "vol  100:100".
MixerReading short_form_reading(const std::string& line)
{
    std::istringstream words(line);
    std::string control, levels, extra;
    // Exactly two words are accepted, the control must be a level key and the levels must hold a
    // colon, so "vol 100" and "vol 100:100 x" read as nothing.
    if (!(words >> control >> levels) || (words >> extra) || !is_level_key(lower(control))
        || !contains(levels, ":"))
        return {};
    return level_reading(control, levels, Scale::Percent);
}

MixerReading line_reading(const std::string& line)
{
    // The order of the tests matters: a line holding both "=" and the sentence is read as
    // key=value.
    if (contains(line, "="))
        return key_value_reading(line);
    if (contains(line, kSentence))
        return sentence_reading(line);
    if (contains(line, "Volume:"))
        return level_reading("volume", line.substr(line.find(':') + 1));
    return short_form_reading(line);
}

VolumeState volume_of(const MixerReading& reading)
{
    VolumeState state;
    state.ok = reading.found;
    state.muted = reading.found && reading.muted;
    state.level = reading.found ? reading.level : 0.0;
    return state;
}

// The parsed listing, or a reading not found when the mixer failed.
MixerReading read_mixer_reading(const std::string& control, const std::string& device)
{
    std::string output;
    int status = -1;
    if (!run_command(mixer_argv(device, {}), output, status) || status != 0)
        return {};
    return parse_mixer_output(output, control);
}

// The first syntax that succeeds; otherwise the last attempt's output.
AudioResult try_syntaxes(const std::string& device, const std::vector<std::vector<std::string>>& syntaxes,
                         const char* failure)
{
    std::string output;
    for (const auto& arguments : syntaxes) {
        int status = -1;
        const bool ran = run_command(mixer_argv(device, arguments), output, status);
        if (mixer_succeeded(ran, status, output))
            return {true, ""};
    }
    return {false, output.empty() ? failure : output};
}

// The level with six decimals, as "0.750000"; independent of the locale.
std::string six_decimals(double level)
{
    // Example: 0.75 gives 750000 millionths and "0.750000". The only caller passes a clamped
    // level, so the value is never negative.
    const long long millionths = std::llround(level * 1e6);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", millionths / 1000000, millionths % 1000000);
    return text;
}

}  // namespace

VolumeState read_mixer_volume(const std::string& control, const std::string& device)
{
    return volume_of(read_mixer_reading(control, device));
}

VolumeState read_mixer_control_volume(const std::string& control, const std::string& device)
{
    const MixerReading reading = read_mixer_reading(control, device);
    // A reading that fell back to the listing's first entry carries another control's name and
    // fails this check.
    if (!mixer_control_matches(reading.source, control))
        return {};
    return volume_of(reading);
}

AudioResult set_mixer_volume(const std::string& control, const std::string& device, double level)
{
    const double limited = clamp_level(level);
    // Example: level 0.754 gives "vol.volume=0.754000" for the newer syntax and "75:75" for the
    // older short form, which is tried second.
    const std::string percent = std::to_string(std::lround(limited * 100.0));
    return try_syntaxes(device,
                        {{control + ".volume=" + six_decimals(limited)}, {control, percent + ":" + percent}},
                        "mixer failed");
}

AudioResult set_mixer_muted(const std::string& control, bool muted, const std::string& device)
{
    const std::string on_off = muted ? "on" : "off";
    // Three mute spellings are tried in turn: on/off, then 1/0, then the control and the word as
    // separate arguments.
    return try_syntaxes(device,
                        {{control + ".mute=" + on_off},
                         {control + ".mute=" + (muted ? "1" : "0")},
                         {control + ".mute", on_off}},
                        "mixer mute failed");
}

MixerReading parse_mixer_output(const std::string& text, const std::string& control)
{
    // first keeps the earliest recognised reading of any control as the fallback for when the
    // wanted control never appears.
    MixerReading first;
    MixerReading best;
    for (const std::string& line : split_lines(text)) {
        if (line.empty())
            continue;
        const MixerReading reading = line_reading(line);
        if (!reading.found)
            continue;
        if (!first.found)
            first = reading;
        if (!mixer_control_matches(reading.source, control))
            continue;
        const bool is_mute = contains(reading.source, "mute");
        // A mute line only updates the flag once a level is held; any other matching line replaces
        // best but keeps an earlier mute. Example: "vol.volume=0.75:0.75" then "vol.mute=1" gives
        // level 0.75, muted; in the reverse order the mute reading is held first, and the level
        // line then replaces it while keeping the mute.
        if (best.found && is_mute) {
            best.muted = reading.muted;
        } else {
            const bool was_muted = best.muted;
            best = reading;
            if (!is_mute)
                best.muted = was_muted || reading.muted;
        }
    }
    return best.found ? best : first;
}

bool parse_level_pair(const std::string& text, double& left, double& right)
{
    return parse_levels(text, Scale::Guess, left, right);
}

namespace {

bool parse_levels(const std::string& text, Scale scale, double& left, double& right)
{
    const auto colon = text.find(':');
    const std::string_view whole(text);
    // Without a colon both halves are the whole text, so "0.5" gives 0.5 for both channels.
    const std::string_view left_half = colon == std::string::npos ? whole : whole.substr(0, colon);
    const std::string_view right_half = colon == std::string::npos ? whole : whole.substr(colon + 1);
    const std::optional<double> l = leading_number(left_half);
    if (!l)
        return false;
    double l_value = *l;
    // A right half with no number copies the left.
    double r_value = leading_number(right_half).value_or(l_value);
    // When guessing, "75:50" has a value above one and becomes 0.75 and 0.5, while "1:1" stays 1.0
    // and 1.0; with Percent, "1:1" gives 0.01 each.
    if (scale == Scale::Percent || l_value > 1.0 || r_value > 1.0) {
        l_value /= 100.0;
        r_value /= 100.0;
    }
    left = clamp_level(l_value);
    right = clamp_level(r_value);
    return true;
}

}  // namespace

bool mixer_control_matches(const std::string& name, const std::string& control)
{
    // An empty control matches every name.
    if (control.empty() || name == control)
        return true;
    std::string stem = name.substr(0, name.find('.'));
    // Trailing digits of the part before the first dot are dropped, so "vol1" and "vol.mute" both
    // match "vol".
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
        stem.pop_back();
    if (stem == control)
        return true;
    // Otherwise the name must begin with the control followed by a dot.
    return name.compare(0, control.size() + 1, control + ".") == 0;
}

std::vector<std::string> mixer_argv(const std::string& device, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{"mixer"};
    if (!device.empty()) {
        argv.push_back("-f");
        argv.push_back(device);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

bool mixer_succeeded(bool ran, int exit_status, const std::string& output)
{
    if (!ran || exit_status != 0)
        return false;
    for (const std::string& line : split_lines(output)) {
        // A line beginning with "mixer:" counts as failure even after exit status 0.
        if (line.rfind("mixer:", 0) == 0)
            return false;
    }
    return true;
}

}  // namespace zd_audio

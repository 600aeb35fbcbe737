/*
 * Answers sound-presence questions for the shell on FreeBSD. read_sndstat_text supplies the device
 * status text: a hook's text when one is set, else "/dev/sndstat" when it mentions pcm, else a
 * status synthesized from per-unit description sysctls. audio_present and audio_devices parse that
 * text with the shared sndstat parser. The default unit and its auto-switch setting come from
 * sysctls, and choose_dsp_device uses them, together with the device paths seen before and after a
 * change, to decide which "/dev/dspN" to switch to. All system reads go through the presence hooks
 * or the platform sources.
 */
#include "device-hooks/audio_presence.hpp"

#include "device-hooks/platform_sources.hpp"
#include "device-hooks/presence_hooks.hpp"
#include "shell/audio/sndstat.hpp"

#include <algorithm>

namespace zd_shell {
namespace {

// Units 0 to 63 are probed for a description sysctl.
constexpr int max_sound_units = 64;
// Parsing stops at 10000, so a long run of digits cannot overflow the int.
constexpr int unit_limit = 10000;
const std::string dsp_prefix = "/dev/dsp";

bool contains(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Newlines and angle brackets would break the one-line "pcmN: <desc>" framing, so they become a
// space and parentheses.
std::string clean_description(std::string text)
{
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        } else if (c == '<') {
            c = '(';
        } else if (c == '>') {
            c = ')';
        }
    }
    return text;
}

std::string sndstat_from_sysctls()
{
    std::map<int, std::string> descriptions;
    for (int unit = 0; unit < max_sound_units; ++unit) {
        const std::string name = "dev.pcm." + std::to_string(unit) + ".%desc";
        std::string description;
        if (platform_sysctl_text(name.c_str(), description)) {
            descriptions[unit] = description;
        }
    }
    int default_unit = -1;
    if (!platform_sysctl_int("hw.snd.default_unit", default_unit)) {
        default_unit = -1;
    }
    // With no unit described, the result is "" rather than a header with no devices under it.
    return descriptions.empty() ? "" : synthesize_sndstat(descriptions, default_unit);
}

}  // namespace

std::string read_sndstat_text()
{
    const PresenceHooks& hooks = presence_hooks();
    if (hooks.sndstat) {
        return hooks.sndstat();
    }
    std::string text = platform_read_file("/dev/sndstat");
    // A status text that names no pcm device is treated as unusable, and the sysctls are tried
    // instead.
    if (text.find("pcm") != std::string::npos) {
        return text;
    }
    return sndstat_from_sysctls();
}

std::string synthesize_sndstat(const std::map<int, std::string>& descriptions, int default_unit)
{
    std::string text = "Installed devices:\n";
    // The map iterates in ascending unit order; {0:"A", 3:"B"} with default 0 gives "pcm0: <A>
    // (play/rec) default" and then "pcm3: <B> (play/rec)".
    for (const auto& [unit, description] : descriptions) {
        text += "pcm" + std::to_string(unit) + ": <" + clean_description(description) +
                "> (play/rec)";
        if (unit == default_unit) {
            text += " default";
        }
        text += "\n";
    }
    return text;
}

bool sndstat_has_devices(const std::string& text)
{
    return !zd_audio::parse_sndstat(text).empty();
}

bool audio_present()
{
    return sndstat_has_devices(read_sndstat_text());
}

std::vector<zd_audio::AudioDevice> audio_devices()
{
    return zd_audio::parse_sndstat(read_sndstat_text());
}

bool presence_available()
{
    return true;
}

int default_audio_unit(bool* auto_switch)
{
    int unit = -1;
    if (!read_sysctl_int("hw.snd.default_unit", unit)) {
        unit = -1;
    }
    if (auto_switch != nullptr) {
        int value = 1;
        // Auto-switching counts as on unless the sysctl reads as 0; an unreadable value also gives
        // true.
        const bool read = read_sysctl_int("hw.snd.default_auto", value);
        *auto_switch = !read || value != 0;
    }
    return unit;
}

int dsp_unit_from_path(const std::string& path)
{
    // The path must be longer than "/dev/dsp", so "/dev/dsp" alone returns -1.
    if (path.size() <= dsp_prefix.size() || path.compare(0, dsp_prefix.size(), dsp_prefix) != 0) {
        return -1;
    }
    int unit = 0;
    bool any_digit = false;
    for (std::size_t i = dsp_prefix.size(); i < path.size(); ++i) {
        const char c = path[i];
        // Digits are read up to the first non-digit, so "/dev/dsp3.1" yields 3; "/dev/dspx" has no
        // digit and yields -1.
        if (c < '0' || c > '9') {
            break;
        }
        any_digit = true;
        unit = unit * 10 + (c - '0');
        if (unit >= unit_limit) {
            return -1;
        }
    }
    return any_digit ? unit : -1;
}

std::string choose_dsp_device(const std::vector<std::string>& earlier,
                              const std::vector<std::string>& present,
                              const std::string& selected, int default_unit, bool auto_switch)
{
    const std::string default_path =
        default_unit >= 0 ? dsp_prefix + std::to_string(default_unit) : "";
    // An empty selection or "/dev/null" never counts as gone, so neither one triggers a
    // replacement.
    const bool selection_gone =
        !selected.empty() && selected != "/dev/null" && !contains(present, selected);
    if (selection_gone) {
        if (!default_path.empty() && contains(present, default_path)) {
            return default_path;
        }
        // When the default is absent too, the first present path is taken, or "" when nothing is
        // present.
        return present.empty() ? "" : present.front();
    }
    // Only a default that is new since the earlier list switches: with earlier {dsp0}, present
    // {dsp0, dsp3}, selected dsp0 and default 3, the result is "/dev/dsp3"; if dsp3 was already in
    // earlier, the result is "".
    const bool default_appeared = !default_path.empty() && contains(present, default_path) &&
                                  !contains(earlier, default_path);
    if (auto_switch && default_appeared && default_path != selected) {
        return default_path;
    }
    return "";
}

}  // namespace zd_shell

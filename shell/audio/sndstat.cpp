/*
 * Lists FreeBSD's kernel sound units from the /dev/sndstat text and sets the default unit through
 * sysctl. parse_sndstat keeps the pcm lines of the kernel's section. For each of them,
 * parse_unit_line pulls the unit's number, description, capabilities and attachment into an
 * AudioDevice, and classify_device_kind and format_device_label give its kind and label.
 * scan_sndstat_devices then rebuilds the HDMI labels from sysctl and checks that each /dev/dsp
 * path exists.
 */
#include "shell/audio/sndstat.hpp"

#include "shell/audio/system_hooks.hpp"
#include "shell/audio/text_lines.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace zd_audio {
namespace {

constexpr const char* kDot = "\xC2\xB7";  // U+00B7 MIDDLE DOT
const std::string kSeparator = std::string(" ") + kDot + " ";

bool contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The number from the name's fourth character on, as in pcm12.
std::optional<int> unit_of(const std::string& name)
{
    // Names shorter than four characters, or without a digit at the fourth, give no unit: "pcm"
    // and "pcmx" are rejected, while "pcm12" gives 12.
    if (name.size() < 4)
        return std::nullopt;
    int unit = 0;
    const char* first = name.data() + 3;
    const auto [end, ec] = std::from_chars(first, name.data() + name.size(), unit);
    if (ec != std::errc() || end == first)
        return std::nullopt;
    return unit;
}

std::string default_suffix(bool is_default)
{
    return is_default ? kSeparator + "default" : "";
}

std::string between_angles(const std::string& line)
{
    const auto open = line.find('<');
    const auto close = line.find('>');
    // A missing bracket, or a ">" before the "<", gives an empty description.
    if (open == std::string::npos || close == std::string::npos || open > close)
        return "";
    return line.substr(open + 1, close - open - 1);
}

// The first parenthesised text after the description, so parentheses inside
// the description are not taken for capabilities.
std::string capabilities_of(const std::string& line)
{
    const auto close_angle = line.find('>');
    // Without a ">", the search starts at the beginning of the line.
    const auto open = line.find('(', close_angle == std::string::npos ? 0 : close_angle);
    if (open == std::string::npos)
        return "";
    const auto close = line.find(')', open + 1);
    if (close == std::string::npos)
        return "";
    // The result keeps both parentheses.
    return line.substr(open, close - open + 1);
}

// A verbose kernel writes channel counts instead of words, as in
// (1p:0v/1r:0v): a non-zero count before `letter` means that direction.
bool has_channels(const std::string& capabilities, char letter)
{
    std::size_t i = 0;
    while (i < capabilities.size()) {
        if (!std::isdigit(static_cast<unsigned char>(capabilities[i]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool non_zero = false;
        for (; i < capabilities.size() && std::isdigit(static_cast<unsigned char>(capabilities[i])); ++i)
            non_zero = non_zero || capabilities[i] != '0';
        // A run of digits counts only at the start or after a non-alphanumeric character, so
        // digits inside a word are skipped. Example: in "(1p:0v/1r:0v)", the letter 'p' finds "1p"
        // and 'r' finds "1r"; "0v" never counts because it is zero.
        const bool counts = start == 0 || !std::isalnum(static_cast<unsigned char>(capabilities[start - 1]));
        if (counts && non_zero && i < capabilities.size() && capabilities[i] == letter)
            return true;
    }
    return false;
}

// The attachment written after the description, as in "on uaudio0".
bool attached_over_usb(const std::string& line)
{
    const auto close_angle = line.find('>');
    // Only the text after the description is searched.
    return close_angle != std::string::npos && contains(line.substr(close_angle), " on uaudio");
}

std::optional<AudioDevice> parse_unit_line(const std::string& line)
{
    // The unit name is the text before the first colon, as in "pcm3".
    const std::string name = line.substr(0, line.find(':'));
    const std::optional<int> unit = unit_of(name);
    if (!unit)
        return std::nullopt;

    const std::string description = between_angles(line);
    AudioDevice device;
    device.name = name;
    device.path = "/dev/dsp" + std::to_string(*unit);
    device.direction = parse_direction(capabilities_of(line));
    // The word "default" anywhere on the line marks the unit as default.
    device.is_default = contains(line, "default");
    // The description decides the kind, or the unit name does when the description is empty; a USB
    // attachment then overrides any kind except HDMI.
    device.kind = classify_device_kind(description.empty() ? name : description);
    if (device.kind != "hdmi" && attached_over_usb(line))
        device.kind = "usb";
    device.usable = true;
    device.path_ok = true;
    device.jack = -1;
    device.label = format_device_label(*unit, description, device.kind, "") +
                   default_suffix(device.is_default);
    return device;
}

std::string hdmi_vendor(const std::string& description)
{
    const std::string text = lower(description);
    // The tests run in this order, so a description naming both NVIDIA and Intel reports NVIDIA.
    if (contains(text, "nvidia"))
        return "NVIDIA";
    if (contains(text, "amd") || contains(text, "radeon"))
        return "AMD";
    if (contains(text, "intel"))
        return "Intel";
    return "";
}

}  // namespace

std::vector<AudioDevice> parse_sndstat(const std::string& text)
{
    std::vector<AudioDevice> devices;
    bool in_userspace = false;
    for (const std::string& line : split_lines(text)) {
        if (contains(line, "Installed devices from userspace")) {
            in_userspace = true;
            continue;
        }
        if (contains(line, "Installed devices:")) {
            in_userspace = false;
            continue;
        }
        // Lines of the userspace section are skipped until a kernel "Installed devices:" header
        // ends it; only lines that start with "pcm" and hold a colon reach parsing.
        if (in_userspace || line.rfind("pcm", 0) != 0 || !contains(line, ":"))
            continue;
        if (auto device = parse_unit_line(line))
            devices.push_back(std::move(*device));
    }
    return devices;
}

int parse_direction(const std::string& capabilities)
{
    const bool play = contains(capabilities, "play") || has_channels(capabilities, 'p');
    const bool rec = contains(capabilities, "rec") || has_channels(capabilities, 'r');
    // Capability text naming neither direction defaults to playback.
    if (play && rec)
        return Both;
    if (rec)
        return Capture;
    return Playback;
}

std::string classify_device_kind(const std::string& text)
{
    const std::string t = lower(text);
    // HDMI is tested first, so an HDMI description that contains "usb" stays HDMI; "nvidia" alone
    // also counts as HDMI.
    if (contains(t, "hdmi") || contains(t, "nvidia"))
        return "hdmi";
    for (const char* word : {"usb", "uaudio", "snowball", "blue microphone", "webcam"}) {
        if (contains(t, word))
            return "usb";
    }
    if (contains(t, "digital") || contains(t, "spdif"))
        return "digital";
    return "analog";
}

std::string format_device_label(int unit, const std::string& description,
                                const std::string& kind, const std::string& location)
{
    const std::string unit_name = "pcm" + std::to_string(unit);
    // For other kinds, the label is the description, the separator and the unit name, or the unit
    // name alone.
    if (kind != "hdmi")
        return description.empty() ? unit_name : description + kSeparator + unit_name;

    // A location such as "nid=3" keeps only "3", and any other location is used whole. Example:
    // unit 3, location "nid=3" and an NVIDIA description give HDMI, pcm3 and "nid 3" joined by the
    // separator, then " (NVIDIA)".
    const std::string node = location.rfind("nid=", 0) == 0 ? location.substr(4) : location;
    std::string label = "HDMI" + kSeparator + unit_name;
    if (!node.empty())
        label += kSeparator + "nid " + node;
    const std::string vendor = hdmi_vendor(description);
    if (!vendor.empty())
        label += " (" + vendor + ")";
    else if (!description.empty())
        label += kSeparator + description;
    return label;
}

std::string read_sysctl_text(const std::string& name)
{
    std::string output;
    int status = -1;
    // Any failure gives "", which later reads as no location or no description.
    if (!run_command({"sysctl", "-n", name}, output, status) || status != 0)
        return "";
    return trim_line_endings(output);
}

std::vector<AudioDevice> scan_sndstat_devices()
{
    std::vector<AudioDevice> devices = parse_sndstat(read_file("/dev/sndstat"));
    for (AudioDevice& device : devices) {
        if (device.kind == "hdmi") {
            if (const std::optional<int> unit = unit_of(device.name)) {
                const std::string prefix = "dev.pcm." + std::to_string(*unit);
                // The HDMI label is rebuilt from the kernel's own location and description,
                // replacing the label built from /dev/sndstat.
                const std::string location = read_sysctl_text(prefix + ".%location");
                const std::string description = read_sysctl_text(prefix + ".%desc");
                device.label = format_device_label(*unit, description, "hdmi", location) +
                               default_suffix(device.is_default);
            }
        }
        // Replaces the path_ok that parsing set to true with whether the device node actually
        // exists.
        device.path_ok = path_exists(device.path);
    }
    return devices;
}

std::vector<AudioDevice> filter_by_direction(const std::vector<AudioDevice>& devices, int wanted)
{
    std::vector<AudioDevice> result;
    for (const AudioDevice& device : devices) {
        const int d = device.direction;
        // Units with both directions pass either filter; any other wanted value keeps nothing.
        const bool keep = (wanted == Playback && (d == Playback || d == Both)) ||
                          (wanted == Capture && (d == Capture || d == Both));
        if (keep)
            result.push_back(device);
    }
    return result;
}

AudioResult set_default_unit(int unit)
{
    std::string output;
    int status = -1;
    if (run_command({"sysctl", "hw.snd.default_unit=" + std::to_string(unit)}, output, status) &&
        status == 0)
        return {true, output};
    return {false, output.empty() ? "sysctl failed" : output};
}

}  // namespace zd_audio

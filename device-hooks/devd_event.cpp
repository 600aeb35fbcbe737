/*
 * Turns one devd line into a DevdEvent and maps it to device classes, an action word and class
 * names for the hooks. parse_devd_line picks the kind from the first byte. Notify lines ('!') fill
 * system, subsystem, type and cdev from key=value words, while '+', '-' and '?' lines keep only
 * the device name. classify_event routes notify events through their system and cdev, and attach
 * or detach events through prefixes of the device name, giving a DeviceClass bit mask. '?' lines
 * and unknown kinds give 0.
 */
#include "device-hooks/devd_event.hpp"

#include <initializer_list>
#include <sstream>
#include <string_view>

namespace zd_shell {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (std::string_view word : words) {
        if (text.starts_with(word)) {
            return true;
        }
    }
    return false;
}

// Splits on whitespace, skips words without '=' and ignores unknown keys; a repeated key keeps its
// last value. For "!system=IFNET subsystem=em0 type=LINK_UP", system becomes IFNET, subsystem em0
// and type LINK_UP.
void read_notify_keys(std::string_view rest, DevdEvent& event)
{
    std::istringstream words{std::string(rest)};
    std::string token;
    while (words >> token) {
        const auto eq = token.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string_view key(token.data(), eq);
        std::string value = token.substr(eq + 1);
        if (key == "system") {
            event.system = std::move(value);
        } else if (key == "subsystem") {
            event.subsystem = std::move(value);
        } else if (key == "type") {
            event.type = std::move(value);
        } else if (key == "cdev") {
            event.cdev = std::move(value);
        }
    }
}

// Returns at most one class bit, chosen by system. For ACPI only the ACAD and CMBAT subsystems
// count, and for DEVFS the cdev prefix decides, so cdev "da0" gives removable while "ttyu0" gives
// 0.
unsigned classify_notify(const DevdEvent& event)
{
    const std::string& system = event.system;
    if (system == "IFNET") {
        return device_class_network;
    }
    if (system == "DRM") {
        return device_class_display;
    }
    if (system == "CAM") {
        return device_class_removable;
    }
    if (system == "SND") {
        return device_class_audio;
    }
    if (system == "ACPI") {
        const bool power = event.subsystem == "ACAD" || event.subsystem == "CMBAT";
        return power ? device_class_battery : 0u;
    }
    if (system == "DEVFS") {
        const std::string_view cdev = event.cdev;
        if (starts_with_any(cdev, {"da", "cd", "mmcsd"})) {
            return device_class_removable;
        }
        if (cdev.starts_with("backlight")) {
            return device_class_display;
        }
        if (starts_with_any(cdev, {"dsp", "mixer"})) {
            return device_class_audio;
        }
    }
    return 0;
}

// Unlike the notify path, this tests every prefix list, so one name can set several bits. For
// example, "cd0" gives removable only and "cmbat0" gives battery only.
unsigned classify_device(std::string_view device)
{
    unsigned mask = 0;
    if (starts_with_any(device, {"pcm", "uaudio", "snd_", "hdaa", "hdac"})) {
        mask |= device_class_audio;
    }
    if (starts_with_any(device, {"battery", "acpi_cmbat", "cmbat"})) {
        mask |= device_class_battery;
    }
    if (device.starts_with("ubt")) {
        mask |= device_class_bluetooth;
    }
    if (starts_with_any(device, {"umass", "mmcsd", "sdhci", "cd"})) {
        mask |= device_class_removable;
    }
    if (starts_with_any(device, {"drmn", "backlight"})) {
        mask |= device_class_display;
    }
    return mask;
}

}  // namespace

DevdEvent parse_devd_line(const std::string& line)
{
    DevdEvent event;
    std::string_view text = line;
    // Trailing newline and NUL bytes are dropped first, so a packet that carries its terminator
    // parses like the bare text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return event;
    }
    switch (text.front()) {
    case '!':
        event.kind = '!';
        read_notify_keys(text.substr(1), event);
        break;
    case '+':
    case '-':
    case '?':
        // The name runs from the second byte to the first space. With no space, npos minus one
        // makes substr take the rest, so both "+ums0 at uhub0" and "+ums0" give "ums0".
        event.kind = text.front();
        // devd appends " at ..." and " on ..."; a tab does not end the name.
        event.device = std::string(text.substr(1, text.find(' ', 1) - 1));
        break;
    default:
        break;
    }
    return event;
}

unsigned classify_event(const DevdEvent& event)
{
    switch (event.kind) {
    case '!':
        return classify_notify(event);
    case '+':
    case '-':
        return classify_device(event.device);
    default:
        return 0;
    }
}

const char* device_class_name(unsigned class_bit)
{
    switch (class_bit) {
    case device_class_audio:
        return "audio";
    case device_class_battery:
        return "battery";
    case device_class_bluetooth:
        return "bluetooth";
    case device_class_removable:
        return "removable";
    case device_class_display:
        return "display";
    case device_class_network:
        return "network";
    default:
        return "unknown";
    }
}

// Attach and detach lines map directly and notify lines map by their type word; anything else,
// including '?' lines and unknown types, counts as a change.
const char* device_action_name(const DevdEvent& event)
{
    switch (event.kind) {
    case '+':
        return "attach";
    case '-':
        return "detach";
    case '!': {
        const std::string& type = event.type;
        if (type == "LINK_UP" || type == "ATTACH" || type == "CREATE") {
            return "attach";
        }
        if (type == "LINK_DOWN" || type == "DESTROY" || type == "DETACH") {
            return "detach";
        }
        return "change";
    }
    default:
        return "change";
    }
}

}  // namespace zd_shell

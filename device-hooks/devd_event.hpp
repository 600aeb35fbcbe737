#pragma once

#include <string>
#include <vector>

namespace zd_shell {

// Device classes, one bit each of a class mask.
enum DeviceClass : unsigned {
    device_class_audio = 1,
    device_class_battery = 2,
    device_class_bluetooth = 4,
    device_class_removable = 8,
    device_class_display = 16,
    device_class_network = 32,
    device_class_all = 63,
};

// One parsed devd line. Strings stay empty unless the line supplied them.
struct DevdEvent {
    // '!' notify, '+' attach, '-' detach, '?' no driver; 0 for anything else.
    char kind = 0;
    std::string device;
    std::string system;
    std::string subsystem;
    std::string type;
    std::string cdev;
};

// What a watcher subscriber receives.
struct DeviceChange {
    unsigned classes = 0;
    std::vector<DevdEvent> events;  // empty for rescans and the initial delivery
    bool initial = false;
};

DevdEvent parse_devd_line(const std::string& line);

// Class mask (0..63) of an event; 0 means nobody is interested.
unsigned classify_event(const DevdEvent& event);

// Name of one class bit; "unknown" for 0 and for masks of several bits.
const char* device_class_name(unsigned class_bit);

// "attach", "detach" or "change".
const char* device_action_name(const DevdEvent& event);

}  // namespace zd_shell

/*
 * Table-driven checks of three functions: parse_devd_line, which splits one devd text line into a
 * DevdEvent; classify_event, which maps that event to class bits; and device_action_name and
 * device_class_name, which name the action and a single class bit. Every row is parsed first, and
 * the later checks read only the parsed event, so parsing rules feed straight into classification.
 */
#include "device-hooks/devd_event.hpp"

#include <gtest/gtest.h>

#include <string>

using zd_shell::DevdEvent;

namespace {

// One parse expectation: kind is the accepted line's first byte, or 0 when the line is rejected;
// every field not set by the line is expected empty.
struct ParseCase {
    std::string line;
    char kind;
    std::string device, system, subsystem, type, cdev;
};

TEST(ParseDevdLine, ReadsEachLineKind)
{
    // Per these rows, '+', '-' and '?' lines take the device name up to the first space, so "? at
    // …" has no name. '!' lines fill fields from key=value tokens with case-sensitive keys:
    // "SYSTEM=Y" leaves system at "X", and "type=" leaves type empty. A leading space, an empty
    // line, a line of only line feeds and NULs, or an unknown first byte like '*' gives kind 0.
    const ParseCase cases[] = {
        {"!system=IFNET subsystem=em0 type=LINK_UP\n", '!', "", "IFNET", "em0", "LINK_UP", ""},
        {"+pcm1 at nid=3 on hdaa0", '+', "pcm1", "", "", "", ""},
        {"-uaudio0 at uhub0", '-', "uaudio0", "", "", "", ""},
        {"? at slot=1 function=0 on pci0", '?', "", "", "", "", ""},
        {"+pcm0", '+', "pcm0", "", "", "", ""},
        // A tab does not end the device name.
        {"+pcm0\tat x", '+', "pcm0\tat", "", "", "", ""},
        // Trailing line feeds and NUL bytes go, nothing else is trimmed.
        {std::string("!system=DRM\n\n\0", 14), '!', "", "DRM", "", "", ""},
        {"!system=DRM \r", '!', "", "DRM", "", "", ""},
        {" +pcm0", 0, "", "", "", "", ""},
        {"", 0, "", "", "", "", ""},
        {std::string("\n\0\n", 3), 0, "", "", "", "", ""},
        {"*pcm0", 0, "", "", "", "", ""},
        // Last value wins, tokens without '=' are skipped, values keep '='.
        {"!type=ATTACH type=DETACH system=DRM", '!', "", "DRM", "", "DETACH", ""},
        {"!system=IFNET bogus subsystem=wlan0", '!', "", "IFNET", "wlan0", "", ""},
        {"!system=X\tcdev=a=b type= SYSTEM=Y", '!', "", "X", "", "", "a=b"},
        // Quotes mean nothing.
        {"!system=\"CAM\" cdev=\"my disk\"", '!', "", "\"CAM\"", "", "", "\"my"},
    };
    // SCOPED_TRACE tags any failure with the input line, so a failing row can be told apart inside
    // the single test.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const DevdEvent e = zd_shell::parse_devd_line(c.line);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.device, c.device);
        EXPECT_EQ(e.system, c.system);
        EXPECT_EQ(e.subsystem, c.subsystem);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.cdev, c.cdev);
    }
}

// mask is the expected classify_event result, and action the expected device_action_name text.
struct ClassCase {
    std::string line;
    unsigned mask;
    std::string action;
};

TEST(ClassifyEvent, MapsLinesToClassesAndActions)
{
    // The rows show the rules. DEVFS CDEV lines classify by the cdev name from its start: "ada0"
    // is not removable though "da0s1" is. CREATE and LINK_UP give attach, DESTROY and LINK_DOWN
    // give detach, and other notify lines give change. System names are case-sensitive: "ifnet"
    // gets no class, yet its LINK_UP still gives attach. '+' and '-' lines classify by device-name
    // prefix: "ng_ubt0" is not bluetooth, and a bare "+" gets no class. '?' lines and rejected
    // lines give change.
    const ClassCase cases[] = {
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=dsp0", 1, "attach"},
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=mixer1", 1, "attach"},
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=ada0", 0, "attach"},
        {"!system=DEVFS subsystem=CDEV type=DESTROY cdev=da0s1", 8, "detach"},
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=mmcsd0", 8, "attach"},
        {"!system=DEVFS subsystem=CDEV type=CREATE cdev=backlight/intel0", 16, "attach"},
        {"!system=DEVFS subsystem=CDEV type=CREATE", 0, "attach"},
        {"!system=ACPI subsystem=CMBAT type=0x80", 2, "change"},
        {"!system=ACPI subsystem=ACAD type=0x00", 2, "change"},
        {"!system=ACPI subsystem=Lid type=0x00", 0, "change"},
        {"!system=IFNET subsystem=em0 type=LINK_UP", 32, "attach"},
        {"!system=IFNET subsystem=em0 type=LINK_DOWN", 32, "detach"},
        {"!system=ifnet subsystem=em0 type=LINK_UP", 0, "attach"},
        {"!system=IFNET0 subsystem=em0", 0, "change"},
        {"!system=DRM subsystem=CONNECTOR type=HOTPLUG", 16, "change"},
        {"!system=CAM subsystem=periph type=GEOM", 8, "change"},
        {"!system=SND subsystem=CONN type=IN", 1, "change"},
        {"!system=USB type=ATTACH", 0, "attach"},
        // The device name of a notify line is ignored.
        {"!system=USB subsystem=DEVICE cdev=ugen0.2 device=pcm0", 0, "change"},
        {"+pcm", 1, "attach"},
        {"+snd_hda0", 1, "attach"},
        {"+hdac0", 1, "attach"},
        {"-uaudio0", 1, "detach"},
        {"+battery0", 2, "attach"},
        {"+acpi_cmbat1", 2, "attach"},
        {"+ubt0", 4, "attach"},
        {"+ubtbcmfw0", 4, "attach"},
        {"+ng_ubt0", 0, "attach"},
        {"+umass0", 8, "attach"},
        {"+cdce0", 8, "attach"},
        {"+sdhci_pci0", 8, "attach"},
        {"+drmn0", 16, "attach"},
        {"+backlight0", 16, "attach"},
        {"+em0", 0, "attach"},
        {"+", 0, "attach"},
        {"?pcm0", 0, "change"},
        {" +pcm0", 0, "change"},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.line);
        const DevdEvent e = zd_shell::parse_devd_line(c.line);
        EXPECT_EQ(zd_shell::classify_event(e), c.mask);
        // device_action_name is wrapped in std::string before comparing, so it is compared by its
        // text.
        EXPECT_EQ(std::string(zd_shell::device_action_name(e)), c.action);
    }
}

// Only the six single bits 1 through 32 have names; 0, mixes such as 3 and 63, and the higher bit
// 64 all give "unknown".
TEST(DeviceClassName, NamesSingleBitsOnly)
{
    const std::pair<unsigned, std::string> cases[] = {
        {1, "audio"},      {2, "battery"},    {4, "bluetooth"}, {8, "removable"},
        {16, "display"},   {32, "network"},   {0, "unknown"},   {3, "unknown"},
        {63, "unknown"},   {64, "unknown"},
    };
    for (const auto& [bit, name] : cases) {
        // Streaming the bit labels which row failed.
        EXPECT_EQ(std::string(zd_shell::device_class_name(bit)), name) << bit;
    }
}

}  // namespace

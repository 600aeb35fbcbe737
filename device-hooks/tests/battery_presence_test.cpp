/*
 * Tests the battery queries and the status built from them. Mains state and presence come from
 * integer sysctls and per-unit reports from the acpiconf reader, each through the presence hooks
 * when installed or through replaced platform sources otherwise. parse_acpiconf turns one report
 * into a BatteryInfo, summarize_batteries averages the present ones, and battery_status turns the
 * list and the mains state into percent, icon, state, urgency and tooltip; the pure tests pin each
 * rule with worked figures.
 */
#include "device-hooks/battery_presence.hpp"
#include "device-hooks/platform_sources.hpp"
#include "device-hooks/presence_hooks.hpp"
#include "device-hooks/tests/presence_test_support.hpp"
#include "device-hooks/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zd_shell::BatteryInfo;
using zd_shell::BatteryStatus;
using zd_test::PresenceTest;
using zd_test::TempDir;
using zd_test::write_file;

namespace {

// Builds a present battery; -1 minutes means no remaining time known, and an empty model is left
// out of the tooltip line.
BatteryInfo battery(int unit, int capacity, std::string state, int minutes = -1,
                    std::string model = "")
{
    BatteryInfo info;
    info.unit = unit;
    info.present = true;
    info.capacity = capacity;
    info.state = std::move(state);
    info.remaining_minutes = minutes;
    info.model = std::move(model);
    return info;
}

class BatteryPresenceTest : public PresenceTest {};

TEST_F(BatteryPresenceTest, RecordedLaptopWithTwoBatteries)
{
    ASSERT_TRUE(zd_shell::install_fixture_hooks(fixture_dir("presence-laptop")));
    // 0 means on battery here, as the tooltip's On battery shows.
    EXPECT_EQ(zd_shell::ac_line_state(), 0);
    EXPECT_TRUE(zd_shell::battery_present());

    const std::vector<BatteryInfo> batteries = zd_shell::read_batteries();
    ASSERT_EQ(batteries.size(), 2u);
    EXPECT_EQ(batteries[0].unit, 0);
    EXPECT_EQ(batteries[0].capacity, 80);
    EXPECT_EQ(batteries[0].model, "DELL 1234");
    EXPECT_EQ(batteries[0].state, "discharging");
    EXPECT_EQ(batteries[0].remaining_minutes, 90);
    EXPECT_EQ(batteries[1].model, "");

    const BatteryStatus status = zd_shell::battery_status(batteries, zd_shell::ac_line_state());
    EXPECT_TRUE(status.present);
    // 70 is the truncated average of 80 and 60, and the icon rounds the percent to the nearest
    // ten.
    EXPECT_EQ(status.percent, 70);
    EXPECT_EQ(status.icon, "ombrix-battery-level-70");
    EXPECT_EQ(status.state, "discharging");
    EXPECT_EQ(status.urgency, "");
    // Remaining times add up across batteries, as the overflow test below shows, so 2:15 is
    // battery 0's 90 minutes plus 45 from battery 1.
    EXPECT_EQ(status.tooltip, "Battery 70% \xE2\x80\x94 On battery, 2:15 remaining"
                              "\n  Battery 0 (DELL 1234): 80%, discharging"
                              "\n  Battery 1: 60%, discharging");
}

TEST_F(BatteryPresenceTest, MainsAndPresenceFromSysctls)
{
    struct Case {
        const char* sysctl;
        int acline;
        bool present;
    };
    // Read across the cases: any nonzero acline reads as 1 and a missing one as -1; presence needs
    // both a positive unit count and a readable life of at least 0, as 0 counts while -1 does not.
    const std::vector<Case> cases = {
        {"hw.acpi.acline=1\nhw.acpi.battery.units=1\nhw.acpi.battery.life=50\n", 1, true},
        {"hw.acpi.acline=7\nhw.acpi.battery.units=1\nhw.acpi.battery.life=0\n", 1, true},
        {"hw.acpi.acline=0\nhw.acpi.battery.units=1\nhw.acpi.battery.life=-1\n", 0, false},
        {"hw.acpi.battery.units=1\n", -1, false},
        {"hw.acpi.battery.units=0\nhw.acpi.battery.life=90\n", -1, false},
        {"hw.acpi.battery.life=90\n", -1, false},
    };
    TempDir dir;
    // Hooks are installed once; the sysctl file is rewritten per case and read again at every
    // query.
    ASSERT_TRUE(zd_shell::install_fixture_hooks(dir.path()));
    for (const Case& c : cases) {
        write_file(dir / "sysctl", c.sysctl);
        EXPECT_EQ(zd_shell::ac_line_state(), c.acline) << c.sysctl;
        EXPECT_EQ(zd_shell::battery_present(), c.present) << c.sysctl;
    }
    // The counts helper applies the same rule to units, then life, without reading sysctls.
    EXPECT_TRUE(zd_shell::battery_counts_present(2, 0));
    EXPECT_FALSE(zd_shell::battery_counts_present(0, 50));
}

// Without hooks the information command runs through the shell; its recorded
// answers stand in for acpiconf.
TEST_F(BatteryPresenceTest, InformationCommandPerUnit)
{
    std::vector<std::string> commands;
    int units = 2;
    bool units_readable = true;
    zd_shell::PlatformSources& sources = zd_shell::platform_sources();
    // Answers only the unit count; the two captured variables let the test change that answer
    // between reads.
    sources.sysctl_int = [&](const char* name, int& value) {
        if (std::string(name) != "hw.acpi.battery.units" || !units_readable)
            return false;
        value = units;
        return true;
    };
    sources.command_output = [&commands](const std::string& command) {
        commands.push_back(command);
        // Unit 1 reports not present while every other unit reports charging at 3%; the trailing
        // space keeps the match to unit 1 alone.
        return command.find("-i 1 ") != std::string::npos
                   ? std::string("State:\tnot present\nRemaining capacity:\t50%\n")
                   : std::string("State:\tcharging\nRemaining capacity:\t3%\n");
    };

    const std::vector<BatteryInfo> batteries = zd_shell::read_batteries();
    // One command per unit from 0 to the count minus one, by full path, with its error output
    // discarded.
    EXPECT_EQ(commands, (std::vector<std::string>{"/usr/sbin/acpiconf -i 0 2>/dev/null",
                                                  "/usr/sbin/acpiconf -i 1 2>/dev/null"}));
    ASSERT_EQ(batteries.size(), 1u);  // unit 1 is not present
    // Mains is on, yet the charging state wins over ac, and 3% rounds down to the level-0 icon; a
    // single battery adds no per-battery lines.
    const BatteryStatus status = zd_shell::battery_status(batteries, 1);
    EXPECT_EQ(status.state, "charging");
    EXPECT_EQ(status.icon, "ombrix-battery-level-0-charging");
    EXPECT_EQ(status.tooltip, "Battery 3% \xE2\x80\x94 Charging");
    EXPECT_EQ(status.urgency, "");

    commands.clear();
    units = 0;
    // A unit count of 0 and an unreadable count both give no batteries and start no command.
    EXPECT_TRUE(zd_shell::read_batteries().empty());
    units_readable = false;
    EXPECT_TRUE(zd_shell::read_batteries().empty());
    EXPECT_TRUE(commands.empty());

    // The hook wins over the command.
    units_readable = true;
    units = 1;
    // The hook answers for every unit; a capacity line alone is enough to count a battery present.
    zd_shell::presence_hooks().acpiconf = [](int) { return std::string("Remaining capacity: 40%"); };
    ASSERT_EQ(zd_shell::read_batteries().size(), 1u);
    EXPECT_TRUE(commands.empty());
}

TEST(ReadCommandOutput, WholeOutputInPieces)
{
    // All 600 characters come back although the command exits with status 3.
    const std::string output = zd_shell::read_command_output("printf '%0600d' 0; exit 3");
    EXPECT_EQ(output, std::string(600, '0'));
    // A program that cannot run yields empty output, the shell's complaint going to /dev/null.
    EXPECT_EQ(zd_shell::read_command_output("/nonexistent/acpiconf -i 0 2>/dev/null"), "");
}

TEST(ParseAcpiconf, Lines)
{
    struct Case {
        const char* name;
        const char* text;
        bool present;
        int capacity;
        std::string state;
        int minutes;
    };
    // Read across the cases: a capacity line with a % makes a battery present, clamped to 100
    // above and to -1 below 0, a word before % reading as 0; a not present state clears presence
    // and capacity and ends the reading, while a time read before it stays. Times are H:MM with
    // minutes 0 to 59, blanks allowed before each number, and hours*60+minutes must fit an int:
    // 99999999 hours is 5999999940 minutes, so -1. Keys match exactly and values keep trailing
    // blanks.
    const std::vector<Case> cases = {
        {"full report", "State:\t\tdischarging\nRemaining capacity:\t87%\nRemaining time:\t3:12\n",
         true, 87, "discharging", 192},
        {"not present first", "State:\tnot present\nRemaining capacity:\t50%\nRemaining time:\t1:00\n",
         false, -1, "not present", -1},
        {"not present later", "Remaining capacity:\t50%\nRemaining time:\t1:00\nState:\tnot present\n",
         false, -1, "not present", 60},
        {"minutes beyond 59", "Remaining capacity: 50%\nRemaining time: 1:75\n", true, 50, "", -1},
        {"time as a word", "Remaining capacity: 50%\nRemaining time: unknown\n", true, 50, "", -1},
        {"negative hours", "Remaining capacity: 50%\nRemaining time: -1:10\n", true, 50, "", -1},
        {"huge hours", "Remaining capacity: 50%\nRemaining time: 99999999:10\n", true, 50, "", -1},
        {"hours beyond int", "Remaining capacity: 50%\nRemaining time: 99999999999:10\n", true, 50, "",
         -1},
        {"negative minutes", "Remaining capacity: 50%\nRemaining time: 0:-30\n", true, 50, "", -1},
        {"minutes beyond int", "Remaining capacity: 50%\nRemaining time: 0:-99999999999\n", true, 50,
         "", -1},
        {"blanks before the numbers", "Remaining capacity: 50%\nRemaining time:  1: 05\n", true, 50, "",
         65},
        {"capacity beyond 100", "Remaining capacity: 2147483647%\n", true, 100, "", -1},
        {"capacity beyond int", "Remaining capacity: 99999999999%\n", true, 100, "", -1},
        {"negative capacity", "Remaining capacity: -5%\n", true, -1, "", -1},
        {"capacity as a word", "Remaining capacity: unknown\nState: high\n", false, -1, "high", -1},
        {"capacity with a word and %", "Remaining capacity: about %\n", true, 0, "", -1},
        {"last line without a line feed", "Remaining capacity:\t9%", true, 9, "", -1},
        {"key taken exactly", "State :x\n state: y\nstate: z\nRemaining Capacity: 5%\n", false, -1,
         "", -1},
        {"trailing blanks stay", "State: charging  \n", false, -1, "charging  ", -1},
        {"no colon", "Remaining capacity 50%\n", false, -1, "", -1},
    };
    for (const Case& c : cases) {
        // The unit given is passed through unchanged.
        const BatteryInfo info = zd_shell::parse_acpiconf(4, c.text);
        EXPECT_EQ(info.unit, 4) << c.name;
        EXPECT_EQ(info.present, c.present) << c.name;
        EXPECT_EQ(info.capacity, c.capacity) << c.name;
        EXPECT_EQ(info.state, c.state) << c.name;
        EXPECT_EQ(info.remaining_minutes, c.minutes) << c.name;
    }
}

TEST(BatteryStatus, OneBattery)
{
    struct Case {
        const char* name;
        int capacity;
        std::string state;
        int ac;
        std::string icon;
        std::string status_state;
        std::string urgency;
    };
    // Read across the cases: the icon level is the capacity rounded to the nearest ten, 5 rounding
    // up; urgency is critical below 8, low from 8 to 20 and none above, or critical at any level
    // when the state says critical, and none on mains or while charging. State is charging when
    // reported, else on mains ac, or charged at 95 or more, else discharging, a mains state of -1
    // counting as on battery; charging keeps its icon suffix even at 100.
    const std::vector<Case> cases = {
        {"level 0", 4, "discharging", 0, "ombrix-battery-level-0", "discharging", "battery-critical"},
        {"level 10", 5, "discharging", 0, "ombrix-battery-level-10", "discharging", "battery-critical"},
        {"critical below 8", 7, "discharging", 0, "ombrix-battery-level-10", "discharging",
         "battery-critical"},
        {"8 is low", 8, "discharging", 0, "ombrix-battery-level-10", "discharging", "battery-low"},
        {"20 is low", 20, "discharging", 0, "ombrix-battery-level-20", "discharging", "battery-low"},
        {"21 is fine", 21, "discharging", 0, "ombrix-battery-level-20", "discharging", ""},
        {"critical state", 50, "critical discharging", 0, "ombrix-battery-level-50", "discharging",
         "battery-critical"},
        {"level 90", 94, "high", -1, "ombrix-battery-level-90", "discharging", ""},
        {"level 100", 96, "high", 0, "ombrix-battery-level-100", "discharging", ""},
        {"on mains below 95", 94, "high", 1, "ombrix-battery-level-90", "ac", ""},
        {"on mains at 95", 95, "high", 1, "ombrix-battery-full-charged", "charged", ""},
        {"on mains, low, no urgency", 3, "high", 1, "ombrix-battery-level-0", "ac", ""},
        {"charging wins", 3, "charging", 0, "ombrix-battery-level-0-charging", "charging", ""},
        {"charging at 100", 100, "charging", 1, "ombrix-battery-level-100-charging", "charging", ""},
    };
    for (const Case& c : cases) {
        const BatteryStatus status = zd_shell::battery_status({battery(0, c.capacity, c.state)}, c.ac);
        EXPECT_TRUE(status.present) << c.name;
        EXPECT_EQ(status.percent, c.capacity) << c.name;
        EXPECT_EQ(status.icon, c.icon) << c.name;
        EXPECT_EQ(status.state, c.status_state) << c.name;
        EXPECT_EQ(status.urgency, c.urgency) << c.name;
    }
}

TEST(BatteryStatus, Tooltips)
{
    // 192 minutes print as 3:12, and 87 rounds to the level-90 icon.
    EXPECT_EQ(zd_shell::battery_status({battery(0, 87, "discharging", 192)}, 0).tooltip,
              "Battery 87% \xE2\x80\x94 On battery, 3:12 remaining");
    EXPECT_EQ(zd_shell::battery_status({battery(0, 87, "discharging", 192)}, 0).icon,
              "ombrix-battery-level-90");
    EXPECT_EQ(zd_shell::battery_status({battery(0, 50, "high")}, 1).tooltip,
              "Battery 50% \xE2\x80\x94 Plugged in, not charging");
    EXPECT_EQ(zd_shell::battery_status({battery(0, 99, "high")}, 1).tooltip,
              "Battery 99% \xE2\x80\x94 Fully charged, on AC power");

    // No capacity known: "?" and the level and measure of 0.
    const BatteryStatus unknown = zd_shell::battery_status({battery(3, -1, "", 5)}, -1);
    EXPECT_EQ(unknown.percent, -1);
    EXPECT_EQ(unknown.icon, "ombrix-battery-level-0");
    EXPECT_EQ(unknown.urgency, "");
    // Minutes under ten are zero-padded, as 5 gives 0:05, and the time is shown even with the
    // capacity unknown.
    EXPECT_EQ(unknown.tooltip, "Battery ? \xE2\x80\x94 On battery, 0:05 remaining");

    const BatteryStatus two = zd_shell::battery_status(
        {battery(0, 80, "discharging", 90, "DELL 1234"), battery(1, -1, "", -1)}, 0);
    EXPECT_EQ(two.percent, 80);
    EXPECT_EQ(two.tooltip, "Battery 80% \xE2\x80\x94 On battery, 1:30 remaining"
                           "\n  Battery 0 (DELL 1234): 80%, discharging"
                           "\n  Battery 1: ?");
}

TEST(BatteryStatus, LongRemainingTimesAddUpWithoutOverflow)
{
    const int longest = 35791393 * 60 + 59;  // the largest time one battery can report
    // 35791393*60+59 is 2147483639, the largest such time within int; two of them sum to
    // 4294967278 minutes, beyond int, and the tooltip shows the full 71582787:58.
    const BatteryStatus status = zd_shell::battery_status(
        {battery(0, 50, "discharging", longest), battery(1, 50, "discharging", longest)}, 0);
    EXPECT_EQ(status.tooltip, "Battery 50% \xE2\x80\x94 On battery, 71582787:58 remaining"
                              "\n  Battery 0: 50%, discharging"
                              "\n  Battery 1: 50%, discharging");
}

TEST(BatteryStatus, FiguresStayWithinTheirMeaningWhateverTheToolPrints)
{
    const BatteryStatus status = zd_shell::battery_status(
        {zd_shell::parse_acpiconf(0, "State:\tdischarging\nRemaining capacity:\t2147483647%\n"
                                     "Remaining time:\t0:-30\n")},
        0);
    // The 2147483647% report is clamped to 100, and the negative minutes leave no time, so the
    // tooltip drops its remaining part.
    EXPECT_EQ(status.percent, 100);
    EXPECT_EQ(status.icon, "ombrix-battery-level-100");
    EXPECT_EQ(status.tooltip, "Battery 100% \xE2\x80\x94 On battery");
}

TEST(BatteryStatus, NoBattery)
{
    BatteryInfo absent = battery(0, 50, "high");
    absent.present = false;
    // An empty list and a list holding only an absent battery give the same empty status.
    for (const std::vector<BatteryInfo>& batteries : {std::vector<BatteryInfo>{}, {absent}}) {
        const BatteryStatus status = zd_shell::battery_status(batteries, 1);
        EXPECT_FALSE(status.present);
        EXPECT_EQ(status.percent, -1);
        EXPECT_EQ(status.icon, "");
        EXPECT_EQ(status.state, "");
        EXPECT_EQ(status.tooltip, "");
    }
}

TEST(SummarizeBatteries, AverageAndCharging)
{
    BatteryInfo absent = battery(2, 10, "charging");
    absent.present = false;
    const auto summary = zd_shell::summarize_batteries(
        {battery(0, 81, "discharging"), battery(1, 60, "high"), battery(3, -1, "charging"), absent});
    // The count takes the three present batteries, including unit 3 with its unknown capacity, but
    // not the absent one; charging comes from unit 3.
    EXPECT_EQ(summary.count, 3);
    EXPECT_EQ(summary.percent, 70);  // (81 + 60) / 2, remainder dropped
    EXPECT_TRUE(summary.charging);
    EXPECT_FALSE(zd_shell::summarize_batteries({battery(0, 50, "discharging")}).charging);
    // With no batteries the percent is -1.
    EXPECT_EQ(zd_shell::summarize_batteries({}).percent, -1);
}

}  // namespace

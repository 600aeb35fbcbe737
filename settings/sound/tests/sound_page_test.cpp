// The Sound page on the headless display: real widgets, real settings files
// in a private home, devices from a private headless PulseAudio or from a
// recorded FreeBSD machine.

#include "settings/sound/sound_page.hpp"

#include "shell/audio/audio_backend_factory.hpp"
#include "shell/audio/tests/fake_freebsd.hpp"
#include "shell/audio/tests/pulse_server.hpp"
#include "shell/audio/tests/scoped_system_hooks.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_document.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/accessible_label_check.hpp"
#include "tests/support/shared_display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/stringlist.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::write_text;

namespace
{
// Row 0 of each device drop-down; tests compare whole row lists against it.
const std::string system_choice = "Default (system choice)";
// The status text after a successful save, which tests use to tell that a save ran.
const std::string success = "✨ Sound settings updated successfully!";

using Values = std::map<std::string, std::string>;

// A missing model, or one that is not a StringList, gives no rows.
std::vector<std::string> rows_of(Gtk::DropDown *dropdown)
{
    std::vector<std::string> rows;
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(dropdown->get_model());
    for (guint i = 0; list && i < list->get_n_items(); ++i)
        rows.push_back(list->get_string(i).raw());
    return rows;
}

// Any index out of range, GTK_INVALID_LIST_POSITION included, yields "(none)", so a missing
// selection shows in the test output.
std::string selected_row(Gtk::DropDown *dropdown)
{
    const auto rows = rows_of(dropdown);
    const guint index = dropdown->get_selected();
    return index < rows.size() ? rows[index] : "(none)";
}

class SoundPageTest : public testing::Test
{
  protected:
    // One server serves the whole suite; a test reaches it only after calling use_pulse_server.
    static void SetUpTestSuite()
    {
        server_ = new zd_audio::test::PulseServer();
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        ASSERT_TRUE(server_->ready()) << "the PulseAudio server did not start";
        // The Linux backend on every platform; without a server its tool fails.
        zd_audio::set_audio_platform_override("linux");
        // The socket path does not exist, so by default the listing finds no devices and only the
        // system's choice is offered.
        pulse.emplace("PULSE_SERVER", "unix:/nonexistent/zd-sound-page/native");
        // A marker that lets tests tell whether the page cleared the status line or left it alone.
        status.set_text("earlier text");
    }

    void use_pulse_server()
    {
        pulse.reset();
        // Swaps the unreachable address for the shared server's, so the backend lists its sinks
        // and sources.
        pulse.emplace("PULSE_SERVER", server_->server_address());
    }

    void TearDown() override
    {
        // Clears the platform override so later tests see the real platform.
        zd_audio::set_audio_platform_override(nullptr);
    }

    std::string ini() const
    {
        return user_shell_ini_path();
    }

    void write_panel(const std::string& lines)
    {
        // Replaces the whole user INI with a panel section holding the given lines.
        write_text(ini(), "[panel]\n" + lines);
    }

    std::unique_ptr<SoundPage> open_page()
    {
        // The constructor already loaded while no status label was attached. Loading again now
        // clears the fixture's marker text.
        auto page = new_sound_page();
        page->set_status_label(&status);
        page->load_from_config();
        return page;
    }

    // The five keys as the user INI and config.json hold them.
    Values saved_ini() const
    {
        Values values;
        for (const char *key : keys)
            values[key] = ini_get(ini(), "panel", key);
        return values;
    }

    Values saved_json() const
    {
        SettingsDocument doc;
        EXPECT_TRUE(load_json_config_file(json_config_path(), doc));
        Values values;
        for (const char *key : keys)
            values[key] = json_section_value(doc, "panel", key, "(missing)");
        return values;
    }

    static constexpr const char *keys[] = {"volume_play_device", "volume_capture_device",
        "volume_out_channels", "volume_graph_style", "volume_prefer_virtual_oss"};

    // HOME is a fresh temporary folder and the other variables are unset, so user_shell_ini_path
    // and json_config_path resolve inside it and no real settings are touched.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv shell_ini{"ZD_SHELL_CONFIG_FILE", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv compositor_ini{"ZANDRE_CONFIG_FILE", std::nullopt};
    // Optional so use_pulse_server can replace the address during a test.
    std::optional<ScopedEnv> pulse;
    Gtk::Label status;

    static zd_audio::test::PulseServer *server_;
};

zd_audio::test::PulseServer *SoundPageTest::server_ = nullptr;

// No devices and no file: only the default row exists and the controls show built-in defaults.
// Since loading does not save, neither settings file is created.
TEST_F(SoundPageTest, NothingSavedShowsTheDefaultsAndSavesNothing)
{
    auto page = open_page();
    EXPECT_EQ(rows_of(page->output_dropdown), std::vector<std::string>{system_choice});
    EXPECT_EQ(rows_of(page->input_dropdown), std::vector<std::string>{system_choice});
    EXPECT_EQ(page->output_dropdown->get_selected(), 0u);
    EXPECT_EQ(page->input_dropdown->get_selected(), 0u);
    EXPECT_EQ(selected_row(page->graph_dropdown), "Aurora");
    EXPECT_EQ(rows_of(page->graph_dropdown),
        (std::vector<std::string>{"Aurora", "Filled wave", "Bars", "Line", "Hidden (no graph)"}));
    EXPECT_EQ(page->channels_spin->get_value(), 2.0);
    EXPECT_TRUE(page->virtual_oss_check->get_active());
    EXPECT_EQ(status.get_text().raw(), "");
    EXPECT_FALSE(storage_test::fs::exists(ini()));
    EXPECT_FALSE(storage_test::fs::exists(json_config_path()));
}

TEST_F(SoundPageTest, PulseAudioDevicesAreListedAndTheChoiceIsStored)
{
    use_pulse_server();
    auto page = open_page();
    EXPECT_EQ(rows_of(page->output_dropdown),
        (std::vector<std::string>{system_choice, "zd_sink_a  (pulse)", "zd_sink_b  (pulse)"}));
    EXPECT_EQ(rows_of(page->input_dropdown),
        (std::vector<std::string>{system_choice, "zd_mic  (pulse-source)"}));
    EXPECT_EQ(page->output_ids, (std::vector<std::string>{"", "zd_sink_a", "zd_sink_b"}));

    // Selecting a row saves at once. The checks that follow expect both files to be written by the
    // time set_selected returns.
    page->output_dropdown->set_selected(2);
    const Values expected = {
        {"volume_play_device", "zd_sink_b"},
        {"volume_capture_device", ""},
        {"volume_out_channels", "2"},
        {"volume_graph_style", "aurora"},
        {"volume_prefer_virtual_oss", "true"},
    };
    EXPECT_EQ(saved_ini(), expected);
    EXPECT_EQ(saved_json(), expected);
    EXPECT_EQ(status.get_text().raw(), success);

    // Shown again: the devices are listed anew and the choice comes back.
    page->input_dropdown->set_selected(1);
    // Reloading clears the status line and selects the stored ids among the freshly listed rows.
    page->load_from_config();
    EXPECT_EQ(status.get_text().raw(), "");
    EXPECT_EQ(selected_row(page->output_dropdown), "zd_sink_b  (pulse)");
    EXPECT_EQ(selected_row(page->input_dropdown), "zd_mic  (pulse-source)");
    EXPECT_EQ(saved_ini().at("volume_capture_device"), "zd_mic");
}

TEST_F(SoundPageTest, UnpluggedDeviceStaysSelectableByItsId)
{
    use_pulse_server();
    // /dev/dsp7 is not among the server's devices, while zd_mic is.
    write_panel("volume_play_device = /dev/dsp7\nvolume_capture_device = zd_mic\n");
    auto page = open_page();
    // One saved id was missing from the listing, so both drop-downs show raw ids without the kind
    // suffix.
    EXPECT_EQ(rows_of(page->output_dropdown),
        (std::vector<std::string>{system_choice, "zd_sink_a", "zd_sink_b", "/dev/dsp7"}));
    EXPECT_EQ(rows_of(page->input_dropdown), (std::vector<std::string>{system_choice, "zd_mic"}));
    EXPECT_EQ(selected_row(page->output_dropdown), "/dev/dsp7");
    EXPECT_EQ(selected_row(page->input_dropdown), "zd_mic");
    // Loading alone writes no JSON file.
    EXPECT_FALSE(storage_test::fs::exists(json_config_path()));

    // A later change keeps the unplugged device.
    page->channels_spin->set_value(6);
    EXPECT_EQ(saved_ini().at("volume_play_device"), "/dev/dsp7");
    EXPECT_EQ(saved_ini().at("volume_out_channels"), "6");
}

// The FreeBSD backend on a recorded desktop, through the audio system hooks.
TEST_F(SoundPageTest, FreeBSDDefaultUnitIsMarkedCurrent)
{
    zd_audio::set_audio_platform_override("freebsd");
    // Recorded sndstat and sysctl output, plus the device nodes that exist on that machine.
    zd_audio::test::FakeFreeBSD machine(zd_audio::test::fixture("sndstat-desktop.txt"),
        "sysctl-desktop.txt", {"/dev/dsp0", "/dev/dsp1", "/dev/dsp2", "/dev/dsp3"});
    zd_audio::test::ScopedSystemHooks scoped(machine.hooks());
    write_panel("volume_play_device = /dev/dsp1\n");
    auto page = open_page();
    const std::string dot = "\xC2\xB7";
    EXPECT_EQ(rows_of(page->output_dropdown),
        (std::vector<std::string>{system_choice,
            "Realtek ALC892 (Analog) " + dot + " pcm0 " + dot + " default  (analog)  " + dot +
                " current",
            "Realtek ALC892 (Rear Digital) " + dot + " pcm1  (digital)",
            "HDMI " + dot + " pcm2 " + dot + " nid 3 (NVIDIA)  (hdmi)"}));
    // The ids are device paths, following the path-first rule of sound_device_id.
    EXPECT_EQ(page->input_ids, (std::vector<std::string>{"", "/dev/dsp0", "/dev/dsp3"}));
    // Row 2 holds the saved /dev/dsp1. The id was found in the listing, so the rows keep their
    // labels.
    EXPECT_EQ(page->output_dropdown->get_selected(), 2u);
}

// Device names and saved ids that are not UTF-8 are shown with U+FFFD; the
// ids behind the rows stay as they are.
TEST_F(SoundPageTest, NamesThatAreNotUtf8AreShownReadable)
{
    zd_audio::set_audio_platform_override("freebsd");
    // The codec name in this listing contains a byte sequence that is not valid UTF-8.
    zd_audio::test::FakeFreeBSD machine("Installed devices:\npcm0: <Caf\xe9 Codec> (play/rec) default\n",
        "sysctl-desktop.txt", {"/dev/dsp0"});
    zd_audio::test::ScopedSystemHooks scoped(machine.hooks());
    const std::string dot = "\xC2\xB7";
    auto page = open_page();
    EXPECT_EQ(rows_of(page->input_dropdown),
        (std::vector<std::string>{system_choice,
            "Caf\uFFFD Codec " + dot + " pcm0 " + dot + " default  (analog)  " + dot + " current"}));

    // The saved id contains an invalid byte and is not in the listing. Its row shows U+FFFD, while
    // output_ids keeps the stored bytes, so a save writes back exactly what was read.
    write_panel("volume_play_device = /dev/dsp\xff\n");
    page->load_from_config();
    EXPECT_EQ(rows_of(page->output_dropdown),
        (std::vector<std::string>{system_choice, "/dev/dsp0", "/dev/dsp\uFFFD"}));
    EXPECT_EQ(page->output_ids.back(), "/dev/dsp\xff");
    EXPECT_EQ(page->output_dropdown->get_selected(), 2u);
}

TEST_F(SoundPageTest, ControlsAreNamedAfterTheirRows)
{
    auto page = open_page();
    // An empty result means the accessible label equals the row text.
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->output_dropdown, "Speakers / output"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->input_dropdown, "Microphone / input"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->graph_dropdown, "Volume graph style"), "");
    EXPECT_EQ(zd_test::accessible_label_mismatch(*page->channels_spin, "Output channels"), "");
}

// Whatever the audio library throws, the system's choice stays offered.
TEST_F(SoundPageTest, ThrowingAudioLibraryLeavesTheSystemChoice)
{
    zd_audio::set_audio_platform_override("freebsd");
    zd_audio::SystemHooks throwing;
    // Every hook throws a value that is not a std::exception, which only the page's catch (...)
    // can stop.
    throwing.read_file = [](const std::string&) -> std::string { throw 7; };
    throwing.path_exists = [](const std::string&) -> bool { throw 7; };
    throwing.run_command = [](const std::vector<std::string>&, std::string&, int&) -> bool {
        throw 7;
    };
    zd_audio::test::ScopedSystemHooks scoped(throwing);
    // The saved id still gets its own row although nothing was listed.
    write_panel("volume_capture_device = /dev/dsp3\n");
    auto page = open_page();
    EXPECT_EQ(rows_of(page->output_dropdown), std::vector<std::string>{system_choice});
    EXPECT_EQ(rows_of(page->input_dropdown), (std::vector<std::string>{system_choice, "/dev/dsp3"}));
    EXPECT_EQ(selected_row(page->input_dropdown), "/dev/dsp3");
}

TEST_F(SoundPageTest, StoredValuesAsTheControlsShowThem)
{
    struct Case
    {
        const char *lines;
        const char *graph;
        double channels;
        bool prefer;
    };
    // The cases cover an exact style value, a wrong-case value that falls back to Aurora, false
    // booleans, channels clamped to 1 and 16 by the spin range, unreadable text falling back to 2,
    // and a number followed by words read as 8.
    const std::vector<Case> cases = {
        {"volume_graph_style = bars\nvolume_out_channels = 4\n", "Bars", 4, true},
        {"volume_graph_style = Bars\n", "Aurora", 2, true},
        {"volume_graph_style = none\nvolume_prefer_virtual_oss = false\n", "Hidden (no graph)", 2,
            false},
        {"volume_out_channels = 0\nvolume_prefer_virtual_oss = no\n", "Aurora", 1, false},
        {"volume_out_channels = 40\nvolume_prefer_virtual_oss = yes\n", "Aurora", 16, true},
        {"volume_out_channels = many\nvolume_prefer_virtual_oss = 0\n", "Aurora", 2, false},
        {"volume_graph_style = wave-fill\nvolume_out_channels = 8 channels\n", "Filled wave", 8,
            true},
    };
    for (const Case& c : cases)
    {
        // Each case replaces the panel section and opens a fresh page.
        write_panel(c.lines);
        auto page = open_page();
        EXPECT_EQ(selected_row(page->graph_dropdown), c.graph) << c.lines;
        EXPECT_EQ(page->channels_spin->get_value(), c.channels) << c.lines;
        EXPECT_EQ(page->virtual_oss_check->get_active(), c.prefer) << c.lines;
    }
}

TEST_F(SoundPageTest, EveryChangeSavesAllFiveKeys)
{
    use_pulse_server();
    // The stored "Bars" is not an exact value, so the page shows Aurora until it is changed.
    write_panel("volume_play_device = zd_sink_a\nvolume_graph_style = Bars\n"
                "volume_out_channels = 4\n");
    auto page = open_page();
    // Row 3 is Line. The save keeps the loaded channels and device, and stores the empty id for
    // the capture device.
    page->graph_dropdown->set_selected(3);
    const Values after_graph = {
        {"volume_play_device", "zd_sink_a"},
        {"volume_capture_device", ""},
        {"volume_out_channels", "4"},
        {"volume_graph_style", "line"},
        {"volume_prefer_virtual_oss", "true"},
    };
    EXPECT_EQ(saved_json(), after_graph);
    EXPECT_EQ(saved_ini(), after_graph);

    page->virtual_oss_check->set_active(false);
    EXPECT_EQ(saved_ini().at("volume_prefer_virtual_oss"), "false");
    // No selection saves the first style's value.
    page->graph_dropdown->set_selected(GTK_INVALID_LIST_POSITION);
    EXPECT_EQ(saved_ini().at("volume_graph_style"), "aurora");
    EXPECT_EQ(status.get_text().raw(), success);
}

TEST_F(SoundPageTest, FailedSaveIsReportedAndNothingElseChanges)
{
    auto page = open_page();
    // The configuration folder cannot be created: a file stands in its place.
    write_text((home.path() / ".config").string(), "not a folder");
    page->channels_spin->set_value(5);
    // rfind at position 0 checks the prefix; the next check makes sure an error text follows it.
    EXPECT_EQ(status.get_text().raw().rfind("We couldn't update the sound settings: ", 0), 0u)
        << status.get_text();
    EXPECT_GT(status.get_text().size(), std::string("We couldn't update the sound settings: ").size());
    // The control keeps the user's value even though it was not saved.
    EXPECT_EQ(page->channels_spin->get_value(), 5.0);
    EXPECT_FALSE(page->save_sound_settings());
}

TEST_F(SoundPageTest, WorksWithoutAStatusLine)
{
    // Here the only load is the constructor's. A null status label must stop neither saving nor
    // reloading.
    auto page = new_sound_page();
    page->set_status_label(nullptr);
    page->channels_spin->set_value(3);
    EXPECT_EQ(saved_ini().at("volume_out_channels"), "3");
    page->load_from_config();
    // The marker is untouched because the page has no label attached.
    EXPECT_EQ(status.get_text().raw(), "earlier text");
}

TEST(SoundPageSelection, IdsBehindTheRows)
{
    ASSERT_TRUE(zd_test::shared_display_ready);
    Gtk::DropDown dropdown(std::vector<Glib::ustring>{"a", "b", "c"});
    const std::vector<std::string> ids{"", "x", "y"};
    SoundPage::select_device_id(&dropdown, ids, "y");
    EXPECT_EQ(SoundPage::selected_device_id(&dropdown, ids), "y");
    // The case differs, so nothing matches and row 0 is selected.
    SoundPage::select_device_id(&dropdown, ids, "Y");
    EXPECT_EQ(dropdown.get_selected(), 0u);
    // Empty ids leave the selection unchanged, still row 0 from the previous call.
    SoundPage::select_device_id(&dropdown, {}, "x");
    EXPECT_EQ(dropdown.get_selected(), 0u);
    SoundPage::select_device_id(nullptr, ids, "x");

    EXPECT_EQ(SoundPage::selected_device_id(nullptr, ids), "");
    EXPECT_EQ(SoundPage::selected_device_id(&dropdown, {}), "");
    dropdown.set_selected(2);
    // Row 2 lies past a two-entry ids list, which gives the empty id.
    EXPECT_EQ(SoundPage::selected_device_id(&dropdown, {"", "x"}), "");
    dropdown.set_selected(GTK_INVALID_LIST_POSITION);
    EXPECT_EQ(SoundPage::selected_device_id(&dropdown, ids), "");
}
} // namespace

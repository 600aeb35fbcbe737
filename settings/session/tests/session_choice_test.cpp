// The login-screen session choice files and session folders, and the store
// rules of the logout-menu buttons, on real files in private folders.

#include "settings/session/session_actions.hpp"
#include "settings/session/session_choice.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/tests/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <unistd.h>

using namespace zd_settings;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::mode_of;
using storage_test::read_text;
using storage_test::write_text;
namespace fs = std::filesystem;

namespace {

// From the cases, a name must end in a lowercase ".desktop" after a non-empty stem that starts
// with a letter or digit. It may contain no blanks, slashes or trailing text, and a name starting
// with "ombrix-try-" is refused.
TEST(SessionFileName, Pattern)
{
    for (const char* good : {"ombrix-zandre.desktop", "a.desktop", "9_x-y.z.desktop"})
        EXPECT_TRUE(is_session_file_name(good)) << good;
    for (const char* bad : {"", ".desktop", "-a.desktop", "a.desktop ", "a b.desktop",
             "a.desktop.bak", "../a.desktop", "a/b.desktop", "ombrix-try-zandre.desktop",
             "a.Desktop"})
        EXPECT_FALSE(is_session_file_name(bad)) << bad;
}

// With request false, the text is taken as a whole committed file, and any invalid line resets the
// choice to automatic with no session, even when it started as always. With request true, the text
// overlays the starting choice: a lone try_anyway changes just that field, while mode=always
// without a session stays always only if the start was already always. Keys must be written as
// exact key=value with no blanks. CR before the newline is stripped, only "1" sets try_anyway, the
// last duplicate key wins and '#' lines are skipped.
TEST(ParseSessionChoice, Lines)
{
    SessionChoice always;
    always.mode = "always";
    always.session = "old.desktop";
    always.try_anyway = true;

    struct Case {
        const char* name;
        SessionChoice start;
        std::string text;
        bool request;
        const char* mode;
        const char* session;
        bool try_anyway;
        // Defaults to empty, so most rows leave out the last-try fields.
        const char* last_try = "";
        const char* last_try_session = "";
    };
    const Case cases[] = {
        {"committed always", {}, "mode=always\nsession=x.desktop\ntry_anyway=1\n", false,
            "always", "x.desktop", true},
        {"crlf lines", {}, "mode=always\r\nsession=x.desktop\r\ntry_anyway=1\r\n", false,
            "always", "x.desktop", true},
        {"try_anyway only 1", {}, "mode=always\nsession=x.desktop\ntry_anyway=yes\n", false,
            "always", "x.desktop", false},
        {"last line wins", {}, "mode=always\nsession=a.desktop\nsession=b.desktop\n", false,
            "always", "b.desktop", false},
        {"unacceptable session", {}, "mode=always\nsession=ombrix-try-x.desktop\n", false,
            "automatic", "", false},
        {"blanks around =", {}, "mode = always\nsession=x.desktop\n", false, "automatic", "",
            false},
        {"value with a blank", always, "mode=always\nsession=x y.desktop\n", false,
            "automatic", "", false},
        {"committed without mode", always, "session=x.desktop\n", false, "automatic", "", false},
        {"unknown mode", always, "mode=sometimes\n", false, "automatic", "", false},
        {"request try_anyway over always", always, "try_anyway=0\n", true, "always",
            "old.desktop", false},
        {"request try_anyway over automatic", {}, "try_anyway=1\n", true, "automatic", "",
            false},
        {"request always without session keeps always", always, "mode=always\n", true,
            "always", "old.desktop", true},
        {"request always without session, automatic before", {}, "mode=always\n", true,
            "automatic", "", false},
        {"request always with bad session", always, "mode=always\nsession=bad\n", true,
            "automatic", "", false},
        {"request automatic", always, "# comment\nmode=automatic\n", true, "automatic", "",
            false},
        {"last try failed", {}, "last_try=failed\nlast_try_session=x.desktop\n", false,
            "automatic", "", false, "failed", "x.desktop"},
        {"last try without session", {}, "last_try=failed\n", false, "automatic", "", false},
        {"last try other value", {}, "last_try=maybe\nlast_try_session=x.desktop\n", false,
            "automatic", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionChoice choice = c.start;
        parse_session_choice(c.text, choice, c.request);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.session, c.session);
        EXPECT_EQ(choice.try_anyway, c.try_anyway);
        EXPECT_EQ(choice.last_try, c.last_try);
        EXPECT_EQ(choice.last_try_session, c.last_try_session);
    }
}

TEST(ReadFileHead, FirstBytesOnly)
{
    TempDir dir;
    const std::string path = dir / "user.conf";
    // The 4090 hash signs plus the newline fill 4091 bytes, so a 4096-byte head ends with a bare
    // "mode=". The choice then falls back to automatic and the session line is never seen.
    write_text(path, std::string(4090, '#') + "\nmode=always\nsession=x.desktop\n");
    EXPECT_EQ(read_file_head(path).size(), 4096u);
    EXPECT_EQ(session_choice_from_text(read_file_head(path)).mode, "automatic");
    // A missing file reads as empty rather than failing.
    EXPECT_EQ(read_file_head(dir / "missing"), "");
}

// A FIFO at a file the page reads is taken as empty at once, not waited on.
TEST(ReadFileHead, FifoReadsAsEmpty)
{
    TempDir dir;
    const std::string fifo = dir / "user.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    storage_test::FifoWatchdog watchdog({fifo});
    EXPECT_EQ(read_file_head(fifo), "");
    // desktop_entry_value refuses a FIFO the same way, returning an empty value.
    EXPECT_EQ(desktop_entry_value(fifo, "Name"), "");
    EXPECT_FALSE(watchdog.stop());
}

class SessionChoiceFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path the code derives from the environment is pointed into the temporary folder,
        // and the demo request override is unset.
        env.emplace_back("HOME", dir / "home");
        env.emplace_back("USER", "alice");
        env.emplace_back("ZD_SESSION_CHOICE_DIR", dir / "choices");
        env.emplace_back("ZD_SDDM_SESSION_DIR", dir / "sddm");
        env.emplace_back("ZD_DRI_DIR", dir / "dri");
        env.emplace_back("ZD_SESSION_REQUEST_FILE", std::nullopt);
    }

    // The request path expected when ZD_SESSION_REQUEST_FILE is not in effect, under HOME.
    std::string request() const { return dir / "home/.config/ombrix/session-choice.request"; }

    TempDir dir;
    // A std::list never moves its elements as it grows, so the ScopedEnv objects stay in place and
    // are destroyed in reverse order of creation.
    std::list<ScopedEnv> env;
};

TEST_F(SessionChoiceFiles, PathsFromTheEnvironment)
{
    SessionChoicePaths paths = session_choice_paths();
    EXPECT_EQ(paths.choice_dir, dir / "choices");
    EXPECT_EQ(paths.request_file, request());
    EXPECT_EQ(paths.sddm_session_dir, dir / "sddm");
    EXPECT_EQ(paths.dri_dir, dir / "dri");
    EXPECT_EQ(paths.user, "alice");

    // The demo run's own request file; an empty value counts as unset.
    {
        ScopedEnv demo("ZD_SESSION_REQUEST_FILE", dir / "demo/request");
        EXPECT_EQ(session_choice_paths().request_file, dir / "demo/request");
    }
    {
        ScopedEnv demo("ZD_SESSION_REQUEST_FILE", "");
        EXPECT_EQ(session_choice_paths().request_file, request());
    }

    {
        ScopedEnv a("ZD_SESSION_CHOICE_DIR", ""), b("ZD_SDDM_SESSION_DIR", std::nullopt),
            c("ZD_DRI_DIR", ""), d("HOME", "");
        paths = session_choice_paths();
        // Each empty or unset variable falls back to its fixed system path.
        EXPECT_EQ(paths.choice_dir, "/var/db/ombrix/session-choice");
        EXPECT_EQ(paths.sddm_session_dir, "/usr/local/etc/ombrix/sddm-sessions");
        EXPECT_EQ(paths.dri_dir, "/dev/dri");
        // An empty HOME is none: the account's home, never "/".
        EXPECT_EQ(paths.request_file,
            password_home_dir() + "/.config/ombrix/session-choice.request");
    }
    {
        ScopedEnv unset("USER", "");
        const passwd* entry = ::getpwuid(::getuid());
        // An empty USER falls back to the account name of the real user id.
        EXPECT_EQ(session_choice_paths().user, entry ? entry->pw_name : "");
    }
    // The name becomes a file name in the choice folder.
    for (const char* bad : {"../bob", "a/b", ".", "..", ".hidden", "/"}) {
        ScopedEnv user("USER", bad);
        // Names that could escape the folder, name a dot entry or make a hidden file are refused
        // as an empty user.
        EXPECT_EQ(session_choice_paths().user, "") << bad;
    }
}

TEST_F(SessionChoiceFiles, CommittedChoiceAndPendingRequest)
{
    const SessionChoicePaths paths = session_choice_paths();
    bool pending = true;
    // With no committed file and no request, the result is automatic and nothing is pending.
    EXPECT_EQ(load_session_choice(paths, &pending).mode, "automatic");
    EXPECT_FALSE(pending);

    write_text(dir / "choices/alice.conf",
        "mode=always\nsession=x.desktop\ntry_anyway=1\nlast_try=ok\nlast_try_session=x.desktop\n");
    SessionChoice choice = load_session_choice(paths, &pending);
    EXPECT_EQ(choice.session, "x.desktop");
    EXPECT_TRUE(choice.try_anyway);
    EXPECT_EQ(choice.last_try, "ok");
    EXPECT_FALSE(pending);

    write_text(request(), "try_anyway=0\n");
    // The request overlays only try_anyway on the committed choice and marks the result pending.
    choice = load_session_choice(paths, &pending);
    EXPECT_EQ(choice.session, "x.desktop");
    EXPECT_FALSE(choice.try_anyway);
    EXPECT_TRUE(pending);

    // A request behind a link is not ours to read.
    fs::remove(request());
    write_text(dir / "elsewhere", "mode=automatic\n");
    fs::create_symlink(dir / "elsewhere", request());
    choice = load_session_choice(paths, &pending);
    // The linked request is ignored, so the committed always choice stands and nothing is pending.
    EXPECT_EQ(choice.mode, "always");
    EXPECT_FALSE(pending);

    // A refused user name reads no committed file at all.
    write_text(dir / "choices/.conf", "mode=always\nsession=y.desktop\n");
    ScopedEnv user("USER", ".");
    // The refused name "." would map to choices/.conf, which must not be read.
    EXPECT_EQ(load_session_choice(session_choice_paths()).mode, "automatic");
}

TEST_F(SessionChoiceFiles, WriteRequest)
{
    const SessionChoicePaths paths = session_choice_paths();
    const std::string head = "# Ombrix Settings -> Session (Track #855): request for\n"
                             "# ombrix-session-choice, committed at logout.\n";
    SessionChoice choice;
    choice.mode = "always";
    choice.session = "ombrix-zandre.desktop";
    choice.try_anyway = true;
    choice.last_try = "failed";
    choice.last_try_session = "ombrix-zandre.desktop";
    ASSERT_TRUE(paths.write_session_request(choice));
    // Only mode, session and try_anyway are written after the header; the last-try fields stay out
    // of the request.
    EXPECT_EQ(read_text(request()),
        head + "mode=always\nsession=ombrix-zandre.desktop\ntry_anyway=1\n");
    EXPECT_EQ(mode_of(request()), 0600u);
    EXPECT_EQ(mode_of(dir / "home/.config/ombrix"), 0700u);

    // A link at the request is replaced, not followed.
    fs::remove(request());
    write_text(dir / "target", "keep");
    fs::create_symlink(dir / "target", request());
    choice.session = "ombrix-try-zandre.desktop";
    // A session with the try prefix is not acceptable, so the request is written as plain
    // automatic, and try_anyway is dropped too.
    ASSERT_TRUE(paths.write_session_request(choice));
    EXPECT_FALSE(fs::is_symlink(request()));
    EXPECT_EQ(read_text(request()), head + "mode=automatic\n");
    EXPECT_EQ(read_text(dir / "target"), "keep");

    // Only the request is left in its folder after a failure.
    fs::remove(request());
    fs::create_directory(request());
    std::string error;
    EXPECT_FALSE(paths.write_session_request(choice, &error));
    // The request path is a folder here, so the final rename fails with EISDIR, and the message
    // ends with a period.
    EXPECT_EQ(error, "Cannot rename the temporary file over \"" + request() + "\": " +
        std::strerror(EISDIR) + ".");
    // The one entry left is the folder standing at the request path, so no temporary remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "home/.config/ombrix"), {}), 1);

    // A folder that cannot be made is named.
    fs::remove_all(dir / "home/.config/ombrix");
    write_text(dir / "home/.config/ombrix", "a file");
    EXPECT_FALSE(paths.write_session_request(choice, &error));
    // With a file where the config folder should be, the message names the folder and ENOTDIR,
    // with no trailing period.
    EXPECT_EQ(error, "Cannot create config folder \"" + (dir / "home/.config/ombrix") +
        "\": " + std::strerror(ENOTDIR));
    fs::remove(dir / "home/.config/ombrix");

    SessionChoicePaths no_home = paths;
    no_home.request_file.clear();
    // An empty request path is reported as having no home.
    EXPECT_FALSE(no_home.write_session_request(choice, &error));
    EXPECT_EQ(error, "no home directory");
}

TEST_F(SessionChoiceFiles, SessionListAndOrder)
{
    const SessionChoicePaths paths = session_choice_paths();
    EXPECT_TRUE(list_login_sessions(paths).empty());

    const std::string wayland = dir / "sddm/wayland-sessions/";
    const std::string x = dir / "sddm/xsessions/";
    // try.desktop is left out for X-Ombrix-TryAnyway=1, while empty-try.desktop stays listed
    // because its value is empty. The try-prefixed name, notes.txt and the folder named like a
    // desktop file are left out as well.
    write_text(wayland + "zz.desktop", "[Desktop Entry]\nName=Zed\n");
    write_text(wayland + "ombrix-plasma-wayland.desktop", "[Desktop Entry]\nName=Plasma W\n");
    // Name is read only from the [Desktop Entry] section, and the localized Name[de] is not used.
    write_text(wayland + "ombrix-zandre.desktop",
        "[Other]\nName=Wrong\n[Desktop Entry]\nName[de]=Deutsch\nName=Zandre\n");
    write_text(wayland + "try.desktop", "[Desktop Entry]\nName=Try\nX-Ombrix-TryAnyway=1\n");
    write_text(wayland + "empty-try.desktop", "[Desktop Entry]\nX-Ombrix-TryAnyway=\n");
    write_text(wayland + "ombrix-try-zandre.desktop", "[Desktop Entry]\nName=Hidden\n");
    write_text(wayland + "notes.txt", "[Desktop Entry]\nName=Notes\n");
    fs::create_directories(wayland + "folder.desktop");
    write_text(x + "ombrix-plasma.desktop", "[Desktop Entry]\nName=Plasma X\n");
    write_text(x + "aa.desktop", "[Desktop Entry]\nName=Aa\r\n");
    write_text(x + "zz.desktop", "[Desktop Entry]\nName=Zed X\n");
    // A link to a desktop file is listed and takes its name from the target.
    fs::create_symlink(x + "aa.desktop", x + "link.desktop");

    std::vector<std::string> order;
    for (const SessionEntry& entry : list_login_sessions(paths))
        order.push_back(entry.id + "|" + entry.name + (entry.wayland ? "|w" : "|x"));
    // The ombrix-zandre, ombrix-plasma-wayland and ombrix-plasma entries come first, then the rest
    // by id, with Wayland before X for the same id. A missing Name falls back to the id, and a CR
    // in the value is kept.
    EXPECT_EQ(order, (std::vector<std::string>{
        "ombrix-zandre.desktop|Zandre|w", "ombrix-plasma-wayland.desktop|Plasma W|w",
        "ombrix-plasma.desktop|Plasma X|x", "aa.desktop|Aa\r|x",
        "empty-try.desktop|empty-try.desktop|w", "link.desktop|Aa\r|x", "zz.desktop|Zed|w",
        "zz.desktop|Zed X|x"}));
}

TEST_F(SessionChoiceFiles, DrmDevice)
{
    EXPECT_FALSE(session_choice_paths().has_drm_device());
    write_text(dir / "dri/renderD128", "");
    // A render node alone does not count; card0 does.
    EXPECT_FALSE(session_choice_paths().has_drm_device());
    write_text(dir / "dri/card0", "");
    EXPECT_TRUE(session_choice_paths().has_drm_device());
}

// The probe is called once, on the first request; the second answer comes from the cache.
TEST(SessionActions, CapabilityIsProbedOncePerProcess)
{
    int probes = 0;
    const CapabilityProbe probe = [&probes](ZDPowerController::Action) {
        ++probes;
        return ZDPowerController::Capability{true, true, "zzz"};
    };
    // Only this test uses the hibernate entry of the process-wide cache.
    EXPECT_EQ(cached_capability(ZDPowerController::hibernate, probe).command, "zzz");
    EXPECT_EQ(cached_capability(ZDPowerController::hibernate, probe).command, "zzz");
    EXPECT_EQ(probes, 1);
}

TEST(SessionActions, MergeAndSaveValues)
{
    // An empty override keeps the default, as the reboot entry does, while a non-empty one
    // replaces it, including over an empty default. The order of the defaults is kept.
    const std::vector<ActionCommand> merged = merge_action_commands(
        {{"logout_command", "wayland-logout"}, {"shutdown_command", "/sbin/shutdown -p now"},
            {"suspend_command", ""}, {"reboot_command", "/sbin/shutdown -r now"}},
        {{"shutdown_command", "my-off"}, {"suspend_command", "zzz"}, {"reboot_command", ""}});
    EXPECT_EQ(merged, (std::vector<ActionCommand>{{"logout_command", "wayland-logout"},
                          {"shutdown_command", "my-off"}, {"suspend_command", "zzz"},
                          {"reboot_command", "/sbin/shutdown -r now"}}));

    // An entry whose flag is false is saved as an empty value instead of its text.
    const auto values = action_values_for_save(
        {{"logout_command", "wayland-logout", true}, {"shutdown_command", "off", false}});
    EXPECT_EQ(values, (std::map<std::string, std::string>{
                          {"logout_command", "wayland-logout"}, {"shutdown_command", ""}}));
}

TEST(SessionActions, SaveRefusals)
{
    // Codes 0 and 2 allow the save with no message. Codes 1 and 3 each give their own refusal
    // text, and other codes, such as 7, are refused with a general message.
    EXPECT_TRUE(save_refusal(0).ok);
    EXPECT_TRUE(save_refusal(2).ok);
    EXPECT_EQ(save_refusal(2).message, "");
    EXPECT_EQ(save_refusal(1).message,
        "The session actions did not finish loading — nothing was saved.");
    EXPECT_EQ(save_refusal(3).message, "There are no session actions to save.");
    EXPECT_FALSE(save_refusal(7).ok);
    EXPECT_EQ(save_refusal(7).message, "The session settings were not saved.");
}

}  // namespace


// Path rules and event rules of the live reload: no display needed.
#include "shell/runtime/zandre_shell_app.hpp"
#include "tests/support/temp_folder.hpp"
#include "shell/storage/json_settings_store.hpp"
#include "shell/storage/settings_paths.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class PathApp : public zd_shell::ZandreShellApp {
public:
    std::string get_application_id() override { return "org.zd.PathTest"; }
};

TEST(ReloadRules, ConfigDirOf)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/home/u/.config/zd-shell.ini", "/home/u/.config"},
        {"zd-shell.ini", "."},
        {"/zd-shell.ini", "/"},
        {"rel/dir/x.ini", "rel/dir"},
    };
    for (const auto& [path, dir] : cases)
        EXPECT_EQ(zd_shell::config_dir_of(path), dir) << path;
}

TEST(ReloadRules, EventNeedsReload)
{
    struct Case {
        std::uint32_t mask;
        bool matched;
        bool reload;
    };
    const Case cases[] = {
        {IN_CLOSE_WRITE, true, true},
        {IN_CLOSE_WRITE, false, false},
        {IN_MOVED_TO, true, true},
        {IN_IGNORED, false, true},
        {IN_Q_OVERFLOW, false, true},
        {IN_CREATE, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zd_shell::event_needs_reload(c.mask, c.matched), c.reload) << c.mask;
    EXPECT_EQ(zd_shell::config_watch_mask,
              std::uint32_t(IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE));
    EXPECT_EQ(zd_shell::css_watch_mask,
              std::uint32_t(IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE));
}

TEST(ReloadRules, ConfigAndCssLocations)
{
    std::string tmpl = zd_test::temp_pattern("zd-paths");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    PathApp app;

    zd_test::ScopedEnv home("HOME", dir);
    {
        // Set empty is unset: never a path from "/".
        zd_test::ScopedEnv config_home("XDG_CONFIG_HOME", "");
        EXPECT_EQ(app.get_config_file(), dir + "/.config/zd-shell.ini");
    }
    zd_test::ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(app.get_config_file(), dir + "/.config/zd-shell.ini");
    const mode_t old_umask = umask(022);
    EXPECT_EQ(app.get_css_dir(), dir + "/.config/zd-shell/css/");
    EXPECT_TRUE(fs::is_directory(dir + "/.config/zd-shell/css"));
    // The shell's own folder holds config.json: private from the start, and
    // narrowed again when found open.
    EXPECT_EQ(mode_of(dir + "/.config/zd-shell"), 0700u);
    chmod((dir + "/.config/zd-shell").c_str(), 0755);
    app.get_css_dir();
    EXPECT_EQ(mode_of(dir + "/.config/zd-shell"), 0700u);
    EXPECT_EQ(mode_of(dir + "/.config/zd-shell/css"), 0755u);
    umask(old_umask);

    {
        // Without HOME the base starts where the storage paths do.
        zd_test::ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(app.get_config_file(), user_shell_ini_path());
        EXPECT_EQ(zd_shell::config_dir_of(app.get_config_file()) + "/zd-shell/config.json",
                  json_config_path());
    }

    app.config_file_override = dir + "/other.ini";
    app.css_dir_override = dir + "/not-made";
    EXPECT_EQ(app.get_config_file(), dir + "/other.ini");
    EXPECT_EQ(app.get_css_dir(), dir + "/not-made");
    EXPECT_FALSE(fs::exists(dir + "/not-made"));
    fs::remove_all(dir);
}

}  // namespace

// Shared set-up of the Desktop page tests: a private home folder with the
// compositor metadata of the workspace grid, real picture files, and the
// page built on the headless display.
#pragma once

#include "settings/desktop/page/desktop_page.hpp"

#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/headless_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace desktop_test
{
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

// A real PNG picture, small unless asked otherwise.
inline void write_png(const std::string& path, int width = 8, int height = 6)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, width, height);
    pixbuf->fill(0x3366ccff);
    pixbuf->save(path, "png");
}

inline bool wait_for(const std::function<bool()>& cond,
    std::chrono::milliseconds timeout = zd_test::event_deadline)
{
    return zd_test::wait_until(cond, timeout);
}

// Runs the main loop for a while.
inline void pump(std::chrono::milliseconds time)
{
    zd_test::wait_until([] { return false; }, time);
}

class DesktopPageFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        route_config_log_to_stderr();
        write_text(dir / "metadata/core.xml",
            "<?xml version=\"1.0\"?>\n<config><plugin name=\"core\"><_short>Core</_short>"
            "<option name=\"vwidth\" type=\"int\"><_short>Across</_short><default>3</default>"
            "<min>1</min><max>10</max></option>"
            "<option name=\"vheight\" type=\"int\"><_short>Down</_short><default>3</default>"
            "<min>1</min><max>10</max></option></plugin></config>\n");
    }

    void TearDown() override
    {
        page.reset();
    }

    // Writes the two INI files, loads the store and builds the page.
    void make_page(const std::string& compositor, const std::string& shell)
    {
        write_text(compositor_ini, compositor);
        write_text(shell_ini, shell);
        config_store().load_configs();
        page = std::make_unique<zd_settings::DesktopPage>();
        page->set_status_label(&status);
    }

    std::string status_text() const
    {
        return status.get_text().raw();
    }

    std::string background(const std::string& key) const
    {
        return ini_get(shell_ini, "background", key);
    }

    // The card of `path` among the local cards, or null.
    Gtk::Widget *local_card(const std::string& path) const
    {
        for (std::size_t i = 0; i < page->local_card_paths.size(); ++i)
        {
            if (page->local_card_paths[i] == path)
                return page->local_card_widgets[i];
        }

        return nullptr;
    }

    // The home's path holds no space, which the wallpaper checks refuse.
    TempDir dir{storage_test::plain_path};
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv json_file{"ZD_SHELL_JSON_CONFIG", std::nullopt};
    ScopedEnv xml{"ZANDRE_PLUGIN_XML_PATH", dir / "metadata"};
    std::string compositor_ini = dir / ".config/zandre.ini";
    std::string shell_ini = dir / ".config/zd-shell.ini";
    // Named outright, so a test may move HOME.
    ScopedEnv compositor_file{"ZANDRE_CONFIG_FILE", compositor_ini};
    ScopedEnv shell_file{"ZD_SHELL_CONFIG_FILE", shell_ini};
    Gtk::Label status;
    std::unique_ptr<zd_settings::DesktopPage> page;
};
} // namespace desktop_test

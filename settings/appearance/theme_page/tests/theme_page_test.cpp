// The Theme page on the headless display: real widgets over a small theme
// catalogue in a private home, the real theme engine writing real files and
// running the real gsettings (keyfile backend), and the administrator dialog
// driving a stand-in doas.

#include "settings/appearance/theme_page/theme_page.hpp"
#include "settings/locked_save.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/tests/storage_test_support.hpp"
#include "tests/support/edit_lock_holder.hpp"
#include "tests/support/settings_pages.hpp"
#include "tests/support/shared_display.hpp"
#include "tests/support/widget_tree.hpp"

#include <gdkmm/frameclock.h>
#include <gtest/gtest.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/window.h>

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

using namespace zd_settings;
using namespace std::chrono_literals;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::read_text;
using storage_test::write_text;

namespace
{

const std::string admin_title = "Administrator access needed";

using zd_test::click;

void pump()
{
    while (g_main_context_iteration(nullptr, false))
    {}
}

Gtk::Window *admin_dialog()
{
    for (auto *window : Gtk::Window::list_toplevels())
    {
        if (window->get_title().raw() == admin_title && window->get_visible())
            return window;
    }
    return nullptr;
}

Gtk::Button *button_labelled(Gtk::Widget& root, const std::string& label)
{
    for (auto *button : zd_test::find_all<Gtk::Button>(root))
    {
        if (button->get_label().raw() == label)
            return button;
    }
    return nullptr;
}

// The widget a pointer press at the middle of `widget` reaches in `window`.
GtkWidget *picked_at_middle(Gtk::Window& window, Gtk::Widget& widget)
{
    const graphene_point_t middle = GRAPHENE_POINT_INIT(widget.get_width() / 2.0f,
        widget.get_height() / 2.0f);
    graphene_point_t at;
    if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window.gobj()), &middle, &at))
        return nullptr;
    return gtk_widget_pick(GTK_WIDGET(window.gobj()), at.x, at.y, GTK_PICK_DEFAULT);
}

// The type and CSS name of what a press would reach, for failure messages.
std::string picked_name(GtkWidget *picked)
{
    if (!picked)
        return "nothing";
    return std::string(G_OBJECT_TYPE_NAME(picked)) + " (" + gtk_widget_get_css_name(picked) + ")";
}

// How many frames the window's clock has drawn; -1 without a clock.
long frames_drawn(Gtk::Window& window)
{
    auto clock = window.get_frame_clock();
    return clock ? static_cast<long>(clock->get_frame_counter()) : -1;
}

bool within(GtkWidget *picked, Gtk::Widget& widget)
{
    GtkWidget *target = GTK_WIDGET(widget.gobj());
    return picked && (picked == target || gtk_widget_is_ancestor(picked, target));
}

// `gsettings get` of one desktop interface key, with this process's
// environment (the keyfile backend in the private home).
std::string interface_key(const std::string& key)
{
    std::string output;
    const std::string command = "gsettings get org.gnome.desktop.interface " + key;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "(popen failed)";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return trim_text(output);
}

class ThemePageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(zd_test::shared_display_ready);
        env.emplace_back("HOME", home);
        env.emplace_back("XDG_CONFIG_HOME", config);
        env.emplace_back("XDG_STATE_HOME", std::nullopt);
        env.emplace_back("ZD_SHELL_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZANDRE_CONFIG_FILE", std::nullopt);
        env.emplace_back("ZD_SHELL_JSON_CONFIG", std::nullopt);
        env.emplace_back("GSETTINGS_BACKEND", "keyfile");
        hooks.login_dropin = dir / "sddm.conf.d/50-zd-shell-theme.conf";
        // Never runs out during a test unless the test says otherwise.
        hooks.undo_offer = 300s;
    }

    void TearDown() override
    {
        if (auto *dialog = admin_dialog())
            dialog->close();
        zd_test::wait_until([] { return admin_dialog() == nullptr; });
        close_page();
        pump();
    }

    void close_page()
    {
        if (window)
            window->unset_child();
        page.reset();
        window.reset();
    }

    // A pack in the user's bundle folder, its panel CSS beside it.
    void add_pack(const std::string& id, const std::string& name, const std::string& era,
        const std::string& extra = "")
    {
        const std::string folder = home + "/.local/share/zd-shell/theme-bundles";
        write_text(folder + "/" + id + ".css", "window { background: #102030; color: #a0b0c0; }\n");
        write_text(folder + "/" + id + ".theme", "[theme]\nid=" + id + "\nname=" + name +
            "\nera=" + era + "\n" + "[panel]\ncss=" + id + ".css\n" + extra);
    }

    std::string pack_css(const std::string& id) const
    {
        return home + "/.local/share/zd-shell/theme-bundles/" + id + ".css";
    }

    // Builds the page as the application does and shows it in a window.
    void open_page()
    {
        close_page();
        page = std::make_unique<ThemePage>(hooks);
        page->set_status_label(&status);
        page->on_theme_changed = [this] { ++theme_changes; };
        window = std::make_unique<Gtk::Window>();
        window->set_child(*page);
        window->present();
        pump();
    }

    // A click, then the main loop until an apply or Undo it started ended.
    void click(Gtk::Button& button)
    {
        ::click(button);
        EXPECT_TRUE(zd_test::wait_until([this] { return !page || !page->busy(); }));
    }

    // A gsettings first on PATH that records its arguments, then waits
    // until the gate file exists or the test's folder is gone; every key
    // holds 'old'.
    void gated_gsettings()
    {
        write_text(dir / "bin/gsettings", "#!/bin/sh\necho \"$@\" >> '" + gsettings_calls +
            "'\nwhile [ ! -e '" + gate + "' ] && [ -d '" + dir / "bin" + "' ]; do\n"
            "  sleep 0.05\ndone\n[ \"$1\" = get ] && echo \"'old'\"\nexit 0\n");
        ::chmod((dir / "bin/gsettings").c_str(), 0755);
        env.emplace_back("PATH", dir / "bin" + ":" + std::getenv("PATH"));
        // Each call waits for the test, not for the apply's own time limit.
        env.emplace_back("ZD_INTERFACE_COMMAND_LIMIT_MS",
            std::to_string(zd_test::event_deadline.count()));
    }

    void open_gate() { write_text(gate, ""); }
    void close_gate() { std::filesystem::remove(gate); }

    std::vector<Gtk::Button *> cards() const
    {
        std::vector<Gtk::Button *> out;
        for (auto *button : zd_test::find_all<Gtk::Button>(*page->groups_box))
        {
            if (button->has_css_class("theme-card"))
                out.push_back(button);
        }
        return out;
    }

    Gtk::Button& card(const std::string& name) const
    {
        for (auto *button : cards())
        {
            for (auto *label : zd_test::find_all<Gtk::Label>(*button))
            {
                if (label->get_text().raw() == name)
                    return *button;
            }
        }
        throw std::runtime_error("no card " + name);
    }

    std::vector<std::string> card_names() const
    {
        std::vector<std::string> names;
        for (auto *button : cards())
            names.push_back(zd_test::find_all<Gtk::Label>(*button).at(0)->get_text());
        return names;
    }

    // The group headers, in order.
    std::vector<std::string> headers() const
    {
        std::vector<std::string> out;
        for (auto *child = page->groups_box->get_first_child(); child;
             child = child->get_next_sibling())
        {
            if (auto *label = dynamic_cast<Gtk::Label *>(child))
                out.push_back(label->get_text());
        }
        return out;
    }

    // The header of the group whose grid holds the card with that name.
    std::string group_of(const std::string& name) const
    {
        std::string header;
        for (auto *child = page->groups_box->get_first_child(); child;
             child = child->get_next_sibling())
        {
            if (auto *label = dynamic_cast<Gtk::Label *>(child))
                header = label->get_text();
            else if (card(name).is_ancestor(*child))
                return header;
        }
        return "";
    }

    std::string current_line() const
    {
        return page->current_label->get_text();
    }

    std::string shell_ini() const { return config + "/zd-shell.ini"; }
    std::string gtk3() const { return config + "/gtk-3.0/settings.ini"; }
    std::string current_ini() const { return home + "/.local/state/zd-shell/theme-current.ini"; }

    TempDir dir;
    std::string gsettings_calls = dir / "gsettings-calls";
    std::string gate = dir / "gsettings-gate";
    std::string home = dir / "home";
    std::string config = dir / "home/cfg";
    std::list<ScopedEnv> env;
    ThemePageHooks hooks;
    Gtk::Label status;
    int theme_changes = 0;
    std::unique_ptr<ThemePage> page;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(ThemePageTest, GroupsCardsAndTheCurrentLine)
{
    add_pack("ombrix-blue", "Ombrix Blue", "modern");
    add_pack("solvey-neon", "Solvey Neon", "retro");
    add_pack("aurora", "Aurora & <Dawn>", "modern",
        "[license]\nsummary=CC BY 4.0, art by someone\n");
    add_pack("amiga", "Workbench", "retro");
    add_pack("beos", "BeOS", "retro");
    open_page();

    EXPECT_EQ(headers(), (std::vector<std::string>{"Ombrix", "Modern & cyberpunk",
        "Classic computers"}));
    EXPECT_EQ(card_names(), (std::vector<std::string>{"Ombrix Blue", "Solvey Neon",
        "Aurora & <Dawn>", "BeOS", "Workbench"}));
    EXPECT_EQ(card("Aurora & <Dawn>").get_tooltip_text(),
        "Aurora & <Dawn>\nCC BY 4.0, art by someone");
    EXPECT_EQ(card("BeOS").get_tooltip_text(), "BeOS");
    auto *preview = zd_test::find_all<Gtk::DrawingArea>(card("BeOS")).at(0);
    EXPECT_EQ(preview->get_content_width(), 160);
    EXPECT_EQ(preview->get_content_height(), 56);
    EXPECT_EQ(current_line(), "Current theme: Built-in default");
    EXPECT_FALSE(page->undo_button->get_visible());
    EXPECT_FALSE(page->login_check->get_active());
    EXPECT_TRUE(page->has_css_class("theme-page"));
    EXPECT_EQ(status.get_text(), "");

    // A name with markup characters stays literal in the current line too.
    click(card("Aurora & <Dawn>"));
    EXPECT_EQ(current_line(), "Current theme: Aurora & <Dawn>");
}

// Names read from a pack are shown with U+FFFD for bytes that are no UTF-8.
TEST_F(ThemePageTest, NamesWithInvalidBytesAreShownReadably)
{
    add_pack("cafe", "Caf\xe9 \xff", "modern", "[license]\nsummary=by Jos\xe9\n");
    write_text(current_ini(), "[theme]\nbundle=cafe\n");
    open_page();
    EXPECT_EQ(card_names(), (std::vector<std::string>{"Caf\uFFFD \uFFFD"}));
    EXPECT_EQ(card("Caf\uFFFD \uFFFD").get_tooltip_text(), "Caf\uFFFD \uFFFD\nby Jos\uFFFD");
    EXPECT_EQ(current_line(), "Current theme: Caf\uFFFD \uFFFD");
    click(card("Caf\uFFFD \uFFFD"));
    EXPECT_EQ(status.get_text(), "Theme changed to Caf\uFFFD \uFFFD.");
}

TEST_F(ThemePageTest, MissingGroupsAreNotShown)
{
    add_pack("aurora", "Aurora", "modern");
    open_page();
    EXPECT_EQ(headers(), (std::vector<std::string>{"Modern & cyberpunk"}));
    // The groups follow the check button directly.
    EXPECT_EQ(page->login_check->get_next_sibling(), page->cards_overlay);
    EXPECT_EQ(page->cards_overlay->get_child(), page->groups_box);
    EXPECT_EQ(dynamic_cast<Gtk::Label *>(page->groups_box->get_first_child())->get_text(),
        "Modern & cyberpunk");
}

// Without any theme the page says where theme packs are looked for.
TEST_F(ThemePageTest, AnEmptyCatalogueSaysWhereThemePacksAreLookedFor)
{
    const char *share = std::getenv("ZD_SHELL_TEST_SHARE_DIR");
    ASSERT_NE(share, nullptr);
    open_page();
    EXPECT_EQ(headers(), (std::vector<std::string>{"No themes are installed. Theme packs "
        "(.theme files) are looked for in " + std::string(share) + "/theme-bundles, " + home +
        "/.local/share/zd-shell/theme-bundles."}));

    // Once a pack is there, the cards take its place.
    add_pack("aurora", "Aurora", "modern");
    page->reload_catalogue();
    EXPECT_EQ(headers(), (std::vector<std::string>{"Modern & cyberpunk"}));
}

// An apply or Undo reloads the catalogue but leaves the cards as they are
// (no stall, and the focus stays where it was); a change of what a card
// shows, or of the group it belongs in, builds them again.
TEST_F(ThemePageTest, CardsAreBuiltAgainOnlyWhenWhatTheyShowChanges)
{
    add_pack("aurora", "Aurora", "modern");
    add_pack("paper", "Paper", "modern");
    open_page();
    const auto mark_cards = [this]
    {
        for (auto *card : cards())
            card->add_css_class("zd-probe");
    };
    const auto kept = [this]
    {
        for (auto *card : cards())
        {
            if (!card->has_css_class("zd-probe"))
                return false;
        }
        return !cards().empty();
    };

    mark_cards();
    card("Paper").grab_focus();
    click(card("Aurora"));
    EXPECT_EQ(current_line(), "Current theme: Aurora");
    EXPECT_TRUE(kept());
    EXPECT_TRUE(card("Paper").has_focus());
    click(*page->undo_button);
    EXPECT_EQ(current_line(), "Current theme: Built-in default");
    EXPECT_TRUE(kept());

    // A new name on disk, then new preview colours.
    add_pack("paper", "Paper Two", "modern");
    page->reload_catalogue();
    EXPECT_FALSE(kept());
    EXPECT_EQ(card_names(), (std::vector<std::string>{"Aurora", "Paper Two"}));
    EXPECT_EQ(group_of("Paper Two"), "Modern & cyberpunk");
    // The pack moves to another group; its card goes along.
    add_pack("paper", "Paper Two", "retro");
    page->reload_catalogue();
    EXPECT_EQ(headers(), (std::vector<std::string>{"Modern & cyberpunk", "Classic computers"}));
    EXPECT_EQ(group_of("Paper Two"), "Classic computers");
    EXPECT_EQ(group_of("Aurora"), "Modern & cyberpunk");
    mark_cards();
    write_text(pack_css("aurora"), "window { background-color: #ff0000; }\n");
    page->reload_catalogue();
    EXPECT_FALSE(kept());
    mark_cards();
    page->reload_catalogue();
    EXPECT_TRUE(kept());
}

TEST_F(ThemePageTest, CurrentThemeByAliasOrGone)
{
    add_pack("aurora", "Aurora", "modern", "[theme]\naliases=dawn\n");
    struct Case
    {
        std::string current;
        std::string line;
    };
    for (const Case& c : {Case{"dawn", "Current theme: Aurora"},
             Case{"removed-pack", "Current theme: Built-in default"},
             Case{"aurora", "Current theme: Aurora"}})
    {
        write_text(current_ini(), "[theme]\nbundle=" + c.current + "\n");
        open_page();
        EXPECT_EQ(current_line(), c.line) << c.current;
    }
}

TEST_F(ThemePageTest, ClickAppliesEverythingAndUndoPutsItBack)
{
    write_text(shell_ini(), "[panel]\ncss_path=/old/panel.css\nposition=top\n");
    write_text(gtk3(), "[Settings]\ngtk-theme-name=OldGtk\n");
    const std::string gtk_before = interface_key("gtk-theme");
    add_pack("aurora", "Aurora", "modern",
        "[gtk]\ntheme=Adwaita-aurora\nicon_theme=Papirus\n");
    add_pack("paper", "Paper", "modern", "[theme]\nvariant=light\n");
    open_page();

    click(card("Aurora"));
    EXPECT_EQ(status.get_text(), "Theme changed to Aurora.");
    EXPECT_EQ(ini_get(shell_ini(), "panel", "css_path"), pack_css("aurora"));
    EXPECT_EQ(ini_get(shell_ini(), "panel", "position"), "top");
    EXPECT_NE(read_text(config + "/zd-shell/config.json").find(pack_css("aurora")),
        std::string::npos);
    EXPECT_EQ(ini_get(gtk3(), "Settings", "gtk-theme-name"), "Adwaita-aurora");
    EXPECT_EQ(ini_get(config + "/gtk-4.0/settings.ini", "Settings", "gtk-icon-theme-name"),
        "Papirus");
    EXPECT_EQ(ini_get(current_ini(), "theme", "bundle"), "aurora");
    EXPECT_EQ(interface_key("gtk-theme"), "'Adwaita-aurora'");
    EXPECT_EQ(interface_key("color-scheme"), "'prefer-dark'");
    EXPECT_EQ(current_line(), "Current theme: Aurora");
    EXPECT_TRUE(page->undo_button->get_visible());
    EXPECT_EQ(theme_changes, 1);

    click(*page->undo_button);
    EXPECT_EQ(status.get_text(), "Went back to your previous theme.");
    EXPECT_EQ(ini_get(shell_ini(), "panel", "css_path"), "/old/panel.css");
    EXPECT_EQ(ini_get(gtk3(), "Settings", "gtk-theme-name"), "OldGtk");
    EXPECT_EQ(interface_key("gtk-theme"), gtk_before);
    EXPECT_EQ(ini_get(current_ini(), "theme", "bundle"), "");
    EXPECT_EQ(current_line(), "Current theme: Built-in default");
    EXPECT_FALSE(page->undo_button->get_visible());
    EXPECT_EQ(theme_changes, 2);

    // One step only.
    click(*page->undo_button);
    EXPECT_EQ(status.get_text(), "Nothing to undo.");
    // The window restyles after every Undo, failed or not.
    EXPECT_EQ(theme_changes, 3);

    click(card("Paper"));
    EXPECT_EQ(interface_key("color-scheme"), "'prefer-light'");
}

// The window keeps running while a theme applies: the page only shows that
// it is busy, and the outcome arrives later, the commands in their order.
// The cards stay as they are drawn (not made insensitive, which repaints
// them all); a shield over them takes their clicks, and a card activated
// anyway (keyboard, screen reader) starts nothing.
TEST_F(ThemePageTest, TheMainLoopRunsWhileAThemeAppliesAndUndoes)
{
    gated_gsettings();
    add_pack("aurora", "Aurora", "modern", "[gtk]\ntheme=Adwaita-aurora\n");
    add_pack("paper", "Paper", "modern", "[gtk]\ntheme=Paper\n");
    open_page();
    ASSERT_TRUE(zd_test::wait_until([this]
    {
        return within(picked_at_middle(*window, card("Paper")), card("Paper"));
    }));

    int ticks = 0;
    sigc::connection ticker = Glib::signal_timeout().connect([&]
    {
        ++ticks;
        return true;
    }, 10);

    for (const bool undo : {false, true})
    {
        close_gate();
        ::click(undo ? *page->undo_button : card("Aurora"));
        ASSERT_TRUE(page->busy());
        EXPECT_TRUE(page->busy_spinner->get_visible());
        EXPECT_TRUE(page->busy_shield->get_visible());
        EXPECT_FALSE(page->undo_button->get_sensitive());
        EXPECT_FALSE(page->login_check->get_sensitive());
        for (auto *card : cards())
            EXPECT_TRUE(card->is_sensitive());

        // The worker waits at the gate while the main loop runs on, and a
        // press on a card reaches the shield instead.
        ticks = 0;
        EXPECT_TRUE(zd_test::wait_until([&] { return ticks >= 5; }));
        EXPECT_TRUE(zd_test::wait_until([this]
        {
            return picked_at_middle(*window, card("Paper")) == page->busy_shield->gobj();
        })) << "the shield: " << (page->busy_shield->get_mapped() ? "mapped, " : "not mapped, ")
            << page->busy_shield->get_width() << "x" << page->busy_shield->get_height()
            << "; picked: " << picked_name(picked_at_middle(*window, card("Paper")))
            << "; frames drawn: " << frames_drawn(*window);
        ::click(card("Paper"));
        card("Paper").activate();
        page->apply("aurora");
        ASSERT_TRUE(page->busy());

        open_gate();
        ASSERT_TRUE(zd_test::wait_until([this] { return !page->busy(); }));
        EXPECT_FALSE(page->busy_spinner->get_visible());
        EXPECT_TRUE(page->undo_button->get_sensitive());
        EXPECT_TRUE(page->login_check->get_sensitive());
        EXPECT_EQ(status.get_text(), undo ? "Went back to your previous theme." :
            "Theme changed to Aurora.");
        EXPECT_TRUE(zd_test::wait_until([this]
        {
            return within(picked_at_middle(*window, card("Paper")), card("Paper"));
        }));
    }
    ticker.disconnect();

    EXPECT_EQ(theme_changes, 2);
    EXPECT_EQ(current_line(), "Current theme: Built-in default");
    EXPECT_EQ(read_text(gsettings_calls),
        "get org.gnome.desktop.interface gtk-theme\n"
        "get org.gnome.desktop.interface color-scheme\n"
        "set org.gnome.desktop.interface gtk-theme Adwaita-aurora\n"
        "set org.gnome.desktop.interface color-scheme prefer-dark\n"
        "set org.gnome.desktop.interface gtk-theme 'old'\n"
        "set org.gnome.desktop.interface color-scheme 'old'\n");
}

// Closing the page while a theme applies: the apply still completes, and
// its outcome touches nothing that is gone. The application runs until the
// outcome was delivered, so its end is the moment to look.
TEST_F(ThemePageTest, ClosingThePageDuringAnApplyIsSafe)
{
    gated_gsettings();
    add_pack("aurora", "Aurora", "modern");
    status.set_text("before");
    auto app = Gtk::Application::create("org.zd.ThemePageClosingTest",
        Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([&]
    {
        open_page();
        app->add_window(*window);
        ::click(card("Aurora"));
        ASSERT_TRUE(page->busy());
        app->remove_window(*window);
        close_page();
        open_gate();
    });
    ASSERT_EQ(app->run(0, nullptr), 0);
    EXPECT_EQ(zd_test::count_of(read_text(gsettings_calls), "set "), 1);
    EXPECT_EQ(ini_get(current_ini(), "theme", "bundle"), "aurora");
    EXPECT_EQ(status.get_text(), "before");
    EXPECT_EQ(theme_changes, 0);
}

// An apply that waits for a lock another process holds says so on the
// status line, not only with its spinner, and then what came of it.
TEST_F(ThemePageTest, AnApplyThatWaitsForALockSaysSoThenHowItEnded)
{
    add_pack("aurora", "Aurora", "modern");
    open_page();
    zd_test::EditLockHolder holder;
    ASSERT_TRUE(holder.holding());
    const zd_test::ShortLockWait wait(zd_test::event_deadline);
    ::click(card("Aurora"));
    ASSERT_TRUE(page->busy());
    EXPECT_TRUE(zd_test::wait_until([this]
    {
        return status.get_text().raw() == zd_settings::lock_waiting_sentence();
    }));
    EXPECT_TRUE(page->busy());
    EXPECT_EQ(holder.let_go(), 0);
    EXPECT_TRUE(zd_test::wait_until([this] { return !page->busy(); }));
    EXPECT_EQ(status.get_text(), "Theme changed to Aurora.");
    EXPECT_EQ(ini_get(current_ini(), "theme", "bundle"), "aurora");
}

// Closing the last window during an apply: the program runs on until the
// apply is complete.
TEST_F(ThemePageTest, TheApplicationWaitsForARunningApply)
{
    gated_gsettings();
    add_pack("aurora", "Aurora", "modern");
    auto app = Gtk::Application::create("org.zd.ThemePageTest",
        Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([&]
    {
        open_page();
        app->add_window(*window);
        ::click(card("Aurora"));
        // What closing it does for the application, the window kept.
        window->set_visible(false);
        app->remove_window(*window);
        // The worker is still at the gate when the window is gone.
        open_gate();
    });
    ASSERT_EQ(app->run(0, nullptr), 0);
    EXPECT_EQ(zd_test::count_of(read_text(gsettings_calls), "set "), 1);
    EXPECT_EQ(ini_get(current_ini(), "theme", "bundle"), "aurora");
}

// A failed apply leaves the files, the theme state and the page as they
// were: the status line says what stopped it, and Undo still goes back to
// the theme before the one last applied.
TEST_F(ThemePageTest, AFailedApplyChangesNothing)
{
    const std::string zandre_ini = config + "/zandre.ini";
    const std::string json_folder = config + "/zd-shell";
    const std::string failed = "Couldn't change the theme: ";
    struct Case
    {
        std::string name;
        std::function<void()> break_home;
        std::string status_start;
        std::function<void()> restore_home;
    };
    const std::vector<Case> cases = {
        {"a folder at zd-shell.ini", [&]
            {
                std::filesystem::remove(shell_ini());
                std::filesystem::create_directories(shell_ini());
            }, failed + shell_ini() + " is not a regular file",
            [&] { std::filesystem::remove(shell_ini()); }},
        {"a FIFO at zandre.ini", [&]
            {
                std::filesystem::remove(zandre_ini);
                ASSERT_EQ(::mkfifo(zandre_ini.c_str(), 0600), 0);
            }, failed + zandre_ini + " is not a regular file",
            [&] { std::filesystem::remove(zandre_ini); }},
        // The last step: every INI file is written by then.
        {"config.json cannot be written", [&]
            {
                std::filesystem::remove_all(json_folder);
                write_text(json_folder, "not a folder");
            }, failed + "could not write \"" + json_folder + "/config.json\": ",
            [&] { std::filesystem::remove(json_folder); }},
    };

    add_pack("aurora", "Aurora", "modern", "[gtk]\ntheme=Adwaita-aurora\ncursor_theme=Bibata\n");
    add_pack("paper", "Paper", "modern");
    write_text(zandre_ini, "[input]\ncursor_theme = Old\n");
    write_text(gtk3(), "# mine\r\n[Settings]\r\ngtk-theme-name = Mine\r\n");
    open_page();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        click(card("Paper"));
        ASSERT_EQ(status.get_text(), "Theme changed to Paper.");
        const int changes = theme_changes;
        c.break_home();
        const auto before = storage_test::tree_of(home);

        storage_test::FifoWatchdog watchdog({zandre_ini});
        click(card("Aurora"));
        EXPECT_FALSE(watchdog.stop());
        EXPECT_EQ(status.get_text().rfind(c.status_start, 0), 0u) << status.get_text();
        EXPECT_EQ(storage_test::tree_of(home), before);
        EXPECT_EQ(current_line(), "Current theme: Paper");
        EXPECT_TRUE(page->undo_button->get_visible());
        EXPECT_EQ(theme_changes, changes);

        c.restore_home();
        click(*page->undo_button);
        EXPECT_EQ(status.get_text(), "Went back to your previous theme.");
        EXPECT_EQ(current_line(), "Current theme: Built-in default");
    }
}

// An Undo that fails changes nothing: the status line says why, and Undo is
// still offered, to be tried again once the cause is gone.
TEST_F(ThemePageTest, AFailedUndoChangesNothingAndStaysOffered)
{
    const std::string json_folder = config + "/zd-shell";
    add_pack("aurora", "Aurora", "modern", "[gtk]\ntheme=Adwaita-aurora\n");
    write_text(gtk3(), "[Settings]\ngtk-theme-name = Mine\n");
    open_page();
    click(card("Aurora"));
    ASSERT_EQ(status.get_text(), "Theme changed to Aurora.");
    const int changes = theme_changes;
    std::filesystem::remove_all(json_folder);
    write_text(json_folder, "not a folder");
    const auto before = storage_test::tree_of(home);

    click(*page->undo_button);
    EXPECT_EQ(status.get_text().rfind("Couldn't undo the theme change: could not write \"" +
        json_folder + "/config.json\": ", 0), 0u) << status.get_text();
    EXPECT_EQ(storage_test::tree_of(home), before);
    EXPECT_EQ(current_line(), "Current theme: Aurora");
    EXPECT_TRUE(page->undo_button->get_visible());
    EXPECT_EQ(theme_changes, changes);

    std::filesystem::remove(json_folder);
    click(*page->undo_button);
    EXPECT_EQ(status.get_text(), "Went back to your previous theme.");
    EXPECT_EQ(ini_get(gtk3(), "Settings", "gtk-theme-name"), "Mine");
    EXPECT_EQ(current_line(), "Current theme: Built-in default");
    EXPECT_FALSE(page->undo_button->get_visible());
}

TEST_F(ThemePageTest, UnreadablePacksAreCountedAfterEachApply)
{
    add_pack("aurora", "Aurora", "modern");
    write_text(home + "/.local/share/zd-shell/theme-bundles/Broken.theme", "[theme\n");
    write_text(home + "/.local/share/zd-shell/theme-bundles/bad.theme", "[panel]\ncss=../x\n");
    open_page();
    EXPECT_EQ(status.get_text(), "");  // built before the status line was handed over

    click(card("Aurora"));
    EXPECT_EQ(status.get_text(), "2 theme file(s) could not be read and are hidden.");

    // An id the catalogue no longer holds does nothing.
    status.set_text("");
    page->apply("no-such-theme");
    EXPECT_EQ(status.get_text(), "");
    EXPECT_EQ(theme_changes, 1);
}

// The offer is timed from the outcome of the latest apply. The times are
// read from the clock: the check is made once the first apply's offer has
// run out, and counts only while the second one's still runs, which a busy
// machine may miss; the round is then made again with a longer offer.
TEST_F(ThemePageTest, UndoStaysOfferedUntilTheTimeAfterTheLatestApply)
{
    using Clock = std::chrono::steady_clock;
    add_pack("aurora", "Aurora", "modern");
    add_pack("paper", "Paper", "modern");
    bool checked = false;
    for (auto offer = 1500ms; !checked && offer <= 24000ms; offer *= 2)
    {
        hooks.undo_offer = offer;
        open_page();

        click(card("Aurora"));
        const auto first = Clock::now();
        zd_test::wait_until([&] { return Clock::now() >= first + offer * 2 / 3; }, offer);
        click(card("Paper"));
        const auto second = Clock::now();
        zd_test::wait_until([&] { return Clock::now() >= first + offer; }, offer * 2);
        const bool visible = page->undo_button->get_visible();
        // The second outcome was shown at `second` or earlier.
        if (Clock::now() < second + offer)
        {
            EXPECT_TRUE(visible) << "offer " << offer.count() << " ms";
            checked = true;
        }
        EXPECT_TRUE(zd_test::wait_until([this] { return !page->undo_button->get_visible(); },
            offer + zd_test::event_deadline));
    }
    EXPECT_TRUE(checked);
}

TEST_F(ThemePageTest, LoginCheckFollowsTheDropInAtStart)
{
    write_text(hooks.login_dropin, "[Theme]\n");
    open_page();
    EXPECT_TRUE(page->login_check->get_active());
    EXPECT_EQ(admin_dialog(), nullptr);
}

TEST_F(ThemePageTest, LoginCheckWithoutAThemeAsksForOneFirst)
{
    open_page();
    page->login_check->set_active(true);
    pump();
    EXPECT_FALSE(page->login_check->get_active());
    EXPECT_EQ(status.get_text(), "Pick a theme first.");
    EXPECT_EQ(admin_dialog(), nullptr);
}

// A stand-in doas in the test's folder: it asks for the password, records
// its arguments (helper, verb, theme) and exits with the status held in a
// file beside it.
class LoginThemeTest : public ThemePageTest
{
  protected:
    void SetUp() override
    {
        ThemePageTest::SetUp();
        write_text(exit_status, "0");
        write_text(fake_doas,
            "#!/bin/sh\n"
            "printf 'doas (%s@host) password: ' \"$(id -un)\"\n"
            "read -r pw\n"
            "printf '\\n'\n"
            "echo \"$2 $3\" >> '" + recorded + "'\n"
            "exit \"$(cat '" + exit_status + "')\"\n");
        ::chmod(fake_doas.c_str(), 0755);

        zd_shell::AdminRunConfig run;
        run.doas_programs = {fake_doas};
        run.is_admin = [] { return true; };
        run.grace_wait_ms = 20;
        hooks.admin.is_admin = [] { return true; };
        hooks.admin.run = [run] (const std::vector<std::string>& args, std::string& password)
        {
            return zd_shell::run_admin_action(run, args, password);
        };

        add_pack("aurora", "Aurora", "modern");
        open_page();
        click(card("Aurora"));
    }

    // Toggles the check and answers the dialog with a password.
    void toggle_and_confirm()
    {
        page->login_check->set_active(!page->login_check->get_active());
        Gtk::Window *dialog = admin_dialog();
        ASSERT_NE(dialog, nullptr);
        zd_test::find_all<Gtk::PasswordEntry>(*dialog).at(0)->set_text("secret");
        click(*button_labelled(*dialog, "Continue"));
        ASSERT_TRUE(zd_test::wait_until([] { return admin_dialog() == nullptr; }));
    }

    std::string fake_doas = dir / "fake-doas";
    std::string recorded = dir / "doas-args";
    std::string exit_status = dir / "doas-exit";
};

TEST_F(LoginThemeTest, SwitchOnThenOffThroughTheAdministrator)
{
    toggle_and_confirm();
    EXPECT_TRUE(page->login_check->get_active());
    EXPECT_EQ(status.get_text(), "The login screen now uses this theme's colours.");

    toggle_and_confirm();
    EXPECT_FALSE(page->login_check->get_active());
    EXPECT_EQ(status.get_text(), "The login screen is back to its usual look.");
    EXPECT_EQ(read_text(recorded), "login-theme aurora\nlogin-theme default\n");
}

TEST_F(LoginThemeTest, FailedSwitchKeepsTheOldStateAndSaysWhy)
{
    write_text(exit_status, "3");
    toggle_and_confirm();
    EXPECT_FALSE(page->login_check->get_active());
    EXPECT_EQ(status.get_text(), "The change didn't go through.");
}

TEST_F(LoginThemeTest, CancelLeavesEverythingAsItWas)
{
    status.set_text("before");
    page->login_check->set_active(true);
    Gtk::Window *dialog = admin_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->get_transient_for(), window.get());
    // The check shows the old state while the dialog asks.
    EXPECT_FALSE(page->login_check->get_active());
    click(*button_labelled(*dialog, "Cancel"));
    ASSERT_TRUE(zd_test::wait_until([] { return admin_dialog() == nullptr; }));
    EXPECT_FALSE(page->login_check->get_active());
    EXPECT_EQ(status.get_text(), "before");
    EXPECT_FALSE(std::filesystem::exists(recorded));
}

TEST_F(LoginThemeTest, ResultAfterThePageIsGoneIsDropped)
{
    std::mutex lock;
    std::condition_variable released_cv;
    bool released = false;
    bool finished = false;
    hooks.admin.run = [&] (const std::vector<std::string>&, std::string& password)
    {
        zd_shell::wipe_secret(password);
        std::unique_lock<std::mutex> hold(lock);
        released_cv.wait(hold, [&] { return released; });
        finished = true;
        zd_shell::AdminResult result;
        result.ok = true;
        return result;
    };
    open_page();
    click(card("Aurora"));

    page->login_check->set_active(true);
    Gtk::Window *dialog = admin_dialog();
    ASSERT_NE(dialog, nullptr);
    zd_test::find_all<Gtk::PasswordEntry>(*dialog).at(0)->set_text("secret");
    click(*button_labelled(*dialog, "Continue"));

    window->unset_child();
    page.reset();
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    released_cv.notify_all();
    // The dialog closes once the result is in; the page is not touched.
    EXPECT_TRUE(zd_test::wait_until([] { return admin_dialog() == nullptr; }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(finished);
    EXPECT_EQ(status.get_text(), "Theme changed to Aurora.");
}

} // namespace

// Icon choice, pictures and inversion on the display of this binary.
#include "shell/runtime/icon_helpers.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/shared_display.hpp"
#include "shell/runtime/zandre_shell_app.hpp"

#include <gdkmm/display.h>
#include <gtest/gtest.h>
#include <gtkmm/icontheme.h>
#include <wayfire/config/file.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Desktop files are indexed from XDG_DATA_HOME, which GLib reads once: it is
// set before anything starts.
struct DataHome {
    DataHome()
    {
        std::string tmpl = zd_test::temp_pattern("zd-icons");
        // If mkdtemp fails, path stays empty and XDG_DATA_HOME is left as it was, so no desktop
        // files are indexed.
        if (mkdtemp(tmpl.data())) {
            path = tmpl;
            setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
            fs::create_directories(path + "/applications");
            desktop("zdtest-desk.desktop", "zdtest-desk-icon");
            // The test cases show that the bare id "zdkde" resolves to this reverse-domain file
            // name.
            desktop("org.kde.zdkde.desktop", "zdtest-kde-icon");
            // Also in the icon theme, which wins.
            desktop("zdtest-known.desktop", "zdtest-from-desktop");
        }
    }
    ~DataHome() { fs::remove_all(path); }
    void desktop(const std::string& name, const std::string& icon)
    {
        std::ofstream(path + "/applications/" + name)
            << "[Desktop Entry]\nType=Application\nName=Test\nExec=true\nIcon=" << icon << "\n";
    }
    std::string path;
};
// A namespace-scope object is built before main runs, so the environment variable is in place
// before any test touches GLib.
DataHome data_home;

class Icons : public ::testing::Test {
protected:
    // Runs once for the suite: it builds a minimal hicolor theme with one fixed 16px folder
    // holding zdtest-known.png and adds it to the default display's icon theme, so "zdtest-known"
    // is found by a theme lookup.
    static void SetUpTestSuite()
    {
        const std::string themed = data_home.path + "/icons";
        fs::create_directories(themed + "/hicolor/16x16/apps");
        std::ofstream(themed + "/hicolor/index.theme")
            << "[Icon Theme]\nName=hicolor\nDirectories=16x16/apps\n\n"
               "[16x16/apps]\nSize=16\nType=Fixed\n";
        write_png(themed + "/hicolor/16x16/apps/zdtest-known.png", 16, 16);
        Gtk::IconTheme::get_for_display(Gdk::Display::get_default())->add_search_path(themed);
    }

    // icon_mappings is global and shared by every test, so it is emptied before each one to keep
    // earlier entries from changing results.
    void SetUp() override { zd_shell::icon_mappings.clear(); }

    static void write_png(const std::string& path, int width, int height)
    {
        auto picture = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, width, height);
        // Fills with opaque white, so every written PNG decodes as a valid picture.
        picture->fill(0xffffffff);
        picture->save(path, "png");
    }
};

TEST_F(Icons, DesktopFileCandidatesInOrder)
{
    struct Case {
        std::string id;
        std::string icon;  // empty: no desktop file
    };
    // The lookup ignores case ("ZDTest-Desk" finds the lowercase file) and tries the
    // reverse-domain name; an id with no desktop file gives a null icon.
    const Case cases[] = {
        {"zdtest-desk", "zdtest-desk-icon"},
        {"ZDTest-Desk", "zdtest-desk-icon"},
        {"zdkde", "zdtest-kde-icon"},
        {"nothing-installed", ""},
    };
    for (const auto& c : cases) {
        auto icon = zd_shell::icon_from_desktop_file(c.id);
        // A null icon is compared as the empty string.
        EXPECT_EQ(icon ? icon->to_string() : std::string(), c.icon) << c.id;
    }
}

TEST_F(Icons, MappingThenThemeThenDesktopFile)
{
    zd_shell::icon_mappings["mapped-empty"] = "";
    zd_shell::icon_mappings["zdtest-known"] = "mapped-icon";
    struct Case {
        std::string id;
        bool set;
        std::string icon_name;
    };
    // A mapping beats everything, even an empty one, which still counts as set and clears the
    // name. For a multi-word id a later word can resolve, while an empty or unresolvable id
    // returns false and leaves the image untouched.
    const Case cases[] = {
        {"mapped-empty", true, ""},
        {"zdtest-known", true, "mapped-icon"},
        {"unknown-word zdtest-desk", true, "zdtest-desk-icon"},
        {"zdtest-desk", true, "zdtest-desk-icon"},
        {"", false, "untouched"},
        {"nothing at-all", false, "untouched"},
    };
    for (const auto& c : cases) {
        Gtk::Image image;
        image.set_from_icon_name("untouched");
        EXPECT_EQ(zd_shell::set_image_from_app_id(image, c.id), c.set) << c.id;
        EXPECT_EQ(image.get_icon_name().raw(), c.icon_name) << c.id;
    }

    // With the mapping gone, "zdtest-known" resolves through the icon theme to its own name, not
    // to the desktop file's "zdtest-from-desktop", because the theme is tried first.
    zd_shell::icon_mappings.clear();
    Gtk::Image image;
    EXPECT_TRUE(zd_shell::set_image_from_app_id(image, "unknown-word zdtest-known"));
    EXPECT_EQ(image.get_icon_name().raw(), "zdtest-known");
}

TEST_F(Icons, PicturePathsMustBeBoundedRegularFiles)
{
    const std::string small = data_home.path + "/small.png";
    write_png(small, 8, 8);
    const std::string huge = data_home.path + "/huge.png";
    std::ofstream(huge).close();
    // resize_file makes a file exactly one byte over app_picture_max_bytes without writing any
    // content.
    fs::resize_file(huge, zd_shell::app_picture_max_bytes + 1);
    zd_shell::icon_mappings["device-app"] = "/dev/zero";

    struct Case {
        std::string id;
        bool set;
    };
    // Only the small regular file loads. The oversize file, a device, a folder and a missing path
    // under ~ are refused, and a mapping that points at /dev/zero is refused too, so mapped paths
    // pass the same checks.
    const Case cases[] = {
        {small, true},
        {huge, false},
        {"/dev/zero", false},
        {data_home.path, false},
        {"~/no-such-picture.png", false},
        {"device-app", false},
    };
    for (const auto& c : cases) {
        Gtk::Image image;
        image.set_from_icon_name("untouched");
        EXPECT_EQ(zd_shell::set_image_from_app_id(image, c.id), c.set) << c.id;
        // A loaded picture leaves the image holding a paintable; every refusal keeps the sentinel
        // icon name.
        if (c.set) {
            EXPECT_EQ(image.get_storage_type(), Gtk::Image::Type::PAINTABLE) << c.id;
        } else {
            EXPECT_EQ(image.get_icon_name().raw(), "untouched") << c.id;
        }
    }
}

class MappingApp : public zd_shell::ZandreShellApp {
public:
    // The subclass only fixes the application id; it is installed as the singleton so that
    // load_icon_mappings can read app->config.
    std::string get_application_id() override { return "org.zd.IconTest"; }
};

TEST_F(Icons, MappingsComeFromTheSectionAndAreNeverRemoved)
{
    const std::string ini = data_home.path + "/mappings.ini";
    std::ofstream(ini) << "[panel]\nicon_mapping_firefox=web-browser\n"
                          "icon_mapping_term=/opt/term.png\nheight=30\n";
    zd_shell::ZandreShellApp::instance = std::make_unique<MappingApp>();
    auto *app = zd_shell::ZandreShellApp::get();
    app->config = wf::config::build_configuration({}, "", ini);

    // Only icon_mapping_ keys become entries, with the prefix stripped, so height is ignored; an
    // absent section adds nothing and removes nothing.
    zd_shell::load_icon_mappings("panel");
    zd_shell::load_icon_mappings("no-such-section");
    EXPECT_EQ(zd_shell::icon_mappings,
              (std::map<std::string, std::string>{{"firefox", "web-browser"},
                                                  {"term", "/opt/term.png"}}));

    std::ofstream(ini) << "[panel]\nicon_mapping_term=utilities-terminal\n";
    app->config = wf::config::build_configuration({}, "", ini);
    // The new file drops firefox, yet its entry survives: a reload overwrites "term" but never
    // deletes existing keys.
    zd_shell::load_icon_mappings("panel");
    EXPECT_EQ(zd_shell::icon_mappings,
              (std::map<std::string, std::string>{{"firefox", "web-browser"},
                                                  {"term", "utilities-terminal"}}));
    // The singleton is cleared so that no later test sees this app or its config.
    zd_shell::ZandreShellApp::instance.reset();
}

TEST_F(Icons, PicturesLoadScaledAndFailuresSayWhy)
{
    const std::string wide = data_home.path + "/wide.png";
    write_png(wide, 64, 32);
    // The aspect ratio is kept within a 16-pixel bound: 64x32 shrinks by a factor of 4 to 16x8.
    auto picture = zd_shell::load_pixbuf(wide, 16);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->get_width(), 16);
    EXPECT_EQ(picture->get_height(), 8);

    const std::string garbage = data_home.path + "/garbage.png";
    std::ofstream(garbage) << "not a picture";
    zd_test::StderrCapture capture;
    EXPECT_FALSE(zd_shell::load_pixbuf(data_home.path + "/missing.png", 16));
    EXPECT_FALSE(zd_shell::load_pixbuf(garbage, 16));
    // Each failure writes its own line, so a missing file and an undecodable one can be told
    // apart.
    EXPECT_EQ(capture.text(), "Error loading file: " + data_home.path + "/missing.png\n" +
                                       "Pixbuf error: " + garbage + "\n");
}

TEST_F(Icons, InvertFlipsColoursAndKeepsAlpha)
{
    for (bool alpha : {true, false}) {
        auto picture = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, alpha, 8, 3, 2);
        // Channels are R=0xff, G=0x80, B=0x40; inverting each as 255 minus the value gives 0x00,
        // 0x7f, 0xbf. With alpha, the 0xff alpha must stay unchanged; without it, the low byte of
        // the fill is ignored.
        picture->fill(0xff804000 | (alpha ? 0xff : 0));
        zd_shell::invert_pixbuf(picture);
        const int channels = picture->get_n_channels();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // Rows may be padded, so each pixel is found through the rowstride and not through
                // width times channels.
                const guint8 *p = picture->get_pixels() + y * picture->get_rowstride() +
                                  x * channels;
                EXPECT_EQ(p[0], 0x00);
                EXPECT_EQ(p[1], 0x7f);
                EXPECT_EQ(p[2], 0xbf);
                if (alpha) {
                    EXPECT_EQ(p[3], 0xff);
                }
            }
    }
}

}  // namespace

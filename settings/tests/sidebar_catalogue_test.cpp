// The sidebar's rules without a display: which sections are listed and how,
// the order of rows and headers, and what a search text shows.
#include "settings/sidebar_catalogue.hpp"
#include "settings/tests/window_test_support.hpp"
#include "tests/support/event_deadline.hpp"
#include "tests/support/child_program.hpp"

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace zd_settings
{
namespace
{
using window_test::FixtureConfig;
using window_test::TempDir;
using window_test::write_text;

// Every catalogue entry has a page but the two that never do.
bool test_has_page(const SidebarEntry& entry)
{
    return entry.id != "users" && entry.id != "datetime";
}

class LoadedFixtures : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Both ASSERTs stop SetUp on failure, so no test body runs against a store that is only
        // half loaded.
        store.load_configs();
        ASSERT_TRUE(store.compositor_loaded);
        ASSERT_TRUE(store.shell_loaded);
        // Sections are collected once per test, and every helper below reads this same vector.
        sections = collect_section_entries(store);
    }

    // Linear search by row id. It returns a pointer into `sections`, which stays valid while the
    // vector is unchanged, or nullptr so that tests can check a section is not listed.
    const SectionEntry *find(const std::string& row_id) const
    {
        for (const auto& entry : sections)
            if (entry.row_id == row_id)
                return &entry;
        return nullptr;
    }

    // Rebuilds the rows on each call. It keeps only page rows, as a set, because
    // sidebar_visibility only needs to know which page rows exist.
    std::set<std::string> all_page_rows() const
    {
        std::set<std::string> rows;
        for (const auto& spec : sidebar_rows(sections, test_has_page))
            if (spec.kind == SidebarRowKind::page)
                rows.insert(spec.name);
        return rows;
    }

    // Every row that is not a page goes here, which covers both the "grp:" group headers and the
    // "hdr:" category headers, in sidebar order.
    std::vector<std::string> all_header_rows() const
    {
        std::vector<std::string> rows;
        for (const auto& spec : sidebar_rows(sections, test_has_page))
            if (spec.kind != SidebarRowKind::page)
                rows.push_back(spec.name);
        return rows;
    }

    // Names of the rows shown for `query`, in sidebar order.
    std::vector<std::string> shown_for(const std::string& query) const
    {
        // Passing every existing page and header row means every row from sidebar_rows should get
        // an entry in the visibility map.
        const auto visible = sidebar_visibility(sections, all_page_rows(), all_header_rows(),
            query);
        std::vector<std::string> shown;
        for (const auto& spec : sidebar_rows(sections, test_has_page))
        {
            auto it = visible.find(spec.name);
            // A row missing from the map fails the test, and it is then treated as hidden rather
            // than shown.
            EXPECT_NE(it, visible.end()) << spec.name;
            if (it != visible.end() && it->second)
                shown.push_back(spec.name);
        }

        return shown;
    }

    // Members are built in declaration order, so `config` exists before `env` calls its
    // export_environment.
    FixtureConfig config;
    // The exported variables are held for the fixture's lifetime, so they are in place when SetUp
    // calls load_configs.
    std::vector<std::unique_ptr<window_test::ScopedEnv>> env = config.export_environment();
    ConfigStore store;
    std::vector<SectionEntry> sections;
};

TEST_F(LoadedFixtures, SectionEntriesFromMetadataAndUserFile)
{
    struct Case
    {
        std::string row_id, title, category, description;
    };
    // "w:" marks compositor sections and "s:" marks shell ones, as RowIdsAndOrder checks against
    // section_row_id.
    const Case cases[] = {
        {"w:core", "Core", "General", "Workspace grid and loaded plugins."},
        {"w:netmon", "Network Monitor", "Utility", "Shows link quality on the desktop."},
        // Category of the enclosing element.
        {"w:snap", "Snap Windows", "Window Management", ""},
        // No short text, no category anywhere.
        {"w:zoomer", "zoomer", "Other", ""},
        // Only in the user file: no metadata at all.
        {"w:extra", "extra", "Other", ""},
        {"s:launcher", "App Launcher", "Shell", "The search field that starts applications."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.row_id);
        const SectionEntry *entry = find(c.row_id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->category, c.category);
        EXPECT_EQ(entry->description, c.description);
        // The stored row id must match one rebuilt from domain and name, so the two cannot drift
        // apart.
        EXPECT_EQ(entry->row_id, section_row_id(entry->domain, entry->name));
    }

    // Pages of their own and output sections are never listed.
    for (const char *row_id : {"s:panel", "s:dock", "s:background", "w:output",
                               "w:output:HDMI-A-1"})
        EXPECT_EQ(find(row_id), nullptr) << row_id;
    // Compositor sections by name first, then the shell's.
    ASSERT_FALSE(sections.empty());
    // "w:chess" sorts first among the compositor names in the fixtures, and "s:launcher" is the
    // only shell section left once pages and outputs are dropped.
    EXPECT_EQ(sections.front().row_id, "w:chess");
    EXPECT_EQ(sections.back().row_id, "s:launcher");
}

TEST_F(LoadedFixtures, SearchTextHoldsOptionsCasefolded)
{
    const SectionEntry *netmon = find("w:netmon");
    ASSERT_NE(netmon, nullptr);
    // The search text is lower case and joins title, name, category and description, then each
    // option's name and short text, all with single spaces.
    EXPECT_EQ(netmon->search_text,
        "network monitor netmon utility shows link quality on the desktop."
        " interval refresh every wifi_icon show wireless strength");
    const SectionEntry *extra = find("w:extra");
    ASSERT_NE(extra, nullptr);
    // The empty description still takes its place between single spaces, which is why "other" and
    // "level" are two spaces apart.
    EXPECT_EQ(extra->search_text, "extra extra other  level");
}

TEST_F(LoadedFixtures, RowsAreGroupedAndOrdered)
{
    std::vector<std::string> names;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> subtitles;
    for (const auto& spec : sidebar_rows(sections, test_has_page))
    {
        names.push_back(spec.name);
        texts[spec.name] = spec.text;
        subtitles[spec.name] = spec.subtitle;
    }

    // The "Security & People" group has no header here: its only entry, "users", has no page, so a
    // group without page rows gets no header. "datetime" is dropped the same way.
    const std::vector<std::string> expected = {
        "grp:Connect", "network",
        "grp:Alerts & Sound", "sound",
        "grp:Look & Feel", "theme", "desktop", "panel", "dock", "display", "lock", "accessibility",
        "grp:Windows & Workspaces", "windows", "workspaces", "effects",
        "grp:Input & Devices", "keyboard", "mouse",
        "grp:System", "startup", "session",
        // category_order first, the rest by byte order; in each, by title then name.
        "hdr:General", "w:core",
        "hdr:Shell", "s:launcher",
        "hdr:Effects", "w:twin-a", "w:twin-b",
        "hdr:Window Management", "w:snap",
        "hdr:Utility", "w:netmon",
        "hdr:Other", "w:extra", "w:zoomer",
        "hdr:Arcade", "w:chess",
        "hdr:Games", "w:tetris",
    };
    EXPECT_EQ(names, expected);

    EXPECT_EQ(texts["grp:Connect"], "Connect");
    EXPECT_EQ(texts["network"], "Wi-Fi & Network");
    // A category header is "Advanced · " followed by the category's display text.
    EXPECT_EQ(texts["hdr:General"], "Advanced · General Settings");
    EXPECT_EQ(texts["hdr:Other"], "Advanced · Additional Plugins");
    EXPECT_EQ(texts["hdr:Games"], "Advanced · Games");
    EXPECT_EQ(texts["w:core"], "Core");
    // A section row's subtitle is its section name, while catalogue page rows have an empty
    // subtitle.
    EXPECT_EQ(subtitles["w:core"], "core");
    EXPECT_EQ(subtitles["network"], "");
}

TEST_F(LoadedFixtures, SearchShowsMatchingRowsAndTheirHeaders)
{
    // An empty query shows every row that exists, both pages and headers.
    const std::vector<std::string> everything = shown_for("");
    EXPECT_EQ(everything.size(), all_page_rows().size() + all_header_rows().size());

    // "wifi" matches the network page's keywords and netmon's option "wifi_icon". Each match
    // brings along the header of its own group or category.
    const std::vector<std::string> wifi = {"grp:Connect", "network", "hdr:Utility", "w:netmon"};
    EXPECT_EQ(shown_for("wifi"), wifi);
    // Both sides are casefolded.
    EXPECT_EQ(shown_for("WiFi"), wifi);
    EXPECT_EQ(shown_for("network"), shown_for("NETWORK"));

    // Title and id.
    EXPECT_EQ(shown_for("displ"), (std::vector<std::string> {"grp:Look & Feel", "display"}));
    // Only the page id holds the word.
    EXPECT_EQ(shown_for("session"), (std::vector<std::string> {"grp:System", "session"}));
    EXPECT_EQ(shown_for("SESSION"), (std::vector<std::string> {"grp:System", "session"}));
    // Option short texts; the space is searched like any other character.
    EXPECT_EQ(shown_for("zoom factor"), (std::vector<std::string> {"hdr:Other", "w:zoomer"}));
    // Section name (subtitle) and category.
    EXPECT_EQ(shown_for("twin-b"), (std::vector<std::string> {"hdr:Effects", "w:twin-b"}));
    EXPECT_EQ(shown_for("arcade"), (std::vector<std::string> {"hdr:Arcade", "w:chess"}));
    EXPECT_EQ(shown_for("no such words"), std::vector<std::string> {});
}

// Only the row names passed in take part. "network" was never passed, so "grp:Connect" has no
// visible member and stays false even for an empty query.
TEST_F(LoadedFixtures, RowsThatDoNotExistStayOutOfTheFilter)
{
    // A group whose rows were never made stays hidden even for an empty query.
    const auto visible = sidebar_visibility(sections, {"w:core"}, {"grp:Connect", "hdr:General",
                                                                   "other"}, "");
    EXPECT_EQ(visible.at("w:core"), true);
    EXPECT_EQ(visible.at("hdr:General"), true);
    EXPECT_EQ(visible.at("grp:Connect"), false);
    EXPECT_EQ(visible.count("network"), 0u);
    // "other" is not a header that any section or catalogue group produces, so it gets no entry
    // even though it was passed.
    EXPECT_EQ(visible.count("other"), 0u);
}

TEST(SidebarText, CategoryHeaders)
{
    // Known categories map to fixed names. "Other", "Uncategorized" and the empty string share one
    // name, and any other text passes through unchanged. The match is case-sensitive, so "general"
    // stays as written.
    const std::pair<std::string, std::string> cases[] = {
        {"General", "Advanced · General Settings"},
        {"Desktop", "Advanced · Desktop Layouts"},
        {"Effects", "Advanced · Visual Effects"},
        {"Accessibility", "Advanced · Accessibility Options"},
        {"Window Management", "Advanced · Window Behavior"},
        {"Shell", "Advanced · Shell Settings"},
        {"Utility", "Advanced · System Utilities"},
        {"Other", "Advanced · Additional Plugins"},
        {"Uncategorized", "Advanced · Additional Plugins"},
        {"", "Advanced · Additional Plugins"},
        {"Games", "Advanced · Games"},
        {"general", "Advanced · general"},
    };
    for (const auto& [category, header] : cases)
        EXPECT_EQ(advanced_header_text(category_display_text(category)), header) << category;
}

TEST(SidebarText, EntryMatching)
{
    struct Case
    {
        SidebarEntry entry;
        std::string query;
        bool matches;
    };
    // The braced fields are id, title and keywords, in that order.
    const SidebarEntry network {"network", "Wi-Fi & Network",
                                "wifi wireless ethernet internet network vpn"};
    const SidebarEntry display {"display", "Displays", "display monitor screen"};
    // The whole query is searched as one substring. "wifi wireless" matches because the keywords
    // hold those two words next to each other, but "vpn ethernet" does not, since they never
    // appear in that order.
    const Case cases[] = {
        {network, "wifi", true},
        {network, "WIFI", true},
        {network, "wi-fi", true},
        {network, "& net", true},
        {network, "wifi wireless", true},
        {network, "", true},
        {network, "vpn ethernet", false},
        {display, "displ", true},
        {display, "MONITOR", true},
        {display, "wifi", false},
        // Casefolding is Unicode's, not ASCII's.
        {SidebarEntry {"x", "Straße", ""}, "STRASSE", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_matches(c.entry, c.query), c.matches) << c.entry.id << " / " << c.query;
}

// A gettext catalogue of `pairs` (original, translation), sorted by original.
void write_mo_file(const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // The string tables start right after the seven header words (7 × 4 = 28 bytes), and each
    // table entry is two words. With n = 2: translations = 28 + 16 = 44 and text_offset = 44 + 16
    // = 60.
    const auto n = static_cast<std::uint32_t>(pairs.size());
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    const std::uint32_t text_offset = translations + 8 * n;
    std::vector<std::uint32_t> words = {0x950412de, 0, n, originals, translations, 0,
                                        text_offset};
    std::string texts;
    // The first pass writes all originals and the second all translations, so entry i of each
    // table refers to the same pair. Lookup relies on the caller's sort order.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& pair : pairs)
        {
            const std::string& text = pass == 0 ? pair.first : pair.second;
            words.push_back(static_cast<std::uint32_t>(text.size()));
            // Offsets count from the start of the file, because the texts are written right after
            // both tables, at text_offset.
            words.push_back(text_offset + static_cast<std::uint32_t>(texts.size()));
            texts += text;
            texts += '\0';
        }

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()),
        static_cast<std::streamsize>(words.size() * sizeof(std::uint32_t)));
    // The words are written in host byte order.
    out << texts;
}

// GLib decides once per process whether to translate, on its first
// translated text; a case that set a locale before this one would decide it.
// So the check runs in a new run of this program that does nothing else.
TEST(SidebarText, TranslatedKeywordsAreSearchedToo)
{
    // The variable is only set by the parent run below, so its presence means this is the child
    // process.
    const char* const catalogue = std::getenv("ZD_TEST_SIDEBAR_CATALOGUE");
    if (catalogue != nullptr) {
        ::setenv("LANGUAGE", "xx", 1);
        ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
        bindtextdomain("zd-shell", catalogue);
        bind_textdomain_codeset("zd-shell", "UTF-8");

        const SidebarEntry dock {"dock", "Dock", "dock launcher"};
        // The haystack is the title and the keywords, followed by the keywords' translation from
        // the catalogue.
        EXPECT_EQ(entry_haystack(dock), "Dock dock launcher quai lanceur");
        EXPECT_TRUE(entry_matches(dock, "Quai"));
        EXPECT_TRUE(entry_matches(dock, "launcher"));
        return;
    }

    TempDir dir;
    std::filesystem::create_directories(dir.path() / "xx/LC_MESSAGES");
    // The empty original maps to the catalogue header, which declares the charset of the
    // translations.
    write_mo_file(dir / "xx/LC_MESSAGES/zd-shell.mo",
        {{"", "Content-Type: text/plain; charset=UTF-8\n"},
         {"dock launcher", "quai lanceur"}});

    // The child gets the parent's whole environment plus the marker variable that points at the
    // catalogue directory.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("ZD_TEST_SIDEBAR_CATALOGUE=" + dir.path().string());
    zd_test::ChildProgram run(dir / "out", dir / "err");
    // /proc/self/exe reruns this same test binary, and the filter limits that run to this one
    // case.
    ASSERT_TRUE(run.start({"/proc/self/exe",
        "--gtest_filter=SidebarText.TranslatedKeywordsAreSearchedToo"}, env));
    // An exit status of 0 means the child's checks passed. On failure, the child's captured output
    // and errors are printed.
    EXPECT_EQ(run.wait_exit(zd_test::event_deadline), 0) << run.out() << run.err();
}

TEST(SidebarSections, RowIdsAndOrder)
{
    EXPECT_EQ(section_row_id(ConfigDomain::compositor, "core"), "w:core");
    EXPECT_EQ(section_row_id(ConfigDomain::shell, "launcher"), "s:launcher");
    // A section row id needs the exact lower-case prefix "w:" or "s:". A bare "w:" still counts,
    // even with no name after it.
    const std::pair<std::string, bool> row_ids[] = {
        {"w:core", true}, {"s:launcher", true}, {"w:", true}, {"core", false},
        {"hdr:General", false}, {"W:core", false}, {"", false},
    };
    for (const auto& [id, is_section] : row_ids)
        EXPECT_EQ(is_section_row_id(id), is_section) << id;

    // Only title and name are set, because those are the only fields the ordering reads.
    const auto entry = [](std::string title, std::string name) {
        SectionEntry e;
        e.title = std::move(title);
        e.name = std::move(name);
        return e;
    };
    struct Case
    {
        SectionEntry a, b;
        bool less;
    };
    // Titles are compared first and names only break ties. Equal pairs give false, so the function
    // is a strict ordering usable for sorting.
    const Case cases[] = {
        {entry("Alpha", "z"), entry("Beta", "a"), true},
        {entry("Beta", "a"), entry("Alpha", "z"), false},
        // Byte order: upper case first.
        {entry("Zoom", "a"), entry("animate", "b"), true},
        {entry("Twin", "twin-a"), entry("Twin", "twin-b"), true},
        {entry("Twin", "twin-b"), entry("Twin", "twin-a"), false},
        {entry("Twin", "same"), entry("Twin", "same"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(section_entry_less(c.a, c.b), c.less) << c.a.title << "/" << c.a.name << " < "
                                                        << c.b.title << "/" << c.b.name;

    // Only "output" itself or a name starting with "output:" counts. The match is case-sensitive
    // and does not find the word inside other names.
    const std::pair<std::string, bool> outputs[] = {
        {"output", true}, {"output:HDMI-A-1", true}, {"output:", true},
        {"outputs", false}, {"my-output", false}, {"Output", false},
    };
    for (const auto& [name, is_output] : outputs)
        EXPECT_EQ(is_output_section(name), is_output) << name;
}

TEST(SidebarCatalogue, GroupsAndSearchIndex)
{
    const auto& groups = sidebar_catalogue();
    ASSERT_EQ(groups.size(), 7u);
    EXPECT_EQ(groups[4].title, "Security & People");
    ASSERT_EQ(groups[4].entries.size(), 1u);
    EXPECT_EQ(groups[4].entries[0].id, "users");

    std::vector<std::string> ids;
    // The index keeps catalogue order, not alphabetical order. It also holds "users" and
    // "datetime", which have no pages, and each key equals its entry's id.
    for (const auto& [id, entry] : catalogue_search_index())
    {
        EXPECT_EQ(id, entry.id);
        ids.push_back(id);
    }

    EXPECT_EQ(ids, (std::vector<std::string> {"network", "sound", "theme", "desktop", "panel",
        "dock", "display", "lock", "accessibility", "windows", "workspaces", "effects", "users",
        "keyboard", "mouse", "datetime", "startup", "session"}));
}
} // namespace
} // namespace zd_settings

#pragma once

// The decisions of the settings window kept apart from its widgets: the
// window and sidebar sizes, where a page named on the command line leads, and
// the order and outcome of an activation.

#include "settings/sidebar_catalogue.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zd_settings
{
struct WindowSize
{
    int width = 0;
    int height = 0;
};

// 9/10 of the first monitor, within 600..1080 x 440..720; the largest size
// when the monitor size is unknown (0 or less).
WindowSize default_window_size(int monitor_width, int monitor_height);
// The sidebar's width request for a window default width.
int sidebar_width_for(int window_width);

enum class PageRouteKind
{
    none,
    select_and_show,   // select the row `target` and show that page
    open_section,      // clear the search, open `section`, select its row
    show_only,         // show `target` without selecting a row
    show_display,      // show "display", then select its row
};

struct PageRoute
{
    PageRouteKind kind = PageRouteKind::none;
    std::string target;
    std::size_t section = 0; // index into the section list for open_section
};

// Where the page named on the command line leads; `has_row` tells whether the
// sidebar has a page row of that name.
PageRoute route_requested_page(const std::string& name,
    const std::function<bool(const std::string&)>& has_row,
    const std::vector<SectionEntry>& sections);

// The status line's sentence when the user file of a configuration could not
// be read or loaded (the first of `domains` that failed), or "".
std::string config_read_problem(const ConfigStore& store,
    const std::vector<ConfigDomain>& domains = {ConfigDomain::compositor, ConfigDomain::shell});
// Why the page named on the command line, which leads nowhere, may be
// missing: a user file that could hold it ("w:" names the compositor's, "s:"
// the shell's, a plain name either) was left unread. "" when none was.
std::string unopened_page_problem(const ConfigStore& store, const std::string& name);
// The configurations whose user files the page (a page id or a section row
// id) shows or writes.
std::vector<ConfigDomain> page_config_domains(const std::string& id);

// The steps of an activation, in the order they run.
struct ActivationSteps
{
    std::function<bool()> desktop_reachable;
    std::function<std::string()> desktop_summary;
    std::function<bool(std::string *error)> ensure_settings_files;
    std::function<void()> load_configs;
    std::function<void()> reload_css;
    std::function<bool()> window_exists;
    std::function<void()> build_ui;
    std::function<void()> present;
    std::function<void()> open_requested_page; // empty when none was asked for
};

struct ActivationOutcome
{
    bool quit = false;
    int exit_status = 0;
};

// Runs the steps, writing each problem as one line to `err`. Quits with 2
// when the desktop is gone, 1 when the window cannot be built; a failure to
// create the settings files, load the configurations or the CSS only costs a
// line.
ActivationOutcome run_activation(const ActivationSteps& steps, std::ostream& err);
} // namespace zd_settings

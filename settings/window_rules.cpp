/*
 * Makes the settings window's decisions without GTK: the default size and sidebar width from pixel
 * sizes, which page or section a requested name opens, which configuration files a page depends
 * on, and the sentence naming an unread one. run_activation drives start-up through the
 * ActivationSteps callbacks in a fixed order, writes each problem to the given stream with the
 * "zd-settings:" prefix, and returns whether to quit and with which status.
 */
#include "settings/window_rules.hpp"

#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <algorithm>
#include <exception>
#include <set>

namespace zd_settings
{
namespace
{
int nine_tenths_within(int size, int low, int high)
{
    // A missing or nonsensical monitor size gives the largest default instead of the minimum.
    if (size <= 0)
    {
        return high;
    }

    // Widened before multiplying so INT_MAX * 9 cannot overflow; 1024 gives 921 after truncation,
    // and 640 gives 576, which the clamp raises to 600.
    const long long scaled = static_cast<long long>(size) * 9 / 10;
    return static_cast<int>(std::clamp<long long>(scaled, low, high));
}

void write_line(std::ostream& err, const std::string& line)
{
    err << line << '\n';
}
} // namespace

std::string config_read_problem(const ConfigStore& store, const std::vector<ConfigDomain>& domains)
{
    for (const ConfigDomain domain : domains)
    {
        // A read problem from the store is reported before the loaded flag is looked at, and only
        // the first domain with a problem is named.
        if (std::string problem = store.read_problem(domain); !problem.empty())
        {
            return problem;
        }

        const bool compositor = domain == ConfigDomain::compositor;
        if (!(compositor ? store.compositor_loaded : store.shell_loaded))
        {
            return unread_settings_file_sentence(
                compositor ? store.compositor_ini_path : store.shell_ini_path,
                tr("it could not be loaded"));
        }
    }

    return {};
}

std::string unopened_page_problem(const ConfigStore& store, const std::string& name)
{
    std::vector<ConfigDomain> domains = {ConfigDomain::compositor, ConfigDomain::shell};
    // rfind at position 0 only tests for the prefix, so "w:" limits the check to the compositor
    // file and "s:" to the shell file.
    if (name.rfind("w:", 0) == 0)
    {
        domains = {ConfigDomain::compositor};
    } else if (name.rfind("s:", 0) == 0)
    {
        domains = {ConfigDomain::shell};
    }

    const std::string problem = config_read_problem(store, domains);
    if (problem.empty())
    {
        return {};
    }

    return tr_compose("Could not open “%1”.", valid_utf8(name)) + " " + problem;
}

std::vector<ConfigDomain> page_config_domains(const std::string& id)
{
    static const std::set<std::string> shell_pages = {"panel", "dock", "network", "sound",
        "session"};
    if (id.rfind("w:", 0) == 0)
    {
        return {ConfigDomain::compositor};
    }

    if (id.rfind("s:", 0) == 0 || shell_pages.count(id))
    {
        return {ConfigDomain::shell};
    }

    if (id == "desktop" || id == "theme")
    {
        return {ConfigDomain::compositor, ConfigDomain::shell};
    }

    if (id == "lock")
    {
        return {};
    }

    // Start-up applications, displays and the plain-language pages.
    return {ConfigDomain::compositor};
}

WindowSize default_window_size(int monitor_width, int monitor_height)
{
    return {nine_tenths_within(monitor_width, 600, 1080),
        nine_tenths_within(monitor_height, 440, 720)};
}

int sidebar_width_for(int window_width)
{
    if (window_width >= 1 && window_width <= 819)
    {
        return 180;
    }

    if (window_width >= 820 && window_width <= 999)
    {
        return 220;
    }

    return 260;
}

PageRoute route_requested_page(const std::string& name,
    const std::function<bool(const std::string&)>& has_row,
    const std::vector<SectionEntry>& sections)
{
    // An existing row is selected before section names are searched, so a row and a section both
    // named "theme" select the row; names that is_section_row_id accepts skip this check.
    if (!is_section_row_id(name) && has_row(name))
    {
        return {PageRouteKind::select_and_show, name, 0};
    }

    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        if (sections[i].name == name)
        {
            return {PageRouteKind::open_section, sections[i].row_id, i};
        }
    }

    if (name == "dock" || name == "panel")
    {
        return {PageRouteKind::show_only, name, 0};
    }

    if (name == "background")
    {
        return {PageRouteKind::show_only, "desktop", 0};
    }

    if (is_output_section(name))
    {
        return {PageRouteKind::show_display, "display", 0};
    }

    // Names that is_section_row_id accepted are selected here when their row exists, after section
    // names, aliases and outputs.
    if (has_row(name))
    {
        return {PageRouteKind::select_and_show, name, 0};
    }

    return {};
}

ActivationOutcome run_activation(const ActivationSteps& steps, std::ostream& err)
{
    // The desktop is checked before any file is created or loaded; an unreachable one ends with
    // status 2.
    if (!steps.desktop_reachable())
    {
        write_line(err, tr_compose("zd-settings: %1", steps.desktop_summary()));
        return {true, 2};
    }

    std::string error;
    // A failure is only reported; the window still opens with whatever loads.
    if (!steps.ensure_settings_files(&error))
    {
        write_line(err, tr_compose("zd-settings: cannot create user config: %1",
            error.empty() ? tr("unknown error") : error));
    }

    try
    {
        steps.load_configs();
    } catch (const std::exception& e)
    {
        write_line(err, tr_compose("zd-settings: config load failed (continuing empty): %1",
            e.what()));
    } catch (...)
    {
        write_line(err, tr("zd-settings: config load failed (continuing empty)"));
    }

    try
    {
        steps.reload_css();
    } catch (...)
    {
        write_line(err, tr("zd-settings: theme load skipped"));
    }

    // An existing window is only raised again: nothing is built and no requested page opens, and a
    // lost desktop gives a silent success rather than quitting.
    if (steps.window_exists())
    {
        if (steps.desktop_reachable())
        {
            steps.present();
        }

        return {};
    }

    try
    {
        steps.build_ui();
    } catch (const std::exception& e)
    {
        write_line(err, tr_compose("zd-settings: UI build failed: %1", e.what()));
        return {true, 1};
    } catch (...)
    {
        // A window that could not be built must not end in success.
        write_line(err, tr_compose("zd-settings: UI build failed: %1", tr("unknown error")));
        return {true, 1};
    }

    // The desktop is checked again because it may have gone while the window was being built; the
    // window is then not shown.
    if (!steps.desktop_reachable())
    {
        write_line(err, tr("zd-settings: desktop went away while opening — not showing window"));
        return {true, 2};
    }

    steps.present();
    // open_requested_page may be empty when no page was asked for.
    if (steps.open_requested_page)
    {
        steps.open_requested_page();
    }

    return {};
}
} // namespace zd_settings

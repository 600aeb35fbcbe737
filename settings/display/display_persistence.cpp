#include "settings/display/display_persistence.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_command_runner.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
constexpr const char *kanshi_profile_suffix = ".zd-settings";

void set_error(std::string *error, const std::string& text)
{
    if (error)
        *error = text;
}

bool missing_errno(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

std::optional<std::string> read_whole_file(const std::string& path)
{
    // Non-blocking, so a FIFO at the path cannot stall the main loop.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return missing_errno(errno) ? std::optional<std::string>(std::string()) : std::nullopt;

    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;

    std::string text;
    char buffer[16384];
    while (true)
    {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool something_exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || !missing_errno(errno);
}

// Replaces the file a link at `path` ends on (or `path` itself) in one
// rename, keeping its permission bits; a new file gets 0644.
bool replace_display_file(const std::string& path, const std::string& content)
{
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    const std::string target = ec ? path : canonical.string();
    if (fs::path(target).filename().empty())
        return false;

    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return replace_file_atomically(target, content, mode, nullptr);
}

// The name with control characters written as \xNN, for messages.
std::string printable_name(const std::string& name)
{
    std::string shown;
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            shown += "\\x" + hex_encode(std::string_view(&c, 1));
        } else
        {
            shown += c;
        }
    }
    return shown;
}

std::string section_name(const DisplayOutput& output)
{
    return "output:" + output.name;
}

// Enabled, with a valid effective mode, and every value of its section
// reads back as written.
bool gets_ini_section(const DisplayOutput& output)
{
    return output.enabled && mode_is_valid(effective_mode(output)) &&
        output_section_problem(output).empty();
}

std::string kanshi_position_and_scale(const DisplayOutput& output)
{
    return " position " + std::to_string(output.x) + "," + std::to_string(output.y) + " scale " +
        scale_text(output.scale);
}

std::string kanshi_profile_name(const std::vector<DisplayOutput>& layout)
{
    std::string name = "auto";
    for (const auto& output : layout)
        name += "_" + output.name;
    return name;
}

// kanshi refuses a whole file over one string longer than this, or over a
// scale it reads as out of the float range.
constexpr std::size_t kanshi_string_max = 1023;

bool kanshi_reads_scale(double scale)
{
    std::istringstream in(scale_text(scale));
    in.imbue(std::locale::classic());
    double written = 0;
    if (!(in >> written))
        return false;
    const double size = std::fabs(written);
    return size == 0 || (size >= FLT_MIN && size <= FLT_MAX);
}

// Why the layout cannot become a kanshi profile, or "".
std::string kanshi_profile_problem(const std::vector<DisplayOutput>& layout)
{
    if (layout.empty())
        return "refusing kanshi profile without outputs";
    for (const auto& output : layout)
    {
        if (std::string problem = output_name_problem(output.name); !problem.empty())
            return problem;
        if (!output.enabled)
            continue;
        if (!mode_is_advertised(output, effective_mode(output)))
            return "refusing kanshi profile for unadvertised mode";
        if (!kanshi_reads_scale(output.scale))
            return "refusing kanshi profile: kanshi cannot read the scale " +
                scale_text(output.scale) + " of " + output.name;
    }
    if (kanshi_profile_name(layout).size() > kanshi_string_max)
        return "refusing kanshi profile: the output names are longer than kanshi reads";
    return {};
}

std::string managed_copy_marker(const std::string& profile_path)
{
    return "# Managed profile also in " + profile_path + "\n";
}

// The main configuration is ours to replace when nothing is there yet, or
// when it is exactly the copy we wrote beside the previous profile; once the
// user has edited it, it is theirs. Without an existence test it counts as
// there.
bool main_kanshi_config_is_ours(const std::string& config_path, const std::string& marker,
    const std::optional<std::string>& previous_profile, const DisplayFileHooks& hooks)
{
    if (hooks.file_exists && !hooks.file_exists(config_path))
        return true;
    if (!hooks.read_file || !previous_profile)
        return false;
    const std::optional<std::string> current = hooks.read_file(config_path);
    return current && *current == marker + *previous_profile;
}

// One edit of the INI file through the hooks, under the lock every editor
// of the user's settings files holds. A file that exists but cannot be read
// is left alone.
bool rewrite_file(const std::string& path, const DisplayFileHooks *given,
    const IniLinesEdit& edit, std::string *error)
{
    const DisplayFileHooks hooks = given ? *given : default_display_file_hooks();
    IniFileAccess access;
    if (hooks.read_file)
    {
        access.read = [&] (const std::string& file, std::string *)
        {
            return hooks.read_file(file);
        };
    }
    if (hooks.write_file)
    {
        access.write = [&] (const std::string& file, const std::string& text, std::string *)
        {
            return hooks.write_file(file, text);
        };
    }
    if (!ini_edit_file(path, edit, nullptr, &access))
    {
        set_error(error, "failed to write " + path);
        return false;
    }
    return true;
}

// Replaces or appends the section of every output that gets one; false
// when none does.
bool replace_output_sections(std::vector<std::string>& lines,
    const std::vector<DisplayOutput>& outputs)
{
    bool replaced = false;
    for (const auto& output : outputs)
    {
        if (!gets_ini_section(output))
            continue;
        lines = ini_replace_section(lines, section_name(output),
            output_section_lines(output, effective_mode(output)));
        replaced = true;
    }
    return replaced;
}
} // namespace

bool kanshi_in_use(const std::string& config_path)
{
    if (config_path.empty())
        return false;
    const std::string folder = fs::path(config_path).parent_path().string();
    struct stat st;
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 || !missing_errno(errno);
}

std::string compositor_ini_path()
{
    return user_compositor_ini_path();
}

std::string kanshi_config_path()
{
    return xdg_config_file("kanshi/config");
}

DisplayFileHooks default_display_file_hooks()
{
    DisplayFileHooks hooks;
    hooks.read_file = read_whole_file;
    hooks.write_file = replace_display_file;
    hooks.file_exists = something_exists;
    return hooks;
}

std::string output_name_problem(const std::string& name)
{
    if (name.empty())
        return "refusing to persist an output without a name";
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        // The compositor's reader ends a header at '#', where its comments begin.
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == ']' || c == '#')
        {
            return "refusing to persist output " + printable_name(name) +
                ": its name holds a control character, \", \\, ] or #";
        }
    }
    return {};
}

std::string output_section_problem(const DisplayOutput& output)
{
    if (std::string problem = output_name_problem(output.name); !problem.empty())
        return problem;
    if (!output.transform.empty() && !transform_is_known(output.transform))
    {
        return "refusing to persist output " + output.name + ": unknown transform " +
            printable_name(output.transform);
    }
    if (!mode_fits_texts(effective_mode(output)))
    {
        return "refusing to persist output " + output.name +
            ": the numbers of its mode are out of range";
    }
    return {};
}

bool write_output_sections(const std::string& path, const std::vector<DisplayOutput>& outputs,
    const DisplayFileHooks *hooks, std::string *error)
{
    for (const auto& output : outputs)
    {
        if (!output.enabled)
            continue;
        if (!mode_is_valid(effective_mode(output)))
        {
            set_error(error, "no mode reported for " + output.name +
                " — refusing to write an incomplete section");
            return false;
        }
        if (std::string problem = output_section_problem(output); !problem.empty())
        {
            set_error(error, problem);
            return false;
        }
    }

    return rewrite_file(path, hooks,
        [&] (std::vector<std::string>& lines) { return replace_output_sections(lines, outputs); },
        error);
}

bool write_output_section(const std::string& path, const DisplayOutput& output,
    const DisplayMode& mode, const DisplayFileHooks *hooks, std::string *error)
{
    if (!mode_is_advertised(output, mode))
    {
        set_error(error, "refusing to persist unadvertised mode for " + output.name);
        return false;
    }
    DisplayOutput running = output;
    running.pending = mode;
    if (std::string problem = output_section_problem(running); !problem.empty())
    {
        set_error(error, problem);
        return false;
    }

    return rewrite_file(path, hooks, [&] (std::vector<std::string>& lines)
    {
        lines = ini_replace_section(lines, section_name(output),
            output_section_lines(output, mode));
        return true;
    }, error);
}

std::string update_output_sections(const std::string& text,
    const std::vector<DisplayOutput>& outputs)
{
    std::vector<std::string> lines = split_lines(text);
    return replace_output_sections(lines, outputs) ? join_lines(lines) : text;
}

std::vector<std::string> output_section_lines(const DisplayOutput& output,
    const DisplayMode& mode)
{
    return {
        "mode = " + ini_mode_text(mode),
        "position = " + std::to_string(output.x) + "," + std::to_string(output.y),
        "transform = " + (output.transform.empty() ? std::string("normal") : output.transform),
        "scale = " + scale_text(output.scale),
        std::string("vrr = ") + (output.adaptive_sync ? "true" : "false"),
    };
}

std::string replace_ini_section(const std::string& text, const std::string& header,
    const std::vector<std::string>& body)
{
    const std::string section = header.size() >= 2 ? header.substr(1, header.size() - 2) : header;
    return join_lines(ini_replace_section(split_lines(text), section, body));
}

std::string kanshi_profile_text(const std::vector<DisplayOutput>& layout)
{
    if (!kanshi_profile_problem(layout).empty())
        return {};

    // kanshi applies a profile only when it names every connected output
    // exactly once, so each output appears once, by its quoted name.
    const std::string profile_name = kanshi_profile_name(layout);
    std::string text = "# Auto-generated by zd-settings — safe to include from kanshi/config.\n"
        "# Only modes reported by the compositor/EDID are used.\n"
        "profile \"" + profile_name + "\" {\n";
    for (const auto& output : layout)
    {
        text += "  output \"" + output.name + "\"";
        if (output.enabled)
        {
            text += " mode " + wlr_randr_mode_text(effective_mode(output)) +
                kanshi_position_and_scale(output);
        } else
        {
            text += " disable";
        }
        text += "\n";
    }
    return text + "}\n";
}

bool write_kanshi_profile(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *given,
    std::string *error)
{
    if (std::string problem = kanshi_profile_problem(layout); !problem.empty())
    {
        set_error(error, problem);
        return false;
    }
    if (config_path.empty())
    {
        set_error(error, "refusing kanshi profile without a kanshi configuration path");
        return false;
    }

    const DisplayFileHooks hooks = given ? *given : default_display_file_hooks();
    const std::string profile_path = config_path + kanshi_profile_suffix;
    const std::string profile = kanshi_profile_text(layout);
    const std::string marker = managed_copy_marker(profile_path);
    std::optional<std::string> previous_profile;
    if (hooks.read_file)
        previous_profile = hooks.read_file(profile_path);
    const bool main_is_ours =
        main_kanshi_config_is_ours(config_path, marker, previous_profile, hooks);
    if (!hooks.write_file || !hooks.write_file(profile_path, profile))
    {
        set_error(error, "failed to write " + profile_path);
        return false;
    }

    // Its result is not part of the profile write.
    if (main_is_ours)
        hooks.write_file(config_path, marker + profile);
    return true;
}

bool write_kanshi_profile(const std::string& config_path, const DisplayOutput& output,
    const DisplayMode& mode, const DisplayFileHooks *hooks, std::string *error)
{
    if (!mode_is_advertised(output, mode))
    {
        set_error(error, "refusing kanshi profile for unadvertised mode");
        return false;
    }

    DisplayOutput running = output;
    running.enabled = true;
    running.pending = mode;
    return write_kanshi_profile(config_path, std::vector<DisplayOutput>{running}, hooks, error);
}
} // namespace zd_shell

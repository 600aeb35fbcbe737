#include "settings/display/display_persistence.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_command_runner.hpp"
#include "settings/display/kanshi_config.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string_view>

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

// One name for two outputs would be one section but two kanshi lines.
std::string repeated_output_problem(const std::vector<DisplayOutput>& layout)
{
    const std::string repeated = repeated_output_name(layout);
    if (repeated.empty())
        return {};
    return "refusing to persist the layout: it names output " + printable_name(repeated) +
        " more than once";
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

// wlr-randr reports the scale as it gets it; no compositor runs an output
// at a scale of zero or below.
std::string scale_problem(const DisplayOutput& output)
{
    if (std::isfinite(output.scale) && output.scale > 0)
        return {};
    return "refusing to persist output " + printable_name(output.name) + ": its scale " +
        scale_text(output.scale) + " is not a positive number";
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
    return written >= FLT_MIN && written <= FLT_MAX;
}

// Valid, but its numbers do not fit the texts it is written as: refused as
// out of range, not as unadvertised.
bool mode_out_of_range(const DisplayMode& mode)
{
    return mode_is_valid(mode) && !mode_fits_texts(mode);
}

std::string mode_range_problem(const DisplayOutput& output)
{
    return "refusing to persist output " + output.name +
        ": the numbers of its mode are out of range";
}

// Why the layout cannot become a kanshi profile, or "".
std::string kanshi_profile_problem(const std::vector<DisplayOutput>& layout)
{
    if (layout.empty())
        return "refusing kanshi profile without outputs";
    if (std::string repeated = repeated_output_problem(layout); !repeated.empty())
        return repeated;
    for (const auto& output : layout)
    {
        if (std::string problem = output_name_problem(output.name); !problem.empty())
            return problem;
        if (!output.enabled)
            continue;
        if (mode_out_of_range(effective_mode(output)))
            return mode_range_problem(output);
        if (!mode_is_advertised(output, effective_mode(output)))
            return "refusing kanshi profile for unadvertised mode";
        if (std::string problem = scale_problem(output); !problem.empty())
            return problem;
        if (!kanshi_reads_scale(output.scale))
            return "refusing kanshi profile: kanshi cannot read the scale " +
                scale_text(output.scale) + " of " + output.name;
    }
    if (kanshi_profile_name(layout).size() > kanshi_string_max)
        return "refusing kanshi profile: the output names are longer than kanshi reads";
    return {};
}

// The first line of the copy of our profile in the main configuration, and
// the two lines the profile starts with.
constexpr std::string_view managed_copy_prefix = "# Managed profile also in ";
constexpr std::string_view kanshi_generated_line =
    "# Auto-generated by zd-settings — safe to include from kanshi/config.";
constexpr std::string_view kanshi_modes_line =
    "# Only modes reported by the compositor/EDID are used.";

std::string managed_copy_marker(const std::string& profile_path)
{
    return std::string(managed_copy_prefix) + profile_path + "\n";
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// One line of a text: [begin, end) without its line feed, next the start of
// the following line.
struct TextLine
{
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

std::vector<TextLine> text_lines(const std::string& text)
{
    std::vector<TextLine> lines;
    for (std::size_t begin = 0; begin < text.size();)
    {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t end = feed == std::string::npos ? text.size() : feed;
        lines.push_back({begin, end, feed == std::string::npos ? end : feed + 1});
        begin = lines.back().next;
    }
    return lines;
}

// Whether the text could be our profile as a Keep wrote it.
bool looks_like_our_profile(const std::string& text)
{
    const std::string head = std::string(kanshi_generated_line) + "\n" +
        std::string(kanshi_modes_line) + "\nprofile \"auto_";
    return starts_with(text, head) && text.size() >= 2 &&
        text.compare(text.size() - 2, 2, "}\n") == 0;
}

using ByteRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// The byte ranges of the copies of our profile in the main configuration:
// our marker line naming `profile_path`, then one of `written` (the profiles
// a Keep wrote) byte for byte. nullopt when a marker naming that file opens
// anything else: the user changed the copy, and it is theirs now. A marker
// naming another file is the user's text.
std::optional<ByteRanges> managed_copies(const std::string& text, const std::string& profile_path,
    const std::vector<std::string>& written)
{
    const std::string marker = managed_copy_marker(profile_path);
    const std::string marker_line = marker.substr(0, marker.size() - 1);
    ByteRanges copies;
    std::size_t covered = 0;
    for (const TextLine& line : text_lines(text))
    {
        if (line.begin < covered)
            continue;
        if (trim_line(text.substr(line.begin, line.end - line.begin)) != marker_line)
            continue;
        if (text.compare(line.begin, marker.size(), marker) != 0)
            return std::nullopt;
        const std::string_view rest = std::string_view(text).substr(line.begin + marker.size());
        const auto copy = std::find_if(written.begin(), written.end(),
            [&] (const std::string& profile)
            {
                return looks_like_our_profile(profile) && starts_with(rest, profile);
            });
        if (copy == written.end())
            return std::nullopt;
        covered = line.begin + marker.size() + copy->size();
        copies.emplace_back(line.begin, covered);
    }
    return copies;
}

// The text without the byte ranges of `copies`, under `copy` and a blank
// line.
std::string with_copy_on_top(const std::string& text,
    const ByteRanges& copies, const std::string& copy)
{
    std::string rest;
    std::size_t from = 0;
    for (const auto& [begin, end] : copies)
    {
        rest += text.substr(from, begin - from);
        from = end;
    }
    rest += text.substr(from);
    const bool blank_first = rest.empty() || starts_with(rest, "\n") || starts_with(rest, "\r\n");
    return copy + (blank_first ? "" : "\n") + rest;
}

// What a Keep does to the main kanshi configuration, the file kanshi reads.
struct MainKanshiPlan
{
    std::optional<std::string> text; // the new content, when it changes
    std::string unfollowed; // why kanshi will not use the profile, or ""
};

constexpr std::string_view unused_layout = ", so kanshi will not use this layout";

// Why kanshi will not reach the profile file through the includes of a
// configuration without a copy of ours, or "".
std::string include_problem(const std::string& config_path, const std::string& text,
    const std::string& profile_path, const std::vector<DisplayOutput>& layout,
    const DisplayFileHooks& hooks)
{
    const KanshiFileReader read_included = [&] (const std::string& path)
    {
        if (hooks.file_exists && !hooks.file_exists(path))
            return std::optional<std::string>();
        return hooks.read_file ? hooks.read_file(path) : std::nullopt;
    };
    KanshiFirstMatch first =
        kanshi_first_match(text, config_path, profile_path, layout, read_included);
    // A profile of the user's before the include is worth naming only when
    // the include is there at all.
    if (first.kind == KanshiFirstMatch::Kind::profile)
    {
        KanshiFirstMatch include =
            kanshi_first_match(text, config_path, profile_path, {}, read_included);
        if (include.kind != KanshiFirstMatch::Kind::include)
            first = std::move(include);
    }
    const std::string unused(unused_layout);
    switch (first.kind)
    {
    case KanshiFirstMatch::Kind::include:
        return {};
    case KanshiFirstMatch::Kind::profile:
        return "kanshi first applies " +
            (first.profile.empty() ? std::string("an unnamed profile") :
                                     "the profile " + first.profile) +
            " of " + first.file + ", which matches the same outputs" + unused;
    case KanshiFirstMatch::Kind::unreadable:
        return "cannot read " + first.included + ", which " + first.file + " includes" + unused;
    case KanshiFirstMatch::Kind::too_deep:
        return "the includes of " + config_path + " nest too deep to follow" + unused;
    case KanshiFirstMatch::Kind::none:
        break;
    }
    return config_path + " neither holds the profile zd-settings keeps there nor includes " +
        profile_path + unused;
}

// The main configuration gets our profile first, so that kanshi tries it
// before the user's: created when missing, its copies of our profile
// replaced by one at the top, every other line kept as it is. A copy is
// ours only while it is exactly what a Keep wrote: `previous` (the profile
// file before this Keep) or `profile`. A file that includes the profile file
// instead is left alone, and counts only when kanshi reaches the include
// before a profile of the user's for the same outputs. A file that cannot be
// read, holds a copy changed by hand, or neither holds nor includes our
// profile is left alone too, and kanshi will then not use the kept layout.
MainKanshiPlan plan_main_kanshi_config(const std::string& config_path,
    const std::string& profile_path, const std::optional<std::string>& previous,
    const std::string& profile, const std::vector<DisplayOutput>& layout,
    const DisplayFileHooks& hooks)
{
    const std::string copy = managed_copy_marker(profile_path) + profile;
    const std::string unused(unused_layout);
    MainKanshiPlan plan;
    if (hooks.file_exists && !hooks.file_exists(config_path))
    {
        plan.text = copy;
        return plan;
    }
    const std::optional<std::string> text =
        hooks.read_file ? hooks.read_file(config_path) : std::nullopt;
    if (!text)
    {
        plan.unfollowed = "cannot read " + config_path + unused;
        return plan;
    }
    std::vector<std::string> written = {profile};
    if (previous)
        written.push_back(*previous);
    const auto copies = managed_copies(*text, profile_path, written);
    if (!copies)
    {
        plan.unfollowed = "the profile zd-settings keeps in " + config_path +
            " was changed by hand and is left as it is" + unused;
        return plan;
    }
    if (copies->empty())
    {
        plan.unfollowed = include_problem(config_path, *text, profile_path, layout, hooks);
        return plan;
    }
    if (std::string updated = with_copy_on_top(*text, *copies, copy); updated != *text)
        plan.text = std::move(updated);
    return plan;
}

// One edit of the INI file through the hooks, under the lock every editor
// of the user's settings files holds. A file that exists but cannot be read
// is left alone, and so is one whose bytes the edit would not change.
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
    hooks.read_file = [] (const std::string& path) { return read_user_file(path); };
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
        return mode_range_problem(output);
    return scale_problem(output);
}

bool write_output_sections(const std::string& path, const std::vector<DisplayOutput>& outputs,
    const DisplayFileHooks *hooks, std::string *error)
{
    if (std::string repeated = repeated_output_problem(outputs); !repeated.empty())
    {
        set_error(error, repeated);
        return false;
    }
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
    if (mode_out_of_range(mode))
    {
        set_error(error, mode_range_problem(output));
        return false;
    }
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
    std::string text = std::string(kanshi_generated_line) + "\n" +
        std::string(kanshi_modes_line) + "\n" + "profile \"" + profile_name + "\" {\n";
    for (const auto& output : layout)
    {
        text += "  output \"" + output.name + "\"";
        if (output.enabled)
        {
            text += " enable mode " + wlr_randr_mode_text(effective_mode(output)) +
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
    // Whatever watches these files reloads on a new one: bytes that stay the
    // same are not written again.
    const std::optional<std::string> previous =
        hooks.read_file ? hooks.read_file(profile_path) : std::nullopt;
    const MainKanshiPlan plan =
        plan_main_kanshi_config(config_path, profile_path, previous, profile, layout, hooks);
    if (previous != profile && (!hooks.write_file || !hooks.write_file(profile_path, profile)))
    {
        set_error(error, "failed to write " + profile_path);
        return false;
    }
    if (plan.text && (!hooks.write_file || !hooks.write_file(config_path, *plan.text)))
    {
        set_error(error, "failed to write " + config_path);
        return false;
    }
    if (!plan.unfollowed.empty())
    {
        set_error(error, plan.unfollowed);
        return false;
    }
    return true;
}

bool write_kanshi_profile(const std::string& config_path, const DisplayOutput& output,
    const DisplayMode& mode, const DisplayFileHooks *hooks, std::string *error)
{
    if (mode_out_of_range(mode))
    {
        set_error(error, mode_range_problem(output));
        return false;
    }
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

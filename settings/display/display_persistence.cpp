#include "settings/display/display_persistence.hpp"

#include "settings/display/display_apply.hpp"
#include "settings/display/display_command_runner.hpp"
#include "settings/display/kanshi_include.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"
#include "shell/storage/user_file_edit_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <locale>
#include <regex>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace zd_shell
{
namespace
{
constexpr const char *kanshi_profile_suffix = ".zd-settings";

bool missing_errno(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

bool something_exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || !missing_errno(errno);
}

// Replaces the file by the one writer of the user's files, under its rules
// for links, owners and modes; a new file gets 0644. Folders are not made:
// without its folder the user does not run the program that reads the file.
bool replace_display_file(const std::string& path, const std::string& content,
    std::string *error)
{
    const std::optional<UserWriteTarget> target = resolve_user_write_target(path, error);
    if (!target)
        return false;
    const fs::path folder = fs::path(target->path).parent_path();
    struct stat st;
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0)
    {
        set_error(error, "Its folder " + quote_text(folder.string()) + " cannot be reached: " +
            std::strerror(errno) + ".");
        return false;
    }
    return write_user_file_atomically(path, content, error, 0644);
}

// A word that starts a sentence and is no name ("HOME", "DP-1"): a capital
// and a small letter.
bool starts_plain_word(std::string_view text)
{
    return text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]));
}

// Sentences as one clause: no final full stop, and each full stop between
// two sentences, outside quoted names, a semicolon.
std::string joined_sentences(const std::string& text)
{
    std::string joined = without_period(text);
    bool quoted = false;
    for (std::size_t at = 0; at < joined.size(); ++at)
    {
        if (joined[at] == '"')
            quoted = !quoted;
        if (quoted || joined.compare(at, 2, ". ") != 0 ||
            !starts_plain_word(std::string_view(joined).substr(at + 2)))
            continue;
        joined[at] = ';';
        const auto first = static_cast<unsigned char>(joined[at + 2]);
        joined[at + 2] = static_cast<char>(std::tolower(first));
    }
    return joined;
}

// A sentence as a clause another sentence ends with: no full stop, and
// its first word in lower case unless it is a name ("HOME", "DP-1").
std::string as_clause(const std::string& sentence)
{
    std::string clause = joined_sentences(sentence);
    if (starts_plain_word(clause))
        clause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(clause[0])));
    return clause;
}

// Why the file at `path` could not be written, from the writer's sentence,
// as a clause that does not name the file again: what follows its last
// mention ("Permission denied") where the sentence ends on a cause, else
// the sentence with "it" for the file.
std::string write_reason(const std::string& sentence, const std::string& path)
{
    const std::string what = "the write failed";
    const std::string quoted = quote_text(path);
    std::string why = joined_sentences(sentence);
    if (const std::size_t named = why.rfind(quoted + ": "); named != std::string::npos)
    {
        why = why.substr(named + quoted.size() + 2);
    } else
    {
        for (const std::string& mention : {"the symlink " + quoted, quoted})
        {
            for (std::size_t at = why.find(mention); at != std::string::npos;
                 at = why.find(mention, at + 2))
                why.replace(at, mention.size(), "it");
        }
        why = as_clause(why);
    }
    return why.empty() ? what : what + ": " + why;
}

// Why a file could not be read, from the reader's cause.
std::string read_reason(const std::string& problem)
{
    return problem.empty() ? "it cannot be read" : "it cannot be read: " + problem;
}

// One name for two outputs would be one section but two kanshi lines.
std::string repeated_output_problem(const std::vector<DisplayOutput>& layout)
{
    const std::string repeated = repeated_output_name(layout);
    if (repeated.empty())
        return {};
    return "refusing to persist the layout: it names output " +
        escape_control_characters(repeated) + " more than once";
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
    return "refusing to persist output " + escape_control_characters(output.name) +
        ": its scale " + scale_text(output.scale) + " is not a positive number";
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

// kanshi refuses a whole configuration over one string longer than this:
// a word or a quoted string.
constexpr std::size_t kanshi_string_max = 1023;

// Whether kanshi certainly reads `text` as the scale of an output: a plain
// decimal number, zero or within the range of a float.
bool kanshi_reads_scale(const std::string& text)
{
    static const std::regex plain(R"(\d{1,9}(\.\d{1,9})?(e[-+]?\d{1,2})?)");
    if (!std::regex_match(text, plain))
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value))
        return false;
    // kanshi refuses what its conversion to float flags as out of range.
    return value == 0 || (value >= FLT_MIN && value <= FLT_MAX);
}

// Why a layout cannot become a kanshi profile: the message of the
// writers' refusals and the same as a clause a Keep's sentence ends with.
struct KanshiRefusal
{
    std::string message;
    std::string reason;
};

std::optional<KanshiRefusal> kanshi_profile_refusal(const std::vector<DisplayOutput>& layout)
{
    if (layout.empty())
        return KanshiRefusal{"refusing kanshi profile without outputs", "the layout has no outputs"};
    if (std::string repeated = repeated_output_problem(layout); !repeated.empty())
    {
        return KanshiRefusal{repeated, "the layout names output " +
            escape_control_characters(repeated_output_name(layout)) + " more than once"};
    }
    for (const auto& output : layout)
    {
        const std::string name = escape_control_characters(output.name);
        if (std::string problem = output_name_problem(output.name); !problem.empty())
        {
            return KanshiRefusal{problem, output.name.empty() ? "an output has no name" :
                "the name of output " + name + " holds a control character, \", \\, ] or #"};
        }
        if (!output.enabled)
            continue;
        if (mode_out_of_range(effective_mode(output)))
        {
            return KanshiRefusal{mode_range_problem(output),
                "the numbers of the mode of output " + name + " are out of range"};
        }
        if (!mode_is_advertised(output, effective_mode(output)))
        {
            return KanshiRefusal{"refusing kanshi profile for unadvertised mode",
                "output " + name + " does not advertise its mode"};
        }
        const std::string scale = scale_text(output.scale);
        if (std::string problem = scale_problem(output); !problem.empty())
        {
            return KanshiRefusal{problem,
                "the scale " + scale + " of output " + name + " is not a positive number"};
        }
        if (!kanshi_reads_scale(scale))
        {
            const std::string reason = "kanshi cannot read the scale " + scale + " of " + name;
            return KanshiRefusal{"refusing kanshi profile: " + reason, reason};
        }
    }
    if (kanshi_profile_name(layout).size() > kanshi_string_max)
    {
        const std::string reason = "the output names are longer than kanshi reads";
        return KanshiRefusal{"refusing kanshi profile: " + reason, reason};
    }
    return std::nullopt;
}

// Why the layout cannot become a kanshi profile, or "".
std::string kanshi_profile_problem(const std::vector<DisplayOutput>& layout)
{
    const auto refusal = kanshi_profile_refusal(layout);
    return refusal ? refusal->message : std::string();
}

// The first line of the copy of our profile in the main configuration, and
// the two lines the profile starts with.
constexpr std::string_view managed_copy_prefix = "# Managed profile also in ";
constexpr std::string_view checksum_open = " (checksum ";
constexpr std::string_view kanshi_generated_line =
    "# Auto-generated by zd-settings — safe to include from kanshi/config.";
constexpr std::string_view kanshi_modes_line =
    "# Only modes reported by the compositor/EDID are used.";

// FNV-1a: tells a copy a Keep wrote from one edited by hand.
std::string profile_checksum(std::string_view profile)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : profile)
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(16, '0');
    for (std::size_t i = 16; i-- > 0; hash >>= 4)
        text[i] = digits[hash & 0xf];
    return text;
}

// The marker records what the copy below it was written with, so the copy
// stays ours for as long as it holds exactly that, whatever happens to the
// profile file.
std::string managed_copy_marker(const std::string& profile_path, const std::string& profile)
{
    return std::string(managed_copy_prefix) + profile_path + std::string(checksum_open) +
        profile_checksum(profile) + ")\n";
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
bool looks_like_our_profile(std::string_view text)
{
    const std::string head = std::string(kanshi_generated_line) + "\n" +
        std::string(kanshi_modes_line) + "\nprofile \"auto_";
    return starts_with(text, head) && text.size() >= 2 &&
        text.compare(text.size() - 2, 2, "}\n") == 0;
}

// Our profile as it follows a marker: up to its closing line.
std::string_view copy_after_marker(std::string_view rest)
{
    const std::size_t close = rest.find("\n}\n");
    return close == std::string_view::npos ? std::string_view() : rest.substr(0, close + 3);
}

using ByteRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// The layout a profile names, read back from the output lines a Keep
// writes; nullopt for any other line.
std::optional<std::vector<DisplayOutput>> layout_of_profile(std::string_view profile)
{
    static const std::regex enabled(R"re(  output "([^"]*)"(?: enable)? mode (\d{1,9})x(\d{1,9}))re"
                                    R"re(@(\S+) position (-?\d{1,9}),(-?\d{1,9}) scale (\S+))re");
    static const std::regex disabled(R"re(  output "([^"]*)" disable)re");
    const auto number = [] (const std::string& text)
    {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double value = 0;
        return in >> value && in.eof() ? std::optional<double>(value) : std::nullopt;
    };
    std::vector<DisplayOutput> layout;
    const std::vector<std::string> lines = split_lines(std::string(profile));
    // Two comment lines and the profile line above, the closing line below.
    for (std::size_t i = 3; i + 1 < lines.size(); ++i)
    {
        std::smatch match;
        DisplayOutput output;
        if (std::regex_match(lines[i], match, disabled))
        {
            output.name = match[1];
            output.enabled = false;
        } else if (std::regex_match(lines[i], match, enabled))
        {
            const auto refresh = number(match[4]);
            const auto scale = number(match[7]);
            if (!refresh || !scale)
                return std::nullopt;
            output.name = match[1];
            DisplayMode mode;
            mode.width = std::stoi(match[2]);
            mode.height = std::stoi(match[3]);
            mode.refresh = *refresh;
            mode.current = true;
            output.modes = {mode};
            output.x = std::stoi(match[5]);
            output.y = std::stoi(match[6]);
            output.scale = *scale;
        } else
        {
            return std::nullopt;
        }
        layout.push_back(std::move(output));
    }
    return layout;
}

// Whether a Keep of this version or of an earlier one, which wrote its
// output lines without "enable", writes exactly `copy` for some layout.
bool written_by_a_keep(std::string_view copy)
{
    if (!looks_like_our_profile(copy))
        return false;
    const auto layout = layout_of_profile(copy);
    if (!layout)
        return false;
    const std::string now = kanshi_profile_text(*layout);
    if (now.empty())
        return false;
    std::string earlier = now;
    // Names hold no '"': this is the end of a name on an enabled line.
    constexpr std::string_view enable = "\" enable mode ";
    for (std::size_t at = earlier.find(enable); at != std::string::npos;
         at = earlier.find(enable, at + 1))
        earlier.replace(at, enable.size(), "\" mode ");
    return copy == now || copy == earlier;
}

// A marker line, trimmed: the profile file it names and, when it has one,
// the checksum of the copy below it.
struct ManagedCopyMarker
{
    std::string path;
    std::optional<std::string> checksum;
};

std::optional<ManagedCopyMarker> parse_marker(std::string_view trimmed)
{
    if (!starts_with(trimmed, managed_copy_prefix))
        return std::nullopt;
    const std::string_view rest = trimmed.substr(managed_copy_prefix.size());
    const std::size_t open = rest.rfind(checksum_open);
    if (open == std::string_view::npos || rest.empty() || rest.back() != ')')
        return ManagedCopyMarker{std::string(rest), std::nullopt};
    const std::size_t from = open + checksum_open.size();
    return ManagedCopyMarker{std::string(rest.substr(0, open)),
        std::string(rest.substr(from, rest.size() - 1 - from))};
}

// Whether `named` and `profile_path` are one file, however each is spelled
// (a trailing slash, a doubled one, a link on the way): both lead to it. A
// path that leads nowhere, or that is not absolute, names no file of ours:
// another machine's, a backup's or a home since gone.
bool same_profile_file(const std::string& named, const std::string& profile_path)
{
    if (named.empty() || profile_path.empty())
        return false;
    if (named == profile_path)
        return true;
    if (!fs::path(named).is_absolute())
        return false;
    struct stat a;
    struct stat b;
    return ::stat(named.c_str(), &a) == 0 && ::stat(profile_path.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The length of our copy after `marker`, or nullopt when the copy is not
// what a Keep wrote. A marker with a checksum vouches for the profile that
// follows; one without, written by earlier versions, for any profile a Keep
// writes.
std::optional<std::size_t> managed_copy_size(const ManagedCopyMarker& marker,
    std::string_view rest)
{
    const std::string_view copy = copy_after_marker(rest);
    if (!marker.checksum)
        return written_by_a_keep(copy) ? std::optional(copy.size()) : std::nullopt;
    if (!looks_like_our_profile(copy) || *marker.checksum != profile_checksum(copy))
        return std::nullopt;
    return copy.size();
}

// The marker, when the line, trimmed, is one naming the file `profile_path`.
std::optional<ManagedCopyMarker> our_marker(const std::string& trimmed,
    const std::string& profile_path)
{
    std::optional<ManagedCopyMarker> marker = parse_marker(trimmed);
    if (!marker || !same_profile_file(marker->path, profile_path))
        return std::nullopt;
    return marker;
}

// Whether the first line from `from` on that is neither blank nor a comment
// starts a profile a Keep names.
bool opens_our_profile(const std::string& text, std::size_t from)
{
    const std::string rest = text.substr(from);
    for (const TextLine& line : text_lines(rest))
    {
        const std::string trimmed = trim_line(rest.substr(line.begin, line.end - line.begin));
        if (!trimmed.empty() && trimmed[0] != '#')
            return starts_with(trimmed, "profile \"auto_");
    }
    return false;
}

// The byte ranges of the copies of our profile in the main configuration,
// each a marker line naming `profile_path` and the profile below it.
// nullopt when such a marker opens anything else: the user changed the
// copy, and it is theirs now. A marker naming another file is the user's
// text, and so is one without a checksum (as earlier versions wrote it)
// above a profile no Keep names: a note of the user's.
std::optional<ByteRanges> managed_copies(const std::string& text,
    const std::string& profile_path)
{
    ByteRanges copies;
    std::size_t covered = 0;
    for (const TextLine& line : text_lines(text))
    {
        if (line.begin < covered)
            continue;
        const std::string whole = text.substr(line.begin, line.end - line.begin);
        const std::string trimmed = trim_line(whole);
        const std::optional<ManagedCopyMarker> marker = our_marker(trimmed, profile_path);
        if (!marker || (!marker->checksum && !opens_our_profile(text, line.next)))
            continue;
        // A Keep writes the marker as it is; blanks around it are the user's.
        if (line.end == text.size() || whole != trimmed)
            return std::nullopt;
        const auto size = managed_copy_size(*marker, std::string_view(text).substr(line.next));
        if (!size)
            return std::nullopt;
        covered = line.next + *size;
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
    KanshiKeep::Config config = KanshiKeep::Config::without_copy;
    std::string problem; // why it cannot be read
};

// The main configuration gets our profile first, so that kanshi tries it
// before the user's: created when missing, its copies of our profile
// replaced by one at the top, every other line kept as it is. A copy is
// ours only while it is exactly what a Keep wrote. A file without such a
// copy is left alone, and so is one that cannot be read or holds a copy
// changed by hand.
MainKanshiPlan plan_main_kanshi_config(const std::string& config_path,
    const std::string& profile_path, const std::string& profile, const DisplayFileHooks& hooks)
{
    using Config = KanshiKeep::Config;
    const std::string copy = kanshi_managed_copy(profile_path, profile);
    MainKanshiPlan plan;
    if (hooks.file_exists && !hooks.file_exists(config_path))
    {
        plan.text = copy;
        plan.config = Config::created;
        return plan;
    }
    std::string problem;
    const std::optional<std::string> text =
        hooks.read_file ? hooks.read_file(config_path, &problem) : std::nullopt;
    if (!text)
    {
        plan.config = Config::unreadable;
        plan.problem = problem;
        return plan;
    }
    const auto copies = managed_copies(*text, profile_path);
    if (!copies)
    {
        plan.config = Config::changed_by_hand;
        return plan;
    }
    if (copies->empty())
    {
        const std::vector<std::string> included = kanshi_top_includes(*text);
        if (!included.empty() && same_profile_file(included.front(), profile_path))
            plan.config = Config::includes_profile;
        return plan;
    }
    plan.config = Config::copy_on_top;
    const std::string with_copy = with_copy_on_top(*text, *copies, copy);
    if (with_copy != *text)
        plan.text = with_copy;
    return plan;
}

// keep_kanshi_profile(), its reasons as they come.
KanshiKeep keep_kanshi_files(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *given)
{
    KanshiKeep kept;
    if (const auto refusal = kanshi_profile_refusal(layout))
    {
        kept.problem = refusal->reason;
        return kept;
    }
    if (config_path.empty())
    {
        kept.problem = "no home folder is known";
        return kept;
    }

    // Read, plan and write both files under the lock every editor of the
    // user's files holds; without it nothing is written.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty())
    {
        kept.problem = as_clause(edit_lock.failure());
        return kept;
    }
    const DisplayFileHooks hooks = given ? *given : default_display_file_hooks();
    const std::string profile_path = kanshi_profile_path(config_path);
    const std::string profile = kanshi_profile_text(layout);
    // Whatever watches these files reloads on a new one: bytes that stay the
    // same are not written again.
    std::string problem;
    const std::optional<std::string> previous =
        hooks.read_file ? hooks.read_file(profile_path, &problem) : std::nullopt;
    if (hooks.read_file && !previous)
    {
        // What cannot be read is not replaced.
        kept.problem = read_reason(problem);
        return kept;
    }
    if (previous != profile &&
        (!hooks.write_file || !hooks.write_file(profile_path, profile, &problem)))
    {
        kept.problem = write_reason(problem, profile_path);
        return kept;
    }
    // Said only once the profile file holds the layout.
    kept.profile_kept = true;
    MainKanshiPlan plan = plan_main_kanshi_config(config_path, profile_path, profile, hooks);
    kept.config = plan.config;
    if (plan.config == KanshiKeep::Config::unreadable)
        kept.problem = read_reason(plan.problem);
    problem.clear();
    if (plan.text && (!hooks.write_file || !hooks.write_file(config_path, *plan.text, &problem)))
    {
        kept.config = KanshiKeep::Config::write_failed;
        kept.problem = write_reason(problem, config_path);
    }
    return kept;
}

// One edit of the INI file through the hooks, under the lock every editor
// of the user's settings files holds, by the INI editor: a file that exists
// but cannot be read is left alone, and so is one whose bytes the edit would
// not change. Failures say the editor's and the writer's sentence.
bool rewrite_file(const std::string& path, const DisplayFileHooks *given,
    const IniLinesEdit& edit, std::string *error)
{
    const DisplayFileHooks hooks = given ? *given : default_display_file_hooks();
    IniFileAccess access;
    if (hooks.read_file)
    {
        access.read = [&] (const std::string& file, std::string *problem)
        {
            return hooks.read_file(file, problem);
        };
    }
    if (hooks.write_file)
    {
        access.write = [&] (const std::string& file, const std::string& text,
            std::string *failure)
        {
            return hooks.write_file(file, text, failure);
        };
    }
    std::string failure;
    if (!ini_edit_file(path, edit, &failure, &access))
    {
        set_error(error, failure.empty() ? "failed to write " + path : failure);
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

std::string kanshi_profile_path(const std::string& config_path)
{
    return config_path + kanshi_profile_suffix;
}

std::string kanshi_config_path()
{
    return xdg_config_file("kanshi/config");
}

DisplayFileHooks default_display_file_hooks()
{
    DisplayFileHooks hooks;
    hooks.read_file = [] (const std::string& path, std::string *problem)
    {
        return read_user_file(path, problem);
    };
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
            return "refusing to persist output " + escape_control_characters(name) +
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
            escape_control_characters(output.transform);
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

std::string kanshi_managed_copy(const std::string& profile_path, const std::string& profile)
{
    return managed_copy_marker(profile_path, profile) + profile;
}

KanshiKeep keep_kanshi_profile(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *hooks)
{
    KanshiKeep kept = keep_kanshi_files(config_path, layout, hooks);
    // Names of the user's files and monitors may hold anything.
    kept.problem = escape_control_characters(kept.problem);
    return kept;
}

bool write_kanshi_profile(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *hooks,
    std::string *error)
{
    using Config = KanshiKeep::Config;
    if (std::string refused = kanshi_profile_problem(layout); !refused.empty())
    {
        set_error(error, escape_control_characters(refused));
        return false;
    }
    if (config_path.empty())
    {
        set_error(error, "refusing kanshi profile without a kanshi configuration path");
        return false;
    }
    const KanshiKeep kept = keep_kanshi_profile(config_path, layout, hooks);
    switch (kept.config)
    {
    case Config::created:
    case Config::copy_on_top:
    case Config::includes_profile:
    case Config::without_copy:
        return true;
    case Config::changed_by_hand:
        set_error(error, "the profile zd-settings keeps in " + config_path +
            " was changed by hand and is left as it is");
        return false;
    case Config::unreadable:
    case Config::write_failed:
        set_error(error, config_path + " was left as it was because " + kept.problem);
        return false;
    case Config::not_reached:
        break;
    }
    set_error(error, "the kanshi profile " + kanshi_profile_path(config_path) +
        " was left as it was because " + kept.problem);
    return false;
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

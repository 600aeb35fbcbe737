#pragma once

// Reading a kanshi configuration the way kanshi 1.3 does, as far as the
// order of its profiles goes: kanshi parses the whole file, includes
// expanded in place, refuses all of it over one include it cannot read, and
// then applies the first profile that matches the connected outputs. Where
// kanshi versions differ, the text is not what 1.3 is known to read, or
// kanshi's answer hangs on one of its quirks (errno that a pattern in a
// folder name may leave set, taken for a read error at the end of a file)
// or on kanshi's own environment (an include naming a variable other than
// HOME), the reader says it cannot tell instead of guessing. Patterns are expanded
// and matched in the C locale on the calling thread, as kanshi, which never
// sets a locale, does. No state; included files are read through the given
// reader.

#include "settings/display/display_records.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell
{
// Whether kanshi matches something: certainly not, perhaps, certainly.
enum class KanshiFit
{
    no,
    maybe,
    yes,
};

// How a profile's output criterion (a connector name, a monitor's
// "make model serial", "*" or a pattern) fits the output; `doubt` says why
// when it is maybe.
KanshiFit kanshi_criterion_fit(const std::string& criterion, const DisplayOutput& output,
    std::string *doubt);
// Whether kanshi applies a profile with these criteria, in file order, to
// exactly the connected outputs. kanshi pairs each line with the first
// free output that fits, in an order of outputs the compositor chooses:
// a profile that fits only under some orders is maybe, and so is one that
// fits only if a doubtful criterion does.
KanshiFit kanshi_profile_fit(const std::vector<std::string>& criteria,
    const std::vector<DisplayOutput>& connected, std::string *doubt);

// One profile of a configuration, where kanshi reads it.
struct KanshiProfileEntry
{
    std::string file; // the file holding it, as the include named it
    int line = 0; // its first line, from 1
    std::string name; // "" when unnamed
    KanshiFit fit = KanshiFit::no; // for the connected outputs
    std::string doubt; // why the fit is maybe
};

struct KanshiConfigReading
{
    enum class Stop
    {
        end, // read to the end
        refused, // kanshi reads no profile at all: `reason` says why
        unsure, // the reader cannot tell how kanshi reads on: `reason` says why
    };
    std::vector<KanshiProfileEntry> profiles; // in the order kanshi tries them
    Stop stop = Stop::end;
    std::string reason; // names the line; control characters written as \xNN
};

// What kanshi finds at a path an include names.
struct KanshiIncludedFile
{
    std::optional<std::string> text; // nullopt: kanshi cannot open or read it
    std::string doubt; // when not empty, how kanshi reads it is not known, and why
};
using KanshiFileReader = std::function<KanshiIncludedFile(const std::string&)>;

// kanshi refuses a whole configuration over one string longer than this:
// a word, a quoted string, or an include or exec line's argument.
inline constexpr std::size_t kanshi_string_max = 1023;

// Whether kanshi certainly reads `text` as the scale of an output: a plain
// decimal number, zero or within the range of a float.
bool kanshi_reads_scale(const std::string& text);

// Reads the configuration `text` of `file` with its includes, judging each
// profile against `connected`.
KanshiConfigReading read_kanshi_configuration(const std::string& text, const std::string& file,
    const std::vector<DisplayOutput>& connected, const KanshiFileReader& read);
} // namespace zd_shell

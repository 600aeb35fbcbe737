#pragma once

// Persisting a kept display layout: the output sections of the compositor's
// zandre.ini and a kanshi profile that names every output of the layout.
// Both writers go through DisplayFileHooks, whose defaults are the one
// reader and writer of the user's files (read_user_file and
// write_user_file_atomically, with their rules for links, owners and modes);
// the INI edit runs under the INI editor's edit lock.
// Synchronous; GLib main thread only.
//
// Keep, as the Displays page does it:
//   1. path = compositor_ini_path(); empty: the page says it does not know
//      where zandre.ini lives.
//   2. write_output_sections(path, layout, nullptr, &error); on failure
//      nothing was written and error says why.
//   3. kanshi = kanshi_config_path(); when kanshi_in_use(kanshi),
//      keep_kanshi_profile(kanshi, layout, nullptr): which kanshi files
//      hold the layout, and what was left as it was and why.

#include "settings/display/display_records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zd_shell
{
// Replaceable file access; an empty member means the operation is missing.
struct DisplayFileHooks
{
    // The whole file; "" when nothing exists at the path; nullopt, with why
    // in `problem` (may be null), when something exists there but cannot be
    // read, which the writers refuse to replace.
    std::function<std::optional<std::string>(const std::string&, std::string *problem)>
        read_file;
    // Replaces the file with the content; false on failure, with why in
    // `error` (may be null).
    std::function<bool(const std::string&, const std::string&, std::string *error)> write_file;
    // Something exists at the path, readable or not. When missing, the
    // main kanshi configuration counts as existing.
    std::function<bool(const std::string&)> file_exists;
};

// ZANDRE_CONFIG_FILE, else $XDG_CONFIG_HOME/zandre.ini, else
// ~/.config/zandre.ini: the file the compositor reads. Empty when no home
// folder is known.
std::string compositor_ini_path();
// $XDG_CONFIG_HOME/kanshi/config, else ~/.config/kanshi/config: the file
// kanshi reads. Empty when no home folder is known.
std::string kanshi_config_path();

// config_path + ".zd-settings": the file a Keep keeps its kanshi profile in.
std::string kanshi_profile_path(const std::string& config_path);

// Whether the user has kanshi set up: the folder of its configuration
// exists (or cannot be checked). Without it nothing is written for kanshi.
bool kanshi_in_use(const std::string& config_path);

DisplayFileHooks default_display_file_hooks();

// Why `name` cannot stand in an INI header or the kanshi file (a control
// character, '"', '\\', ']' or '#'), or "" when it can.
std::string output_name_problem(const std::string& name);
// Why the section of an output cannot be written so that it reads back the
// same (its name, a transform wlr-randr does not know, a mode whose numbers
// do not fit) or cannot be used (a scale that is not a positive number), or
// "" when it can.
std::string output_section_problem(const DisplayOutput& output);

// Writes one section per enabled output (its effective mode) into the INI
// file, replacing the output's old section. Refuses, writing nothing, when an
// enabled output has no valid mode, an output's name is unsafe or two
// outputs share a name, and, with the default hooks, where the one writer
// refuses the file; a failure says the INI editor's and the writer's
// sentence. Hooks may be null (defaults); error may be null and is set only
// on failure.
bool write_output_sections(const std::string& path, const std::vector<DisplayOutput>& outputs,
    const DisplayFileHooks *hooks, std::string *error);
// The section of one output with `mode`, which the output must advertise.
bool write_output_section(const std::string& path, const DisplayOutput& output,
    const DisplayMode& mode, const DisplayFileHooks *hooks, std::string *error);

// The text with the sections of every enabled output that has a valid
// effective mode replaced or appended.
std::string update_output_sections(const std::string& text,
    const std::vector<DisplayOutput>& outputs);
// "mode = ", "position = ", "transform = ", "scale = ", "vrr = " lines.
std::vector<std::string> output_section_lines(const DisplayOutput& output,
    const DisplayMode& mode);
// The text with the first section under `header` ("[" + name + "]")
// replaced by header and body, later ones with that header dropped, or the
// section appended; headers and continued values are recognised as the INI
// editor and the compositor's reader recognise them. Line endings become
// line feeds.
std::string replace_ini_section(const std::string& text, const std::string& header,
    const std::vector<std::string>& body);

// The profile kanshi matches for the layout: one "output" line per output,
// by name; enabled ones switched on with their effective mode, position and
// scale, disabled ones switched off. Empty for an empty layout, an unnamed,
// unsafely named or twice named output, an enabled one that runs no
// advertised mode or has a scale that is not a positive number, or any value
// kanshi would refuse (a string over 1023 bytes, a scale beyond the float
// range).
std::string kanshi_profile_text(const std::vector<DisplayOutput>& layout);

// Our copy of `profile` in the main kanshi configuration: a marker line
// naming the profile file and the copy's checksum, then the profile.
std::string kanshi_managed_copy(const std::string& profile_path, const std::string& profile);

// What a Keep did with the kanshi files.
struct KanshiKeep
{
    // What became of the main configuration, the file kanshi reads.
    enum class Config
    {
        not_reached, // the profile file was not kept, so nothing more was done
        created, // it was missing and now holds our copy
        copy_on_top, // our copy is at its top, every other line as it was
        includes_profile, // it holds no copy of ours, includes the profile file first, and
                          // was left as it was
        without_copy, // it holds no copy of ours, does not include the profile file
                      // first, and was left as it was
        changed_by_hand, // our copy there was changed by hand and was left as it was
        unreadable, // it cannot be read and was left as it was; `problem` says why
        write_failed, // its write failed and it was left as it was; `problem` says why
    };
    // config_path + ".zd-settings" holds the layout's profile.
    bool profile_kept = false;
    Config config = Config::not_reached;
    // Why the profile file was left as it was (not kept), or why the main
    // configuration was (unreadable, write_failed), as a clause that ends
    // "… was left as it was because …": no full stop, the file not named
    // again; control characters as \xNN.
    std::string problem;
};

// Writes kanshi_profile_text(layout) to config_path + ".zd-settings", and a
// copy of it, under a "# Managed profile also in" line that records the
// copy's checksum, to config_path: a missing configuration is created with
// it; in an existing one, the copies an earlier call wrote are replaced by
// one at the top and every other line stays as it is; one without such a
// copy is not changed. A copy is ours only when its marker names the
// profile file (any spelling that leads to it) and the copy is byte for
// byte what a call wrote (under a marker without a checksum, written by
// earlier versions: what a call of this or the earlier version writes for
// some layout); one changed by hand is the user's and is left alone. A
// marker naming another file, or a path that leads nowhere (another
// machine's, a backup's), is the user's text like any other line, and so is
// one without a checksum above a profile no Keep names (a note).
// A configuration without our copy whose first directive includes the
// profile file, as kanshi_top_includes() reads it, is said to include it.
// A file whose bytes would stay the same is not written. Both
// files are read and written under the edit lock, as text: no include is
// followed and no command run. The kanshi folder is not created:
// without it the write fails. The compositor file is not involved.
KanshiKeep keep_kanshi_profile(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *hooks);
// keep_kanshi_profile(): true when the profile file was kept and the main
// configuration holds our copy or no copy of ours; error says why not.
bool write_kanshi_profile(const std::string& config_path,
    const std::vector<DisplayOutput>& layout, const DisplayFileHooks *hooks,
    std::string *error);
// The profile of one output running `mode`. It only matches while that output
// is the only one connected: a Keep writes the whole layout's profile above.
bool write_kanshi_profile(const std::string& config_path, const DisplayOutput& output,
    const DisplayMode& mode, const DisplayFileHooks *hooks, std::string *error);
} // namespace zd_shell

#pragma once

// Where config.json lives and how it is kept safe on disk: atomic writes
// (new files private), read-back validation, the last-good copy, quarantine
// of rejected files and the three ways of loading it.

#include "shell/storage/settings_document.hpp"

#include <string>
#include <vector>

class FileTransaction;

// Path of config.json: $ZD_SHELL_JSON_CONFIG, else $XDG_CONFIG_HOME or
// $HOME/.config (the home folder from the password database when HOME is
// unset) + "/zd-shell/config.json". Empty when no home folder can be found;
// every operation below refuses an empty path.
std::string json_config_path();

// |path| + ".last-good"; an empty |path| means json_config_path().
std::string last_good_path(const std::string& path = {});

// The "quarantine" folder beside |path|; an empty |path| means
// json_config_path().
std::string quarantine_dir(const std::string& path = {});

// The error given when json_config_path() has no answer.
extern const char *const json_config_no_home_error;

enum class JsonSource
{
    none = 0,
    primary = 1,
    last_good = 2,
    baseline = 3,
};

struct JsonLoadResult
{
    bool ok = false;
    SettingsDocument document;
    JsonSource source = JsonSource::none;
    // Why the primary was rejected, or the note of the outcome.
    std::string message;
    std::string quarantined_path;
    // A file could not be read, or a rejected one could not be kept aside:
    // it stays as it was, and nothing may be written over it (`message`
    // says which and why).
    bool left_in_place = false;
    // The primary failed its checks and could not be rewritten, from the
    // last-good copy (the document comes from it) or with the defaults: why,
    // or "". Nothing may be saved over it; it is put back where it was
    // (a rollback of the transaction does that where the move back failed).
    std::string not_repaired;
    // Report of the last file tried.
    JsonValidationReport report;
};

// One settings file read: `present` with its `text`; not present and no
// `problem` when nothing is there (no such file, or something other than a
// regular file); else why it could not be looked at or read.
struct SettingsFileRead
{
    bool present = false;
    std::string text;
    std::string problem;
};
SettingsFileRead read_settings_file(const std::string& path);
// "Could not read "<path>": <problem>."
std::string unreadable_file_sentence(const std::string& path, const std::string& problem);
// An existing regular file (links followed); a status error counts as absent.
bool regular_file_exists(const std::string& path);

// The operations that write take the transaction their changes belong to;
// without one, each makes its own and keeps what it did.

// Replaces |path| through a unique temporary file beside it, flushed and
// renamed, as the user's other files are: through a link into $HOME, an
// existing file keeping its mode; a new file is private (0600) and new
// folders are 0700.
bool write_config_file_atomically(const std::string& path, const std::string& text,
    std::string& error);
bool write_config_file_atomically(FileTransaction& files, const std::string& path,
    const std::string& text, std::string& error);

// Writes |doc| after validating its text, reads the file back and, when it
// passes, refreshes the last-good copy. A failed read-back restores the
// last-good copy over the file. A last-good copy that is there but cannot
// be read fails it before anything is written, named with why.
bool save_json_config(const std::string& path, const SettingsDocument& doc,
    std::string *error = nullptr);
bool save_json_config(FileTransaction& files, const std::string& path,
    const SettingsDocument& doc, std::string *error = nullptr);
bool write_default_json_config(const std::string& path, std::string *error = nullptr);
bool write_default_json_config(FileTransaction& files, const std::string& path,
    std::string *error = nullptr);

// Reads the primary file only; writes nothing. A file that is there but
// cannot be read fails it, named with why.
bool parse_json_config_file(const std::string& path, SettingsDocument& doc,
    std::string *error = nullptr);

// Primary, else last-good copy, else (when the primary exists) the default
// document as source baseline. Writes nothing. A file tried that is there
// but cannot be read fails it, named with why; nothing stands in for it.
bool load_json_config_file(const std::string& path, SettingsDocument& doc,
    std::string *error = nullptr, JsonSource *source = nullptr);

// Like load_json_config_file, but a rejected primary is quarantined and
// replaced from the last-good copy or, failing that, by the default document.
// A rejected file that cannot be kept aside is never written over; where
// nothing could be written in its place it is put back. A file that is there
// but cannot be read stops it with nothing moved (`left_in_place`). With a
// transaction, what it says on standard error about files it moved or wrote
// is said only once the transaction is committed.
JsonLoadResult load_json_config_with_recovery(const std::string& path);
JsonLoadResult load_json_config_with_recovery(FileTransaction& files, const std::string& path);

// Moves the rejected |path| into its quarantine folder with a ".reason.txt"
// note, or, when that folder cannot take it, beside itself; a link stays and
// its file's content is copied, once: a copy of the same content kept there
// before is named instead. The new path, or empty when nothing was kept
// aside; then |problem| (may be null) says why, unless |path| was no file.
std::string quarantine_file(const std::string& path, const std::string& reason,
    std::string *problem = nullptr);
std::string quarantine_file(FileTransaction& files, const std::string& path,
    const std::string& reason, std::string *problem = nullptr);

// Sets the document's values on the live options of |config|; values an
// option would refuse or clamp are left out and reported in |warnings|.
void apply_json_overrides(const SettingsDocument& doc, wf::config::config_manager_t& config,
    std::vector<std::string> *warnings = nullptr);


/*
 * Keeps config.json on disk: it finds the file from the environment, writes it privately through a
 * FileTransaction, checks it after writing, keeps a ".last-good" copy and moves rejected files
 * into a quarantine folder. Loading runs the primary and then its last-good copy through
 * try_candidate, which sorts each file as absent, passed, failed or unreadable; an unreadable file
 * stops the loaders and nothing stands in for it. load_json_config_with_recovery tries the
 * primary, then a rewrite from the last-good copy, then a save of the default document, putting
 * rejected files aside first and moving the primary back when nothing could be written. Each
 * writing operation also has a form that runs in its own transaction, committed whatever the
 * result.
 */
#include "shell/storage/json_settings_store.hpp"

#include "shell/storage/file_transaction.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"
#include "shell/storage/text.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/option.hpp>

namespace fs = std::filesystem;

// Returned by the writers and loaders below when they are handed an empty path, which is how
// json_config_path() reports that no home folder was found.
const char *const json_config_no_home_error =
    "Cannot find where to keep config.json: HOME is not set and this user has no home folder.";

namespace
{
// Owner read and write only; used for the config, its last-good copy, put-aside copies and their
// reason notes.
constexpr mode_t private_file_mode = 0600;

// A variable set to "" counts as unset, so an empty XDG_CONFIG_HOME falls through to the home
// folder.
std::string env_nonempty(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : "";
}

void log_json(const std::string& line)
{
    std::cerr << "zd-shell:json: " << line << std::endl;
}

// Creates the folder of |path| privately; our own "zd-shell" folder is also
// narrowed when found open to others (the shell base may have made it first).
bool make_private_parent(FileTransaction& files, const std::string& path, std::string *error)
{
    const fs::path dir = fs::path(path).parent_path();
    // A bare file name has no folder to create.
    if (dir.empty() || dir == ".")
        return true;
    // lstat looks at the entry itself. Any failure to look at it sends the path to make_folders,
    // and the narrowing below sees a link as a link, so a link to a folder passes is_directory but
    // is never chmodded.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0)
        return files.make_folders(dir.string(), error);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
    {
        set_error(error, "Cannot create config folder " + quote_text(dir.string()) + ": " +
            std::strerror(ENOTDIR));
        return false;
    }
    // Only a real folder named "zd-shell" that the effective user owns and that grants anything to
    // group or others is narrowed. The 0700 mask keeps the owner bits, so 0755 becomes 0700, and a
    // failed chmod fails the write.
    if (S_ISDIR(st.st_mode) && dir.filename() == "zd-shell" && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0 && !files.set_mode(dir.string(), st.st_mode & 0700, error))
    {
        return false;
    }
    return true;
}

// Called once the written primary has passed its read-back. Without a regular primary nothing is
// copied, and a failed copy is only logged, so the save still succeeds.
void promote_last_good(FileTransaction& files, const std::string& primary,
    const std::string& text)
{
    const std::string prefix = "last-good promote: ";
    if (!regular_file_exists(primary))
    {
        log_json(prefix + "cannot promote last-good: primary missing");
        return;
    }
    std::string error;
    if (!files.write(primary + ".last-good", text, &error, private_file_mode))
        log_json(prefix + "cannot write last-good backup: " + error);
}

// How try_candidate found one file. absent also covers something that is not a regular file,
// passed means validate_round_trip accepted it, and failed means it was read but rejected, with
// the reason in `error` and `report`.
enum class CandidateOutcome
{
    absent,
    passed,
    failed,
    // There, but it could not be looked at or read: `error` says why.
    unreadable,
};

struct Candidate
{
    CandidateOutcome outcome = CandidateOutcome::absent;
    SettingsDocument document;
    std::string error;
    JsonValidationReport report;
};

// One file tried as the source of the document of |primary|.
Candidate try_candidate(const std::string& candidate, const std::string& primary)
{
    Candidate result;
    const SettingsFileRead file = read_settings_file(candidate);
    if (!file.problem.empty())
    {
        result.outcome = CandidateOutcome::unreadable;
        result.error = unreadable_file_sentence(candidate, file.problem);
        return result;
    }
    if (!file.present)
        return result;
    if (validate_round_trip(file.text, result.document, result.error, result.report))
    {
        result.outcome = CandidateOutcome::passed;
        result.document.loaded = true;
        // The document names the primary even when it came from the last-good copy, so a later
        // save goes to the primary.
        result.document.source_path = primary;
    } else
    {
        result.outcome = CandidateOutcome::failed;
    }
    return result;
}

// Not marked as loaded; the recovery path sets that itself when it adopts the defaults.
SettingsDocument default_document(const std::string& path)
{
    SettingsDocument doc;
    doc.add_default_mcp_servers();
    doc.source_path = path;
    return doc;
}

// Wall-clock milliseconds, used only to name put-aside copies; put_aside steps past names already
// taken.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Uses lstat, so a link to a regular file is not plain, which makes put_aside copy it rather than
// move it.
bool is_plain_file(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A copy of |content| that an earlier rejection of |path| left in |folder|
// (its name + ".bad-" and digits, a plain file); "" when there is none.
std::string earlier_copy(const std::string& path, const std::string& folder,
    const std::string& content)
{
    const std::string prefix = fs::path(path).filename().string() + ".bad-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        // The suffix must be one or more digits: "config.json.bad-42" matches, while
        // "config.json.bad-" and "config.json.bad-4x" do not.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        {
            continue;
        }
        struct stat st{};
        const std::string candidate = it->path().string();
        // Sizes are compared first, so only files that could match are read.
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::size_t>(st.st_size) != content.size())
        {
            continue;
        }
        if (read_user_file(candidate, nullptr, content.size()) == content)
            return candidate;
    }
    return {};
}

// Moves the rejected file at |path| into |folder| as its name + ".bad-" and
// the milliseconds; a link stays where it is, and its file's content is
// copied, unless a copy of that content is there already (|earlier| is then
// set). The new path, or "" with why in |why|.
std::string put_aside(FileTransaction& files, const std::string& path, const std::string& folder,
    std::string& why, bool& earlier)
{
    earlier = false;
    const std::string base = (fs::path(folder) / fs::path(path).filename()).string() + ".bad-";
    // Two rejections within one millisecond must not overwrite each other.
    long long stamp = now_ms();
    std::string target = base + std::to_string(stamp);
    std::error_code ec;
    // symlink_status makes even a dangling link count as a taken name. If ".bad-1000" exists, the
    // loop tries ".bad-1001", and so on until a name is free.
    while (fs::exists(fs::symlink_status(target, ec)))
        target = base + std::to_string(++stamp);

    // Anything but a plain regular file, a link above all, stays in place, and only its content is
    // copied.
    const bool linked = !is_plain_file(path);
    // If the move fails, a plain file falls through to copy-and-remove.
    if (!linked && files.move(path, target, &why))
        return target;
    std::string problem;
    // Follows a link, so the copy holds the content of the file it points to.
    const std::optional<std::string> content = read_user_file(path, &problem);
    if (!content)
    {
        why = "Cannot read " + quote_text(path) + ": " + problem;
        return {};
    }
    // A file that stays where it is would otherwise gain a copy at every load.
    if (linked)
    {
        if (std::string kept = earlier_copy(path, folder, *content); !kept.empty())
        {
            earlier = true;
            return kept;
        }
    }
    std::string copy_why;
    if (!files.write(target, *content, &copy_why, private_file_mode))
    {
        // For a plain file, `why` keeps the move's reason rather than the copy's.
        if (linked)
            why = copy_why;
        return {};
    }
    // A plain file counts as put aside only once the original is gone; a failed removal returns ""
    // with the reason in `why`.
    if (!linked && !files.remove(path, &why))
        return {};
    return target;
}

// The same operation in a transaction of its own, whatever its outcome kept.
template <typename Operation>
auto in_own_transaction(Operation operation)
{
    FileTransaction files;
    auto result = operation(files);
    files.commit();
    return result;
}
} // namespace

std::string json_config_path()
{
    if (auto override_path = env_nonempty("ZD_SHELL_JSON_CONFIG"); !override_path.empty())
        return override_path;

    std::string base = env_nonempty("XDG_CONFIG_HOME");
    if (base.empty())
    {
        // A set but empty HOME still counts, as for the INI files.
        if (auto home = settings_home_dir())
            base = *home + "/.config";
        else
            return {};
    }
    // XDG_CONFIG_HOME=/x gives "/x/zd-shell/config.json"; with it unset and a home of "/h", the
    // path is "/h/.config/zd-shell/config.json".
    return base + "/zd-shell/config.json";
}

std::string last_good_path(const std::string& path)
{
    std::string primary = path.empty() ? json_config_path() : path;
    if (primary.empty())
        return {};
    return primary + ".last-good";
}

std::string quarantine_dir(const std::string& path)
{
    std::string primary = path.empty() ? json_config_path() : path;
    if (primary.empty())
        return {};
    // For "/h/.config/zd-shell/config.json" this gives "/h/.config/zd-shell/quarantine".
    return (fs::path(primary).parent_path() / "quarantine").string();
}

SettingsFileRead read_settings_file(const std::string& path)
{
    SettingsFileRead file;
    struct stat st{};
    // stat follows links, so a link to a regular file is read through it.
    if (::stat(path.c_str(), &st) != 0)
    {
        // A missing file, or a path through something that is not a folder, is simply absent. Any
        // other errno, such as EACCES, becomes the problem that stops the loaders.
        if (errno != ENOENT && errno != ENOTDIR)
            file.problem = std::strerror(errno);
        return file;
    }
    if (!S_ISREG(st.st_mode))
        return file;
    // A FIFO put there meanwhile is not waited on.
    std::optional<std::string> text = read_user_file(path, &file.problem);
    if (!text)
    {
        // Some problem text is always set on failure, because callers read an empty problem as
        // nothing wrong.
        if (file.problem.empty())
            file.problem = "it could not be read";
        return file;
    }
    file.present = true;
    file.text = std::move(*text);
    return file;
}

std::string unreadable_file_sentence(const std::string& path, const std::string& problem)
{
    // without_period keeps the stop single: the problem "Permission denied." still ends the
    // sentence with one period.
    return "Could not read " + quote_text(path) + ": " + without_period(problem) + ".";
}

bool regular_file_exists(const std::string& path)
{
    std::error_code ec;
    // The error code is checked, so a failed status call reads as absent instead of throwing.
    return !path.empty() && fs::is_regular_file(path, ec) && !ec;
}

bool write_config_file_atomically(const std::string& path, const std::string& text,
    std::string& error)
{
    return in_own_transaction([&] (FileTransaction& files)
    {
        return write_config_file_atomically(files, path, text, error);
    });
}

bool write_config_file_atomically(FileTransaction& files, const std::string& path,
    const std::string& text, std::string& error)
{
    if (path.empty())
    {
        error = json_config_no_home_error;
        return false;
    }
    // The folder is created, or our zd-shell folder narrowed, before the file is written.
    if (!make_private_parent(files, path, &error))
        return false;
    return files.write(path, text, &error, private_file_mode);
}

bool save_json_config(const std::string& path, const SettingsDocument& doc, std::string *error)
{
    return in_own_transaction([&] (FileTransaction& files)
    {
        return save_json_config(files, path, doc, error);
    });
}

bool save_json_config(FileTransaction& files, const std::string& path, const SettingsDocument& doc,
    std::string *error)
{
    if (path.empty())
    {
        set_error(error, json_config_no_home_error);
        return false;
    }
    const std::string text = write_json_config(doc);
    // The generated text is checked before anything on disk changes, so an invalid document fails
    // with nothing written.
    JsonValidationReport report = validate_json_config(text);
    if (!report.ok)
    {
        set_error(error, "refusing to write invalid JSON: " + validation_summary(report));
        return false;
    }

    // A copy that cannot be read is not one to replace unseen.
    const std::string copy = path + ".last-good";
    if (const SettingsFileRead kept = read_settings_file(copy); !kept.problem.empty())
    {
        set_error(error, unreadable_file_sentence(copy, kept.problem));
        return false;
    }

    std::string write_error;
    if (!write_config_file_atomically(files, path, text, write_error))
    {
        set_error(error, write_error.empty() ? "Could not save settings to " + quote_text(path) + "."
                                             : write_error);
        return false;
    }

    // Nothing else writes the quarantine folder again: what a killed
    // quarantine left there goes with the saves beside it.
    remove_abandoned_temporaries(quarantine_dir(path));

    // The file is read back from disk rather than trusting `text`, so the last-good copy receives
    // what is actually stored.
    const SettingsFileRead written = read_settings_file(path);
    if (!written.problem.empty())
    {
        set_error(error, unreadable_file_sentence(path, written.problem));
        return false;
    }
    JsonValidationReport read_back = validate_json_config(written.text);
    if (read_back.ok)
    {
        promote_last_good(files, path, written.text);
        return true;
    }

    // An absent or unreadable copy gives empty text, and then nothing is restored. The restore's
    // own result is ignored, and the save fails either way.
    if (const SettingsFileRead good = read_settings_file(copy);
        !good.text.empty())
    {
        std::string ignored;
        write_config_file_atomically(files, path, good.text, ignored);
    }
    set_error(error, "post-write validation failed; restored last-good if available: " +
        validation_summary(read_back));
    return false;
}

bool write_default_json_config(const std::string& path, std::string *error)
{
    return save_json_config(path, default_document(path), error);
}

bool write_default_json_config(FileTransaction& files, const std::string& path,
    std::string *error)
{
    return save_json_config(files, path, default_document(path), error);
}

bool parse_json_config_file(const std::string& path, SettingsDocument& doc, std::string *error)
{
    if (path.empty())
    {
        set_error(error, json_config_no_home_error);
        return false;
    }
    const SettingsFileRead file = read_settings_file(path);
    if (!file.problem.empty())
    {
        set_error(error, unreadable_file_sentence(path, file.problem));
        return false;
    }
    // A zero-byte file is treated like a missing one.
    if (file.text.empty())
    {
        set_error(error, "missing or empty: " + path);
        return false;
    }
    if (!parse_json_config(file.text, doc, error))
        return false;
    doc.loaded = true;
    doc.source_path = path;
    return true;
}

bool load_json_config_file(const std::string& path, SettingsDocument& doc, std::string *error,
    JsonSource *source)
{
    // Reset first, so every failure leaves a default-constructed document rather than stale
    // values.
    doc = SettingsDocument{};
    auto set_source = [&](JsonSource s) {
        if (source)
            *source = s;
    };
    if (path.empty())
    {
        set_error(error, json_config_no_home_error);
        set_source(JsonSource::none);
        return false;
    }

    std::string last_failure;
    const std::pair<std::string, JsonSource> candidates[] = {
        {path, JsonSource::primary}, {path + ".last-good", JsonSource::last_good}};
    for (const auto& [candidate, kind] : candidates)
    {
        Candidate tried = try_candidate(candidate, path);
        if (tried.outcome == CandidateOutcome::passed)
        {
            doc = std::move(tried.document);
            set_source(kind);
            return true;
        }
        // A failed last-good copy overwrites the primary's reason, so the message names the last
        // file rejected.
        if (tried.outcome == CandidateOutcome::failed)
            last_failure = tried.error;
        // Neither the defaults nor the other copy stand in for a file that is
        // there but could not be read.
        if (tried.outcome == CandidateOutcome::unreadable)
        {
            set_error(error, tried.error);
            set_source(JsonSource::none);
            return false;
        }
    }

    // Both candidates were absent or rejected. An existing primary still yields the defaults,
    // returning true with source baseline and the rejection in `error`: a corrupt primary with no
    // copy gives true plus the primary's failure.
    if (regular_file_exists(path))
    {
        doc = default_document(path);
        set_source(JsonSource::baseline);
        set_error(error, last_failure.empty() ? "unusable config: " + path : last_failure);
        return true;
    }
    set_source(JsonSource::none);
    set_error(error, last_failure.empty() ? "missing: " + path : last_failure);
    return false;
}

JsonLoadResult load_json_config_with_recovery(const std::string& path)
{
    return in_own_transaction([&] (FileTransaction& files)
    {
        return load_json_config_with_recovery(files, path);
    });
}

JsonLoadResult load_json_config_with_recovery(FileTransaction& files, const std::string& path)
{
    JsonLoadResult result;
    result.document.source_path = path;
    if (path.empty())
    {
        result.message = json_config_no_home_error;
        return result;
    }
    const std::string copy = path + ".last-good";

    // The report is taken even on failure, so `report` describes the last candidate handed over.
    auto take = [&](Candidate& tried, JsonSource kind) {
        result.report = std::move(tried.report);
        if (tried.outcome != CandidateOutcome::passed)
        {
            result.message = tried.error;
            return false;
        }
        result.ok = true;
        result.document = std::move(tried.document);
        result.source = kind;
        return true;
    };
    // Said once the files hold it: a rollback takes all of it back.
    const auto log_at_commit = [&files] (std::string line)
    {
        files.after_commit([line = std::move(line)] { log_json(line); });
    };
    // A file that could not be read, or a rejected one that could not be
    // kept aside, is not written over.
    const auto left_in_place = [&] (const std::string& problem)
    {
        result.ok = false;
        result.left_in_place = true;
        result.source = JsonSource::none;
        result.message = problem;
        log_at_commit(problem);
        return result;
    };

    Candidate primary = try_candidate(path, path);
    if (primary.outcome == CandidateOutcome::unreadable)
        return left_in_place(primary.error);
    // Looked at before the primary is put aside: one that cannot be read
    // stops the recovery with nothing moved.
    Candidate fallback = primary.outcome == CandidateOutcome::passed ? Candidate{} :
        try_candidate(copy, path);
    if (fallback.outcome == CandidateOutcome::unreadable)
        return left_in_place(fallback.error);

    // A missing primary is not rewritten from a good copy; the copy's document is returned with
    // source last_good. A rejected copy's message gives way to "missing".
    if (primary.outcome == CandidateOutcome::absent)
    {
        if (fallback.outcome != CandidateOutcome::absent && take(fallback, JsonSource::last_good))
            return result;
        result.source = JsonSource::none;
        result.message = "missing: " + path;
        result.ok = false;
        return result;
    }

    if (take(primary, JsonSource::primary))
        return result;

    // Falls back to the validation summary when the candidate gave no error text.
    const std::string reason =
        result.message.empty() ? validation_summary(result.report) : result.message;
    std::string problem;
    result.quarantined_path =
        quarantine_file(files, path, "primary config failed validation: " + reason, &problem);
    // An empty result with the file already gone lets recovery go on; a file still there must not
    // be written over.
    if (result.quarantined_path.empty() && regular_file_exists(path))
        return left_in_place(problem);
    // Said only where it stays.
    const auto kept_aside = std::make_shared<std::string>(result.quarantined_path);
    if (!kept_aside->empty())
    {
        // kept_aside is shared with put_back, which clears it when the file goes back, so the
        // deferred line then logs nothing.
        files.after_commit([kept_aside, reason]
        {
            if (!kept_aside->empty())
                log_json("quarantined invalid config → " + *kept_aside + " (" + reason + ")");
        });
    }
    // Nothing could be written in its place: the rejected file goes back.
    const auto put_back = [&]
    {
        struct stat st{};
        const std::string& kept = result.quarantined_path;
        // Moves the file back only when nothing stands at the path now. If lstat fails with
        // another errno, or something was created there, the kept file stays where it is.
        if (kept.empty() || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
            return;
        if (files.move(kept, path, nullptr))
        {
            files.remove(kept + ".reason.txt", nullptr);
            result.quarantined_path.clear();
            kept_aside->clear();
        }
    };

    if (fallback.outcome == CandidateOutcome::passed)
    {
        const std::string primary_message = result.message;
        // take() replaced the message with the copy's empty error, so the primary's rejection is
        // restored to tell callers why it was replaced.
        take(fallback, JsonSource::last_good);
        result.message = primary_message;
        std::string error;
        // Uses write_config_file_atomically rather than save_json_config, so there is no read-back
        // and the last-good copy stays as it is.
        if (write_config_file_atomically(files, path, write_json_config(result.document), error))
        {
            log_at_commit("restored from last-good backup");
        } else
        {
            put_back();
            result.not_repaired = quote_text(path) + " fails its checks and could not be rewritten "
                "from its last-good copy: " + error;
            log_at_commit("could not rewrite primary from last-good: " + error);
        }
        return result;
    }
    if (fallback.outcome == CandidateOutcome::failed)
        result.report = std::move(fallback.report);

    // The rejected copy is put aside as well, so it is no longer beside the primary when the
    // defaults are written.
    if (regular_file_exists(copy))
    {
        std::string moved = quarantine_file(files, copy, "last-good also failed validation",
            &problem);
        if (moved.empty() && regular_file_exists(copy))
            return left_in_place(problem);
        if (!moved.empty())
            log_at_commit("quarantined last-good → " + moved);
    }

    result.document = default_document(path);
    result.document.loaded = true;
    result.source = JsonSource::baseline;
    std::string error;
    // save_json_config validates the defaults, reads them back and, once that passes, makes them
    // the new last-good copy.
    if (save_json_config(files, path, result.document, &error))
    {
        result.ok = true;
        result.message = "primary and last-good invalid; wrote baseline default";
        log_at_commit("wrote baseline default config to " + path);
    } else
    {
        put_back();
        result.ok = false;
        result.message = "all configs invalid and baseline write failed: " + error;
        result.not_repaired = quote_text(path) + " fails its checks and could not be rewritten: " +
            error;
    }
    return result;
}

std::string quarantine_file(const std::string& path, const std::string& reason,
    std::string *problem)
{
    return in_own_transaction([&] (FileTransaction& files)
    {
        return quarantine_file(files, path, reason, problem);
    });
}

std::string quarantine_file(FileTransaction& files, const std::string& path,
    const std::string& reason, std::string *problem)
{
    // Nothing that is not a regular file is put aside, and no problem is set for it.
    if (!regular_file_exists(path))
        return {};
    std::string why;
    const std::string folder = quarantine_dir(path);
    std::string target;
    struct stat st{};
    std::error_code ec;
    bool earlier = false;
    // Something that is not a folder already holds the quarantine name.
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        why = quote_text(folder) + " is not a folder";
    else if (fs::is_directory(folder, ec) || files.make_folders(folder, &why))
        target = put_aside(files, path, folder, why, earlier);
    // A quarantine that cannot take it (a file of that name, a folder of
    // another user): the file stays beside itself.
    if (target.empty())
    {
        std::string beside_why;
        target = put_aside(files, path, fs::path(path).parent_path().string(), beside_why,
            earlier);
        if (target.empty())
        {
            set_error(problem, quote_text(path) + " fails its checks and could not be kept aside (" +
                without_period(why) + "; " + without_period(beside_why) +
                "), so it is left as it is.");
            return {};
        }
    }
    // An earlier copy already has its mode and note, so nothing more is written.
    if (earlier)
        return target;
    // The rejected file may carry tokens of the tool servers.
    if (is_plain_file(target))
        files.set_mode(target, private_file_mode);
    // A moved file keeps its old mode, hence the narrowing above. The note's write result is
    // ignored, and the file counts as kept aside without it.
    files.write(target + ".reason.txt", reason + "\n", nullptr, private_file_mode);
    return target;
}

void apply_json_overrides(const SettingsDocument& doc, wf::config::config_manager_t& config,
    std::vector<std::string> *warnings)
{
    auto warn = [&](const std::string& text) {
        if (warnings)
            warnings->push_back(text);
    };
    for (const auto& [section, entries] : doc.sections)
    {
        for (const auto& [key, value] : entries)
        {
            // Options are named "section/key": section "a" with key "b" gives "a/b".
            const std::string name = section + "/" + key;
            auto option = config.get_option(name);
            if (!option)
            {
                warn("json override unknown option: " + name);
                continue;
            }
            // option_accepts_value is asked first, so a value the option would refuse or clamp is
            // never set; a failing set_value_str is reported the same way.
            if (!option_accepts_value(*option, value) || !option->set_value_str(value))
                warn("json override rejected: " + name + "=" + value);
        }
    }
}


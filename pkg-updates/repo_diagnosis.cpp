/*
 * Explains why pkg's repositories failed to refresh. parse_pkg_repositories reads names, enabled
 * flags and URLs from a "Repositories:" block, and parse_refresh_log turns a refresh log into
 * per-repository outcomes keyed by name or URL. check_repo_catalogues matches those outcomes to
 * enabled repositories and joins one sentence per failure with "; ". When the log gives nothing,
 * it reports enabled repositories whose catalogue files are missing under dbdir.
 * newest_catalog_mtime scans the same two database layouts for the latest modification time.
 */
#include "pkg-updates/repo_diagnosis.hpp"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "pkg-updates/env_setting.hpp"
#include "pkg-updates/plan_parser.hpp"

namespace zd_pkg {
namespace {

constexpr std::string_view kSentenceBreak = "; ";

// Exact lowercase words only, so "YES" is false.
bool is_true_word(std::string_view value)
{
    return value == "yes" || value == "true" || value == "on";
}

// Directory entry names; nothing when the directory cannot be opened.
std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// A path that cannot be stat'ed leaves `newest` unchanged.
void take_newer_mtime(const std::string& path, std::int64_t& newest)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_mtime) > newest)
        newest = st.st_mtime;
}

} // namespace

std::vector<RepoInfo> parse_pkg_repositories(std::string_view text)
{
    std::vector<RepoInfo> repos;
    bool in_block = false;
    bool done = false;
    // Lines before "Repositories:" are skipped. Within the block only indented lines count, and
    // the first non-empty unindented line ends parsing for the rest of the text.
    for_each_line(text, [&](std::string_view line) {
        if (done)
            return;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!in_block) {
            in_block = line == "Repositories:";
            return;
        }
        if (line.empty() || line == "Repositories:")
            return;
        if (line.front() != ' ' && line.front() != '\t') {
            done = true;
            return;
        }
        std::string item = trim_line(line);
        // A line like "local: {" opens a repository named "local". A quote rules out a value that
        // merely ends in '{'.
        if (item.ends_with('{') && item.find(':') != std::string::npos &&
            item.find('"') == std::string::npos) {
            RepoInfo repo;
            repo.name = trim_line(std::string_view(item).substr(0, item.find(':')));
            repos.push_back(std::move(repo));
            return;
        }
        std::size_t colon = item.find(':');
        // Key lines before any repository header are ignored.
        if (repos.empty() || colon == std::string::npos)
            return;
        std::string key = trim_line(std::string_view(item).substr(0, colon));
        std::string value = trim_line(std::string_view(item).substr(colon + 1));
        // E.g. `enabled : "yes" ,` gives "yes". The second trim removes blanks left before the
        // comma.
        if (value.ends_with(','))
            value.pop_back();
        value = trim_line(value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "enabled")
            repos.back().enabled = is_true_word(value);
        else if (key == "url")
            repos.back().url = value;
    });
    return repos;
}

std::string refresh_log_path()
{
    // An empty variable counts as unset.
    return env_or("ZD_SHELL_PKG_REFRESH_LOG", "/var/log/zd-shell-pkg-refresh.log");
}

RefreshOutcome& find_or_add_outcome(std::vector<RefreshOutcome>& outcomes, const std::string& name,
                                    const std::string& url)
{
    for (RefreshOutcome& outcome : outcomes) {
        // A nonempty name matches by name alone. An empty name matches only nameless outcomes with
        // the same URL. The returned reference is invalidated by the next addition.
        if (!name.empty() ? outcome.name == name : (outcome.name.empty() && outcome.url == url))
            return outcome;
    }
    RefreshOutcome added;
    added.name = name;
    added.url = url;
    outcomes.push_back(std::move(added));
    return outcomes.back();
}

std::vector<RefreshOutcome> parse_refresh_log(std::string_view text)
{
    constexpr std::string_view updating = "Updating ";
    constexpr std::string_view catalogue = " repository catalogue...";
    constexpr std::string_view unable = "Unable to update repository ";

    std::vector<RefreshOutcome> outcomes;
    std::string current;
    for_each_line(text, [&](std::string_view raw) {
        const std::string line = trim_line(raw);
        const std::string_view view = line;
        // Sets the repository that later "pkg: " lines are charged to.
        if (view.starts_with(updating) && view.ends_with(catalogue) &&
            view.size() >= updating.size() + catalogue.size()) {
            current = view.substr(updating.size(), view.size() - updating.size() - catalogue.size());
            return;
        }
        if (view.starts_with(unable)) {
            find_or_add_outcome(outcomes, trim_line(view.substr(unable.size())), "").failed = true;
            return;
        }
        if (!view.starts_with("pkg: "))
            return;
        const std::string_view rest = view.substr(5);
        // The last ": " splits URL and message, since the URL itself holds colons.
        const std::size_t sep = rest.rfind(": ");
        const bool is_url = rest.starts_with("http") || rest.starts_with("pkg+http") ||
                            rest.starts_with("file:");
        if (sep != std::string_view::npos && is_url) {
            std::string url(rest.substr(0, sep));
            const std::string message = trim_line(rest.substr(sep + 2));
            // Everything from the last slash on is dropped, e.g. "x/y/z" becomes "x/y".
            if (std::size_t slash = url.rfind('/'); slash != std::string::npos)
                url.erase(slash);
            RefreshOutcome& outcome = find_or_add_outcome(outcomes, current, url);
            if (outcome.url.empty())
                outcome.url = url;
            // The first status code found is kept. Any other message is kept only if none is set
            // yet.
            if (message == "Not Found") {
                if (outcome.code.empty())
                    outcome.code = "404";
            } else if (message == "Forbidden") {
                if (outcome.code.empty())
                    outcome.code = "403";
            } else if (outcome.message.empty()) {
                outcome.message = message;
            }
        } else if (!current.empty()) {
            // A non-URL "pkg: " line adds a message to the current repository. Such lines before
            // any "Updating" line are ignored.
            RefreshOutcome& outcome = find_or_add_outcome(outcomes, current, "");
            if (outcome.message.empty())
                outcome.message = rest;
        }
    });

    // Only outcomes marked failed or carrying a code are reported, in order of first appearance.
    std::vector<RefreshOutcome> reported;
    for (RefreshOutcome& outcome : outcomes) {
        if (outcome.failed || !outcome.code.empty())
            reported.push_back(std::move(outcome));
    }
    return reported;
}

std::string explain_refresh_failure(const RefreshOutcome& outcome, const std::string& label)
{
    // E.g. code "404", label "x" and URL "u" give "x repo returned 404 (Not Found) at u". Every
    // code other than "404" is labelled Forbidden.
    std::string text = (label.empty() ? std::string("a") : label) + " repo ";
    if (!outcome.code.empty())
        text += "returned " + outcome.code + (outcome.code == "404" ? " (Not Found)" : " (Forbidden)");
    else if (!outcome.message.empty())
        text += "failed: " + outcome.message;
    else
        text += "could not be updated";
    if (!outcome.url.empty())
        text += " at " + outcome.url;
    return text;
}

std::string explain_refresh_log(std::string_view text)
{
    std::string result;
    for (const RefreshOutcome& outcome : parse_refresh_log(text))
        append_joined(result, explain_refresh_failure(outcome, outcome.name), kSentenceBreak);
    return result;
}

std::string url_path(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::size_t slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos)
        return {};
    std::string_view path = url.substr(slash);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return std::string(path);
}

namespace {

const RepoInfo* repo_for_outcome(const std::vector<RepoInfo>& repos, const RefreshOutcome& outcome)
{
    // The last match wins. URL matching compares only paths, and an empty path never matches.
    const RepoInfo* found = nullptr;
    if (!outcome.name.empty()) {
        for (const RepoInfo& repo : repos) {
            if (repo.name == outcome.name)
                found = &repo;
        }
    } else if (!outcome.url.empty()) {
        const std::string wanted = url_path(outcome.url);
        for (const RepoInfo& repo : repos) {
            const std::string path = url_path(repo.url);
            if (!path.empty() && path == wanted)
                found = &repo;
        }
    }
    return found;
}

bool has_catalogue(const std::string& dbdir, const std::string& name)
{
    struct stat st;
    // The directory layout needs a nonempty db file. The single-file layout only needs the file to
    // exist.
    if (::stat((dbdir + "/repos/" + name + "/db").c_str(), &st) == 0 && st.st_size >= 1)
        return true;
    return ::stat((dbdir + "/repo-" + name + ".sqlite").c_str(), &st) == 0;
}

} // namespace

std::string check_repo_catalogues(const std::vector<RepoInfo>& repos, const std::string& dbdir,
                                  std::string_view log_text)
{
    std::string result;
    for (const RefreshOutcome& outcome : parse_refresh_log(log_text)) {
        // With no repository list, every failure is reported. Otherwise only failures matched to
        // an enabled repository are reported.
        if (repos.empty()) {
            append_joined(result, explain_refresh_failure(outcome, outcome.name), kSentenceBreak);
            continue;
        }
        const RepoInfo* repo = repo_for_outcome(repos, outcome);
        if (repo && repo->enabled)
            append_joined(result, explain_refresh_failure(outcome, repo->name), kSentenceBreak);
    }
    if (!result.empty())
        return result;

    // Reached only when the log explains nothing. Disabled or unnamed repositories are skipped.
    for (const RepoInfo& repo : repos) {
        if (!repo.enabled || repo.name.empty() || has_catalogue(dbdir, repo.name))
            continue;
        std::string sentence = repo.name + " repo has no catalogue (its refresh never succeeded";
        sentence += repo.url.empty() ? ")" : ": " + repo.url + ")";
        append_joined(result, sentence, kSentenceBreak);
    }
    return result;
}

std::int64_t newest_catalog_mtime(const std::string& dbdir)
{
    // Stays 0 when no catalogue file can be stat'ed. Entries starting with '.' are skipped.
    std::int64_t newest = 0;
    const std::string repos_dir = dbdir + "/repos";
    for (const std::string& entry : list_dir(repos_dir)) {
        if (entry.starts_with('.'))
            continue;
        take_newer_mtime(repos_dir + "/" + entry + "/db", newest);
        take_newer_mtime(repos_dir + "/" + entry + "/meta", newest);
    }
    for (const std::string& entry : list_dir(dbdir)) {
        if (entry.starts_with("repo-") && entry.ends_with(".sqlite"))
            take_newer_mtime(dbdir + "/" + entry, newest);
    }
    return newest;
}

} // namespace zd_pkg

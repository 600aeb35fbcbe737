// Why a catalogue refresh failed: repository listing, refresh log, catalogue files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zd_pkg {

struct RepoInfo {
    std::string name;
    std::string url;
    bool enabled = false;

    bool operator==(const RepoInfo&) const = default;
};

struct RefreshOutcome {
    std::string name;
    std::string code;  // "404" or "403"
    std::string url;   // without its last path component
    std::string message;
    bool failed = false;

    bool operator==(const RefreshOutcome&) const = default;
};

// The "Repositories:" block of `pkg -vv`.
std::vector<RepoInfo> parse_pkg_repositories(std::string_view text);

// ZD_SHELL_PKG_REFRESH_LOG, else the privileged helper's log.
std::string refresh_log_path();

// Outcomes that failed or carry an HTTP code, in order of first appearance.
std::vector<RefreshOutcome> parse_refresh_log(std::string_view text);

RefreshOutcome& find_or_add_outcome(std::vector<RefreshOutcome>& outcomes, const std::string& name,
                                    const std::string& url);

std::string explain_refresh_failure(const RefreshOutcome& outcome, const std::string& label);
std::string explain_refresh_log(std::string_view text);

// Path part of a URL without trailing slashes; unchanged without "://".
std::string url_path(std::string_view url);

// One line for the user, empty when nothing explains the failure.
std::string check_repo_catalogues(const std::vector<RepoInfo>& repos, const std::string& dbdir,
                                  std::string_view log_text);

// Newest modification time of any catalogue file under `dbdir`, 0 for none.
std::int64_t newest_catalog_mtime(const std::string& dbdir);

} // namespace zd_pkg

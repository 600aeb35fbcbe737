// The outputs of the checker: the panel's JSON line and the list rows.
#pragma once

#include <string>
#include <string_view>

#include "pkg-updates/update_check.hpp"
#include "pkg-updates/update_summary.hpp"

namespace zd_pkg {

// A JSON string literal, quotes included. Bytes that are not valid UTF-8
// become U+FFFD, so the report stays valid JSON whatever pkg printed.
std::string json_escape(std::string_view text);

// The one-line report with its line feed.
std::string format_report(const CheckResult& result, const UpdateSummary& summary);

// Appends one tab-separated row per plan entry, then one per vulnerable
// package.
void append_list_rows(const CheckResult& result, std::string& out);

} // namespace zd_pkg

// Security advisories and remote package sizes as pkg prints them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zd_pkg {

// name + tab + repository, and the bare name, to the package size in bytes.
using SizeMap = std::map<std::string, std::uint64_t>;

// Installed package-version names with advisories: sorted, unique.
std::vector<std::string> parse_audit(std::string_view text);

// Lines of name, tab, repository, tab, size. For the bare name the first
// line wins, for name + repository the last.
SizeMap parse_rquery(std::string_view text);

} // namespace zd_pkg

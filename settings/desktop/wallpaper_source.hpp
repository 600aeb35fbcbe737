#pragma once

// One picture offered online and the interface of the services that offer
// them. A source makes one blocking HTTPS request per fetch, keeps no state
// and reports every failure as an empty list; any thread may call it.

#include <json.hpp>

#include <string>
#include <vector>

namespace zd_shell
{
struct OnlineImage
{
    std::string id;
    // Caption under the card; the search filters on it.
    std::string author;
    std::string download_url;
    // May be empty: the page then builds a preview address or shows none.
    std::string thumb_url;
};

class IWallpaperSource
{
  public:
    virtual ~IWallpaperSource() = default;
    virtual std::string display_name() const = 0;
    // The pictures of one request, in the reply's order; empty on any failure.
    virtual std::vector<OnlineImage> fetch(const std::string& query) const = 0;
};

// Query encoding: letters, digits and "-._~" stay, every other byte becomes
// "%" and two lower-case hexadecimal digits.
std::string percent_encode(const std::string& text);

// One request of a source: the reply of `address` read as strict JSON; false
// when the fetch fails or the reply is not JSON.
bool fetch_json_reply(const std::string& address, zd::json_t& root);
// The text of a string member; false when it is missing or not a string.
bool json_text_member(zd::json_ref_t object, const char *key, std::string& out);

// Whether `query` occurs in `text`, ASCII letters compared without case; an
// empty query matches everything.
bool matches_query(const std::string& text, const std::string& query);
} // namespace zd_shell

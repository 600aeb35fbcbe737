/*
 * Helpers shared by the online wallpaper sources: percent-encoding of search queries,
 * case-insensitive matching of a query against a caption, and fetching a reply to read it as JSON,
 * then reading string members from it.
 */
#include "settings/desktop/wallpaper_source.hpp"

#include "settings/desktop/fetch_runner.hpp"
#include "shell/storage/text.hpp"

namespace zd_shell
{
namespace
{
// Only A to Z change; other bytes, UTF-8 included, pass as they are, so non-ASCII letters match
// only exactly.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower_text(std::string text)
{
    for (char& c : text)
        c = ascii_lower(c);
    return text;
}

bool unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}
} // namespace

std::string percent_encode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        // Unsigned so bytes above 127 are tested as 128 to 255; a space becomes "%20".
        auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte))
        {
            out += c;
            continue;
        }
        out += '%' + hex_encode(std::string_view(&c, 1));
    }
    return out;
}

bool matches_query(const std::string& text, const std::string& query)
{
    if (query.empty())
        return true;
    return ascii_lower_text(text).find(ascii_lower_text(query)) != std::string::npos;
}

bool fetch_json_reply(const std::string& address, zd::json_t& root)
{
    std::string body;
    if (!fetch_text(address, body))
        return false;
    return !zd::json_t::parse_string(body, root);
}

bool json_text_member(zd::json_ref_t object, const char *key, std::string& out)
{
    // The is_object test comes first, so has_member is never asked of an array or a scalar.
    if (!object.is_object() || !object.has_member(key))
        return false;
    zd::json_ref_t value = object[key];
    if (!value.is_string())
        return false;
    out = static_cast<std::string>(value);
    return true;
}
} // namespace zd_shell

/*
 * Converts between config.json text and SettingsDocument. validate_json_config walks the parsed
 * tree and reports errors and warnings. parse_json_config runs that check, then reads the known
 * sections and the mcp block into the document, and write_json_config prints a document back in
 * one fixed layout. Where a key is given twice, the reader keeps the later value while the
 * validator checks every occurrence. validate_round_trip chains parse, write and validate, and the
 * lookups return a section value or a fallback, optionally checked against a declared wf-config
 * option's type and bounds.
 */
#include "shell/storage/settings_document.hpp"

#include "json.hpp"
#include "shell/storage/text.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/option.hpp>
#include <wayfire/config/types.hpp>

namespace
{
// The four sections that are read and written, in the order write_json_config prints them; any
// other root key is reported as ignored.
constexpr std::array<const char *, 4> known_sections = {"panel", "background", "dock", "locker"};
// Member names a server object may hold without a warning; they match the fields read_server reads
// and write_server prints.
constexpr std::array<const char *, 8> server_keys = {
    "id", "name", "enabled", "transport", "command", "args", "env", "notes"};

bool is_server_key(const std::string& key)
{
    for (const char *k : server_keys)
        if (key == k)
            return true;
    return false;
}

// Formats with exactly six fractional digits, so 1.5 becomes "1.500000" and 2.0 becomes
// "2.000000".
std::string fixed6(double value)
{
    // Wide enough for the largest double in fixed notation.
    std::array<char, 400> buffer;
    auto res = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        std::chars_format::fixed, 6);
    // When to_chars fails, the value reads as zero rather than leaving unterminated or partial
    // text.
    if (res.ec != std::errc{})
        return "0.000000";
    return std::string(buffer.data(), res.ptr);
}

// A section member as text; false for null, arrays and objects.
bool member_text(const zd::json_ref_t& v, std::string& out)
{
    // Only scalars pass: a string as it is, a bool as "true" or "false", an integer in decimal,
    // and a double through fixed6.
    if (v.is_string())
        out = static_cast<std::string>(v);
    else if (v.is_bool())
        out = static_cast<bool>(v) ? "true" : "false";
    else if (v.is_int())
        out = std::to_string(static_cast<int>(v));
    else if (v.is_int64())
        out = std::to_string(static_cast<long>(v));
    else if (v.is_double())
        out = fixed6(static_cast<double>(v));
    else
        return false;
    return true;
}

// The value of the last member named |key|: a key given twice means its later
// value, as in every JSON reader that keeps one value per key.
std::optional<zd::json_ref_t> last_member(const zd::json_base& object, std::string_view key)
{
    // Scanning every member and re-assigning found on each match keeps the last one; the result is
    // nullopt when the key is absent.
    std::optional<zd::json_ref_t> found;
    for (auto& [name, value] : object.get_members())
        if (name == key)
            found.emplace(value);
    return found;
}

// Falls back to 1 when version is missing or is neither kind of integer.
std::int32_t read_version(const zd::json_t& root)
{
    auto v = last_member(root, "version");
    if (!v)
        return 1;
    if (v->is_int())
        return static_cast<int>(*v);
    if (v->is_int64())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<long>(*v)));
    return 1;
}

// The members of |object| read into |out| in document order, so a later
// value replaces an earlier one of the same key; a value that has no text
// form (null, array, object) leaves no entry.
template<class Convert>
void read_members(const zd::json_base& object, std::map<std::string, std::string>& out,
    Convert convert)
{
    // Document order matters: with {"a": "x", "a": null} the null erases the earlier "x", so "a"
    // ends up absent, matching last_member's rule that the later value wins.
    for (auto& [key, value] : object.get_members())
    {
        std::string text;
        if (convert(value, text))
            out[key] = std::move(text);
        else
            out.erase(key);
    }
}

// Starts from McpServer's defaults and overwrites a field only when the last member of that name
// has the right JSON type, so a non-string transport keeps "stdio" and a non-bool enabled keeps
// true.
McpServer read_server(const zd::json_ref_t& element)
{
    McpServer server;
    auto take_string = [&](const char *key, std::string& field) {
        if (auto v = last_member(element, key); v && v->is_string())
            field = static_cast<std::string>(*v);
    };
    take_string("id", server.id);
    take_string("name", server.name);
    take_string("transport", server.transport);
    take_string("command", server.command);
    take_string("notes", server.notes);
    if (auto enabled = last_member(element, "enabled"); enabled && enabled->is_bool())
        server.enabled = static_cast<bool>(*enabled);
    if (auto args = last_member(element, "args"); args && args->is_array())
    {
        // Non-string elements are dropped, so ["-v", 3, "x"] gives args {"-v", "x"}.
        for (std::size_t i = 0; i < args->size(); ++i)
            if ((*args)[i].is_string())
                server.args.push_back(static_cast<std::string>((*args)[i]));
    }
    if (auto env = last_member(element, "env"); env && env->is_object())
    {
        // env keeps only string values; a later non-string value under the same name removes the
        // earlier string.
        read_members(*env, server.env, [](const zd::json_ref_t& v, std::string& text) {
            if (!v.is_string())
                return false;
            text = static_cast<std::string>(v);
            return true;
        });
    }
    return server;
}

// Only warns and changes nothing. Warnings name each element by its position, while ignored_keys
// records the bare "mcp.servers.<key>" path without the index.
void validate_servers(const zd::json_ref_t& servers, JsonValidationReport& report)
{
    for (std::size_t i = 0; i < servers.size(); ++i)
    {
        const std::string index = std::to_string(i);
        auto element = servers[i];
        if (!element.is_object())
        {
            report.warnings.push_back("mcp.servers[" + index + "] is not an object — skipped");
            continue;
        }
        for (const auto& key : element.get_member_names())
        {
            if (is_server_key(key))
                continue;
            report.warnings.push_back("mcp.servers[" + index + "] ignored key: " + key);
            report.ignored_keys.push_back("mcp.servers." + key);
        }
    }
}

// Every member is checked where it stands, a key given twice included.
void validate_mcp(const zd::json_ref_t& mcp, JsonValidationReport& report)
{
    // Any mcp member other than enabled and servers passes without a warning.
    for (auto& [name, value] : mcp.get_members())
    {
        if (name == "enabled" && !value.is_bool())
            report.warnings.push_back("mcp.enabled is not bool — ignored");
        if (name != "servers")
            continue;
        if (value.is_array())
            validate_servers(value, report);
        else
            report.warnings.push_back("mcp.servers is not an array — ignored");
    }
}

// Every string the writers emit, keys included, goes through this escape-and-quote step.
std::string json_string_literal(std::string_view text)
{
    return "\"" + escape_settings_json(text) + "\"";
}

// Prints one server with six and eight spaces of indent in a fixed member order; last drops the
// comma after the closing brace so the array stays valid JSON.
std::string write_server(const McpServer& server, bool last)
{
    const std::string indent = "        ";
    std::string out = "      {\n";
    out += indent + "\"id\": " + json_string_literal(server.id) + ",\n";
    out += indent + "\"name\": " + json_string_literal(server.name) + ",\n";
    out += indent + "\"enabled\": " + (server.enabled ? "true" : "false") + ",\n";
    out += indent + "\"transport\": " + json_string_literal(server.transport) + ",\n";
    out += indent + "\"command\": " + json_string_literal(server.command) + ",\n";
    out += indent + "\"args\": [";
    for (std::size_t i = 0; i < server.args.size(); ++i)
        out += (i ? ", " : "") + json_string_literal(server.args[i]);
    out += "],\n";
    out += indent + "\"env\": {";
    bool first = true;
    // env is a std::map, so its pairs come out sorted by name whatever order the file held them
    // in.
    for (const auto& [name, value] : server.env)
    {
        out += (first ? "" : ", ") + json_string_literal(name) + ": " + json_string_literal(value);
        first = false;
    }
    out += "},\n";
    out += indent + "\"notes\": " + json_string_literal(server.notes) + "\n";
    out += last ? "      }\n" : "      },\n";
    return out;
}
} // namespace

void SettingsDocument::add_default_mcp_servers()
{
    // A non-empty list, even one holding only disabled servers, is left untouched, so calling this
    // again adds no duplicates.
    if (!mcp_servers.empty())
        return;
    // Both built-ins are added disabled and keep McpServer's default transport and empty args and
    // env.
    auto builtin = [this](const char *id, const char *name, const char *command, const char *notes) {
        McpServer server;
        server.id = id;
        server.name = name;
        server.enabled = false;
        server.command = command;
        server.notes = notes;
        mcp_servers.push_back(std::move(server));
    };
    builtin("honcho", "Honcho", "honcho", "AI peer memory (enable when MCP runtime is integrated)");
    builtin("desktop", "Desktop tools", "zd-mcp-desktop",
        "Future: display, theme, session tools for agents");
}

bool is_known_json_section(std::string_view name)
{
    for (const char *known : known_sections)
        if (name == known)
            return true;
    return false;
}

// ok becomes true once the text parses into an object. Everything after that only adds warnings,
// so only an empty text, a parse error or a non-object root gives ok false.
JsonValidationReport validate_json_config(const std::string& text)
{
    JsonValidationReport report;
    if (text.empty())
    {
        report.errors.push_back("empty json");
        return report;
    }
    zd::json_t root;
    if (auto err = zd::json_t::parse_string(text, root))
    {
        report.errors.push_back("json parse error: " + *err);
        return report;
    }
    report.ok = true;
    if (!root.is_object())
    {
        report.ok = false;
        report.errors.push_back("root must be a JSON object");
        return report;
    }

    // Each member where it stands: a key given twice is checked twice.
    for (auto& [name, value] : root.get_members())
    {
        if (name == "version")
        {
            if (!value.is_double())
                report.warnings.push_back("version is not a number — treating as 1");
        } else if (is_known_json_section(name))
        {
            if (!value.is_object())
            {
                report.warnings.push_back("section \"" + name + "\" is not an object — ignored");
                report.ignored_keys.push_back(name);
            }
        } else if (name == "mcp")
        {
            if (!value.is_object())
            {
                report.warnings.push_back("mcp is not an object — ignored");
                report.ignored_keys.push_back("mcp");
            } else
            {
                validate_mcp(value, report);
            }
        } else
        {
            // Unknown root keys are warned about and recorded in ignored_keys; the writer never
            // reproduces them.
            report.warnings.push_back("ignored unknown root key: " + name);
            report.ignored_keys.push_back(name);
        }
    }
    return report;
}

// Errors appear only in the INVALID form, and warnings follow in either non-"ok" form. Ignored
// keys alone still rule out "ok" but add no text of their own.
std::string validation_summary(const JsonValidationReport& report)
{
    if (report.ok && report.warnings.empty() && report.ignored_keys.empty())
        return "ok";
    std::string out;
    if (report.ok)
    {
        out = "ok-with-warnings";
    } else
    {
        out = "INVALID";
        for (const auto& e : report.errors)
            out += " | " + e;
    }
    for (const auto& w : report.warnings)
        out += " | warn: " + w;
    return out;
}

bool parse_json_config(const std::string& text, SettingsDocument& out, std::string *error,
    JsonValidationReport *report)
{
    // The reset comes first so every failure path leaves the empty document, as the header states.
    out = SettingsDocument{};
    JsonValidationReport checked = validate_json_config(text);
    if (report)
        *report = checked;
    if (!checked.ok)
    {
        if (error)
            *error = checked.errors.empty() ? "invalid json" : checked.errors.front();
        return false;
    }

    // The text is parsed a second time to get a tree to read from, since validate_json_config's
    // tree is local to it.
    zd::json_t root;
    if (auto err = zd::json_t::parse_string(text, root))
    {
        if (error)
            *error = *err;
        return false;
    }

    out.version = read_version(root);
    for (const char *section : known_sections)
    {
        // last_member picks the later of a repeated section; one that is not an object is skipped,
        // which the validator has already warned about.
        auto object = last_member(root, section);
        if (!object || !object->is_object())
            continue;
        SettingsSection entries;
        read_members(*object, entries, member_text);
        // A section with no scalar members leaves no entry, so parsing never stores an empty map
        // in sections.
        if (!entries.empty())
            out.sections[section] = std::move(entries);
    }

    auto mcp = last_member(root, "mcp");
    if (mcp && mcp->is_object())
    {
        if (auto enabled = last_member(*mcp, "enabled"); enabled && enabled->is_bool())
            out.mcp_enabled = static_cast<bool>(*enabled);
        if (auto servers = last_member(*mcp, "servers"); servers && servers->is_array())
        {
            for (std::size_t i = 0; i < servers->size(); ++i)
            {
                auto element = (*servers)[i];
                if (!element.is_object())
                    continue;
                McpServer server = read_server(element);
                // Servers without a string id are dropped, while servers that share an id are all
                // kept.
                if (!server.id.empty())
                    out.mcp_servers.push_back(std::move(server));
            }
        }
    }
    return true;
}

// Escapes byte by byte without decoding UTF-8: bytes from 0x80 up are copied unchanged, which
// keeps multibyte characters intact.
std::string escape_settings_json(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        auto byte = static_cast<unsigned char>(c);
        switch (c)
        {
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          default:
            // The test uses the unsigned byte so that high bytes, which are negative where char is
            // signed, never take this branch.
            if (byte < 0x20)
            {
                out += "\\u00" + hex_encode(std::string_view(&c, 1));
            } else
            {
                out += c;
            }
        }
    }
    return out;
}

// Entries come out in the map's key order, all as JSON strings. An empty map gives an object
// holding only a blank line, which is why write_json_config skips empty sections.
std::string write_json_section(const std::string& name, const SettingsSection& entries)
{
    std::string out = "  \"" + name + "\": {\n";
    bool first = true;
    for (const auto& [key, value] : entries)
    {
        if (!first)
            out += ",\n";
        out += "    " + json_string_literal(key) + ": " + json_string_literal(value);
        first = false;
    }
    out += "\n  }";
    return out;
}

// The output depends only on the document: version, then the known sections present, in
// known_sections order, then mcp, which is always written even with no servers. Sections with
// other names are never printed.
std::string write_json_config(const SettingsDocument& doc)
{
    std::string out = "{\n  \"version\": " + std::to_string(doc.version) + ",\n";
    bool any_section = false;
    for (const char *name : known_sections)
    {
        auto it = doc.sections.find(name);
        if (it == doc.sections.end() || it->second.empty())
            continue;
        if (any_section)
            out += ",\n";
        out += write_json_section(name, it->second);
        any_section = true;
    }
    // The comma before mcp is needed only when a section was printed, since mcp always follows.
    if (any_section)
        out += ",\n";

    out += "  \"mcp\": {\n";
    out += std::string("    \"enabled\": ") + (doc.mcp_enabled ? "true" : "false") + ",\n";
    out += "    \"servers\": [\n";
    for (std::size_t i = 0; i < doc.mcp_servers.size(); ++i)
        out += write_server(doc.mcp_servers[i], i + 1 == doc.mcp_servers.size());
    out += "    ]\n  }\n}\n";
    return out;
}

// Fails when the input does not parse, or when the document written from it does not validate; on
// the second failure, error and report describe the rewritten text rather than the input.
bool validate_round_trip(const std::string& text, SettingsDocument& out, std::string& error,
    JsonValidationReport& report)
{
    if (!parse_json_config(text, out, &error, &report))
        return false;
    JsonValidationReport rewritten = validate_json_config(write_json_config(out));
    if (!rewritten.ok)
    {
        error = "round-trip validation failed after parse: " + validation_summary(rewritten);
        report = std::move(rewritten);
        return false;
    }
    return true;
}

// Returns fallback when the section or the key is absent; a stored empty string is returned as it
// is.
std::string json_section_value(const SettingsDocument& doc, const std::string& section,
    const std::string& key, const std::string& fallback)
{
    auto sec = doc.sections.find(section);
    if (sec == doc.sections.end())
        return fallback;
    auto entry = sec->second.find(key);
    return entry == sec->second.end() ? fallback : entry->second;
}

namespace
{
// Returns true when option is not an option_t<T>, leaving typed untouched. Once it is, typed is
// set and the value must parse as T and lie within any minimum and maximum that are set; for
// example, an int option with maximum 10 rejects "12".
template<class T>
bool within_bounds(const wf::config::option_base_t& option, const std::string& value, bool& typed)
{
    auto *bounded = dynamic_cast<const wf::config::option_t<T> *>(&option);
    if (!bounded)
        return true;
    typed = true;
    auto parsed = wf::option_type::from_string<T>(value);
    if (!parsed)
        return false;
    auto min = bounded->get_minimum();
    auto max = bounded->get_maximum();
    return !(min && *parsed < *min) && !(max && *parsed > *max);
}
} // namespace

bool option_accepts_value(const wf::config::option_base_t& option, const std::string& value)
{
    // The text is applied to a clone so the caller's option is never changed; failing here means
    // the option's type rejects the text outright.
    if (!option.clone_option()->set_value_str(value))
        return false;
    bool typed = false;
    if (!within_bounds<int>(option, value, typed))
        return false;
    // The double check runs only when the option was not an int option, so an int option is never
    // also tested as a double.
    if (!typed && !within_bounds<double>(option, value, typed))
        return false;
    return true;
}

std::string json_setting_or_default(const SettingsDocument& doc, const std::string& section,
    const std::string& key, const std::string& fallback, const wf::config::config_manager_t *shell)
{
    // When the document lacks the key, the fallback itself is what gets checked against the option
    // below.
    std::string value = json_section_value(doc, section, key, fallback);
    if (!shell)
        return value;
    auto option = shell->get_option(section + "/" + key);
    // An undeclared option or a value outside the option's type or range yields the fallback;
    // section "panel" with key "size", for example, looks up "panel/size".
    if (!option || !option_accepts_value(*option, value))
        return fallback;
    return value;
}


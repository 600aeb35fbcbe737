#pragma once

// The shell's JSON settings document (config.json): its in-memory form, the
// validator and its report, the reader, the fixed-layout writer and the
// lookups of single values.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wf::config
{
class config_manager_t;
class option_base_t;
} // namespace wf::config

struct McpServer
{
    std::string id;
    std::string name;
    bool enabled = true;
    std::string transport = "stdio";
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string notes;
};

using SettingsSection = std::map<std::string, std::string>;

struct SettingsDocument
{
    std::int32_t version = 1;
    std::map<std::string, SettingsSection> sections;
    bool mcp_enabled = false;
    std::vector<McpServer> mcp_servers;
    // Set by the loaders: the document came from a file that passed.
    bool loaded = false;
    // The primary config.json this document belongs to.
    std::string source_path;

    // Adds the two built-in tool servers when the list is empty.
    void add_default_mcp_servers();
};

struct JsonValidationReport
{
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> ignored_keys;
};

// Sections of the shell settings that config.json carries.
bool is_known_json_section(std::string_view name);

JsonValidationReport validate_json_config(const std::string& text);
// "ok", "ok-with-warnings | warn: ..." or "INVALID | error | warn: ...".
std::string validation_summary(const JsonValidationReport& report);

// Fills |out| from |text|; on failure |out| is the empty document. |error|
// and |report| may be null.
bool parse_json_config(const std::string& text, SettingsDocument& out, std::string *error = nullptr,
    JsonValidationReport *report = nullptr);

// The file text, byte for byte in the fixed layout.
std::string write_json_config(const SettingsDocument& doc);
std::string write_json_section(const std::string& name, const SettingsSection& entries);
// Escapes quote, backslash and every control byte below 0x20.
std::string escape_settings_json(std::string_view text);

// Parses |text| into |out|, then checks that writing |out| again gives valid
// JSON. |report| keeps the input's report unless the rewrite fails.
bool validate_round_trip(const std::string& text, SettingsDocument& out, std::string& error,
    JsonValidationReport& report);

std::string json_section_value(const SettingsDocument& doc, const std::string& section,
    const std::string& key, const std::string& fallback);

// The document's value, or |fallback|. With |shell| the value must also be
// acceptable to the declared option section/key.
std::string json_setting_or_default(const SettingsDocument& doc, const std::string& section,
    const std::string& key, const std::string& fallback,
    const wf::config::config_manager_t *shell = nullptr);

// Whether |option| takes |value| as given: it parses for the option's type
// and lies within its bounds (wf-config would clamp it otherwise). The
// option itself is not changed.
bool option_accepts_value(const wf::config::option_base_t& option, const std::string& value);


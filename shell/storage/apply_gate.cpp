/*
 * Decides whether a change may be applied to the running compositor and reports that decision.
 * check_live_compositor reads WAYLAND_DISPLAY and XDG_RUNTIME_DIR, builds the socket path and
 * fills a GateResult. gate_log_decision then writes the verdict through gate_summary, and gate_log
 * adds trace lines only while a debug variable is switched on.
 */
#include "shell/storage/apply_gate.hpp"

#include "shell/storage/wayland_socket.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace
{

// Unset, empty or starting with '0' is off, so "0" and "01" are off while "false" and "yes" are
// on.
bool switch_on(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] != '\0' && value[0] != '0';
}

std::string env_or_unset(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string("(unset)");
}

const char *scope_text(const char *scope)
{
    return scope ? scope : "?";
}

} // namespace

std::string gate_summary(const GateResult& result)
{
    if (result.ok && result.warnings.empty())
        return "ok";

    // Reasons are listed only when blocked, but warnings follow in both cases, e.g. ok with
    // warning "x" gives "ok-with-warnings | warn: x".
    std::string text = result.ok ? "ok-with-warnings" : "BLOCKED";
    if (!result.ok)
    {
        for (const auto& reason : result.reasons)
            text += " | " + reason;
    }

    for (const auto& warning : result.warnings)
        text += " | warn: " + warning;
    return text;
}

bool gate_debug_enabled()
{
    return switch_on("ZD_SHELL_DEBUG") || switch_on("ZD_SETTINGS_DEBUG");
}

void gate_log(const char *scope, const std::string& message)
{
    if (!gate_debug_enabled())
        return;
    std::cerr << "zd-shell:gate[" << scope_text(scope) << "]: " << message << "\n";
}

void gate_log_decision(const char *scope, const GateResult& result)
{
    // An approval is silent unless debugging is on; the refusal below is always written.
    if (result.ok)
    {
        if (gate_debug_enabled())
            std::cerr << "zd-shell:gate[" << scope_text(scope) << "]: ALLOW apply \u2014 "
                      << gate_summary(result) << "\n";
        return;
    }

    std::cerr << "zd-shell:gate[" << scope_text(scope) << "]: REFUSE apply \u2014 "
              << gate_summary(result) << "\n";
}

GateResult check_live_compositor()
{
    GateResult result;
    gate_log("wayland", "WAYLAND_DISPLAY=" + env_or_unset("WAYLAND_DISPLAY") +
        " XDG_RUNTIME_DIR=" + env_or_unset("XDG_RUNTIME_DIR"));

    const char *display = std::getenv("WAYLAND_DISPLAY");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // Built before the checks from empty strings for unset variables; an empty result is taken to
    // mean XDG_RUNTIME_DIR is missing.
    const std::string socket = wayland_socket_path(runtime ? runtime : "", display ? display : "");
    // WAYLAND_DISPLAY is checked first, so with both variables unset only its reason is given.
    if (!display || display[0] == '\0')
    {
        result.ok = false;
        result.reasons.push_back("WAYLAND_DISPLAY unset \u2014 refuse live compositor apply");
    } else if (socket.empty())
    {
        result.ok = false;
        result.reasons.push_back("XDG_RUNTIME_DIR unset \u2014 refuse live compositor apply");
    } else
    {
        std::error_code ec;
        // An error while checking, such as denied access, counts the same as a missing socket.
        if (std::filesystem::exists(socket, ec))
        {
            result.ok = true;
        } else
        {
            result.ok = false;
            result.reasons.push_back("Wayland socket missing: " + socket);
        }
    }

    gate_log_decision("wayland", result);
    return result;
}

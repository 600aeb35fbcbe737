/*
 * Turns display records into wlr-randr argument lists and runs them in one of three ways: a
 * single-output mode change, a whole layout, or a layout restore that nothing waits for. Both
 * apply paths first refuse unnamed outputs and invalid or unsafe modes. They then check the
 * live-compositor gate and that wlr-randr is on PATH. Only after that do they pass the words,
 * prefixed by the time limit, to run_command_async, and run_apply turns that result into the (ok,
 * message) callback. restore_layout_now spawns its process directly and hands it to
 * keep_restore_process.
 */
#include "settings/display/display_apply.hpp"

#include "settings/display/display_command_runner.hpp"
#include "settings/display/monitor_probe.hpp"
#include "settings/display/subprocess_handle.hpp"
#include "shell/storage/apply_gate.hpp"

#include <locale>
#include <sstream>
#include <utility>

namespace zd_shell
{
std::string scale_text(double scale)
{
    std::ostringstream out;
    // The classic locale gives the same text whatever the process locale is, so the decimal
    // separator never becomes a comma.
    out.imbue(std::locale::classic());
    // Six significant digits in default float format: 1.25 prints as "1.25", 1.0 as "1", and
    // 1.3333333 as "1.33333".
    out.precision(6);
    out << scale;
    return out.str();
}

namespace
{
// Refusal text of the live-compositor gate and the wlr-randr look-up, or
// empty when the command may run.
std::string live_apply_refusal()
{
    // The gate is checked before wlr-randr is looked up, so a failed gate's summary is reported
    // even when wlr-randr is also missing.
    const GateResult gate = check_live_compositor();
    if (!gate.ok)
        return gate_summary(gate);
    if (find_in_path("wlr-randr").empty())
        return "wlr-randr not installed — refuse display apply";
    return {};
}

void run_apply(const std::vector<std::string>& words, DisplayApplyCallback callback)
{
    run_command_async(with_timeout(words),
        [callback = std::move(callback)](DisplayCommandResult result) {
            // Only exit status 0 counts as success; a signal death arrives as 128 plus the signal,
            // so it fails too. The message prefers standard error and falls back to standard
            // output when standard error is empty.
            if (result.exit_status == 0)
                callback(true, "");
            else
                callback(false, "wlr-randr apply failed: " +
                                    trim_line(result.err.empty() ? result.out : result.err));
        });
}

// A null error pointer is ignored; only_when_empty keeps a reason that is already stored from
// being overwritten.
void set_error(std::string *error, const std::string& text, bool only_when_empty)
{
    if (error && (!only_when_empty || error->empty()))
        *error = text;
}
} // namespace

std::vector<std::string> output_mode_args(const DisplayOutput& output, const DisplayMode& mode)
{
    std::vector<std::string> words = {"wlr-randr", "--output", output.name, "--mode",
        wlr_randr_mode_text(mode), "--pos",
        std::to_string(output.x) + "," + std::to_string(output.y), "--scale",
        scale_text(output.scale), "--transform",
        output.transform.empty() ? "normal" : output.transform};
    // Nothing about adaptive sync is added to the command when it is off.
    if (output.adaptive_sync)
        words.insert(words.end(), {"--adaptive-sync", "enabled"});
    return words;
}

std::vector<std::string> layout_apply_args(const std::vector<DisplayOutput>& outputs)
{
    std::vector<std::string> words = {"wlr-randr"};
    for (const auto& output : outputs)
    {
        if (!output.enabled)
            continue;
        const DisplayMode mode = effective_mode(output);
        if (!mode_is_valid(mode))
            continue;
        const auto own = output_mode_args(output, mode);
        // Skips each output's leading "wlr-randr" so the combined command names it once, as in
        // wlr-randr --output A ... --output B ....
        words.insert(words.end(), own.begin() + 1, own.end());
    }
    return words;
}

bool layout_args_empty(const std::vector<DisplayOutput>& outputs)
{
    // A result of only "wlr-randr" (size 1) means no enabled output had a valid mode; the whole
    // list is rebuilt to find that out.
    return layout_apply_args(outputs).size() < 2;
}

bool validate_layout_modes(const std::vector<DisplayOutput>& outputs, std::string *error)
{
    for (const auto& output : outputs)
    {
        // Names are checked on every output, disabled ones included; disabled outputs get no other
        // check.
        if (output.name.empty())
        {
            set_error(error, "refusing to apply a layout with an unnamed output", false);
            return false;
        }
        if (!output.enabled)
            continue;
        const DisplayMode mode = effective_mode(output);
        if (!mode_is_valid(mode))
        {
            set_error(error, output.name + " reports no mode — refusing to apply the layout",
                false);
            return false;
        }
        if (std::string refusal = mode_refusal(output, mode); !refusal.empty())
        {
            set_error(error, refusal + " (refusing unsafe layout)", false);
            return false;
        }
    }
    return true;
}

void apply_display_mode_async(const DisplayOutput& output, const DisplayMode& mode,
    DisplayApplyCallback callback)
{
    // Local checks run before the session checks, so a bad mode is reported even where wlr-randr
    // could not run. Each refusal calls back before returning.
    if (!mode_is_valid(mode))
        return callback(false, "mode invalid");
    if (output.name.empty())
        return callback(false, "output name empty");
    if (std::string refusal = mode_refusal(output, mode); !refusal.empty())
        return callback(false, refusal + " (refusing unsafe mode)");
    if (auto refusal = live_apply_refusal(); !refusal.empty())
        return callback(false, refusal);
    run_apply(output_mode_args(output, mode), std::move(callback));
}

void apply_display_layout_async(const std::vector<DisplayOutput>& outputs,
    DisplayApplyCallback callback)
{
    std::string error;
    if (!validate_layout_modes(outputs, &error))
        return callback(false, error);
    // Validation passes a layout whose outputs are all disabled, so this check stops a bare
    // wlr-randr from running.
    if (layout_args_empty(outputs))
        return callback(false, "there is nothing to apply: no output is on, or none reports a mode");
    if (auto refusal = live_apply_refusal(); !refusal.empty())
        return callback(false, refusal);
    run_apply(layout_apply_args(outputs), std::move(callback));
}

bool restore_layout_now(const std::vector<std::string>& words, std::string *error)
{
    std::string reason;
    if (!wayland_probe_safe(reason))
    {
        set_error(error, reason, false);
        return false;
    }
    // An empty command fails without setting error, unlike the other failures here.
    if (words.empty())
        return false;
    const std::string program = find_in_path(words.front());
    if (program.empty())
    {
        set_error(error, words.front() + " not found — cannot restore the layout", true);
        return false;
    }
    std::vector<std::string> command = words;
    // The first word becomes its full PATH location before the time-limit prefix is put in front
    // of it.
    command.front() = program;
    std::string failure;
    // Spawned with no pipes, since nothing reads its output.
    auto process = SubprocessHandle::spawn(with_timeout(std::move(command)),
        G_SUBPROCESS_FLAGS_NONE, failure);
    if (!process)
    {
        set_error(error, failure, true);
        return false;
    }
    // The handle is kept referenced until the process exits; true means only that it started.
    keep_restore_process(std::move(process));
    return true;
}
} // namespace zd_shell

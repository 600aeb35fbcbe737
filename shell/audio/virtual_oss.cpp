/*
 * Queries and drives virtual_oss through the system hooks. A control node is chosen first, then
 * the control command's report is parsed line by line into a VirtualOssStatus, and the play and
 * capture nodes are checked only after a report is recognised. set_virtual_oss_device gets its
 * control node from the backend's status, checks the target node, and then runs the routing
 * command.
 */
#include "shell/audio/virtual_oss.hpp"

#include "shell/audio/system_hooks.hpp"
#include "shell/audio/text_lines.hpp"
#include "shell/storage/text.hpp"

#include <charconv>

namespace zd_audio {
namespace {

// The integer after the line's first ":", read as atoi does: leading blanks
// and a sign allowed, 0 when no digits follow.
int integer_after_colon(const std::string& line)
{
    // When the line has no ':', find gives npos and adding 1 wraps it to 0, so reading starts at
    // the beginning of the line.
    std::size_t start = line.find(':') + 1;
    while (start < line.size() && is_ascii_blank(line[start]))
        ++start;
    // from_chars accepts '-' but not '+', so a plus sign is skipped here first. With no digits, or
    // on overflow, value stays 0.
    if (start < line.size() && line[start] == '+')
        ++start;
    int value = 0;
    std::from_chars(line.data() + start, line.data() + line.size(), value);
    return value;
}

void integer_after_label(const std::string& line, const char* label, int& out)
{
    // The label may appear anywhere in the line; every match overwrites out, so the last matching
    // line wins.
    if (line.find(label) != std::string::npos)
        out = integer_after_colon(line);
}

// An empty path is returned at once, untested. When no fallback exists either, the configured path
// is returned so the status shows what was asked for.
std::string choose_control_device(const std::string& configured)
{
    if (configured.empty() || path_exists(configured))
        return configured;
    for (const char* fallback : {"/dev/vdsp.ctl", "/dev/dsp.ctl"}) {
        if (path_exists(fallback))
            return fallback;
    }
    return configured;
}

}  // namespace

VirtualOssStatus query_virtual_oss_status(const AudioBackendOptions& options)
{
    VirtualOssStatus status;
    status.ctl = choose_control_device(options.virtual_oss_ctl);
    status.available = path_exists(status.ctl);
    // Availability depends only on the node, and the query stops here when virtual_oss is not
    // preferred.
    if (!status.available || !options.prefer_virtual_oss)
        return status;
    std::string output;
    int exit_status = -1;
    // The report is parsed only when the command started; its exit status is not consulted.
    if (run_command({options.virtual_oss_cmd, status.ctl}, output, exit_status))
        parse_virtual_oss_info(output, status);
    if (status.running) {
        status.play_ok = !status.play.empty() && path_exists(status.play);
        status.capture_ok = !status.capture.empty() && path_exists(status.capture);
    }
    return status;
}

AudioResult set_virtual_oss_device(IAudioBackend& backend, const AudioBackendOptions& options,
                                   const char* direction_flag, const std::string& device)
{
    // The status comes from the backend, and its ctl names the control node for the command.
    const VirtualOssStatus status = backend.virtual_oss_status();
    if (!status.available)
        return {false, "virtual_oss control device not found"};
    if (!path_exists(device))
        return {false, "device not present: " + device};
    std::string output;
    int exit_status = -1;
    const bool ran = run_command({options.virtual_oss_cmd, status.ctl, direction_flag, device}, output, exit_status);
    if (ran && exit_status == 0)
        return {true, output};
    // A tool that ran with a nonzero status, or never started, fails with its output, or the fixed
    // message when there was none.
    return {false, output.empty() ? "virtual_oss_cmd failed" : output};
}

void add_virtual_oss_features(AudioFeatures& features, const VirtualOssStatus& status)
{
    features.virtual_oss = status.available;
    if (status.available) {
        features.virtual_oss_label = "Virtual OSS";
        features.mix_channels = status.running;
    }
}

void parse_virtual_oss_info(const std::string& text, VirtualOssStatus& status)
{
    // Text with neither "Sample rate" nor "Output device" leaves status, running included,
    // unchanged.
    if (!looks_like_virtual_oss_report(text))
        return;
    status.running = true;
    for (const std::string& line : split_lines(text)) {
        integer_after_label(line, "Sample rate:", status.rate);
        integer_after_label(line, "Sample width:", status.bits);
        integer_after_label(line, "Sample channels:", status.ch);
        value_after_label(line, "Output device name:", status.play);
        value_after_label(line, "Input device name:", status.capture);
    }
}

bool looks_like_virtual_oss_report(const std::string& text)
{
    return text.find("Sample rate") != std::string::npos || text.find("Output device") != std::string::npos;
}

void value_after_label(const std::string& line, const char* label, std::string& out)
{
    const std::string needle(label);
    const auto at = line.find(needle);
    if (at == std::string::npos)
        return;
    std::size_t start = at + needle.size();
    // Only spaces are skipped, not tabs, and trailing text is kept.
    while (start < line.size() && line[start] == ' ')
        ++start;
    out = line.substr(start);
}

}  // namespace zd_audio

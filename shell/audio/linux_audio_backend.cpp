/*
 * Serves PulseAudio on Linux by running the configured pactl client and parsing its text answers.
 * Device lists come from "pactl list short" of sinks or sources, while volume and mute act on the
 * @DEFAULT_SINK@ and @DEFAULT_SOURCE@ targets. virtual_oss is only probed through its control
 * device. The backend keeps no state beyond the options it was built with, so every query runs the
 * client again. The per-unit calls have nothing to act on here and answer empty or not supported.
 */
#include "shell/audio/linux_audio_backend.hpp"

#include "shell/audio/pactl_listing.hpp"
#include "shell/audio/system_hooks.hpp"
#include "shell/audio/virtual_oss.hpp"

namespace zd_audio::detail {
namespace {

class LinuxAudioBackend : public IAudioBackend {
public:
    explicit LinuxAudioBackend(AudioBackendOptions options) : options_(std::move(options)) {}

    const char* platform_name() const override { return "linux"; }

    AudioFeatures detect_features() override
    {
        AudioFeatures features;
        // Both listings run here, so a missing or failing pactl yields no logical I/O; physical
        // devices mirror that flag because the pactl lists are also the device lists.
        const bool outputs = !logical_outputs().empty();
        const bool inputs = !logical_inputs(false).empty();
        features.logical_io = outputs || inputs;
        features.physical_devices = features.logical_io;
        // The virtual_oss probe runs only when the options prefer it.
        if (options_.prefer_virtual_oss)
            add_virtual_oss_features(features, virtual_oss_status());
        return features;
    }

    std::vector<AudioDevice> playback_devices() override { return logical_outputs(); }
    std::vector<AudioDevice> capture_devices() override { return logical_inputs(false); }

    std::vector<AudioDevice> logical_outputs() override { return listing("sinks", "pulse"); }

    std::vector<AudioDevice> logical_inputs(bool include_monitors) override
    {
        // Monitors are dropped unless asked for, so capture_devices, which passes false, never
        // lists them.
        return drop_monitor_sources(listing("sources", "pulse-source"), include_monitors);
    }

    // Only the configured control device; its report is not read further.
    VirtualOssStatus virtual_oss_status() override
    {
        VirtualOssStatus status;
        status.ctl = options_.virtual_oss_ctl;
        status.available = path_exists(status.ctl);
        if (!status.available)
            return status;
        std::string output;
        int exit_status = -1;
        // A report that fails to run, or whose output does not look like a virtual_oss report,
        // leaves running unset while available stays true.
        if (run_command({options_.virtual_oss_cmd, status.ctl}, output, exit_status))
            status.running = looks_like_virtual_oss_report(output);
        return status;
    }

    // Choosing a virtual_oss device here only sets the PulseAudio default sink or source of that
    // name.
    AudioResult set_virtual_oss_playback(const std::string& device) override { return set_default_output(device); }
    AudioResult set_virtual_oss_capture(const std::string& device) override { return set_default_input(device); }

    // There are no sound units on this platform, so the call reports success without acting.
    AudioResult set_default_unit(int) override { return {true, "no-op on linux"}; }

    AudioResult set_default_output(const std::string& sink) override
    {
        return run_pactl(options_, {"set-default-sink", sink});
    }

    AudioResult set_default_input(const std::string& source) override
    {
        return run_pactl(options_, {"set-default-source", source});
    }

    VolumeState output_volume() override
    {
        return pactl_volume("get-sink-volume", "get-sink-mute", "@DEFAULT_SINK@");
    }

    VolumeState input_volume() override
    {
        return pactl_volume("get-source-volume", "get-source-mute", "@DEFAULT_SOURCE@");
    }

    AudioResult set_output_volume(double level) override
    {
        return run_pactl(options_, {"set-sink-volume", "@DEFAULT_SINK@", percent_text(level)});
    }

    AudioResult set_input_volume(double level) override
    {
        return run_pactl(options_, {"set-source-volume", "@DEFAULT_SOURCE@", percent_text(level)});
    }

    AudioResult set_output_muted(bool muted) override
    {
        return run_pactl(options_, {"set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"});
    }

    AudioResult set_input_muted(bool muted) override
    {
        return run_pactl(options_, {"set-source-mute", "@DEFAULT_SOURCE@", muted ? "1" : "0"});
    }

    VolumeState unit_volume(int) override { return {}; }
    AudioResult set_unit_volume(int, double) override { return not_supported(); }
    AudioResult set_unit_muted(int, bool) override { return not_supported(); }

private:
    std::vector<AudioDevice> listing(const char* what, const char* kind)
    {
        std::string output;
        int status = -1;
        // A client that fails to run or exits non-zero gives an empty list rather than an error.
        if (!run_command({options_.pactl, "list", "short", what}, output, status) || status != 0)
            return {};
        return parse_pactl_short_list(output, kind);
    }

    // The level of the volume answer and the mute state of the mute answer;
    // the mute command runs only after a readable volume.
    VolumeState pactl_volume(const char* volume_command, const char* mute_command, const char* target)
    {
        std::string output;
        int status = -1;
        if (!run_command({options_.pactl, volume_command, target}, output, status) || status != 0)
            return {};
        const MixerReading reading = parse_pactl_volume(output);
        if (!reading.found)
            return {};
        VolumeState state;
        state.ok = true;
        state.level = reading.level;
        bool muted = false;
        // The same output string is reused for the mute answer; a failed or unreadable mute answer
        // leaves muted at its default while the level still counts.
        if (run_command({options_.pactl, mute_command, target}, output, status) && status == 0
            && parse_pactl_mute(output, muted)) {
            state.muted = muted;
        }
        return state;
    }

    AudioBackendOptions options_;
};

}  // namespace

std::unique_ptr<IAudioBackend> make_linux_audio_backend(const AudioBackendOptions& options)
{
    return std::make_unique<LinuxAudioBackend>(options);
}

}  // namespace zd_audio::detail

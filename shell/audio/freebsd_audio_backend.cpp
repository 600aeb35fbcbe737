/*
 * Implements the sound interface for FreeBSD. Physical devices come from the sndstat scan split by
 * direction, PulseAudio sinks and sources from pactl short listings, and virtual_oss through
 * shared helpers given the stored options. Levels and mute go through mixer controls: "vol" on the
 * default mixer, or on /dev/mixerN for a unit. Input controls try "rec" and fall back to "mic"
 * when it fails. Every call asks the system again, so detect_features reruns each listing.
 */
#include "shell/audio/freebsd_audio_backend.hpp"

#include "shell/audio/mixer_volume.hpp"
#include "shell/audio/pactl_listing.hpp"
#include "shell/audio/sndstat.hpp"
#include "shell/audio/system_hooks.hpp"
#include "shell/audio/text_lines.hpp"
#include "shell/audio/virtual_oss.hpp"

namespace zd_audio::detail {
namespace {

const std::string kOutputControl = "vol";
const std::string kInputControl = "rec";
const std::string kInputFallback = "mic";

std::string unit_mixer(int unit)
{
    return "/dev/mixer" + std::to_string(unit);
}

AudioResult bad_unit()
{
    return {false, "bad unit"};
}

class FreeBSDAudioBackend : public IAudioBackend {
public:
    explicit FreeBSDAudioBackend(AudioBackendOptions options) : options_(std::move(options)) {}

    const char* platform_name() const override { return "freebsd"; }

    AudioFeatures detect_features() override
    {
        AudioFeatures features;
        // Reported as supported whatever devices were found.
        features.hw_default_unit = true;
        // Monitor sources are left out of the input count.
        features.physical_devices = !playback_devices().empty() || !capture_devices().empty();
        features.logical_io = !logical_outputs().empty() || !logical_inputs(false).empty();
        // Without prefer_virtual_oss no status is queried, and the virtual_oss fields keep their
        // defaults.
        if (options_.prefer_virtual_oss)
            add_virtual_oss_features(features, virtual_oss_status());
        return features;
    }

    std::vector<AudioDevice> playback_devices() override
    {
        return filter_by_direction(scan_sndstat_devices(), Playback);
    }

    std::vector<AudioDevice> capture_devices() override
    {
        return filter_by_direction(scan_sndstat_devices(), Capture);
    }

    std::vector<AudioDevice> logical_outputs() override
    {
        return pulse_listing("sinks", "pulse", "get-default-sink", true);
    }

    std::vector<AudioDevice> logical_inputs(bool include_monitors) override
    {
        return pulse_listing("sources", "pulse-source", "get-default-source", include_monitors);
    }

    VirtualOssStatus virtual_oss_status() override { return query_virtual_oss_status(options_); }

    AudioResult set_virtual_oss_playback(const std::string& device) override
    {
        // Playback and capture differ only in the flag handed to the helper, "-P" or "-R".
        return set_virtual_oss_device(*this, options_, "-P", device);
    }

    AudioResult set_virtual_oss_capture(const std::string& device) override
    {
        return set_virtual_oss_device(*this, options_, "-R", device);
    }

    // Qualified so the free function in zd_audio runs, not this override of the same name.
    AudioResult set_default_unit(int unit) override { return zd_audio::set_default_unit(unit); }

    AudioResult set_default_output(const std::string& sink) override
    {
        return run_pactl(options_, {"set-default-sink", sink});
    }

    AudioResult set_default_input(const std::string& source) override
    {
        return run_pactl(options_, {"set-default-source", source});
    }

    VolumeState output_volume() override { return read_mixer_volume(kOutputControl, ""); }

    // Only the input controls themselves count, so a mixer without them is
    // not reported with the output level.
    VolumeState input_volume() override
    {
        const VolumeState rec = read_mixer_control_volume(kInputControl, "");
        return rec.ok ? rec : read_mixer_control_volume(kInputFallback, "");
    }

    AudioResult set_output_volume(double level) override
    {
        return set_mixer_volume(kOutputControl, "", level);
    }

    AudioResult set_input_volume(double level) override
    {
        // As with reading, "mic" is tried only after "rec" fails, so a failure reports the
        // fallback's message.
        const AudioResult rec = set_mixer_volume(kInputControl, "", level);
        return rec.ok ? rec : set_mixer_volume(kInputFallback, "", level);
    }

    AudioResult set_output_muted(bool muted) override { return set_mixer_muted(kOutputControl, muted, ""); }

    AudioResult set_input_muted(bool muted) override
    {
        const AudioResult rec = set_mixer_muted(kInputControl, muted, "");
        return rec.ok ? rec : set_mixer_muted(kInputFallback, muted, "");
    }

    VolumeState unit_volume(int unit) override
    {
        // A negative unit gives a default VolumeState, whose ok is false, before any mixer path is
        // built; unit 2 reads /dev/mixer2.
        if (unit < 0)
            return {};
        return read_mixer_volume(kOutputControl, unit_mixer(unit));
    }

    AudioResult set_unit_volume(int unit, double level) override
    {
        if (unit < 0)
            return bad_unit();
        return set_mixer_volume(kOutputControl, unit_mixer(unit), level);
    }

    AudioResult set_unit_muted(int unit, bool muted) override
    {
        if (unit < 0)
            return bad_unit();
        return set_mixer_muted(kOutputControl, muted, unit_mixer(unit));
    }

private:
    // A short listing of a PulseAudio server with its default marked; empty
    // when no server answers.
    std::vector<AudioDevice> pulse_listing(const std::string& what, const std::string& kind,
                                           const std::string& default_query, bool include_monitors)
    {
        std::string output;
        int status = -1;
        // A failed start and a non-zero pactl exit both give the empty list.
        if (!run_command({options_.pactl, "list", "short", what}, output, status) || status != 0)
            return {};
        std::vector<AudioDevice> devices = parse_pactl_short_list(output, kind);
        // Only sources are filtered; logical_outputs passes true, which nothing reads for sinks.
        if (kind == "pulse-source")
            devices = drop_monitor_sources(std::move(devices), include_monitors);
        // The default query reuses output. If it fails, the list comes back with no default
        // marked; otherwise the answer's line endings are trimmed before names are matched.
        if (run_command({options_.pactl, default_query}, output, status) && status == 0)
            mark_default_device(devices, trim_line_endings(output));
        return devices;
    }

    AudioBackendOptions options_;
};

}  // namespace

// The options are copied into the backend, which keeps no reference to the caller's object.
std::unique_ptr<IAudioBackend> make_freebsd_audio_backend(const AudioBackendOptions& options)
{
    return std::make_unique<FreeBSDAudioBackend>(options);
}

}  // namespace zd_audio::detail

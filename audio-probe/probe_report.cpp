/*
 * Writes an audio backend's answers as a plain-text report: the platform name, the autodetected
 * features, the virtual OSS status, four device lists, then the output and input volumes. Each
 * section is written as soon as its query answers and is flushed before the next query runs, so
 * earlier lines reach the stream first. probe_options gives the backend "/dev/vdsp.ctl" as its
 * virtual OSS control and asks it to prefer virtual OSS. The device lists and volume lines share
 * fixed field layouts that the tests compare text for text.
 */
#include "audio-probe/probe_report.hpp"

namespace zd_audio_probe {
namespace {

// Flags print as the digits 1 and 0.
int flag(bool value)
{
    return value ? 1 : 0;
}

// The title carries its own trailing spaces, so "input volume:  " lines up with "output volume: ".
void print_volume(const char* title, const zd_audio::VolumeState& volume, std::ostream& out)
{
    out << title << "ok=" << flag(volume.ok) << " level=" << volume.level
        << " muted=" << flag(volume.muted) << "\n"
        << std::flush;
}

}  // namespace

zd_audio::AudioBackendOptions probe_options()
{
    zd_audio::AudioBackendOptions options;
    // Both setters are chained on the same object, so each must return a reference to the options.
    options.set_virtual_oss_ctl("/dev/vdsp.ctl").set_prefer_virtual_oss(true);
    return options;
}

void print_device_list(const char* title, const std::vector<zd_audio::AudioDevice>& devices,
                       std::ostream& out)
{
    out << title << " (" << devices.size() << ")\n";
    for (const zd_audio::AudioDevice& device : devices) {
        // Two spaces, then '*' for the default device or a space, then a space before the name; an
        // empty field prints as nothing, as in "  path=  kind=".
        out << "  " << (device.is_default ? '*' : ' ') << ' ' << device.name
            << "  path=" << device.path << "  kind=" << device.kind
            << "  path_ok=" << flag(device.path_ok) << "  jack=" << device.jack << "  "
            << device.label << "\n";
    }
    out << std::flush;
}

void print_probe_report(zd_audio::IAudioBackend& backend, std::ostream& out)
{
    out << "platform: " << backend.platform_name() << "\n" << std::flush;

    const zd_audio::AudioFeatures features = backend.detect_features();
    out << "features (autodetect):\n"
        << "  logical_io=" << flag(features.logical_io)
        << " physical_devices=" << flag(features.physical_devices)
        << " virtual_oss=" << flag(features.virtual_oss)
        << " hw_default_unit=" << flag(features.hw_default_unit)
        << " mix_channels=" << flag(features.mix_channels) << "\n";
    // The label line appears only when the feature was detected.
    if (features.virtual_oss) {
        out << "  virtual_oss_label=" << features.virtual_oss_label << "\n";
    }
    out << std::flush;

    const zd_audio::VirtualOssStatus vo = backend.virtual_oss_status();
    out << "virtual_oss (first-class when available): available=" << flag(vo.available)
        << " running=" << flag(vo.running) << " ctl=" << vo.ctl << "\n";
    // The play, capture and format details appear only when virtual OSS is running, so an
    // available but stopped instance prints just the one line.
    if (vo.running) {
        out << "  play=" << vo.play << " ok=" << flag(vo.play_ok) << "  capture=" << vo.capture
            << " ok=" << flag(vo.capture_ok) << "  " << vo.rate << "Hz " << vo.bits
            << "bit ch=" << vo.ch << "\n";
    }
    out << std::flush;

    print_device_list("playback devices", backend.playback_devices(), out);
    print_device_list("capture devices", backend.capture_devices(), out);
    print_device_list("logical outputs (Pulse sinks)", backend.logical_outputs(), out);
    print_device_list("logical inputs (Pulse sources)", backend.logical_inputs(false), out);

    // Both volumes are queried before either line is written.
    const zd_audio::VolumeState output = backend.output_volume();
    const zd_audio::VolumeState input = backend.input_volume();
    print_volume("output volume: ", output, out);
    print_volume("input volume:  ", input, out);
}

}  // namespace zd_audio_probe

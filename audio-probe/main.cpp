// zd-audio-probe: prints what the audio library sees on this machine.
// Takes no options; every argument is ignored.

#include "audio-probe/probe_report.hpp"
#include "shell/audio/audio_backend_factory.hpp"

int main()
{
    auto backend = zd_audio::create_audio_backend(zd_audio_probe::probe_options());
    zd_audio_probe::print_probe_report(*backend);
    return 0;
}

#pragma once

// Presence queries of the shell's programs about sound: whether sound devices
// exist, which is the system's default, and which device to switch to after
// devices came or went. System reads go through the presence hooks.
// Main thread only.

#include "shell/audio/audio_types.hpp"

#include <map>
#include <string>
#include <vector>

namespace zd_shell {

// The hook's text when set; else "/dev/sndstat" when it names a pcm device;
// else a status built from the units' description sysctls; else "".
std::string read_sndstat_text();

// "Installed devices:" and one "pcmN: <desc> (play/rec)" line per unit, in
// unit order, the default unit's line ending in " default".
std::string synthesize_sndstat(const std::map<int, std::string>& descriptions, int default_unit);

bool sndstat_has_devices(const std::string& text);
bool audio_present();
std::vector<zd_audio::AudioDevice> audio_devices();
bool presence_available();

// "hw.snd.default_unit", -1 when it cannot be read; through `auto_switch`
// (may be null) whether "hw.snd.default_auto" is on (unreadable counts as on).
int default_audio_unit(bool* auto_switch);

// 3 for "/dev/dsp3" and "/dev/dsp3.1"; -1 for anything else or units >= 10000.
int dsp_unit_from_path(const std::string& path);

// The device path to switch to after a change, or "" to keep the selection.
std::string choose_dsp_device(const std::vector<std::string>& earlier,
                              const std::vector<std::string>& present,
                              const std::string& selected, int default_unit, bool auto_switch);

}  // namespace zd_shell

// The media module's commands: the peaks of a video's sound for the
// waveform strip (`audio_peaks`).
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::media {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::media

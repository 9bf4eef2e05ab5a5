// The commands of speech recognition.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::transcribe {

// `transcribe_status` (answered at once: {ready}) and the job
// `transcribe_media` (mediaPath, proxy → {path}).
void register_commands(commands::CommandTable& table);

}  // namespace korvinta::transcribe

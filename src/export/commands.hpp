// The commands of the media pipeline's local half: probing, embedded tracks,
// the logo preview and the export.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::exporter {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::exporter

// The commands of the media pipeline's local half: probing, embedded tracks,
// subtitle files, the logo preview and the export.
#pragma once

#include "app/command_table.hpp"

namespace korvinta::exporter {

void register_commands(app::CommandTable& table);

}  // namespace korvinta::exporter

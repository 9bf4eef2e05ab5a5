// The page's commands about the files its jobs write: path_exists,
// replace_output, discard_output, kept_outputs, delete_kept_output and
// reveal_path.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::outputs {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::outputs

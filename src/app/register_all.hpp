// Every command of the application, gathered from the modules that own them.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::app {

void register_all_commands(commands::CommandTable& table);

}  // namespace korvinta::app

// Every command of the application, gathered from the modules that own them.
#pragma once

#include "app/command_table.hpp"

namespace korvinta::app {

void register_all_commands(CommandTable& table);

}  // namespace korvinta::app

// The voice commands the page calls.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::omnivoice {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::omnivoice

// The voice commands the page calls.
#pragma once

#include "app/command_table.hpp"

namespace korvinta::omnivoice {

void register_commands(app::CommandTable& table);

}  // namespace korvinta::omnivoice

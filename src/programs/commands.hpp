// The page's commands about the programs the jobs run: tool_status,
// set_tool_path, install_tools, and test_proxy for the proxy they download through.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::programs {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::programs

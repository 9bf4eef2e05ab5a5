// The page's commands of the tools module: tool_status, set_tool_path,
// reveal_path, install_tools and test_proxy.
#pragma once

#include "commands/command_table.hpp"

namespace korvinta::tools {

void register_commands(commands::CommandTable& table);

}  // namespace korvinta::tools

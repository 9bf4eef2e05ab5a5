// Every command of the application, gathered from the modules that own them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/command_table.hpp"

namespace korvinta::app {

// What the desktop lends the commands once the window stands.
struct AppHooks {
  // Keeps the machine awake, with the reason, until the answer goes.
  std::function<std::shared_ptr<void>(std::string reason)> keep_awake;
};

void register_all_commands(commands::CommandTable& table, const AppHooks& hooks = {});

}  // namespace korvinta::app

// The command dispatcher: matches a call of the page to a command of the
// table by its exact name and starts the command's entry (synchronous
// commands run and answer before dispatch_command returns).
#pragma once

#include <memory>

#include "commands/command_table.hpp"
#include "platform/webview/invoke.hpp"
#include "process/job_slot.hpp"

namespace korvinta::commands {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<JobState> state, CommandRuntime runtime);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes the call and answers true, or answers false for an unknown name
  // (the host then rejects it with "Command {} not found").
  bool dispatch_command(platform::InvokeCall& call);

 private:
  std::shared_ptr<const CommandTable> table_;
  std::shared_ptr<JobState> state_;
  CommandRuntime runtime_;
};

}  // namespace korvinta::commands

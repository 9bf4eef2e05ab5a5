#include "commands/dispatch.hpp"

namespace korvinta::commands {

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<JobState> state,
                       CommandRuntime runtime)
    : table_(std::move(table)), state_(std::move(state)), runtime_(runtime) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch_command(platform::InvokeCall& call) {
  const CommandTable::Entry* entry = table_->find(call.name);
  if (entry == nullptr) return false;
  // A started task holds its own share of the command's body and arguments.
  entry->run(Invocation{std::move(call.name), std::move(call.args), std::move(call.resolver), std::move(call.app),
                        state_, runtime_});
  return true;
}

}  // namespace korvinta::commands

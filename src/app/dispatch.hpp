// The command dispatcher: matches a call of the page to a command by name,
// takes its arguments by key and runs its body.
#pragma once

#include <memory>

#include "platform/webview/invoke.hpp"
#include "process/app_state.hpp"

namespace korvinta::app {

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<AppState> state);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes the call and answers true, or answers false for an unknown name.
  bool dispatch_command(platform::InvokeCall& call);

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace korvinta::app

#include "app/dispatch.hpp"

namespace korvinta::app {

Dispatcher::Dispatcher(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch_command(platform::InvokeCall&) { return false; }

}  // namespace korvinta::app

// A call of the page as the command dispatcher receives it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/event_sink.hpp"

namespace korvinta::platform {

// Gives the one answer of a call. Callable from any thread; the answer reaches
// the page on the window's thread after every event sent before it.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void resolve(std::string json_value) = 0;  // success: a JSON text
  virtual void reject(std::string json_value) = 0;   // rejection: a JSON text (a string or a record)
};

struct InvokeCall {
  std::string name;
  // The argument object as sent; nothing when the page sent a byte payload.
  std::optional<nlohmann::json> args;
  std::shared_ptr<Resolver> resolver;
  // The application handle through which the command's body sends events.
  AppHandle app;
};

// Answers true when it took the call (and will answer it); false for a name
// it does not know, which the host rejects with "Command {} not found".
using InvokeHandler = std::function<bool(InvokeCall&)>;

}  // namespace korvinta::platform

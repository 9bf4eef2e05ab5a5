// Where the back end's events to the page go. The window host implements it;
// tests record what is sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvinta {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event with its payload (a JSON text). Callable from any thread;
  // events from one thread reach the page in the order they were sent, and
  // before any answer that thread gives afterwards.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The application handle that command bodies receive.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace korvinta

// Writing JSON text straight into a string, the way the JSON library dumps it
// (no indent, UTF-8 kept, control characters escaped, numbers by the
// library's own shortest form), so a large answer or request needs no tree
// and still reads byte for byte as the tree's dump would.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/hex.hpp"

namespace korvinta::common {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_.append(text); }

  // The opening quote, then escaped pieces, then the closing quote. The
  // pieces must be valid UTF-8: the library refuses to dump anything else.
  void open_string() { out_.push_back('"'); }
  void close_string() { out_.push_back('"'); }
  void escaped(std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case '\b': out_.append("\\b"); break;
        case '\t': out_.append("\\t"); break;
        case '\n': out_.append("\\n"); break;
        case '\f': out_.append("\\f"); break;
        case '\r': out_.append("\\r"); break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', hex_digit(c >> 4), hex_digit(c)};
          out_.append(escape, sizeof escape);
        }
      }
    }
    out_.append(text.substr(run));
  }
  void string(std::string_view text) {
    open_string();
    escaped(text);
    close_string();
  }

  // A double as the library writes it ("null" when not finite): its own
  // shortest digits, which need not match std::to_chars in every case.
  void number(double value) {
    if (!std::isfinite(value)) {
      out_.append("null");
      return;
    }
    std::array<char, 64> buffer;
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
  }

  void number(std::uint32_t value) {
    std::array<char, 16> buffer;
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
  }

 private:
  std::string& out_;
};

}  // namespace korvinta::common

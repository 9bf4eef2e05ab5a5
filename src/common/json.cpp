#include "common/json.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace korvinta::common {
namespace {

using json = nlohmann::json;

JsonError too_deep_error() { return {JsonErrorKind::kTooDeep, fmt::format("JSON 嵌套超过 {} 层", kMaxJsonDepth)}; }

// Builds the document like nlohmann's own parser, but stops at a member that
// the check refuses to see twice in one object and at a container nested
// deeper than kMaxJsonDepth (the scan before it finds those first; this is
// what holds the bound). The place of the object being read is one stack
// of names shared by every level (pushed when a container opens, popped when
// it closes), so the bookkeeping costs one name per open level, not a copy
// of the whole path per value.
class DomBuilder {
 public:
  // Without a check (nullptr) a member named twice keeps its later value;
  // an empty check refuses every one.
  DomBuilder(json& root, const JsonDuplicateCheck* refuse) : root_(root), refuse_(refuse) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object(), false); }
  bool start_array(std::size_t) { return open(json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Frame& frame = frames_.back();
    if (refuse_ != nullptr && frame.value->contains(k) && (!*refuse_ || (*refuse_)(JsonPlace(names_), k))) {
      error_ = {JsonErrorKind::kDuplicate, fmt::format("duplicate field `{}`", k)};
      return false;
    }
    frame.member = &(*frame.value)[k];
    frame.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string text = ex.what();
    if (const auto at = text.find("] "); text.starts_with("[json.exception") && at != std::string::npos) {
      text.erase(0, at + 2);
    }
    error_ = {JsonErrorKind::kSyntax, std::move(text)};
    return false;
  }
  JsonError error() && { return std::move(error_); }

 private:
  struct Frame {
    json* value;
    bool is_array;
    json* member = nullptr;  // the slot of the member whose key came last
    std::string key;         // that key
  };

  // The slot the next value goes to.
  json* slot() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (!frame.is_array) return frame.member;
    frame.value->push_back(nullptr);
    return &frame.value->back();
  }
  template <typename V>
  bool put(V&& v) {
    *slot() = json(std::forward<V>(v));
    return true;
  }
  bool open(json container, bool is_array) {
    if (frames_.size() >= kMaxJsonDepth) {
      error_ = too_deep_error();
      return false;
    }
    if (!frames_.empty()) names_.push_back(frames_.back().is_array ? std::string("#") : frames_.back().key);
    json* target = slot();
    *target = std::move(container);
    frames_.push_back(Frame{target, is_array});
    return true;
  }
  bool close() {
    frames_.pop_back();
    if (!frames_.empty()) names_.pop_back();
    return true;
  }

  json& root_;
  const JsonDuplicateCheck* refuse_;
  std::vector<Frame> frames_;
  std::vector<std::string> names_;  // the place of the innermost open container
  JsonError error_{JsonErrorKind::kSyntax, "invalid JSON"};
};

// Whether the brackets outside strings open more than kMaxJsonDepth levels:
// for JSON that is its nesting. A scan of the bytes up to the first level too
// many, so a text that nests too deep is refused before any of it is built
// (building even the levels under the bound of a wide, deep text costs far
// more). Text that is no JSON may be called too deep here rather than wrong.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<json, JsonError> parse(std::string_view text, const JsonDuplicateCheck* refuse_duplicate) {
  if (nests_too_deep(text)) return std::unexpected(too_deep_error());
  json doc;
  DomBuilder builder(doc, refuse_duplicate);
  // Strict: after the document only space, tab, CR and LF may follow.
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) {
    return std::unexpected(std::move(builder).error());
  }
  return doc;
}

}  // namespace

std::expected<json, JsonError> parse_json_strict(std::string_view text, const JsonDuplicateCheck& refuse_duplicate) {
  return parse(text, &refuse_duplicate);
}

std::expected<json, JsonError> parse_json_lenient(std::string_view text) { return parse(text, nullptr); }

}  // namespace korvinta::common

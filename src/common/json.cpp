#include "common/json.hpp"

#include <fmt/format.h>

#include <set>

namespace korvinta::common {
namespace {

using json = nlohmann::json;

// Builds the document like nlohmann's own parser, but stops at a member that
// the check refuses to see twice in one object.
class StrictDomBuilder {
 public:
  StrictDomBuilder(json& root, const JsonDuplicateCheck& refuse) : root_(root), refuse_(refuse) {}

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
    if (!frame.keys.insert(k).second && (!refuse_ || refuse_(frame.place, k))) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    frame.key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string text = ex.what();
    if (const auto at = text.find("] "); text.starts_with("[json.exception") && at != std::string::npos) {
      text.erase(0, at + 2);
    }
    error_ = text;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json* value;
    bool is_array;
    JsonPlace place;
    std::set<std::string> keys;
    std::string key;
  };

  // The slot the next value goes to, and the place of that value.
  json* slot(JsonPlace& place) {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    place = frame.place;
    if (frame.is_array) {
      place.push_back("#");
      frame.value->push_back(nullptr);
      return &frame.value->back();
    }
    place.push_back(frame.key);
    return &(*frame.value)[frame.key];
  }
  template <typename V>
  bool put(V&& v) {
    JsonPlace place;
    *slot(place) = json(std::forward<V>(v));
    return true;
  }
  bool open(json container, bool is_array) {
    JsonPlace place;
    json* target = slot(place);
    *target = std::move(container);
    frames_.push_back(Frame{target, is_array, std::move(place), {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  json& root_;
  const JsonDuplicateCheck& refuse_;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text, const JsonDuplicateCheck& refuse_duplicate) {
  json doc;
  StrictDomBuilder builder(doc, refuse_duplicate);
  // Strict: after the document only space, tab, CR and LF may follow.
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) {
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return doc;
}

}  // namespace korvinta::common

/*
 * Turns a Failure into the page's JSON: a bare string when detail is empty, otherwise an object.
 */
#include "common/failure.hpp"

namespace korvinta::common {

nlohmann::ordered_json to_json(const Failure& failure) {
  if (failure.detail.empty()) return failure.message;
  nlohmann::ordered_json out;
  out["message"] = failure.message;
  out["detail"] = failure.detail;
  return out;
}

}  // namespace korvinta::common

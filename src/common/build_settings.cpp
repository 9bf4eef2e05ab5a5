/*
 * Returns the built-in value, except that a test build lets a set environment variable override
 * it.
 */
#include "common/build_settings.hpp"

#include <cstdlib>

namespace korvinta::common {

std::string build_setting(std::string_view built_in, [[maybe_unused]] const char* test_variable) {
#ifdef KORVINTA_TEST_HOOKS
  if (const char* value = std::getenv(test_variable)) return value;
#endif
  return std::string(built_in);
}

}  // namespace korvinta::common

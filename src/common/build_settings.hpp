// Build settings that a test build may move to loopback.
#pragma once

#include <string>
#include <string_view>

namespace korvinta::common {

// The value of a build setting. Only a test build (KORVINTA_TEST_HOOKS) also
// reads the environment variable `test_variable` (e.g. "KORVINTA_TEST_URL_YTDLP"),
// which then replaces the built-in value, so tests can point it at loopback.
std::string build_setting(std::string_view built_in, const char* test_variable);

}  // namespace korvinta::common

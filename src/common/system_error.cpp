/*
 * Turns an error number into the system category's message text.
 */
#include "common/system_error.hpp"

#include <system_error>

namespace korvinta::common {

std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace korvinta::common

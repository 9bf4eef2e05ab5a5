/*
 * Sets the user's locale for texts, then puts numbers back to C.
 */
#include "platform/locale.hpp"

#include <clocale>

namespace korvinta::platform {

void use_user_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace korvinta::platform

// The process's locale: the user's for texts (the system's error texts read
// in the user's language where the C library has them, and GTK's own texts),
// while numbers are always read and written the C way (a decimal point, no
// grouping), whatever the user's language writes.
#pragma once

namespace korvinta::platform {

// Call first thing in main, before any thread starts.
void use_user_locale();

}  // namespace korvinta::platform

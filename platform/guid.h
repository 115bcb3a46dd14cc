// GUID creation, the stand-in for CoCreateGuid with its braced text form.
#pragma once

#include <string>

namespace kx::platform {

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38
// characters, upper-case hexadecimal, version 4).
std::string NewGuidText();

}  // namespace kx::platform

// Which hosts' certificate errors the browser tolerates: only the
// platform's own web, API, update and service hosts (their servers use
// self-signed certificates); every other host's errors stop the load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clientlib/settings.h"

namespace kx::web {

// The host names of the endpoints (production and test), without ports.
std::vector<std::string> PlatformHostNames(const Endpoints& endpoints);
// Whether `host` is one of them (without regard to case); the endpoints
// are read from Host.cfg.
bool IsPlatformHost(std::string_view host, const Endpoints& endpoints);
bool IsPlatformHost(std::string_view host);

}  // namespace kx::web

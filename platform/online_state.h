// Whether the machine can reach the network before a server lookup starts.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kx::platform {

// True when an interface other than loopback is up and running.
bool AnyInterfaceUp();

// "localhost", an address of 127.0.0.0/8 or "::1", after cutting a ":port"
// behind the host name. Names are not resolved.
bool IsLoopbackHost(std::string_view host);

// True when an interface other than loopback is up, or when one of the
// configured dispatch hosts is a loopback address (a machine without a
// network can still use a server on itself).
bool IsOnline(std::initializer_list<std::string_view> dispatch_hosts);
inline bool IsOnline(std::string_view dispatch_host) { return IsOnline({dispatch_host}); }

}  // namespace kx::platform

/*
 * Decides online state in two steps. A configured loopback host counts as online at once.
 * Otherwise getifaddrs must show a non-loopback interface that is up and running, and a failed
 * getifaddrs counts as offline.
 */
#include "platform/online_state.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <string>

namespace kx::platform {

bool AnyInterfaceUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* a = list; a && !up; a = a->ifa_next)
    up = !(a->ifa_flags & IFF_LOOPBACK) && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
  freeifaddrs(list);
  return up;
}

bool IsLoopbackHost(std::string_view host) {
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  if (host == "::1" || host == "[::1]" || host.starts_with("[::1]:")) return true;
  // The same cut as the lookup makes: a ":" at the second character or later
  // ends the host name.
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && colon >= 1) host = host.substr(0, colon);
  if (host.size() == 9 || host.size() == 10) {
    std::string lower(host);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "localhost" || lower == "localhost.") return true;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, std::string(host).c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool IsOnline(std::initializer_list<std::string_view> dispatch_hosts) {
  for (std::string_view h : dispatch_hosts)
    if (IsLoopbackHost(h)) return true;
  return AnyInterfaceUp();
}

}  // namespace kx::platform

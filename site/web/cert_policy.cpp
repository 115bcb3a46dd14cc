/*
 * Decides which hosts count as the platform's own, for certificate checks. HostOf cuts any address
 * form down to its bare host, PlatformHostNames applies it to each configured endpoint, and
 * IsPlatformHost compares a queried host against that list.
 */
#include "site/web/cert_policy.h"

#include <algorithm>

#include "clientlib/text_codec.h"

namespace kx::web {
namespace {

// "host", "host:port", "scheme://host[:port]/path" or "[v6]:port" -> host.
std::string HostOf(std::string_view text) {
  text = TrimView(text);
  if (const size_t scheme = text.find("://"); scheme != std::string_view::npos)
    text = text.substr(scheme + 3);
  if (const size_t slash = text.find_first_of("/?#"); slash != std::string_view::npos)
    text = text.substr(0, slash);
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) text = text.substr(at + 1);
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    return std::string(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
  }
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos)
    text = text.substr(0, colon);
  return AsciiLower(text);
}

}  // namespace

// Endpoint order is kept, empty hosts are skipped and a repeated host is listed once.
std::vector<std::string> PlatformHostNames(const Endpoints& e) {
  std::vector<std::string> hosts;
  for (const std::string* v :
       {&e.Web, &e.Api, &e.TestWeb, &e.TestApi, &e.Update, &e.TestUpdate, &e.CustomerService}) {
    std::string host = HostOf(*v);
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(std::move(host));
  }
  return hosts;
}

bool IsPlatformHost(std::string_view host, const Endpoints& endpoints) {
  std::string h = AsciiLower(TrimView(host));
  // Accepts both "[::1]" and "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  const auto hosts = PlatformHostNames(endpoints);
  return std::find(hosts.begin(), hosts.end(), h) != hosts.end();
}

// Calls ReadEndpoints on every check; nothing is cached here.
bool IsPlatformHost(std::string_view host) { return IsPlatformHost(host, ReadEndpoints()); }

}  // namespace kx::web

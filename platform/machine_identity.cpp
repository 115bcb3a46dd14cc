/*
 * Gathers identifying values: a host name cut to 15 bytes, the first usable IPv4 address from
 * getifaddrs, and a hexadecimal text built from adapter hardware addresses. The adapter path reads
 * /sys/class/net entries in sorted name order, drops loopback by name or flag, parses each address
 * file and folds the results together by exclusive-or.
 */
#include "platform/machine_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kx::platform {
namespace {

constexpr size_t kComputerNameLength = 15;
constexpr unsigned kLoopbackFlag = 0x8;  // IFF_LOOPBACK in /sys/class/net/*/flags

// A missing file gives an empty line, so the flags read as 0 and the address fails to parse.
std::string ReadFirstLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An embedded zero ends the name first. Past 15 bytes the cut backs off over UTF-8 continuation
// bytes (10xxxxxx): 14 ASCII bytes followed by a two-byte character make 16 bytes, byte 15 is a
// continuation, so only the 14 ASCII bytes are kept.
std::string ComputerNameFrom(std::string_view host_name) {
  size_t zero = host_name.find('\0');
  if (zero != std::string_view::npos) host_name = host_name.substr(0, zero);
  if (host_name.size() <= kComputerNameLength) return std::string(host_name);
  size_t n = kComputerNameLength;
  while (n > 0 && (static_cast<uint8_t>(host_name[n]) & 0xC0) == 0x80) --n;
  return std::string(host_name.substr(0, n));
}

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return ComputerNameFrom(buf);
}

std::string LocalIpAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      result = text;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

// Trailing newline, carriage return and space are trimmed, then exactly 17 characters must remain,
// and each separator may be ':' or '-'.
std::optional<AdapterAddress> ParseAdapterAddress(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  if (text.size() != 17) return std::nullopt;
  AdapterAddress a{};
  for (size_t i = 0; i < 6; ++i) {
    int hi = HexDigit(text[3 * i]), lo = HexDigit(text[3 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return std::nullopt;
    a[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return a;
}

// A folder that cannot be listed yields no adapters. Flags are parsed with base 0, so "0x1003"
// reads as hex, and 0x1003 & 0x8 is 0, so that interface is kept.
std::vector<AdapterAddress> AdapterAddresses(std::string_view sys_class_net) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sys_class_net), ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<AdapterAddress> out;
  for (const auto& name : names) {
    fs::path dir = fs::path(sys_class_net) / name;
    unsigned long flags = std::strtoul(ReadFirstLine(dir / "flags").c_str(), nullptr, 0);
    if (name == "lo" || (flags & kLoopbackFlag)) continue;
    if (auto a = ParseAdapterAddress(ReadFirstLine(dir / "address"))) out.push_back(*a);
  }
  return out;
}

// Exclusive-or makes the result independent of order, and two identical addresses cancel out. A
// single adapter 01:02:03:04:05:06 gives A = 0x04030201 and B = 0x0605, printed as "4030201605".
std::string CombineAdapterAddresses(std::span<const AdapterAddress> adapters) {
  if (adapters.empty()) return {};
  AdapterAddress acc{};
  for (const auto& a : adapters)
    for (size_t i = 0; i < acc.size(); ++i) acc[i] ^= a[i];
  uint32_t a = static_cast<uint32_t>(acc[0]) | static_cast<uint32_t>(acc[1]) << 8 |
               static_cast<uint32_t>(acc[2]) << 16 | static_cast<uint32_t>(acc[3]) << 24;
  unsigned b = static_cast<unsigned>(acc[4]) | static_cast<unsigned>(acc[5]) << 8;
  char text[32];
  std::snprintf(text, sizeof text, "%X%X", a, b);
  return text;
}

std::string MacText() {
  std::vector<AdapterAddress> adapters = AdapterAddresses();
  return CombineAdapterAddresses(adapters);
}

}  // namespace kx::platform

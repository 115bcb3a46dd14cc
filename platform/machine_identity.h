// How the client identifies its machine at login: computer name, local IPv4
// address and the adapter-address text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform {

using AdapterAddress = std::array<uint8_t, 6>;

// The host name cut to 15 bytes (the length of a Windows computer name);
// empty when it cannot be read.
std::string ComputerName();
// The same cut for a given host name (never inside a UTF-8 sequence).
std::string ComputerNameFrom(std::string_view host_name);

// The first IPv4 address of an interface that is up and not loopback, as
// dotted text; empty when there is none.
std::string LocalIpAddress();

// Hardware addresses of the interfaces other than loopback, in name order
// (/sys/class/net/*/address; addresses that are not 6 bytes are skipped).
std::vector<AdapterAddress> AdapterAddresses(std::string_view sys_class_net = "/sys/class/net");

// "00:1a:2b:3c:4d:5e" (':' or '-') to bytes.
std::optional<AdapterAddress> ParseAdapterAddress(std::string_view text);

// The adapter addresses combined by exclusive-or; A = bytes 0-3 as a
// little-endian 32-bit number, B = bytes 4-5 as a little-endian 16-bit
// number; the text is A then B in upper-case hexadecimal without leading
// zeros. No adapter gives empty text.
std::string CombineAdapterAddresses(std::span<const AdapterAddress> adapters);

// CombineAdapterAddresses(AdapterAddresses()).
std::string MacText();

}  // namespace kx::platform

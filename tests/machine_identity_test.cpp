/*
 * Tests the machine-identity helpers and their neighbours: adapter addresses folded into one hex
 * text, parsing address text, reading adapters from a directory laid out like the kernel's
 * network-interface listing, the computer name, the first non-loopback IPv4 address, the loopback
 * and online checks, and the Windows XP marker. Most checks feed values in directly.
 * AdapterAddresses is pointed at a temporary directory built with WriteFile. The current OS
 * version is overridden through SetOsVersionForTesting and reset to nullopt at the end, so later
 * tests see the real system.
 */
#include "platform/machine_identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/online_state.h"
#include "platform/os_version.h"
#include "tests/support/temp_dir.h"

namespace kx::platform {
namespace {

using test::TempDir;
using test::WriteFile;

constexpr AdapterAddress kAdapter{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Adapters are XOR-ed byte by byte; bytes 0-3 are then read as a little-endian number A and bytes
// 4-5 as B, and each is printed in hex without leading zeros: for kAdapter, A = 0x3C2B1A00 and B =
// 0x5E4D.
TEST(MacText, CombinesAdaptersByExclusiveOr) {
  struct Case {
    std::vector<AdapterAddress> adapters;
    const char* text;
  } cases[] = {
      {{}, ""},                                         // nothing listed
      {{kAdapter}, "3C2B1A005E4D"},                     // A = bytes 0-3, B = bytes 4-5, little-endian
      {{kAdapter, kAdapter}, "00"},                     // the same adapter twice cancels out
      {{kAdapter, {0, 0, 0, 0, 0, 1}}, "3C2B1A005F4D"},
      {{{1, 0, 0, 0, 2, 0}}, "12"},                     // no leading zeros in either part
      {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, "FFFFFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(CombineAdapterAddresses(c.adapters), c.text) << c.text;
}

TEST(MacText, ParsesAddressText) {
  // A trailing newline, ':' or '-' separators and either letter case are accepted.
  EXPECT_EQ(ParseAdapterAddress("00:1a:2b:3c:4d:5e\n"), kAdapter);
  EXPECT_EQ(ParseAdapterAddress("00-1A-2B-3C-4D-5E"), kAdapter);
  // Refused: empty text, five groups, a non-hex digit, no separators, and a 20-byte address.
  for (const char* bad : {"", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5g", "001a2b3c4d5e",
                          "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01"})
    EXPECT_FALSE(ParseAdapterAddress(bad)) << bad;
}

TEST(MacText, ReadsTheAdaptersOtherThanLoopback) {
  TempDir net;
  auto iface = [&](const char* name, const char* flags, const char* address) {
    WriteFile(net / name / "flags", std::string(flags) + "\n");
    WriteFile(net / name / "address", std::string(address) + "\n");
  };
  // The flags are the usual interface bits: 0x8 marks loopback, so lo and lo2 are dropped whatever
  // their names.
  iface("lo", "0x9", "00:00:00:00:00:00");
  iface("lo2", "0x49", "aa:bb:cc:dd:ee:ff");  // loopback by its flags
  iface("wlan0", "0x1003", "00:00:00:00:00:01");
  iface("eth0", "0x1003", "00:1a:2b:3c:4d:5e");
  iface("tun0", "0x1091", "");                // no hardware address
  // A 20-byte address fails ParseAdapterAddress, so this adapter is dropped like tun0, which has
  // no address.
  iface("ib0", "0x1003", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01");
  std::vector<AdapterAddress> found = AdapterAddresses(net.path().string());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], kAdapter);  // name order: eth0, wlan0
  // eth0 XOR wlan0 changes only the last byte, 0x5E ^ 0x01 = 0x5F.
  EXPECT_EQ(CombineAdapterAddresses(found), "3C2B1A005F4D");
  EXPECT_TRUE(AdapterAddresses((net / "missing").string()).empty());
}

TEST(ComputerName, HostNameCutToFifteenCharacters) {
  EXPECT_EQ(ComputerNameFrom("site-pc"), "site-pc");
  // The cut is at 15 bytes: "exam-site-room-" is exactly 15.
  EXPECT_EQ(ComputerNameFrom("exam-site-room-12.local"), "exam-site-room-");
  EXPECT_EQ(ComputerNameFrom(""), "");
  // The 13 ASCII bytes plus a three-byte character would make 16, so the cut falls before that
  // character rather than inside it.
  EXPECT_EQ(ComputerNameFrom("abcdefghijklm考场"), "abcdefghijklm");  // not inside a character
  std::string name = ComputerName();
  EXPECT_LE(name.size(), 15u);
}

TEST(LocalIp, FirstAddressIsDottedAndNotLoopback) {
  std::string ip = LocalIpAddress();
  // Machines without such an interface skip rather than fail.
  if (ip.empty()) GTEST_SKIP() << "no interface other than loopback has an IPv4 address";
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  // The top byte of the host-order address must not be 127.
  EXPECT_NE(ntohl(a.s_addr) >> 24, 127u) << ip;
}

TEST(OnlineState, LoopbackDispatchHostCountsAsOnline) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},    {"127.0.0.9:4002", true},   {"localhost", true},
      {"LocalHost:4002", true}, {"::1", true},            {"[::1]:4002", true},
      {"10.0.0.1", false},    {"dispatch1.kestrix.invalid", false},
      {"", false},            {"127.0.0", false},         {"128.0.0.1", false},
  };
  // Any 127.x.x.x with four parts, "localhost" in any case and ::1 count as loopback, with or
  // without a port; bracketed IPv6 is handled too.
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
    if (c.loopback) {
      EXPECT_TRUE(IsOnline(c.host)) << c.host;
    }
  }
  // For a host that is not loopback, the online result follows AnyInterfaceUp.
  EXPECT_EQ(IsOnline("dispatch1.kestrix.invalid"), AnyInterfaceUp());
  // A list counts as online when one of its hosts is loopback.
  EXPECT_TRUE(IsOnline({"dispatch1.kestrix.invalid", "127.0.0.2"}));
}

TEST(OsVersion, WindowsXpMarker) {
  struct Case {
    OsVersion version;
    const char* marker;
  } cases[] = {
      {{5, 1, true}, "Windows Xp"},
      {{5, 10, true}, "Windows Xp"},  // "5.10" reads as the number 5.1
      {{5, 0, true}, ""},
      {{5, 2, true}, ""},
      {{6, 1, true}, ""},
      {{5, 1, false}, ""},           // not the NT family
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsXpMarker(c.version), c.marker) << c.version.Major << "." << c.version.Minor;
  EXPECT_EQ(WindowsXpMarker(5, 1), "Windows Xp");

  // Without the override the real system is used, and it is not Windows.
  EXPECT_EQ(WindowsXpMarker(), "");  // this system is no Windows
  EXPECT_GT(CurrentOsVersion().Major, 0);
  SetOsVersionForTesting(OsVersion{5, 1, true});
  EXPECT_EQ(WindowsXpMarker(), "Windows Xp");
  // Clearing the override restores the real version for later tests.
  SetOsVersionForTesting(std::nullopt);
  EXPECT_FALSE(CurrentOsVersion().WindowsNt);
}

}  // namespace
}  // namespace kx::platform

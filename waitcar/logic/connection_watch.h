// The waiting-car display's connection watch and the account it logs in with.
#pragma once

#include <string_view>

namespace kx {

// The account with which the waiting-car display logs in.
inline constexpr std::string_view kWaitCarUser = "CLIENTUSER";
inline constexpr std::string_view kWaitCarPassword = "Rk7vTq2mLw";

// True when the main connection of DM is up and logged in. Keeps a live
// login alive with command 13, reconnects a dropped one, and otherwise finds
// the server again (ResolveServer, port group 4002) and logs in with the
// waiting-car account. Sets and clears the logged-in flag. Every failure is a
// debug-log entry of source "ClientLogin", method "CheckLogin".
bool CheckLogin(std::string_view enterprise);

}  // namespace kx

// The site client's login after the window has checked its fields: the
// server lookup on the dispatch server at the API host, the main connection,
// the login, the user's details and permitted functions, the due-bill state,
// the system-log entry and the enterprise number and user name written back
// to Host.cfg. No Qt: the login window calls it and shows what it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clientlib/login.h"

namespace kx {

struct SiteLoginRequest {
  std::string enterprise;  // trimmed enterprise number
  std::string user_typed;  // the user-name edit's text as typed
  std::string password_typed;  // the password edit's text as typed
  std::string user_name;   // the user name without blanks, quotes and backslashes
  std::string version;     // the program's version "a.b.c.d"
};

struct SiteLoginResult {
  // Lookup, connection and login; on failure nothing below was asked.
  LoginOutcome login;
  // Set when the details step failed ("登录失败，请稍后再试！"); the main
  // connection then stays open.
  std::string failure;
  // The user details packet was read (GetBaseinfo answered code 1).
  bool details = false;
  int32_t user_id = 0;
  std::string true_name;
  std::vector<std::string> func_ids;  // "FuncIds" split at ",", empty parts left out, trimmed
  std::string site_name;              // the first login value
  bool Ok() const { return login.Ok() && failure.empty(); }
};

// Runs the login through DM. A successful one also publishes the user name
// and the true name in the client library's globals, keeps the due-bill state
// there, writes the system-log entry and writes Danwei and User back.
SiteLoginResult RunSiteLogin(const SiteLoginRequest& request);

}  // namespace kx

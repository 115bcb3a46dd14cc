// What the site client and its companion programs say to each other over the
// companion pipe, and the chat cookie cache. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::web {

// The pipe's name; platform::LocalPipePath turns it into a socket path.
inline constexpr std::string_view kCompanionPipeName = "kestrix/chat";
// A read takes at most this many bytes, and each read is one message.
inline constexpr size_t kCompanionMessageMax = 1001;
inline constexpr std::string_view kChatProgram = "KestrixChat";
inline constexpr std::string_view kPageProgram = "KestrixBill";

// Greeting of the chat (mode 0):
// site name "(" enterprise number ")-" user name "|" cookie B "|" cookie A.
std::string ChatGreeting(std::string_view site_name, std::string_view enterprise,
                         std::string_view user_name, std::string_view cookie_b,
                         std::string_view cookie_a);

struct PageGreetingFields {
  std::string enterprise;
  std::string user_name;
  std::string password;
  std::string base_address;
  std::string page_address;
  std::string title;
  int width = 0;
  int height = 0;
  uint64_t frame_window = 0;
  std::vector<std::string> commands;
};
// Greeting of a page (mode 1): the fields joined by "|", then each allowed
// command.
std::string PageGreeting(const PageGreetingFields& fields);

// A message from a companion.
struct CompanionMessage {
  enum Kind { CallChat, CallDistory, SetCookie, Handle, Command };
  Kind kind = Command;
  std::string cookie;   // SetCookie: the field after the separator
  uint64_t handle = 0;  // Handle: the decimal number, 0 when it is none
};
// "CallChat" and "calldistory" only as the whole message; "setCookie|…" and
// "handle|…" by their first field. Fields are cut at "|" only, no trimming.
CompanionMessage ParseCompanionMessage(std::string_view text);

// Where a companion program is: beside the running program when it is there
// and executable, else the bare name (to be looked up in PATH).
std::string CompanionProgram(std::string_view name, const std::string& program_folder);

// The two chat cookies, fetched once per run and stored on the server when
// the chat hands over a new one.
class TChatCookies {
 public:
  struct Fetched {
    bool ok = false;
    std::string cookie_a;  // or the server's error text
    std::string cookie_b;
  };
  using FetchCall = std::function<Fetched()>;
  using SaveCall = std::function<void(const std::string& cookie)>;

  TChatCookies(FetchCall fetch, SaveCall save) : fetch_(std::move(fetch)), save_(std::move(save)) {}

  // Fetches the cookies when cookie B is still empty. False with the
  // server's text in `error` when the fetch failed.
  bool Ensure(std::string* error);
  // A cookie the chat reported: stored (and sent to the server) only when it
  // differs from cookie A. Answers whether it was sent.
  bool Report(const std::string& cookie);

  const std::string& CookieA() const { return cookie_a_; }
  const std::string& CookieB() const { return cookie_b_; }

 private:
  FetchCall fetch_;
  SaveCall save_;
  std::string cookie_a_;
  std::string cookie_b_;
};

}  // namespace kx::web

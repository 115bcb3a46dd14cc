/*
 * Builds the greeting texts sent to companions, parses their replies, locates a companion
 * executable and caches the two chat cookies. Greetings are fields joined by "|" with nothing
 * escaped. Replies are told apart by their exact text or by their first field.
 */
#include "site/web/web_helper_protocol.h"

#include <unistd.h>

#include <charconv>

namespace kx::web {

// Example: ("Site", "12", "ann", "B", "A") gives "Site(12)-ann|B|A".
std::string ChatGreeting(std::string_view site_name, std::string_view enterprise,
                         std::string_view user_name, std::string_view cookie_b,
                         std::string_view cookie_a) {
  std::string text;
  text.append(site_name).append("(").append(enterprise).append(")-").append(user_name);
  text.append("|").append(cookie_b).append("|").append(cookie_a);
  return text;
}

// Example: width 800, height 600, frame 0 and commands {"x"} end the text with "|800|600|0|x".
std::string PageGreeting(const PageGreetingFields& f) {
  std::string text = f.enterprise + "|" + f.user_name + "|" + f.password + "|" + f.base_address +
                     "|" + f.page_address + "|" + f.title + "|" + std::to_string(f.width) + "|" +
                     std::to_string(f.height) + "|" + std::to_string(f.frame_window);
  for (const std::string& command : f.commands) text += "|" + command;
  return text;
}

// Text that matches nothing stays kind Command. Only the second field is kept:
// "setCookie|abc|rest" gives cookie "abc", while "handle|12x" and "handle|" give handle 0.
CompanionMessage ParseCompanionMessage(std::string_view text) {
  CompanionMessage message;
  if (text == "CallChat") {
    message.kind = CompanionMessage::CallChat;
    return message;
  }
  if (text == "calldistory") {
    message.kind = CompanionMessage::CallDistory;
    return message;
  }
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return message;
  const std::string_view head = text.substr(0, bar);
  std::string_view field = text.substr(bar + 1);
  field = field.substr(0, field.find('|'));
  if (head == "setCookie") {
    message.kind = CompanionMessage::SetCookie;
    message.cookie = std::string(field);
  } else if (head == "handle") {
    message.kind = CompanionMessage::Handle;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Anything but a whole decimal number is no window.
    message.handle = (ec == std::errc() && end == field.data() + field.size()) ? value : 0;
  }
  return message;
}

std::string CompanionProgram(std::string_view name, const std::string& program_folder) {
  if (!program_folder.empty()) {
    const std::string beside = program_folder + "/" + std::string(name);
    // Chosen only when the file exists and this process may execute it.
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return std::string(name);
}

// A fetch is made only while cookie B is empty, so an empty fetched cookie B is fetched again next
// time. Without a fetch call, Ensure fails with an empty error.
bool TChatCookies::Ensure(std::string* error) {
  if (!cookie_b_.empty()) return true;
  Fetched fetched = fetch_ ? fetch_() : Fetched{};
  if (!fetched.ok) {
    if (error) *error = fetched.cookie_a;
    return false;
  }
  cookie_a_ = std::move(fetched.cookie_a);
  cookie_b_ = std::move(fetched.cookie_b);
  return true;
}

// A repeat of cookie A is dropped. save_ may be empty, and the new cookie is still taken.
bool TChatCookies::Report(const std::string& cookie) {
  if (cookie == cookie_a_) return false;
  cookie_a_ = cookie;
  if (save_) save_(cookie);
  return true;
}

}  // namespace kx::web

/*
 * Adds fixed HTML pages to the web listener's server: contact, feedback, network check and a chat
 * page, all laid out by Page. Only the network-check and chat pages include request data, and both
 * pass it through HtmlEscape. The chat page also sets a random kxchat_a cookie when the request
 * lacks one.
 */
#include "sandbox/companion_pages.h"

#include <httplib.h>

#include <random>
#include <string>

namespace kx::sandbox {
namespace {

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{font-family:sans-serif;margin:24px;color:#333}"
         "h1{font-size:20px;color:#2b6cb0}a{color:#2b6cb0}</style></head><body><h1>" +
         title + "</h1>" + body + "</body></html>\n";
}

// Escapes the four characters that matter in element text and in double-quoted attributes. A
// single quote passes through unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RandomHex(int n) {
  // Each thread has its own generator, seeded once from random_device. Each character takes
  // rng()%16, so RandomHex(24) gives 24 hex characters.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += kHex[rng() % 16];
  return s;
}

void Html(httplib::Response& res, const std::string& html) {
  res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

void AddCompanionPages(HttpListener& web) {
  auto& s = web.server();
  s.Get("/static/contact_us.html", [](const httplib::Request&, httplib::Response& res) {
    Html(res, Page("联系我们",
                   "<p>客服热线：400-000-0000（工作日 8:30–17:30）</p>"
                   "<p>电子邮箱：service@example.invalid</p>"
                   "<p><a href=\"kestrix:CallChat\">在线客服</a></p>"));
  });
  s.Get("/static/feedback.html", [](const httplib::Request&, httplib::Response& res) {
    Html(res, Page("意见反馈",
                   "<p>请写下您的意见或建议，我们会尽快回复。</p>"
                   "<textarea rows=\"8\" cols=\"60\"></textarea><p><button>提交</button></p>"));
  });
  s.Get("/static/network_check.html", [](const httplib::Request& req, httplib::Response& res) {
    Html(res, Page("网络检测", "<p>本机到平台的连接正常。</p><p>来源地址：" +
                                   HtmlEscape(req.remote_addr) + "</p>"));
  });
  s.Get("/chat", [](const httplib::Request& req, httplib::Response& res) {
    const std::string cookies = req.get_header_value("Cookie");
    // Searches the whole Cookie header as plain text, so a request already carrying kxchat_a keeps
    // its value.
    if (cookies.find("kxchat_a=") == std::string::npos) {
      res.set_header("Set-Cookie", "kxchat_a=" + RandomHex(24) + "; Path=/");
    }
    // A missing who parameter yields an empty string, so the greeting then carries no name.
    Html(res, Page("在线客服", "<p>您好，" + HtmlEscape(req.get_param_value("who")) +
                                   "，客服人员马上为您服务。</p>"
                                   "<div id=\"log\"></div><p><input id=\"text\" size=\"40\"> "
                                   "<button>发送</button></p>"));
  });
}

}  // namespace kx::sandbox

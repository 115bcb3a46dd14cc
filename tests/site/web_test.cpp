// The browser's rules that need no screen: resource names and extension
// texts, request parameters, the resource lookup and the scheme's handler
// order, the conversions of native_function's arguments, the certificate
// policy and the runtime's file check.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "clientlib/date_time.h"
#include "site/web/browser_runtime.h"
#include "site/web/cert_policy.h"
#include "site/web/native_bridge.h"
#include "site/web/vm_scheme.h"
#include "site/web/web_names.h"
#include "tests/support/temp_dir.h"

namespace kx::web {
namespace {

// Each case gives a host and a path and expects the upper-cased name, in which the host and path
// pieces are joined by "_", and the extension, which is taken only from the last path segment and
// never from the query.
TEST(WebNames, ResourceNameAndExtensionFollowTheAddress) {
  struct Case {
    const char* host;
    const char* path;
    const char* name;
    const char* extension;
  };
  // Traced from the cases: "/", "." and "-" all become "_", and runs of them collapse, so
  // "//x:y//z.png" gives "RES_XY_Z_PNG" with the ":" dropped. A trailing "/" leaves no "_".
  // Non-ASCII letters stay as written ("ä" is not upper-cased). A query stays in the name,
  // upper-cased, while the extension stops before "?". "/a.b/c" has no extension because its dot
  // is in an earlier segment.
  const Case cases[] = {
      {"res", "/otherTip.html", "RES_OTHERTIP_HTML", "html"},
      {"res", "/vmpay/vm_chargebill.html", "RES_VMPAY_VM_CHARGEBILL_HTML", "html"},
      {"res", "/js/jquery-1.8.min.js", "RES_JS_JQUERY_1_8_MIN_JS", "js"},
      {"res", "/dir/", "RES_DIR", ""},
      {"res", "/dir", "RES_DIR", ""},
      {"res", "/a.b-c.html", "RES_A_B_C_HTML", "html"},
      {"res", "//x:y//z.png", "RES_XY_Z_PNG", "png"},
      {"res", "/缴费/页面.html", "RES_缴费_页面_HTML", "html"},
      {"res", "/ä.css", "RES_ä_CSS", "css"},
      {"res", "", "RES", ""},
      {"res", "/a.b/c", "RES_A_B_C", ""},
      {"res", "/a.html?x=1", "RES_A_HTML?X=1", "html"},
  };
  for (const Case& c : cases) {
    // Labels any failure with its address, since one test walks all the cases.
    SCOPED_TRACE(std::string(c.host) + c.path);
    EXPECT_EQ(ResourceName(c.host, c.path), c.name);
    EXPECT_EQ(ExtensionText(c.path), c.extension);
  }
}

TEST(WebNames, ParametersAreDecodedThenCutBodyFirst) {
  struct Case {
    const char* body;
    const char* query;
    std::vector<std::string> params;
  };
  // The cases show the order of work. The body's pieces come before the query's. Percent escapes
  // and "+" are decoded before the text is cut at "&", so "%26" splits "v=1%262" in two. Each
  // piece is trimmed and empty pieces are dropped. A malformed escape stays literally. Decoded
  // bytes that are not UTF-8 become U+FFFD per byte.
  const Case cases[] = {
      {"a=1&b=2", "c=3", {"a=1", "b=2", "c=3"}},
      {"", "  ", {}},
      {"name=%E5%BC%A0%E4%B8%89+x", "", {"name=张三 x"}},
      {"v=1%262", "", {"v=1", "2"}},  // an encoded "&" also cuts
      {" a=1 &&  & b=2 ", "", {"a=1", "b=2"}},
      {"bad=%zz%4", "q=%", {"bad=%zz%4", "q=%"}},
      {"x=%FF%FE", "", {"x=\xEF\xBF\xBD\xEF\xBF\xBD"}},  // not UTF-8: replaced, never kept raw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " | " + c.query);
    EXPECT_EQ(RequestParameters(c.body, c.query), c.params);
  }
}

// A day count is whole days plus the fraction of the day. The second argument is an offset in
// seconds, added before the split.
TEST(WebNames, JavaScriptTimesBecomeDayCounts) {
  // 2026-01-02 06:00 UTC, in UTC and eight hours east of it.
  const double ms = 1767333600000.0;
  // 06:00 is a quarter of the day: 0.25.
  EXPECT_DOUBLE_EQ(DayCountFromJsTime(ms, 0), double(DaysFromCivil(2026, 1, 2)) + 0.25);
  // Adding 8 × 3600 s moves the time to 14:00, so the fraction is 14/24.
  EXPECT_DOUBLE_EQ(DayCountFromJsTime(ms, 8 * 3600), double(DaysFromCivil(2026, 1, 2)) + 14.0 / 24);
  // JavaScript time zero counts as day 25569. So -2209161600000 ms, which is 25569 × 86400000, is
  // day count 0, and six hours before it is 18:00 on day -1. Its fraction 0.75 is written with the
  // day's sign, giving -1.75 rather than -0.25.
  EXPECT_DOUBLE_EQ(DayCountFromJsTime(0, 0), 25569.0);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  EXPECT_DOUBLE_EQ(DayCountFromJsTime(-2209161600000.0 - 6 * 3600 * 1000.0, 0), -1.75);
}

TEST(NativeBridge, EntriesAndDecoding) {
  // Builds the two-element list [tag, value], or the one-element list [tag] when the value is
  // invalid. The test uses that form for the "e" entry.
  const auto tagged = [](const char* tag, QVariant v = {}) {
    return v.isValid() ? QVariant(QVariantList{QString::fromLatin1(tag), v}) : QVariant(QVariantList{QString::fromLatin1(tag)});
  };
  EXPECT_EQ(EntryFromTagged(tagged("s", QStringLiteral("文字"))), QVariant(QStringLiteral("文字")));
  EXPECT_EQ(EntryFromTagged(tagged("b", true)), QVariant(true));
  // The "i" tag narrows a qlonglong to a plain Int.
  EXPECT_EQ(EntryFromTagged(tagged("i", qlonglong(1024))).typeId(), QMetaType::Int);
  EXPECT_EQ(EntryFromTagged(tagged("d", 2.5)), QVariant(2.5));
  // An "e" tag with no value yields an invalid entry, like every refused form below.
  EXPECT_FALSE(EntryFromTagged(tagged("e")).isValid());
  // The value's type must match its tag: "s" with an int is refused.
  EXPECT_FALSE(EntryFromTagged(tagged("s", 5)).isValid());  // malformed
  // A bare string that is not a list is refused.
  EXPECT_FALSE(EntryFromTagged(QVariant(QStringLiteral("s"))).isValid());

  // The message's first list element is the command and the rest are arguments.
  TProcessMessage m{QStringLiteral("native_function"), {5, QStringLiteral("a"), 2, 3}};
  QVariant command;
  // The size of args decides how many arguments are taken. Here it is two, so the message's third
  // argument is left out.
  QVariantList args(2);
  ASSERT_TRUE(DecodeNativeFunction(m, command, args));
  EXPECT_EQ(command, QVariant(5));
  EXPECT_EQ(args, (QVariantList{QStringLiteral("a"), 2}));  // the third argument dropped
  QVariantList none;
  // With an empty args list the decode still succeeds and takes only the command.
  EXPECT_TRUE(DecodeNativeFunction(m, command, none));
  m.Name = QStringLiteral("other");
  // Only messages named "native_function" are decoded.
  EXPECT_FALSE(DecodeNativeFunction(m, command, args));
  m = {QStringLiteral("native_function"), {}};
  // An empty list has no command, so the decode fails.
  EXPECT_FALSE(DecodeNativeFunction(m, command, args));
}

TEST(WebScheme, LookupAndHandlersInCreationOrder) {
  // KX_WEB_RCC_DIR comes from the build and points the lookup at the resource library files.
  SetWebResourceFolder(QStringLiteral(KX_WEB_RCC_DIR));
  QByteArray body;
  QString extension;
  ASSERT_TRUE(ResourceLookup(QUrl(QStringLiteral("zenta://res/otherTip.html")), body, extension));
  EXPECT_TRUE(body.contains("otherTip"));
  EXPECT_EQ(extension, QStringLiteral("html"));
  // The host is matched without regard to case, and the query and fragment are ignored.
  EXPECT_TRUE(ResourceLookup(QUrl(QStringLiteral("zenta://RES/networkError.html?x=1#y")), body, extension));
  EXPECT_FALSE(ResourceLookup(QUrl(QStringLiteral("zenta://res/none.html")), body, extension));
  // An address with no path names no resource.
  EXPECT_FALSE(ResourceLookup(QUrl(QStringLiteral("zenta://res")), body, extension));
  EXPECT_EQ(MimeTypeOfExtension(QStringLiteral("html")), "text/html");
  // An empty or unknown extension falls back to the generic binary type.
  EXPECT_EQ(MimeTypeOfExtension(QString()), "application/octet-stream");

  // Without the library files the copies built into the program serve.
  SetWebResourceFolder(QStringLiteral("/nonexistent"));
  EXPECT_TRUE(ResourceLookup(QUrl(QStringLiteral("zenta://res/networkError.html")), body, extension));
  // Restores the library folder so the later requests in this test can still find it.
  SetWebResourceFolder(QStringLiteral(KX_WEB_RCC_DIR));

  int first_calls = 0;
  // Only the addresses of these constants are used, as owner keys; their values never matter.
  const int a = 0, b = 0, c = 0;
  // Owners are asked in the order they were added: a, then b, then c.
  AddResourceHandlerOwner(&a);
  AddResourceHandlerOwner(&b);
  AddResourceHandlerOwner(&c);
  // Handler a writes "stale" before it declines. The failing cases at the end show that a failed
  // request still ends with an empty body.
  SetResourceHandler(&a, [&](const TResourceRequest& r, TResourceResponse& out) {
    ++first_calls;
    out.Body = "stale";
    if (r.Url.host() != QLatin1String("first")) return false;
    out.Body = "from a";
    out.Extension = QStringLiteral("txt");
    return true;
  });
  SetResourceHandler(&b, [](const TResourceRequest& r, TResourceResponse& out) {
    // A handler that throws counts as a failure for the whole request, as the "boom" address shows
    // below.
    if (r.Url.host() == QLatin1String("boom")) throw std::runtime_error("handler failed");
    if (r.Url.host() != QLatin1String("second")) return false;
    out.Body = "from b, " + r.Params.join(QLatin1Char(',')).toUtf8();
    return true;
  });
  // Handler c would answer every address.
  SetResourceHandler(&c, [](const TResourceRequest&, TResourceResponse& out) {
    out.Body = "c sees everything";
    return true;
  });
  // Removing c's owner is what lets unanswered requests reach the library and the 404 path. With c
  // still registered, both would get c's body.
  RemoveResourceHandlerOwner(&c);

  TResourceRequest request;
  TResourceResponse response;
  request.Url = QUrl(QStringLiteral("zenta://first/x"));
  // A handler that returns true gets status 200 with the text "OK".
  ASSERT_TRUE(ProcessRequest(request, response));
  EXPECT_EQ(response.Body, "from a");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.StatusText, QStringLiteral("OK"));

  request.Url = QUrl(QStringLiteral("zenta://second/y?q=1"));
  // RequestParams joins the body text with the URL's query, body first, so the handler sees "p=一"
  // before "q=1".
  request.Params = RequestParams("p=%E4%B8%80", request.Url);
  ASSERT_TRUE(ProcessRequest(request, response));
  EXPECT_EQ(response.Body, "from b, p=一,q=1");

  request.Url = QUrl(QStringLiteral("zenta://res/otherTip.html"));
  ASSERT_TRUE(ProcessRequest(request, response));  // nobody answers: the library
  EXPECT_TRUE(response.Body.contains("otherTip"));

  // An unknown resource and a handler that throws end the same way: false, 404, "ERROR" and an
  // empty body, even though a wrote "stale".
  for (const char* address : {"zenta://res/none.html", "zenta://boom/z"}) {
    request.Url = QUrl(QString::fromLatin1(address));
    EXPECT_FALSE(ProcessRequest(request, response)) << address;
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_EQ(response.StatusText, QStringLiteral("ERROR"));
    EXPECT_TRUE(response.Body.isEmpty());
  }
  // The handler registry outlives this test, so both remaining owners are removed here.
  RemoveResourceHandlerOwner(&a);
  RemoveResourceHandlerOwner(&b);
  // Shows that a was asked during the requests above.
  EXPECT_GT(first_calls, 0);
}

// Only the host part of each endpoint counts: the port, scheme and path are stripped, and case is
// ignored. Two hosts under a domain that appears in no endpoint are accepted too, so the policy
// also holds fixed names of its own.
TEST(CertificatePolicy, OnlyThePlatformsOwnHosts) {
  Endpoints e;
  e.Web = "127.0.0.160:8080";
  e.Api = "Api.Example.invalid";
  e.CustomerService = "https://chat.example.invalid:8443/service";
  for (const char* host : {"127.0.0.160", "api.example.invalid", "API.EXAMPLE.INVALID",
                           "chat.example.invalid", "test-www.kestrix.invalid", "update.kestrix.invalid"})
    EXPECT_TRUE(IsPlatformHost(host, e)) << host;
  // Refused: the empty host, a parent domain, a subdomain of an accepted host, another loopback
  // address, and a bare port.
  for (const char* host : {"", "example.invalid", "evil.api.example.invalid", "127.0.0.1", "8080"})
    EXPECT_FALSE(IsPlatformHost(host, e)) << host;
}

TEST(BrowserRuntime, MissingFilesAreNamed) {
  // Holds with the runtime set up by the test program's main.
  EXPECT_TRUE(MissingRuntimeFiles().isEmpty());
  qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
  qputenv("QTWEBENGINE_RESOURCES_PATH", "/nonexistent/resources");
  // The list is taken while both variables point nowhere. It names the helper first and then the
  // resource pack inside the resources folder.
  const QStringList missing = MissingRuntimeFiles();
  // The start fails and leaves nothing registered.
  EXPECT_FALSE(StartBrowserRuntime(0, nullptr));
  EXPECT_FALSE(BrowserRuntimeStarted());
  // Clears the overrides before the comparison, so later tests see the default lookup whatever the
  // outcome.
  qunsetenv("QTWEBENGINEPROCESS_PATH");
  qunsetenv("QTWEBENGINE_RESOURCES_PATH");
  EXPECT_EQ(missing, (QStringList{QStringLiteral("/nonexistent/QtWebEngineProcess"),
                                  QStringLiteral("/nonexistent/resources/qtwebengine_resources.pak")}));
}

// The program itself with its browser runtime files missing: it ends at
// once, with a log line naming them, before any window.
TEST(BrowserRuntime, TheProgramEndsWhenTheRuntimeCannotStart) {
  test::TempDir logs;
  // KXDEBUGLOG_DIR sends the program's log into the temporary folder that the test reads
  // afterwards.
  const std::string log_env = "KXDEBUGLOG_DIR=" + logs.path().string();
  std::vector<std::string> env_text = {log_env, "QTWEBENGINEPROCESS_PATH=/nonexistent/helper",
                                       "QT_QPA_PLATFORM=offscreen"};
  // The rest of the environment is copied, minus the three overridden names, so each of those has
  // only the test's value.
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("KXDEBUGLOG_DIR=") && !v.starts_with("QTWEBENGINEPROCESS_PATH=") &&
        !v.starts_with("QT_QPA_PLATFORM="))
      env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  // envp points into env_text's strings, so env_text must live until the spawn returns.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KX_SITE_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = -1;
  // Polls without blocking every 100 ms, up to 300 times, which allows about 30 s for the program
  // to end.
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // If neither an exit nor a signal was seen, the child is killed and reaped so no process
  // outlives the test.
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not end";
  }
  EXPECT_TRUE(WIFEXITED(status));
  // The program is expected to end on its own with status 0, not by a crash or a signal.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string log;
  // Every file in the log folder is read and joined, since the program chooses the file name.
  for (const auto& f : std::filesystem::directory_iterator(logs.path())) {
    std::ifstream in(f.path());
    std::stringstream text;
    text << in.rdbuf();
    log += text.str();
  }
  EXPECT_NE(log.find("browser runtime files missing: /nonexistent/helper"), std::string::npos) << log;
}

}  // namespace
}  // namespace kx::web

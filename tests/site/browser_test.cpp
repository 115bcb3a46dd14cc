// The embedded browser offscreen with real Chromium: error pages, popups,
// the zenta scheme with its request parameters, the native_function bridge
// from frames, and the close sequence.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "clientlib/date_time.h"
#include "clientlib/settings.h"
#include "site/shell/form_main.h"
#include "site/shell/site_hooks.h"
#include "site/web/browser_runtime.h"
#include "site/web/form_cef.h"
#include "tests/support/qt/wait.h"
#include "tests/support/temp_dir.h"

namespace kx::web {
namespace {

using test::WaitFor;

// A plain web server on the test's own address: 404 for /missing, a slow
// answer for /slow.
class WebServer {
 public:
  // Handlers run on the server's own threads. /slow waits up to 40 × 50 ms = 2 s, cut short once
  // stopping_ is set so the destructor does not wait for it.
  WebServer() {
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><body id='server404'>not here</body></html>", "text/html");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 40 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.set_content("<html><body>late</body></html>", "text/html");
    });
    // Bound before the thread starts so Url() can use the port immediately.
    port_ = server_.bind_to_any_port(KX_TEST_LISTEN);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~WebServer() {
    // Set before stop so a pending /slow answer ends early and the join returns.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  QString Url(const char* path) const {
    return QStringLiteral("http://%1:%2%3").arg(QLatin1String(KX_TEST_LISTEN)).arg(port_).arg(QLatin1String(path));
  }

 private:
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// One server serves the whole test program; it is created on first use and shut down with the
// statics.
WebServer& Server() {
  static WebServer server;
  return server;
}

// The mutex lets the resource handler add requests while the test looks them up. Find returns a
// copy of the first request with that path.
struct Recorded {
  std::mutex mutex;
  std::vector<TResourceRequest> requests;
  void Add(const TResourceRequest& r) {
    std::lock_guard lock(mutex);
    requests.push_back(r);
  }
  std::optional<TResourceRequest> Find(const QString& path) {
    std::lock_guard lock(mutex);
    for (const auto& r : requests)
      if (r.Url.path() == path) return r;
    return std::nullopt;
  }
};

// Serves the test pages of host "test" and "other" from the test's own
// resource file, recording every request it sees.
TResourceRequestHandler TestPages(std::shared_ptr<Recorded> recorded) {
  // Every request is recorded before the host check, including those for other hosts. Returning
  // false means not found.
  return [recorded](const TResourceRequest& request, TResourceResponse& response) {
    recorded->Add(request);
    const QString host = request.Url.host();
    if (host != QLatin1String("test") && host != QLatin1String("other")) return false;
    QString path = request.Url.path();
    // The form and XHR targets need no file; any small HTML answer lets the request complete.
    if (path == QLatin1String("/post") || path == QLatin1String("/xhr")) {
      response.Extension = QStringLiteral("html");
      response.Body = "<html><body>ok</body></html>";
      return true;
    }
    QFile f(QStringLiteral(":/webtest") + path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    response.Body = f.readAll();
    response.Extension = QStringLiteral("html");
    return true;
  };
}

class Browser : public ::testing::Test {
 protected:
  // The resource folder is set before the form exists. Every test gets a fresh 800x600 form whose
  // script messages and load ends are collected into the fields below.
  void SetUp() override {
    SetWebResourceFolder(QStringLiteral(KX_WEB_RCC_DIR));
    form = std::make_unique<TFormCEF>();
    form->resize(800, 600);
    form->show();
    recorded = std::make_shared<Recorded>();
    form->SetResourceRequestHandler(TestPages(recorded));
    form->OnProcessMessageReceived = [this](const TProcessMessage& m) {
      messages.push_back(m);
      return true;
    };
    QObject::connect(form.get(), &TFormCEF::LoadEnded, form.get(),
                     [this](const QWebEngineLoadingInfo& info) { ends.push_back(info); });
  }
  void TearDown() override { form.reset(); }

  // Loads `url` and waits for its end, and for the error page's when one
  // follows.
  void Load(const QString& url) {
    ends.clear();
    form->LoadUrl(QUrl(url));
    ASSERT_TRUE(WaitFor([&] { return !ends.empty(); }, 15000)) << url.toStdString();
    // A failed load is followed by a second load end for the error page, and that one is waited
    // for only when it has not yet arrived.
    if (!form->LastErrorPage().isEmpty() && ends.size() == 1) {
      ASSERT_TRUE(WaitFor([&] { return ends.size() >= 2; }, 15000));
    }
  }
  // runJavaScript answers asynchronously, so events are processed until the callback has stored
  // the result. On timeout an empty QVariant is returned.
  QVariant Eval(const QString& script) {
    QVariant result;
    bool done = false;
    form->ChromiumPage->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }, 10000)) << script.toStdString();
    return result;
  }

  std::unique_ptr<TFormCEF> form;
  std::shared_ptr<Recorded> recorded;
  std::vector<QWebEngineLoadingInfo> ends;
  std::vector<TProcessMessage> messages;
};

// An HTTP 404 shows the other-tip page, and the unused port 1 shows the network-error page. Both
// replace the server's body, and their style sheet loads as well.
TEST_F(Browser, FailedLoadsShowTheBuiltInErrorPages) {
  struct Case {
    QString url;
    QString page;
    const char* element;
    QString heading;
  };
  const Case cases[] = {
      {Server().Url("/missing"), TFormCEF::kOtherTip, "otherTip", QStringLiteral("页面暂时无法显示")},
      {QStringLiteral("http://%1:1/").arg(QLatin1String(KX_TEST_LISTEN)), TFormCEF::kNetworkError,
       "networkError", QStringLiteral("网络连接失败")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    // Re-running SetUp after the reset builds a new form with fresh collectors, so earlier load
    // ends do not mix in.
    form.reset();
    SetUp();
    Load(c.url);
    EXPECT_EQ(form->LastErrorPage(), c.page);
    EXPECT_TRUE(Eval(QStringLiteral("!!document.getElementById('%1')").arg(QLatin1String(c.element))).toBool());
    EXPECT_FALSE(Eval(QStringLiteral("!!document.getElementById('server404')")).toBool());
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('h1').textContent")).toString(), c.heading);
    // Its style sheet came through the scheme too.
    EXPECT_EQ(Eval(QStringLiteral("getComputedStyle(document.querySelector('.box')).width")).toString(),
              QStringLiteral("420px"));
    EXPECT_EQ(ends.size(), 2u);  // the failed load and the error page, nothing more
  }
}

// A scheme address whose file is missing aborts without an error page and keeps the current page.
// The 'blank' link and window.open are two popups, both cancelled, while the 'same' link navigates
// in place to second.html.
TEST_F(Browser, CancelledNavigationKeepsThePageAndPopupsAreCancelled) {
  Load(QStringLiteral("zenta://test/page.html"));
  ASSERT_EQ(Eval(QStringLiteral("document.title")).toString(), QStringLiteral("page"));

  // Not found in the scheme: aborted, no error page, the page stays.
  Load(QStringLiteral("zenta://res/nothing-here.html"));
  EXPECT_TRUE(form->LastErrorPage().isEmpty());
  EXPECT_EQ(Eval(QStringLiteral("document.title")).toString(), QStringLiteral("page"));

  Eval(QStringLiteral("document.getElementById('blank').click(); window.open('zenta://test/second.html'); 1"));
  ASSERT_TRUE(WaitFor([&] { return form->ChromiumPage->CancelledWindows >= 2; }, 5000));
  EXPECT_EQ(Eval(QStringLiteral("document.title")).toString(), QStringLiteral("page"));

  ends.clear();
  Eval(QStringLiteral("document.getElementById('same').click(); 1"));
  ASSERT_TRUE(WaitFor([&] { return !ends.empty(); }, 10000));
  EXPECT_EQ(Eval(QStringLiteral("document.title")).toString(), QStringLiteral("second"));
  EXPECT_EQ(form->Chromium->contextMenuPolicy(), Qt::NoContextMenu);
}

// The decoded body fields come first and the query fields last. For example, f3's value arrives
// split as "f3=1" and "2".
TEST_F(Browser, RequestParametersCarryTheBodyFirstThenTheQuery) {
  Load(QStringLiteral("zenta://test/page.html"));
  ends.clear();
  Eval(QStringLiteral("document.getElementById('post').requestSubmit(); 1"));
  ASSERT_TRUE(WaitFor([&] { return recorded->Find(QStringLiteral("/post")).has_value(); }, 10000));
  const TResourceRequest post = *recorded->Find(QStringLiteral("/post"));
  EXPECT_EQ(post.Method, "POST");
  // An encoded "&" inside a value cuts too.
  EXPECT_EQ(post.Params, (QStringList{QStringLiteral("f1=甲"), QStringLiteral("f2=x y"), QStringLiteral("f3=1"),
                                      QStringLiteral("2"), QStringLiteral("q1=a"), QStringLiteral("q2=乙")}));

  Load(QStringLiteral("zenta://test/page.html"));
  Eval(QStringLiteral("var x = new XMLHttpRequest(); x.open('POST', 'zenta://test/xhr?x=1');"
                      "x.send('a=%E4%B8%99&b=2'); 1"));
  ASSERT_TRUE(WaitFor([&] { return recorded->Find(QStringLiteral("/xhr")).has_value(); }, 10000));
  EXPECT_EQ(recorded->Find(QStringLiteral("/xhr"))->Params,
            (QStringList{QStringLiteral("a=丙"), QStringLiteral("b=2"), QStringLiteral("x=1")}));
}

// Message 0 keeps strings as strings, even numeric ones, and a whole number arrives as Int.
// Message 1 carries a fraction, a boolean and a number beyond 32 bits, which arrives as Double.
// Message 2 turns a Date into a day count plus the fraction of the day; JavaScript months count
// from 0, so month 0 is January.
TEST_F(Browser, NativeFunctionCallsArriveConverted) {
  Load(QStringLiteral("zenta://test/second.html"));
  Eval(QStringLiteral("native_function(5, 'text', '1024', 1); native_function(6, 2.5, true, 4294967296);"
                      "native_function(7, new Date(2026, 0, 2, 6, 0, 0));"
                      "native_function(8, {a: 1}, [1], null, undefined, function () {});"
                      "native_function(); native_function(99); 1"));
  ASSERT_TRUE(WaitFor([&] { return messages.size() >= 6; }, 10000));

  QVariant command;
  // Sized to three, so decoding fills up to three arguments after the command.
  QVariantList args(3);
  ASSERT_TRUE(DecodeNativeFunction(messages[0], command, args));
  EXPECT_EQ(command, QVariant(5));
  EXPECT_EQ(args, (QVariantList{QStringLiteral("text"), QStringLiteral("1024"), QVariant(1)}));
  EXPECT_EQ(args[2].typeId(), QMetaType::Int);

  EXPECT_EQ(messages[1].Arguments, (QVariantList{6, 2.5, true, 4294967296.0}));
  EXPECT_EQ(messages[1].Arguments[3].typeId(), QMetaType::Double);
  ASSERT_EQ(messages[2].Arguments.size(), 2);
  // 6:00 is a quarter of a day, hence the added 0.25.
  EXPECT_DOUBLE_EQ(messages[2].Arguments[1].toDouble(), double(DaysFromCivil(2026, 1, 2)) + 0.25);

  // Objects, arrays, null, undefined and functions are empty entries: the
  // caller's values stay.
  QVariantList kept{QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3"),
                    QStringLiteral("k4"), QStringLiteral("k5")};
  ASSERT_TRUE(DecodeNativeFunction(messages[3], command, kept));
  EXPECT_EQ(command, QVariant(8));
  EXPECT_EQ(kept[0], QStringLiteral("k1"));
  EXPECT_EQ(kept[4], QStringLiteral("k5"));

  // No argument: a message without entries, which decoding refuses.
  EXPECT_TRUE(messages[4].Arguments.isEmpty());
  EXPECT_FALSE(DecodeNativeFunction(messages[4], command, args));
  // A command alone gives a single entry.
  EXPECT_EQ(messages[5].Arguments, (QVariantList{99}));
}

// Commands 9 and 10 come from frames inside the page and are decoded like main-frame calls, each
// carrying its frame's host.
TEST_F(Browser, SubFramesCallLikeTheMainFrame) {
  Load(QStringLiteral("zenta://test/frames.html"));
  ASSERT_TRUE(WaitFor([&] { return messages.size() >= 2; }, 10000));
  std::map<int, QVariantList> by_command;
  for (const TProcessMessage& m : messages) {
    QVariant command;
    QVariantList args(1);  // the third argument is dropped
    ASSERT_TRUE(DecodeNativeFunction(m, command, args));
    by_command[command.toInt()] = args;
  }
  EXPECT_EQ(by_command[9], QVariantList{QStringLiteral("test")});    // same origin
  EXPECT_EQ(by_command[10], QVariantList{QStringLiteral("other")});  // another origin
}

// The runtime reports zh-CN as the first language, and the form's page uses the shared
// off-the-record profile, which keeps no data on disk.
TEST_F(Browser, RuntimeAsksForChineseAndKeepsNothingOnDisk) {
  Load(QStringLiteral("zenta://test/second.html"));
  EXPECT_EQ(Eval(QStringLiteral("navigator.languages[0]")).toString(), QStringLiteral("zh-CN"));
  EXPECT_TRUE(BrowserProfile()->isOffTheRecord());
  EXPECT_EQ(form->ChromiumPage->profile(), BrowserProfile());
}

// Closing during a load only hides the form and sets Closing. Once the browser has shut down,
// CanClose is set and Chromium is cleared, and only then does a second close go through. The
// QPointer keeps the late script callback from touching a deleted form.
TEST_F(Browser, ClosingWhileLoadingEndsCleanly) {
  form->LoadUrl(QUrl(Server().Url("/slow")));
  // A script whose answer is still pending when the page goes.
  QPointer<TFormCEF> guard(form.get());
  form->ChromiumPage->runJavaScript(QStringLiteral("1"), [guard](const QVariant&) {
    if (guard) guard->RunScript(QStringLiteral("2"));
  });
  form->close();
  EXPECT_TRUE(form->Closing);
  EXPECT_FALSE(form->isVisible());
  ASSERT_TRUE(WaitFor([&] { return form->CanClose; }, 10000));
  EXPECT_EQ(form->Chromium, nullptr);
  form->close();  // a second request now closes
  EXPECT_FALSE(form->isVisible());
  form->RunScript(QStringLiteral("1"));  // nothing to run it in: ignored
}

// A self-signed certificate and its key as PEM files in `dir`.
void WriteSelfSignedCertificate(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kestrix test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen((dir / "key.pem").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// The same page over HTTPS with a self-signed certificate on two addresses:
// only the one Host.cfg names as a platform host is accepted.
TEST_F(Browser, CertificateErrorsPassOnlyForThePlatformsHosts) {
  // Both servers use the same certificate. Host.cfg in a temporary root names only the first
  // server's address as the Web endpoint, and the root override makes the settings read that file.
  test::TempDir root;
  WriteSelfSignedCertificate(root.path());
  httplib::SSLServer own((root / "cert.pem").c_str(), (root / "key.pem").c_str());
  httplib::SSLServer other((root / "cert.pem").c_str(), (root / "key.pem").c_str());
  for (httplib::SSLServer* s : {&own, &other}) {
    s->set_keep_alive_max_count(1);  // no idle connection holds up the stop
    s->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>secure</title></head></html>", "text/html");
    });
  }
  const int own_port = own.bind_to_any_port(KX_TEST_LISTEN);
  const int other_port = other.bind_to_any_port(KX_TEST_LISTEN_2);
  std::thread a([&] { own.listen_after_bind(); });
  std::thread b([&] { other.listen_after_bind(); });
  test::WriteFile(root / "Conf" / "Host.cfg",
                  "[Endpoints]\nWeb=" + std::string(KX_TEST_LISTEN) + ":" + std::to_string(own_port) + "\n");
  SetRootFolderOverride(root.path().string());

  Load(QStringLiteral("https://%1:%2/").arg(QLatin1String(KX_TEST_LISTEN)).arg(own_port));
  EXPECT_TRUE(form->LastErrorPage().isEmpty());
  EXPECT_EQ(Eval(QStringLiteral("document.title")).toString(), QStringLiteral("secure"));

  Load(QStringLiteral("https://%1:%2/").arg(QLatin1String(KX_TEST_LISTEN_2)).arg(other_port));
  EXPECT_EQ(form->LastErrorPage(), TFormCEF::kNetworkError);
  // The next good load is no failure.
  Load(QStringLiteral("https://%1:%2/").arg(QLatin1String(KX_TEST_LISTEN)).arg(own_port));
  EXPECT_TRUE(form->LastErrorPage().isEmpty());

  // Clearing the override before stopping the servers restores the real root for later tests.
  SetRootFolderOverride("");
  own.stop();
  other.stop();
  a.join();
  b.join();
}

// After InstallWebHooks, the main window creates TFormCEF browser windows, tracks each in
// BrowserWindows and deletes each on release. Releasing nullptr deletes every remaining one,
// including one still loading.
TEST(BrowserFactory, MainWindowCreatesAndReleasesBrowserWindows) {
  InstallWebHooks();
  kx::TFormMain_ZENTA main_window;
  QPointer<QWidget> a = main_window.CreateBrowserWindow();
  QPointer<QWidget> b = main_window.CreateBrowserWindow();
  ASSERT_TRUE(qobject_cast<TFormCEF*>(a.data()));
  ASSERT_TRUE(qobject_cast<TFormCEF*>(b.data()));
  EXPECT_EQ(main_window.BrowserWindows.size(), 2u);
  // Placed in a panel, a browser window fills it.
  QWidget panel;
  panel.resize(640, 480);
  panel.show();
  // Reparented into a panel, the window fills it and follows its later resizes.
  b->setParent(&panel);
  EXPECT_EQ(b->geometry(), QRect(0, 0, 640, 480));
  panel.resize(700, 500);
  EXPECT_EQ(b->geometry(), QRect(0, 0, 700, 500));
  qobject_cast<TFormCEF*>(a.data())->LoadUrl(QUrl(Server().Url("/slow")));
  main_window.ReleaseBrowserWindow(b);
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(main_window.BrowserWindows.size(), 1u);
  main_window.ReleaseBrowserWindow(nullptr);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(main_window.BrowserWindows.empty());
}

}  // namespace
}  // namespace kx::web

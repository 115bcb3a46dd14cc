// The settings drop-down, the QR-code window, the agreement window with its
// embedded browser, and the copyright overlay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <thread>

#include <httplib.h>

#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "site/shell/apps_setings.h"
#include "site/shell/copy_right.h"
#include "site/shell/form_login.h"
#include "site/shell/form_protocol.h"
#include "site/shell/site_ui.h"
#include "tests/site/site_env.h"

namespace kx {
namespace {

using test::Env;
using UiRecorder = test::SiteUiRecorder;

// Each test starts from a fresh environment and points the web host at the test's listen address
// on port 9, so page addresses built from it are predictable. The accessory windows are freed
// afterwards, so the next test creates them anew.
class AccessoryTest : public testing::Test {
 protected:
  void SetUp() override {
    Env().Fresh();
    Global.Texts[kTextWebHost] = Env().Listen() + ":9";
  }
  void TearDown() override { FreeAccessoryWindows(); }
  // Collects the addresses opened, the termination requests and the texts shown during a test.
  UiRecorder ui_;
};

// isVisibleTo(f) judges visibility relative to the form, so hidden entries are skipped whether or
// not the form itself is on screen.
QStringList ShownEntries(TFormAppsSetings* f) {
  QStringList out;
  for (QPushButton* b : f->Entries())
    if (b->isVisibleTo(f)) out << b->text();
  return out;
}

// Mode 0 hides the head panel, giving a 117-pixel form. Mode 1 shows it, giving 159 pixels, and
// titles it with the last argument, or with the one before it when the last is empty.
TEST_F(AccessoryTest, DropDownHeightsWithAndWithoutTheHead) {
  ShowAppsSetings(nullptr, QString(), 300, 200, 0, QString(), QString());
  TFormAppsSetings* f = AppsSetings();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->pos(), QPoint(300, 200));
  EXPECT_EQ(f->width(), 150);
  EXPECT_EQ(f->height(), 117);
  EXPECT_FALSE(f->PanelHead->isVisibleTo(f));
  EXPECT_EQ(ShownEntries(f), QStringList({"   下载移动端", "   进入官网", "   退出应用"}));

  ShowAppsSetings(nullptr, QString(), 310, 210, 1, "ADMIN", "管理员");
  EXPECT_EQ(AppsSetings(), f) << "created once";
  EXPECT_EQ(f->height(), 159);
  EXPECT_TRUE(f->PanelHead->isVisibleTo(f));
  EXPECT_EQ(f->LabelHead->text(), "管理员");
  ShowAppsSetings(nullptr, QString(), 310, 210, 1, "ADMIN", "");
  EXPECT_EQ(f->LabelHead->text(), "ADMIN") << "the fallback title";
}

// In both modes, hovering the download entry colours it and shows a 240x240 QR-code window level
// with the entry. In mode 1 it sits right of the 150-pixel drop-down (x = 400 + 150 = 550); in
// mode 0 it sits left by its own width (x = 400 - 240 = 160).
TEST_F(AccessoryTest, HoverShowsTheQrCodeBesideTheDownloadEntry) {
  for (int mode : {0, 1}) {
    ShowAppsSetings(nullptr, QString(), 400, 100, mode, "ADMIN", "");
    TFormAppsSetings* f = AppsSetings();
    QPushButton* entry = f->ToolButtonCompanyQRCode;
    f->EntryMouseEnter(entry);
    EXPECT_TRUE(f->Hover);
    EXPECT_EQ(TFormAppsSetings::EntryColor(entry), WinQColor(13948116));
    ASSERT_NE(CompanyQRCode(), nullptr);
    EXPECT_TRUE(CompanyQRCode()->isVisible());
    EXPECT_EQ(CompanyQRCode()->size(), QSize(240, 240));
    const int x = mode ? 400 + 150 : 400 - 240;
    EXPECT_EQ(CompanyQRCode()->pos(), QPoint(x, 100 + entry->mapTo(f, QPoint()).y())) << mode;
    // To another entry: the QR code goes.
    f->EntryMouseLeave(entry);
    f->EntryMouseEnter(f->ToolButtonWebsite);
    EXPECT_FALSE(CompanyQRCode()->isVisible());
    EXPECT_EQ(TFormAppsSetings::EntryColor(entry), QApplication::palette().color(QPalette::Window));
    // Losing the focus while on an entry keeps it open; elsewhere closes it.
    f->FormDeactivate();
    EXPECT_TRUE(f->isVisible());
    f->EntryMouseLeave(f->ToolButtonWebsite);
    f->FormDeactivate();
    EXPECT_FALSE(f->isVisible());
  }
}

// The website entry closes the drop-down and opens the web host over http. The exit entry asks for
// termination exactly once.
TEST_F(AccessoryTest, WebsiteAndExitEntries) {
  ShowAppsSetings(nullptr, QString(), 0, 0, 0, QString(), QString());
  AppsSetings()->ToolButtonWebsite->click();
  EXPECT_FALSE(AppsSetings()->isVisible());
  EXPECT_EQ(ui_.opened, std::vector<std::string>{"http://" + Env().Listen() + ":9"});
  ShowAppsSetings(nullptr, QString(), 0, 0, 0, QString(), QString());
  AppsSetings()->ToolButtonExitApp->click();
  EXPECT_EQ(ui_.terminations, 1);
  AppsSetings()->ToolButtonCompanyQRCode->click();  // works only by hovering
  EXPECT_EQ(CompanyQRCode(), nullptr);
}

// The gear's position is summed through its nested panels. The drop-down opens 20 pixels left of
// the gear and one pixel below the gear picture's bottom, in the plain 117-pixel form.
TEST_F(AccessoryTest, TheLoginGearOpensThePlainDropDownBelowItself) {
  TFormLogin_ZENTA login;
  login.move(50, 60);
  login.show();
  login.ImageSetingsClick();
  ASSERT_NE(AppsSetings(), nullptr);
  const QPoint gear = login.ImageSetings->pos() + login.PanelSetings->pos() + login.PanelTitle->pos();
  EXPECT_EQ(AppsSetings()->pos(),
            QPoint(login.x() + gear.x() - 20,
                   login.y() + login.PanelTitle->y() + login.ImageSetings->y() +
                       login.ImageSetings->height() + 1));
  EXPECT_EQ(AppsSetings()->height(), 117);
}

TEST_F(AccessoryTest, OneCopyrightOverlayAfterManyResizes) {
  QWidget footer;
  footer.resize(800, 40);
  auto* label = new QLabel(&footer);
  label->move(100, 10);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(10, 200, 30));
  label->setPalette(p);
  footer.show();
  for (int w : {800, 1000, 900, 1200}) {
    footer.resize(w, 40);
    label->move((w - 400) / 2, 10);
    PlaceCopyright(label);
  }
  const auto overlays = footer.findChildren<TCopyRight*>();
  ASSERT_EQ(overlays.size(), 1);
  const QFontMetrics fm(label->font());
  EXPECT_EQ(overlays[0]->geometry(),
            QRect(label->x() + fm.horizontalAdvance("Copyright") + 2, label->y() - 1,
                  fm.horizontalAdvance("AA"), fm.height() + 2));
  EXPECT_TRUE(label->text().startsWith("Copyright "));
  EXPECT_TRUE(label->text().contains(QString::number(QDate::currentDate().year())));
  // The overlay paints the sign in the label's colour.
  const QImage img = overlays[0]->grab().toImage();
  // Looks for any strongly green, weakly red pixel, as the label's colour (10, 200, 30) is.
  bool green = false;
  for (int y = 0; y < img.height() && !green; ++y)
    for (int x = 0; x < img.width() && !green; ++x) green = img.pixelColor(x, y).green() > 150 && img.pixelColor(x, y).red() < 100;
  EXPECT_TRUE(green);
}

// The web side's agreement pages over plain HTTP, on the test's own address.
class AgreementPages {
 public:
  // Each page is a minimal HTML document whose title the test waits for; the same text is its
  // heading.
  AgreementPages() {
    for (const auto& [path, title] : {std::pair{kAgreementPath, "平台使用协议"},
                                      std::pair{kPrivacyPath, "隐私政策"}}) {
      const std::string page = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
                               title + "</title></head><body><h1>" + title + "</h1></body></html>";
      // The page is captured by value because the loop variable ends with each iteration. Each
      // answer counts one request.
      server_.Get(std::string(path), [this, page](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(page, "text/html; charset=utf-8");
      });
    }
    // Binding before the thread starts makes the port known at once, so Host() works as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port(Env().Listen());
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop makes listen_after_bind return, so the join does not block.
  ~AgreementPages() {
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return Env().Listen() + ":" + std::to_string(port_); }
  // It is atomic because handlers run on the server's threads while the test reads the count on
  // the main thread.
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// What the agreement window looked like once its page had loaded.
struct AgreementSeen {
  bool found = false;
  bool visible = false;
  bool modal = false;
  QSize size;
  QPoint centre;
  QString title;
  // True only when the test's close action left the window hidden.
  bool closed = false;
};

// Clicks `link` of the login window and, inside the agreement window's modal
// loop, waits for its page (`title`), looks at it and closes it with `close`.
AgreementSeen OpenAgreement(QLabel* link, const QString& title,
                            const std::function<void(TFormProtocol_ZENTA&)>& close) {
  AgreementSeen seen;
  QElapsedTimer clock;
  clock.start();
  // The click runs the agreement window's modal loop and returns only when that loop ends, so the
  // inspection has to run from a timer inside it.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The click gives no handle to the window, so it is looked up among the top-level widgets.
    TFormProtocol_ZENTA* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TFormProtocol_ZENTA*>(w)) form = f;
    if (!form) return;
    // After 30 seconds the window is examined with whatever title it has, so a page that never
    // loads fails the expectations instead of hanging the test.
    const bool timed_out = clock.elapsed() > 30000;
    if (form->WebBrowser1->title() != title && !timed_out) return;
    // Stopped before closing so the callback does not run again for this window.
    poll.stop();
    seen.found = true;
    seen.visible = form->isVisible();
    seen.modal = QApplication::activeModalWidget() == form;
    seen.size = form->size();
    seen.centre = form->frameGeometry().center();
    seen.title = form->WebBrowser1->title();
    if (seen.visible) {
      close(*form);
      seen.closed = !form->isVisible();
    }
    // A window that could not be shown or closed still ends its modal loop.
    if (!seen.closed) {
      form->show();
      form->done(QDialog::Rejected);
    }
  });
  poll.start();
  QTest::mouseClick(link, Qt::LeftButton);
  // Stopping again covers a click that opened no window, which leaves the timer running after
  // mouseClick returns.
  poll.stop();
  return seen;
}

// Host.cfg points the Api endpoint at the listen address and the Web endpoint at the local page
// server, and stores a unit and user, leaving only the password for the final login. Each
// agreement must be modal, 1024x768 and centred on the login window within 4 pixels.
TEST_F(AccessoryTest, AgreementLinksShowThePageCentredAndGiveTheLoginBack) {
  AgreementPages web;
  Env().WriteHostCfg("[Host]\nDanwei=1001\nUser=ADMIN\n[Endpoints]\nApi=" + Env().Listen() +
                     "\nWeb=" + web.Host() + "\n");
  TFormLogin_ZENTA login;
  login.show();
  QApplication::setActiveWindow(&login);
  // Processing pending events lets the shown window settle before its centre is taken.
  QCoreApplication::processEvents();
  const QPoint login_centre = login.frameGeometry().center();

  // The agreement, closed by its close picture.
  const AgreementSeen agreement = OpenAgreement(login.LabelXY, "平台使用协议", [](TFormProtocol_ZENTA& f) {
    f.imgCloseMouseEnter();
    QTest::mouseClick(f.imgClose, Qt::LeftButton);
  });
  ASSERT_TRUE(agreement.found);
  EXPECT_TRUE(agreement.visible);
  EXPECT_TRUE(agreement.modal);
  EXPECT_EQ(agreement.title, "平台使用协议") << "the page came from the web host";
  EXPECT_EQ(agreement.size, QSize(1024, 768));
  EXPECT_LE((agreement.centre - login_centre).manhattanLength(), 4)
      << agreement.centre.x() << "," << agreement.centre.y();
  EXPECT_TRUE(agreement.closed);

  // The privacy policy, closed by the system's close command.
  const AgreementSeen privacy =
      OpenAgreement(login.LabelYS, "隐私政策", [](TFormProtocol_ZENTA& f) { f.close(); });
  EXPECT_TRUE(privacy.visible);
  EXPECT_EQ(privacy.title, "隐私政策");
  EXPECT_TRUE(privacy.closed);
  // Each window fetched its page exactly once.
  EXPECT_EQ(web.requests.load(), 2);

  // The login window is usable again: a click on 登录 logs in.
  login.EditPassword->setText(QStringLiteral("admin123"));
  QTest::mouseClick(login.BmpButtonOK, Qt::LeftButton);
  // On failure the message lists every text the recorder collected.
  EXPECT_EQ(login.Success, 1) << ui_.Texts().join("|").toStdString();
}

// The page address is the web host plus the agreement path. The browser overhangs its panel by 2
// pixels at the top left and exceeds its size by 24x10. Hovering the close panel fills it with a
// colour, and leaving clears the fill.
TEST_F(AccessoryTest, AgreementWindowLayout) {
  TFormProtocol_ZENTA form(nullptr, QString::fromUtf8(kAgreementPath.data(), kAgreementPath.size()));
  form.show();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.WebBrowser1->url().toString(),
            QString::fromStdString("http://" + Env().Listen() + ":9/agreement/agreement_kx.html"));
  EXPECT_EQ(form.WebBrowser1->pos(), QPoint(-2, -2));
  EXPECT_EQ(form.WebBrowser1->size(), form.PanelMap->size() + QSize(24, 10));
  EXPECT_EQ(form.PanelTop->height(), 32);
  EXPECT_EQ(form.PanelClose->geometry().right(), form.width() - 3);
  form.imgCloseMouseEnter();
  EXPECT_TRUE(form.PanelClose->autoFillBackground());
  EXPECT_EQ(form.PanelClose->palette().color(QPalette::Window), WinQColor(15790320));
  form.imgCloseMouseLeave();
  EXPECT_FALSE(form.PanelClose->autoFillBackground());
  form.imgCloseClick();
  EXPECT_FALSE(form.isVisible());

  // PageAddress gives the address without the window being shown.
  TFormProtocol_ZENTA privacy(nullptr, QString::fromUtf8(kPrivacyPath.data(), kPrivacyPath.size()));
  EXPECT_EQ(privacy.PageAddress(),
            QString::fromStdString("http://" + Env().Listen() + ":9/agreement/private_policy_kx.html"));
}

}  // namespace
}  // namespace kx

// The settings drop-down, the QR-code window, the agreement window with its
// embedded browser, and the copyright overlay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWebEngineView>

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

class AccessoryTest : public testing::Test {
 protected:
  void SetUp() override {
    Env().Fresh();
    Global.Texts[kTextWebHost] = Env().Listen() + ":9";
  }
  void TearDown() override { FreeAccessoryWindows(); }
  UiRecorder ui_;
};

QStringList ShownEntries(TFormAppsSetings* f) {
  QStringList out;
  for (QPushButton* b : f->Entries())
    if (b->isVisibleTo(f)) out << b->text();
  return out;
}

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
  bool green = false;
  for (int y = 0; y < img.height() && !green; ++y)
    for (int x = 0; x < img.width() && !green; ++x) green = img.pixelColor(x, y).green() > 150 && img.pixelColor(x, y).red() < 100;
  EXPECT_TRUE(green);
}

TEST_F(AccessoryTest, AgreementWindowShowsThePageOfTheWebHost) {
  TFormProtocol_ZENTA form(nullptr, QString::fromUtf8(kAgreementPath.data(), kAgreementPath.size()));
  form.show();
  EXPECT_EQ(form.WebBrowser1->url().toString(),
            QString::fromStdString("http://" + Env().Listen() + ":9/agreement/agreement_kx.html"));
  EXPECT_GE(form.width(), 1024);
  EXPECT_GE(form.height(), 768);
  EXPECT_EQ(form.WebBrowser1->pos(), QPoint(-2, -2));
  EXPECT_EQ(form.WebBrowser1->size(), form.PanelMap->size() + QSize(24, 10));
  EXPECT_EQ(form.PanelTop->height(), 32);
  form.imgCloseMouseEnter();
  EXPECT_TRUE(form.PanelClose->autoFillBackground());
  EXPECT_EQ(form.PanelClose->palette().color(QPalette::Window), WinQColor(15790320));
  form.imgCloseMouseLeave();
  EXPECT_FALSE(form.PanelClose->autoFillBackground());
  form.imgCloseClick();
  EXPECT_FALSE(form.isVisible());

  TFormProtocol_ZENTA privacy(nullptr, QString::fromUtf8(kPrivacyPath.data(), kPrivacyPath.size()));
  EXPECT_EQ(privacy.PageAddress(),
            QString::fromStdString("http://" + Env().Listen() + ":9/agreement/private_policy_kx.html"));
}

}  // namespace
}  // namespace kx

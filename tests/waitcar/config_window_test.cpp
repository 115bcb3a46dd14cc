// The configuration window against kx-sandbox: the site-number step, the
// subject and place lists, the option interplay, the checks of "确定" and the
// file it writes; the start-up that shows it; Backspace in combo boxes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "clientlib/global_context.h"
#include "tests/support/temp_dir.h"
#include "tests/waitcar/waitcar_env.h"
#include "waitcar/base_form.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/form_main.h"
#include "waitcar/start_up.h"

namespace kx {
namespace {

using test::Env;
using test::ReadFile;
using test::UiRecorder;
using test::WriteFile;

// Flattens a combo box into "text=data" strings, so one comparison checks both the shown names and
// the ids behind them, e.g. "科目二=2".
QStringList Items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i)
    out << box->itemText(i) + "=" + box->itemData(i).toString();
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly reset sandbox; tests that need a second scenario call Fresh()
  // again partway through.
  void SetUp() override { Env().Fresh(); }

  // A shown window with the site number typed and Enter pressed.
  std::unique_ptr<TFormMain> Accepted(const char* site = "1001") {
    auto form = std::make_unique<TFormMain>();
    form->show();
    QTest::keyClicks(form->RzEditHost, site);
    // Return in the site field is what submits the number, so the helper never clicks a button;
    // the caller checks the outcome through ui_ and the window's widgets.
    QTest::keyClick(form->RzEditHost, Qt::Key_Return);
    return form;
  }

  // Returns the texts of all message boxes raised so far, in the order they appeared, so a test
  // can assert a sequence of checks with one comparison.
  std::vector<QString> Messages() const {
    std::vector<QString> out;
    for (const auto& b : ui_.boxes) out.push_back(b.text);
    return out;
  }

  // Records message boxes (text, caption, buttons, icon) and process terminations, which lets the
  // tests count both without a real dialog or a real exit.
  UiRecorder ui_;
};

TEST_F(ConfigTest, StartsWithOnlyTheSiteNumberAndDefaults) {
  TFormMain form;
  form.show();
  // Before a site number is accepted, only the site field and Cancel are usable. The screen panel
  // is hidden, and the size fields already hold the primary screen's size.
  EXPECT_EQ(form.windowTitle(), QStringLiteral("参数配置"));
  EXPECT_EQ(form.RzLabelTitle->text(), QStringLiteral("参数配置"));
  EXPECT_TRUE(form.RzEditHost->isEnabled());
  EXPECT_TRUE(form.BtnCancel->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{
           form.RzComboBoxTestSbu, form.RzComboBoxPlace, form.CheckBoxContition,
           form.CheckBoxNoSign, form.CheckBoxNoWaiting, form.CheckBoxTime, form.RzEditTime,
           form.CheckBoxWaitFor, form.EditWaitFor, form.cbDefineWindow, form.BtnLogIn})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_FALSE(form.PanelScreenMsg->isVisibleTo(&form));
  EXPECT_EQ(form.height(), TFormMain::kHeightPlain);
  const QSize screen = PrimaryScreenSize();
  EXPECT_EQ(form.EditWidth->text(), QString::number(screen.width()));
  EXPECT_EQ(form.EditHeight->text(), QString::number(screen.height()));
  EXPECT_EQ(form.EditLines->text(), QStringLiteral("10"));
  // The default font size is derived from the screen height and the default ten lines, using the
  // same helper the window uses.
  EXPECT_EQ(form.EditFontSize->text(), QString::number(FontHeightFor(screen.height(), 10)));
  EXPECT_EQ(form.ColorBoxColor->Selected(), kDefaultScreenColor);
  EXPECT_EQ(form.CheckBoxTime->text(), QStringLiteral("显示培训不足         分钟学员"));
  EXPECT_EQ(form.RzEditTime->text(), QStringLiteral("0"));
}

TEST_F(ConfigTest, EnterWithUnknownOrBlankSiteNumber) {
  // A number made only of blanks is ignored outright: there is no message and no query that fills
  // the subject list.
  auto blank = Accepted("   ");
  EXPECT_TRUE(ui_.boxes.empty()) << "blanks only: nothing happens";
  EXPECT_EQ(Env().CountCalls("Main_InitComboBoxTestSbu"), 0);

  auto form = Accepted("9999");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, QStringLiteral("获取考场数据失败，\r\n请检查输入考场编号是否正确！"));
  EXPECT_EQ(ui_.boxes[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(ui_.boxes[0].buttons, QMessageBox::Ok);
  // A failed lookup leaves the site field open so the number can be retyped, and leaves Confirm
  // disabled and the subject list empty.
  EXPECT_TRUE(form->RzEditHost->isEnabled()) << "the number can be corrected";
  EXPECT_FALSE(form->BtnLogIn->isEnabled());
  EXPECT_EQ(form->RzComboBoxTestSbu->count(), 0);

  // Corrected and accepted.
  form->RzEditHost->clear();
  QTest::keyClicks(form->RzEditHost, "1001");
  QTest::keyClick(form->RzEditHost, Qt::Key_Return);
  // Still one box: the corrected number raises no new message. It then locks the site field and
  // sets LoggedIn.
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_FALSE(form->RzEditHost->isEnabled());
  EXPECT_TRUE(LoggedIn.load());
}

TEST_F(ConfigTest, AcceptedSiteFillsSubjectsAndPlaces) {
  auto form = Accepted();
  EXPECT_TRUE(ui_.boxes.empty());
  // Accepting the number stores it in ClientInfo.Danwei and enables the options. The minutes field
  // stays disabled until its check box is ticked.
  EXPECT_EQ(ClientInfo.Danwei, "1001");
  EXPECT_FALSE(form->RzEditHost->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{
           form->CheckBoxContition, form->CheckBoxTime, form->CheckBoxWaitFor,
           form->CheckBoxNoSign, form->CheckBoxNoWaiting, form->cbDefineWindow, form->BtnLogIn,
           form->RzComboBoxTestSbu, form->RzComboBoxPlace})
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_FALSE(form->RzEditTime->isEnabled());
  EXPECT_EQ(Items(form->RzComboBoxTestSbu), QStringList({"科目二=2", "科目三=3"}));
  EXPECT_EQ(form->RzComboBoxTestSbu->currentIndex(), 0);
  EXPECT_EQ(Items(form->RzComboBoxPlace), QStringList({"科目二训练一场=101", "科目二训练二场=102"}));
  EXPECT_EQ(form->RzComboBoxPlace->currentIndex(), 0);

  // setCurrentIndex does not refill the places here, so the change handler is called directly.
  // Afterwards only the places of subject 3 are listed.
  form->RzComboBoxTestSbu->setCurrentIndex(1);
  form->RzComboBoxTestSbuChange();
  EXPECT_EQ(Items(form->RzComboBoxPlace), QStringList({"科目三训练场=103"}));
  EXPECT_EQ(form->ClientDataSetPlace.Filter(), "") << "the filter text is cleared";
}

TEST_F(ConfigTest, SiteWithoutSubjectsOrPlaces) {
  // Removes subject 3's places, together with the rows that refer to place 103, so that subject
  // has no places at all.
  Env().Sql("DELETE FROM students WHERE place_id = 103; DELETE FROM vehicles WHERE place_id = 103;"
            " DELETE FROM hints WHERE place_id = 103; DELETE FROM places WHERE subject_id = 3");
  auto form = Accepted();
  form->RzComboBoxTestSbu->setCurrentIndex(1);
  form->RzComboBoxTestSbuChange();
  EXPECT_TRUE(form->RzComboBoxPlace->isEnabled()) << "enabled but empty";
  EXPECT_EQ(form->RzComboBoxPlace->count(), 0);
  // A subject with no place is rejected by Confirm with the same message as having no subject.
  form->BtnLogInClick();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, QStringLiteral("请选择培训科目和训练场区！"));

  Env().Fresh();
  // This time there are no subjects at all, so the subject list stays disabled and empty, and
  // Confirm writes no file.
  Env().Sql("DELETE FROM students; DELETE FROM vehicles; DELETE FROM hints WHERE place_id > 0;"
            " DELETE FROM places; DELETE FROM subjects;");
  auto empty = Accepted();
  EXPECT_FALSE(empty->RzComboBoxTestSbu->isEnabled());
  EXPECT_EQ(empty->RzComboBoxTestSbu->count(), 0);
  empty->BtnLogInClick();
  EXPECT_EQ(ui_.boxes.back().text, QStringLiteral("请选择培训科目和训练场区！"));
  EXPECT_FALSE(std::filesystem::exists(Env().ConfPath()));
}

TEST_F(ConfigTest, OptionInterplay) {
  auto form = Accepted();
  form->CheckBoxTime->setChecked(true);
  EXPECT_TRUE(form->RzEditTime->isEnabled());
  form->CheckBoxWaitFor->setChecked(true);
  EXPECT_TRUE(form->EditWaitFor->isEnabled());
  form->RzEditTime->setText("15");

  // Ticking the condition box forces one read-only line. It also unticks and disables the time and
  // wait options, and resets the minutes to "0" although "15" was typed.
  form->CheckBoxContition->setChecked(true);
  EXPECT_EQ(form->EditLines->text(), QStringLiteral("1"));
  EXPECT_TRUE(form->EditLines->isReadOnly());
  for (QCheckBox* b : {form->CheckBoxTime, form->CheckBoxWaitFor}) {
    EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(b->isEnabled());
  }
  EXPECT_EQ(form->RzEditTime->text(), QStringLiteral("0"));
  EXPECT_FALSE(form->RzEditTime->isEnabled());
  EXPECT_FALSE(form->EditWaitFor->isEnabled());

  // Unticking it restores ten editable lines and re-enables both options, but does not tick them
  // again.
  form->CheckBoxContition->setChecked(false);
  EXPECT_EQ(form->EditLines->text(), QStringLiteral("10"));
  EXPECT_FALSE(form->EditLines->isReadOnly());
  EXPECT_TRUE(form->CheckBoxTime->isEnabled());
  EXPECT_TRUE(form->CheckBoxWaitFor->isEnabled());

  // The custom-window box shows the screen panel and switches the window to its taller height.
  form->cbDefineWindow->setChecked(true);
  EXPECT_TRUE(form->PanelScreenMsg->isVisibleTo(form.get()));
  EXPECT_EQ(form->height(), TFormMain::kHeightDefined);
  for (QLineEdit* e : {form->EditWidth, form->EditHeight, form->EditLines, form->EditFontSize})
    EXPECT_TRUE(e->isEnabled());

  // The font size follows the height and, on leaving the field, the lines.
  form->EditHeight->setText("768");
  // The expected sizes fit height div (lines + 3) div 2: 768 div 13 div 2 = 29.
  EXPECT_EQ(form->EditFontSize->text(), QStringLiteral("29"));  // 768 div 13 div 2
  form->EditLines->setText("5");
  EXPECT_EQ(form->EditFontSize->text(), QStringLiteral("29"));
  // The test never moves the focus, so it calls the focus-out handler itself. With 5 lines the
  // result is 768 div 8 div 2 = 48.
  form->UpdateFontSize();  // what losing the focus runs
  EXPECT_EQ(form->EditFontSize->text(), QStringLiteral("48"));
  form->EditLines->setText("0");
  // Zero lines and a height that is not a number both fall back to the screen height and ten
  // lines.
  form->EditHeight->setText("x");
  EXPECT_EQ(form->EditFontSize->text(),
            QString::number(FontHeightFor(PrimaryScreenSize().height(), 10)));

  // Number fields take digits and Backspace only.
  form->EditWidth->clear();
  // Letters, the minus sign, the space and the dot are all dropped as they are typed, so "12a-3
  // .4" becomes "1234".
  QTest::keyClicks(form->EditWidth, "12a-3 .4");
  EXPECT_EQ(form->EditWidth->text(), QStringLiteral("1234"));
  QTest::keyClick(form->EditWidth, Qt::Key_Backspace);
  EXPECT_EQ(form->EditWidth->text(), QStringLiteral("123"));

  form->cbDefineWindow->setChecked(false);
  EXPECT_FALSE(form->PanelScreenMsg->isVisibleTo(form.get()));
  EXPECT_EQ(form->height(), TFormMain::kHeightPlain);
  EXPECT_FALSE(form->EditWidth->isEnabled());
}

// Each Confirm stops at the first failed check and shows one message. The six clicks therefore
// show the six checks in order: site number, subject and place, minutes, wait time, width, height.
TEST_F(ConfigTest, ChecksOfConfirmInOrder) {
  {
    TFormMain form;
    form.show();
    // The first click has no site number; the second has one typed but not submitted with Enter,
    // so it fails the subject check.
    form.BtnLogInClick();
    QTest::keyClicks(form.RzEditHost, "1001");
    form.BtnLogInClick();
  }
  auto form = Accepted();
  form->CheckBoxTime->setChecked(true);
  form->RzEditTime->clear();
  form->CheckBoxWaitFor->setChecked(true);
  form->EditWaitFor->setText("  ");
  form->cbDefineWindow->setChecked(true);
  form->EditWidth->clear();
  form->EditHeight->clear();
  form->BtnLogInClick();
  form->RzEditTime->setText("20");
  form->BtnLogInClick();
  form->EditWaitFor->setText("5");
  form->BtnLogInClick();
  form->EditWidth->setText("1024");
  form->BtnLogInClick();
  EXPECT_EQ(Messages(), (std::vector<QString>{
                            "请输入正确的考场编号！", "请选择培训科目和训练场区！",
                            "请填写“显示培训不足时长”！", "请填写“培训时间剩余不足时长”！",
                            "请填写屏幕宽度", "请填写屏幕高度"}));
  for (const auto& b : ui_.boxes) {
    EXPECT_EQ(b.caption, QStringLiteral("参数配置"));
    EXPECT_EQ(b.icon, QMessageBox::Warning);
  }
  // No failed check writes the file, and the window stays open.
  EXPECT_FALSE(std::filesystem::exists(Env().ConfPath())) << "nothing saved";
  EXPECT_TRUE(form->isVisible());
}

// Keeps only the key=value lines of an ini text and drops section headers and blank lines. A
// trailing CR is stripped first, so files with CRLF line ends compare the same.
std::vector<std::string> KeyLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('=') != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST_F(ConfigTest, SavesAllFifteenKeysInOrder) {
  auto form = Accepted();
  form->RzComboBoxTestSbu->setCurrentIndex(0);
  form->RzComboBoxPlace->setCurrentIndex(1);
  form->CheckBoxNoSign->setChecked(true);
  form->CheckBoxNoWaiting->setChecked(true);
  form->CheckBoxTime->setChecked(true);
  form->RzEditTime->setText("20");
  form->CheckBoxWaitFor->setChecked(true);
  form->EditWaitFor->setText("5");
  form->cbDefineWindow->setChecked(true);
  form->EditWidth->setText("1280");
  form->EditHeight->setText("720");
  form->EditLines->setText("8");
  // A font size of 0 is replaced on saving: 720 div (8 + 3) div 2 = 32, hence S=32.
  form->EditFontSize->setText("0");
  // The table colour 0x102030 is written with its byte order reversed as TC=302010.
  form->ColorBoxTable->SetSelected(0x102030);
  form->BtnLogInClick();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(form->isVisible()) << "the window closes";
  EXPECT_EQ(ui_.terminations, 0);
  // Exactly fifteen keys in a fixed order. ONLYGO is 0 because the condition box is unticked, and
  // PI is the data of the chosen place.
  EXPECT_EQ(KeyLines(ReadFile(Env().ConfPath())),
            (std::vector<std::string>{"Danwei=1001", "TN=科目二", "PN=科目二训练二场", "PI=102",
                                      "T=20", "W=1280", "H=720", "L=8", "S=32", "C=0B3162",
                                      "TC=302010", "ONLYGO=0", "NoSign=1", "NoWait=1",
                                      "WTimes=5"}));
  EXPECT_EQ(ClientInfo.PN, "科目二训练二场");
}

TEST_F(ConfigTest, SavedSizesZeroAndDoubleZero) {
  const struct {
    const char *w, *h, *lines, *size;
    std::vector<std::string> expected;  // W, H, L, S
  } cases[] = {
      {"0", "0", "", "", {"W=800", "H=600", "L=10", "S=23"}},
      {"00", "00", "0", "17", {"W=0", "H=0", "L=10", "S=17"}},
      {"1920", "1080", "12", "0", {"W=1920", "H=1080", "L=12", "S=36"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    Env().Fresh();
    auto form = Accepted();
    form->cbDefineWindow->setChecked(true);
    form->EditWidth->setText(c.w);
    form->EditHeight->setText(c.h);
    form->EditLines->setText(c.lines);
    form->EditFontSize->setText(c.size);
    form->BtnLogInClick();
    const auto lines = KeyLines(ReadFile(Env().ConfPath()));
    ASSERT_EQ(lines.size(), 15u);
    // After Danwei, TN, PN, PI and T, the keys at positions 5 to 8 are W, H, L and S.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 9), c.expected);
  }
}

TEST_F(ConfigTest, NumberEditsKeepOnlyTheDigitsOfPastedText) {
  auto form = Accepted();
  form->cbDefineWindow->setChecked(true);
  for (QLineEdit* e : {form->EditWidth, form->EditHeight, form->EditLines, form->EditFontSize}) {
    e->clear();
    // The full-width three, the letters and the trailing space are dropped, so each field receives
    // only "124".
    QGuiApplication::clipboard()->setText(QStringLiteral("12ab３4 "));
    e->setFocus();
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e->text(), "124") << e->objectName().toStdString();
  }
  form->CheckBoxTime->setChecked(true);
  form->RzEditTime->selectAll();
  // A paste with no digit leaves the field empty, and typed letters are still filtered afterwards.
  QGuiApplication::clipboard()->setText(QStringLiteral("分钟"));
  QTest::keyClick(form->RzEditTime, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form->RzEditTime->text(), "") << "nothing of the pasted text is a digit";
  QTest::keyClicks(form->RzEditTime, "3x0");
  EXPECT_EQ(form->RzEditTime->text(), "30");
}

TEST_F(ConfigTest, AFailedSaveKeepsTheWindowOpenAndSaysWhy) {
  // A sentinel width that must survive a failed save unchanged.
  ClientInfo.W = 1111;
  auto form = Accepted();
  form->cbDefineWindow->setChecked(true);
  // This passes the digits-only filter but does not fit the saved number. The save fails with a
  // message that names the width field.
  form->EditWidth->setText("99999999999");  // digits only, but does not fit
  form->BtnLogInClick();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_TRUE(ui_.boxes[0].text.contains(QStringLiteral("屏幕宽度"))) << ui_.boxes[0].text.toStdString();
  EXPECT_EQ(ui_.boxes[0].caption, "参数配置");
  EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(form->isVisible()) << "the window stays open";
  EXPECT_FALSE(std::filesystem::exists(Env().ConfPath()));
  EXPECT_EQ(ClientInfo.W, 1111) << "nothing is taken from a failed save";
  EXPECT_EQ(ClientInfo.PI, "");

  // A file that cannot be written: the message names it; corrected, it saves.
  std::filesystem::create_directories(Env().ConfPath());
  form->EditWidth->setText("1280");
  form->BtnLogInClick();
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_TRUE(ui_.boxes[1].text.contains(QString::fromStdString(Env().ConfPath().string())))
      << ui_.boxes[1].text.toStdString();
  EXPECT_TRUE(form->isVisible());
  // With the directory removed, the same click saves, closes the window, and only now copies W and
  // PI into ClientInfo.
  std::filesystem::remove_all(Env().ConfPath());
  form->BtnLogInClick();
  EXPECT_EQ(ui_.boxes.size(), 2u);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ClientInfo.W, 1280);
  EXPECT_EQ(ClientInfo.PI, "101");
}

TEST_F(ConfigTest, HintOnlyWithoutCustomWindowKeepsColoursAndTenLines) {
  // Without the custom window, the colours already in ClientInfo are written back as they were.
  // The lines stay at 10, the size at 0, and the width and height are the screen's.
  ClientInfo.C = "112233";  // as read from the old file
  ClientInfo.TC = "445566";
  auto form = Accepted();
  form->CheckBoxContition->setChecked(true);
  form->BtnLogInClick();
  const QSize screen = PrimaryScreenSize();
  EXPECT_EQ(KeyLines(ReadFile(Env().ConfPath())),
            (std::vector<std::string>{"Danwei=1001", "TN=科目二", "PN=科目二训练一场", "PI=101",
                                      "T=0", "W=" + std::to_string(screen.width()),
                                      "H=" + std::to_string(screen.height()), "L=10", "S=0",
                                      "C=112233", "TC=445566", "ONLYGO=1", "NoSign=0",
                                      "NoWait=0", "WTimes=0"}));
}

TEST_F(ConfigTest, SpeechSectionOfAnOldFileIsLeftAlone) {
  // Sections other than ClientInfo in an existing file must come through a save byte for byte.
  WriteFile(Env().ConfPath(), "[ClientInfo]\nDanwei=1001\n[Speech]\nOutput=wav\nRate=150\n");
  auto form = Accepted();
  form->BtnLogInClick();
  const std::string text = ReadFile(Env().ConfPath());
  EXPECT_NE(text.find("[Speech]\nOutput=wav\nRate=150\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PI=101"), std::string::npos);
}

// Cancel and closing each count one termination while no site is accepted.
TEST_F(ConfigTest, CancelAndCloseEndTheProcessOnlyWhenNotLoggedIn) {
  {
    TFormMain form;
    form.show();
    form.BtnCancelClick();
    EXPECT_EQ(ui_.terminations, 1);
    form.close();
    EXPECT_EQ(ui_.terminations, 2);
  }
  auto form = Accepted();
  form->close();
  // Once a site is accepted, closing does not terminate, but Cancel still does.
  EXPECT_EQ(ui_.terminations, 2) << "closing after the site was accepted starts the board";
  form = Accepted();
  form->BtnCancelClick();
  EXPECT_EQ(ui_.terminations, 3) << "cancel always ends";
}

// --- Start-up ------------------------------------------------------------------------------

TEST_F(ConfigTest, StartUpWithAWorkingFileSkipsTheWindow) {
  // A file whose site loads needs no window. A width of 0 becomes the screen width, and 0 lines
  // become 10.
  WriteFile(Env().ConfPath(), "[ClientInfo]\nDanwei=1001\nPN=科目二训练一场\nPI=101\nW=0\nL=0\n");
  EXPECT_TRUE(InitClientInfo());
  EXPECT_TRUE(LoggedIn.load());
  EXPECT_EQ(ClientInfo.PI, "101");
  EXPECT_EQ(ClientInfo.W, PrimaryScreenSize().width());
  EXPECT_EQ(ClientInfo.L, 10);
}

TEST_F(ConfigTest, StartUpWithAFailingSiteShowsTheWindow) {
  // An unknown site forces the window; its colour must survive into the new file.
  WriteFile(Env().ConfPath(), "[ClientInfo]\nDanwei=4711\nC=ABCDEF\n");
  bool saw_window = false;
  // The zero-delay timer fires inside the modal loop that InitClientInfo enters, so the window can
  // be found as the active modal widget and driven from there.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TFormMain*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    saw_window = true;
    EXPECT_FALSE(LoggedIn.load());
    QTest::keyClicks(form->RzEditHost, "1001");
    QTest::keyClick(form->RzEditHost, Qt::Key_Return);
    form->BtnLogInClick();
  });
  EXPECT_TRUE(InitClientInfo());
  EXPECT_TRUE(saw_window);
  EXPECT_EQ(ClientInfo.Danwei, "1001");
  EXPECT_EQ(ClientInfo.C, "ABCDEF") << "kept from the old file";
  EXPECT_NE(ReadFile(Env().ConfPath()).find("Danwei=1001"), std::string::npos);
}

TEST_F(ConfigTest, StartUpWithoutAFileEndsWhenTheWindowIsCancelled) {
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TFormMain*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    // The recorder counts the termination but does not end the process, so the modal loop is left
    // by closing the window.
    form->BtnCancelClick();  // recorded; the window is then closed by hand
    form->close();
  });
  // Cancelling the window at start-up makes InitClientInfo report failure.
  EXPECT_FALSE(InitClientInfo());
  EXPECT_GE(ui_.terminations, 1);
}

// --- Base window ------------------------------------------------------------------------------

TEST(BaseFormTest, BackspaceRemovesWholeCharacters) {
  TFormVMSBaseForm form(nullptr, TFormVMSBaseForm::BorderStyle::Sizeable);
  auto* box = new QComboBox(&form);
  box->setEditable(true);
  box->addItems({QStringLiteral("张三丰"), QStringLiteral("李四")});
  auto* list = new QComboBox(&form);
  list->addItems({QStringLiteral("科目二")});
  form.FormCreate();
  form.show();

  box->setCurrentIndex(0);
  // The caret is after the second character. Backspace removes that one whole character and leaves
  // the caret at 1. The edited text no longer matches an item, so the index becomes -1.
  box->lineEdit()->setCursorPosition(2);
  QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(box->lineEdit()->text(), QStringLiteral("张丰"));
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 1);
  EXPECT_EQ(box->currentIndex(), -1);

  box->lineEdit()->setCursorPosition(0);
  QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(box->lineEdit()->text(), QStringLiteral("张丰")) << "caret at the start";

  box->lineEdit()->setText(QStringLiteral("甲乙丙丁"));
  // With a selection, Backspace deletes the selected two characters, and the caret lands where the
  // selection began.
  box->lineEdit()->setSelection(1, 2);
  QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(box->lineEdit()->text(), QStringLiteral("甲丁"));
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 1);

  // A combo box that is not editable is not handled, so the call returns false and its text is
  // unchanged.
  EXPECT_FALSE(TFormVMSBaseForm::ComboBoxBackspace(list)) << "a drop-down list is left alone";
  EXPECT_EQ(list->currentText(), QStringLiteral("科目二"));
}

TEST(BaseFormTest, SingleBorderGetsTheMinimumSize) {
  TFormVMSBaseForm single(nullptr, TFormVMSBaseForm::BorderStyle::Single);
  single.FormCreate();
  // Only the Single border style gets an 800x600 minimum size; Dialog keeps none.
  EXPECT_EQ(single.minimumSize(), QSize(800, 600));
  TFormVMSBaseForm dialog(nullptr, TFormVMSBaseForm::BorderStyle::Dialog);
  dialog.FormCreate();
  EXPECT_EQ(dialog.minimumSize(), QSize(0, 0));
}

}  // namespace
}  // namespace kx

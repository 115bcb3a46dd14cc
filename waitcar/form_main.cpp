/*
 * The settings dialog that must be completed before the board runs. The site number typed into
 * RzEditHost is checked on Enter. Success unlocks the other controls and loads subjects and places
 * from the server into two client datasets; the places are then filtered by subject.
 * cbDefineWindow shows a panel for screen size, colours, lines and font size; when it is off,
 * those values come from the primary screen. BtnLogInClick validates the input, writes a copy of
 * the settings to the conf file and replaces ClientInfo only after the write succeeds.
 */
#include "waitcar/form_main.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyle>
#include <QValidator>
#include <filesystem>
#include <stdexcept>

#include "clientlib/global_context.h"
#include "clientlib/ini_file.h"
#include "clientlib/log.h"
#include "clientlib/remote_call.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/logic/connection_watch.h"
#include "waitcar/logic/wait_list.h"
#include "uicommon/process_hooks.h"

namespace kx {
namespace {

// Fixed dialog width; the title, the panel and the buttons are laid out against it.
constexpr int kWidth = 470;
constexpr char kSource[] = "VMSWaitCar";

std::string Std(const QString& s) { return s.toStdString(); }

// A whole decimal number, or nothing.
std::optional<int> NumberOf(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// The number a saved key takes; a text that does not convert abandons the
// saving with a message naming the field.
int32_t ConvertOrThrow(const QString& text, const QString& field) {
  bool ok = false;
  // The text is not trimmed here. The validator keeps blanks out of these edits, and BtnLogInClick
  // trims the lines and font size texts itself.
  const int v = text.toInt(&ok);
  // Caught in BtnLogInClick, which logs the message and shows it to the user.
  if (!ok) throw std::invalid_argument(Std(QStringLiteral("“%1”的值“%2”不是有效的数字").arg(field, text)));
  return v;
}

// Keeps only the digits of whatever reaches a number edit: typed, pasted or
// dropped text alike ("12ab" pasted gives "12").
class DigitsOnlyValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    QString digits;
    int new_pos = 0;
    for (int i = 0; i < input.size(); ++i) {
      // isDigit also accepts digits of other scripts; the comparison with '9' keeps only ASCII
      // 0-9, since every ASCII digit sorts at or below '9'.
      if (!input[i].isDigit() || input[i] > QLatin1Char('9')) continue;
      digits += input[i];
      // The cursor moves back by one for each removed character that stood before it. Example:
      // "1a2" with the cursor at 3 becomes "12" with the cursor at 2.
      if (i < pos) ++new_pos;
    }
    input = digits;
    pos = new_pos;
    // Never rejects: the filtered text simply becomes the edit's text.
    return Acceptable;
  }
};

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  // Shifted 3 pixels down to line up with the 24-pixel-high edits beside it.
  l->setGeometry(x, y + 3, 80, 18);
  return l;
}

}  // namespace

TFormMain::TFormMain(QWidget* parent) : TFormVMSBaseForm(parent, BorderStyle::Dialog) {
  setWindowTitle(QStringLiteral("参数配置"));
  BuildControls();
  FormCreate();
}

TFormMain::~TFormMain() = default;

void TFormMain::BuildControls() {
  // Starts at the plain height; UserDefinedScreenMsg switches between the two heights.
  setFixedSize(kWidth, kHeightPlain);

  RzLabelTitle = new QLabel(QStringLiteral("参数配置"), this);
  QFont title = font();
  title.setBold(true);
  title.setPixelSize(24);
  RzLabelTitle->setFont(title);
  QPalette navy = RzLabelTitle->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  RzLabelTitle->setPalette(navy);
  RzLabelTitle->setAlignment(Qt::AlignCenter);
  RzLabelTitle->setGeometry(0, 12, kWidth, 32);

  const int lx = 48, ex = 130, ew = 290;
  MakeLabel(this, QStringLiteral("考场编号："), lx, 56);
  RzEditHost = new QLineEdit(this);
  RzEditHost->setGeometry(ex, 56, ew, 24);

  MakeLabel(this, QStringLiteral("培训科目："), lx, 86);
  RzComboBoxTestSbu = new QComboBox(this);
  RzComboBoxTestSbu->setGeometry(ex, 86, ew, 24);

  MakeLabel(this, QStringLiteral("训练场区："), lx, 116);
  RzComboBoxPlace = new QComboBox(this);
  RzComboBoxPlace->setGeometry(ex, 116, ew, 24);

  CheckBoxContition = new QCheckBox(QStringLiteral("只显示提示信息"), this);
  CheckBoxContition->setGeometry(lx, 148, 180, 22);
  CheckBoxNoSign = new QCheckBox(QStringLiteral("不显示未签到学员"), this);
  CheckBoxNoSign->setGeometry(250, 148, 180, 22);
  CheckBoxNoWaiting = new QCheckBox(QStringLiteral("不显示暂停学员"), this);
  CheckBoxNoWaiting->setGeometry(lx, 172, 180, 22);
  cbDefineWindow = new QCheckBox(QStringLiteral("自定义窗口信息"), this);
  cbDefineWindow->setGeometry(250, 172, 180, 22);

  // The edits sit on the nine blanks of their check box's caption.
  const QString gap = QStringLiteral("         ");
  CheckBoxTime = new QCheckBox(QStringLiteral("显示培训不足") + gap + QStringLiteral("分钟学员"), this);
  CheckBoxTime->setGeometry(lx, 196, 380, 22);
  RzEditTime = new QLineEdit(QStringLiteral("0"), this);
  // Must run after the check box's geometry is set, because the edit's position is computed from
  // it.
  PlaceEditOverCheckBox(CheckBoxTime, RzEditTime, QStringLiteral("显示培训不足"), gap);

  CheckBoxWaitFor = new QCheckBox(
      QStringLiteral("培训时间剩余") + gap + QStringLiteral("分钟，学员准备上车"), this);
  CheckBoxWaitFor->setGeometry(lx, 220, 380, 22);
  EditWaitFor = new QLineEdit(QStringLiteral("0"), this);
  PlaceEditOverCheckBox(CheckBoxWaitFor, EditWaitFor, QStringLiteral("培训时间剩余"), gap);

  PanelScreenMsg = new QFrame(this);
  PanelScreenMsg->setFrameShape(QFrame::StyledPanel);
  // The panel sits 8 pixels outside the label column on each side. Example: 470 − 2 × 40 gives a
  // width of 390.
  PanelScreenMsg->setGeometry(lx - 8, 250, kWidth - 2 * (lx - 8), 154);
  const int c1 = 8, c2 = 196, e1 = 82, e2 = 270, pw = 100;
  MakeLabel(PanelScreenMsg, QStringLiteral("屏幕宽度："), c1, 12);
  EditWidth = new QLineEdit(PanelScreenMsg);
  EditWidth->setGeometry(e1, 12, pw, 24);
  MakeLabel(PanelScreenMsg, QStringLiteral("屏幕高度："), c2, 12);
  EditHeight = new QLineEdit(PanelScreenMsg);
  EditHeight->setGeometry(e2, 12, pw, 24);
  MakeLabel(PanelScreenMsg, QStringLiteral("屏幕颜色："), c1, 56);
  ColorBoxColor = new TColorBox(PanelScreenMsg);
  ColorBoxColor->setGeometry(e1, 56, pw, 24);
  // Both boxes start at the colours that apply when C and TC are empty.
  ColorBoxColor->SetSelected(kDefaultScreenColor);
  MakeLabel(PanelScreenMsg, QStringLiteral("表格颜色："), c2, 56);
  ColorBoxTable = new TColorBox(PanelScreenMsg);
  ColorBoxTable->setGeometry(e2, 56, pw, 24);
  ColorBoxTable->SetSelected(kDefaultTableColor);
  MakeLabel(PanelScreenMsg, QStringLiteral("显示行数："), c1, 100);
  EditLines = new QLineEdit(PanelScreenMsg);
  EditLines->setGeometry(e1, 100, pw, 24);
  MakeLabel(PanelScreenMsg, QStringLiteral("字体大小："), c2, 100);
  EditFontSize = new QLineEdit(PanelScreenMsg);
  EditFontSize->setGeometry(e2, 100, pw, 24);
  PanelScreenMsg->hide();

  BtnLogIn = new QPushButton(QStringLiteral("确定"), this);
  BtnCancel = new QPushButton(QStringLiteral("取消"), this);
  for (QPushButton* b : {BtnLogIn, BtnCancel}) {
    // Enter belongs to the site-number edit, never to a default button.
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  QWidget* order[] = {RzEditHost,     RzComboBoxTestSbu, RzComboBoxPlace, CheckBoxContition,
                      CheckBoxNoSign, CheckBoxNoWaiting, CheckBoxTime,    RzEditTime,
                      CheckBoxWaitFor, EditWaitFor,      cbDefineWindow,  EditWidth,
                      EditHeight,     ColorBoxColor,     ColorBoxTable,   EditLines,
                      EditFontSize,   BtnLogIn,          BtnCancel};
  // Links each widget to the next, so Tab follows the order listed.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  for (QLineEdit* e : {RzEditTime, EditWaitFor}) e->setAlignment(Qt::AlignRight);
  // Everything except the site number and Cancel stays disabled until a site number has been
  // accepted.
  for (QWidget* w : std::initializer_list<QWidget*>{
           RzComboBoxTestSbu, RzComboBoxPlace, CheckBoxContition, CheckBoxNoSign,
           CheckBoxNoWaiting, CheckBoxTime, RzEditTime, CheckBoxWaitFor, EditWaitFor,
           cbDefineWindow, BtnLogIn})
    w->setEnabled(false);
  for (QLineEdit* e : {EditWidth, EditHeight, EditLines, EditFontSize}) e->setEnabled(false);
  // Sets the plain height and the first button positions.
  UserDefinedScreenMsg(false);

  // Of these six edits, eventFilter acts only on EditLines, and only when it loses focus.
  for (QLineEdit* e : {EditWidth, EditHeight, EditLines, EditFontSize, RzEditTime, EditWaitFor}) {
    e->installEventFilter(this);
    // Digits only, typed or pasted (Backspace and the arrows still work).
    e->setValidator(new DigitsOnlyValidator(e));
  }
  RzEditHost->installEventFilter(this);

  // Editing the site number discards the subjects and places loaded for the previous one.
  connect(RzEditHost, &QLineEdit::textEdited, this, [this] {
    RzComboBoxTestSbu->clear();
    RzComboBoxPlace->clear();
  });
  // Only a choice of the user changes the places, not a selection made here.
  connect(RzComboBoxTestSbu, &QComboBox::activated, this, [this] { RzComboBoxTestSbuChange(); });
  // The message-only mode forces one line and turns off both minute filters, zeroing their edits.
  // Turning it off resets the lines to 10 and re-enables the minute boxes, but leaves them
  // unchecked.
  connect(CheckBoxContition, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      EditLines->setText(QStringLiteral("1"));
      EditLines->setReadOnly(true);
      CheckBoxTime->setChecked(false);
      CheckBoxTime->setEnabled(false);
      CheckBoxWaitFor->setChecked(false);
      CheckBoxWaitFor->setEnabled(false);
      RzEditTime->setText(QStringLiteral("0"));
      RzEditTime->setEnabled(false);
      EditWaitFor->setText(QStringLiteral("0"));
      EditWaitFor->setEnabled(false);
    } else {
      EditLines->setText(QStringLiteral("10"));
      EditLines->setReadOnly(false);
      CheckBoxTime->setEnabled(true);
      CheckBoxWaitFor->setEnabled(true);
    }
  });
  connect(CheckBoxTime, &QCheckBox::toggled, RzEditTime, &QWidget::setEnabled);
  connect(CheckBoxWaitFor, &QCheckBox::toggled, EditWaitFor, &QWidget::setEnabled);
  connect(cbDefineWindow, &QCheckBox::toggled, this, [this](bool on) { UserDefinedScreenMsg(on); });
  // Only the height updates the font size while it is typed; the lines take effect when their edit
  // loses focus.
  connect(EditHeight, &QLineEdit::textChanged, this, [this] { UpdateFontSize(); });
  connect(BtnLogIn, &QPushButton::clicked, this, [this] { BtnLogInClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TFormMain::PlaceEditOverCheckBox(QCheckBox* box, QLineEdit* edit, const QString& before,
                                      const QString& gap) {
  // The edit's x is the box's left edge plus the indicator width and label spacing, plus the width
  // of the caption text before the gap. Its width is the gap's own width, so it covers exactly the
  // nine blanks.
  const QFontMetrics fm(box->font());
  const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                        box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
  const int x = box->x() + indicator + fm.horizontalAdvance(before);
  edit->setGeometry(x, box->y(), fm.horizontalAdvance(gap), box->height());
  // Raised so that it is drawn above, and takes clicks over, the check box it overlaps.
  edit->raise();
}

void TFormMain::FormCreate() { TFormVMSBaseForm::FormCreate(); }

void TFormMain::showEvent(QShowEvent* e) {
  TFormVMSBaseForm::showEvent(e);
  // Only the first show centres the window and resets the values; later shows keep what the user
  // entered.
  if (shown_) return;
  shown_ = true;
  const QSize screen = PrimaryScreenSize();
  // Example: a 1920-pixel-wide screen and the 470-pixel dialog give x = 725.
  move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
  FormShow();
}

void TFormMain::FormShow() {
  RzComboBoxTestSbu->setEnabled(false);
  RzComboBoxPlace->setEnabled(false);
  RzEditTime->setEnabled(false);
  EditWaitFor->setEnabled(false);
  SetDefaultValue();
}

void TFormMain::SetDefaultValue() {
  const QSize screen = PrimaryScreenSize();
  EditWidth->setText(QString::number(screen.width()));
  EditHeight->setText(QString::number(screen.height()));
  EditLines->setText(QStringLiteral("10"));
  // Example: a screen height of 1080 gives 1080 / 13 = 83, then 41.
  EditFontSize->setText(QString::number(FontHeightFor(screen.height(), 10)));
}

void TFormMain::RzEditHostKeyPress() {
  // Blank input is ignored without any message.
  if (RzEditHost->text().trimmed().isEmpty()) return;
  // Set before the check and left in place even when the check fails.
  ClientInfo.Danwei = Std(RzEditHost->text());
  if (CheckLogin(ClientInfo.Danwei)) {
    RzEditHost->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBoxContition, CheckBoxTime,
                                                      CheckBoxWaitFor, CheckBoxNoSign,
                                                      CheckBoxNoWaiting, cbDefineWindow, BtnLogIn})
      w->setEnabled(true);
    InitComboBoxTestSbu();
    const QString value = RzComboBoxTestSbu->currentData().toString();
    // Loads the places for the first subject that InitComboBoxTestSbu selected; that programmatic
    // selection does not emit activated.
    if (!value.isEmpty()) InitComboBoxPlace(IntegerOrZero(Std(value)));
  } else {
    BtnLogIn->setEnabled(false);
    ShowMessageBox(this, QStringLiteral("获取考场数据失败，\r\n请检查输入考场编号是否正确！"),
                   QStringLiteral("提示"), QMessageBox::Information, QMessageBox::Ok);
  }
}

void TFormMain::InitComboBoxTestSbu() {
  RzComboBoxTestSbu->clear();
  RunLogged(kSource, "InitComboBoxTestSbu", [&] {
    if (!CheckLogin(ClientInfo.Danwei)) {
      RzComboBoxTestSbu->setEnabled(false);
      return;
    }
    std::vector<Variant> params{Variant::Text("")};
    // Two result slots: the first carries the subjects packet, the second the places of all
    // subjects, which InitComboBoxPlace filters later.
    std::vector<Variant> results{Variant::Text(""), Variant::Text("")};
    RemoteCall("VMSWaitCarSvr", "Main_InitComboBoxTestSbu", params, results);
    ClientDataSet.LoadFromPacket(PacketBytes(results[0]));
    if (ClientDataSet.Active() && !ClientDataSet.IsEmpty()) {
      RzComboBoxTestSbu->setEnabled(true);
      for (ClientDataSet.First(); !ClientDataSet.Eof(); ClientDataSet.Next())
        RzComboBoxTestSbu->addItem(
            QString::fromStdString(ClientDataSet.FieldByName("CourseName").AsString()),
            QString::fromStdString(ClientDataSet.FieldByName("Id").AsString()));
    } else {
      RzComboBoxTestSbu->setEnabled(false);
    }
    // The places packet is loaded even when there are no subjects.
    ClientDataSetPlace.LoadFromPacket(PacketBytes(results[1]));
    if (RzComboBoxTestSbu->isEnabled()) RzComboBoxTestSbu->setCurrentIndex(0);
  }, this);
}

void TFormMain::InitComboBoxPlace(int course_id) {
  RzComboBoxPlace->clear();
  RunLogged(kSource, "InitComboBoxPlace", [&] {
    if (ClientDataSetPlace.Active() && !ClientDataSetPlace.IsEmpty()) {
      // The filter limits the walk to this course's places. Example: course 3 gives " CourseId =
      // 3".
      ClientDataSetPlace.SetFilter(" CourseId = " + std::to_string(course_id));
      ClientDataSetPlace.SetFiltered(true);
      RzComboBoxPlace->setEnabled(true);
      for (ClientDataSetPlace.First(); !ClientDataSetPlace.Eof(); ClientDataSetPlace.Next())
        RzComboBoxPlace->addItem(
            QString::fromStdString(ClientDataSetPlace.FieldByName("PlaceName").AsString()),
            QString::fromStdString(ClientDataSetPlace.FieldByName("Id").AsString()));
    } else {
      RzComboBoxPlace->setEnabled(false);
    }
    ClientDataSetPlace.SetFilter("");
    // On an empty list the index stays at -1, and BtnLogInClick then refuses the empty place.
    RzComboBoxPlace->setCurrentIndex(0);
  }, this);
}

void TFormMain::RzComboBoxTestSbuChange() {
  RzComboBoxPlace->clear();
  const QString value = RzComboBoxTestSbu->currentData().toString();
  if (!value.isEmpty() && !RzComboBoxTestSbu->currentText().isEmpty())
    InitComboBoxPlace(IntegerOrZero(Std(value)));
}

void TFormMain::UserDefinedScreenMsg(bool defined) {
  PanelScreenMsg->setVisible(defined);
  // The panel's edits are enabled only while the panel is visible.
  for (QLineEdit* e : {EditWidth, EditHeight, EditLines, EditFontSize}) e->setEnabled(defined);
  const int h = defined ? kHeightDefined : kHeightPlain;
  setFixedHeight(h);
  // The buttons sit below the panel when it is shown (panel bottom 404), and otherwise below the
  // last check box row (bottom 242).
  const int buttons_top = defined ? 412 : 252;
  // Example: with width 470, the buttons start at 125 and 255, each 90 pixels wide.
  BtnLogIn->setGeometry(kWidth / 2 - 110, buttons_top, 90, 28);
  BtnCancel->setGeometry(kWidth / 2 + 20, buttons_top, 90, 28);
}

void TFormMain::UpdateFontSize() {
  auto height = NumberOf(EditHeight->text());
  if (!height || *height == 0) height = PrimaryScreenSize().height();
  auto lines = NumberOf(EditLines->text());
  if (!lines || *lines == 0) lines = 10;
  EditFontSize->setText(QString::number(FontHeightFor(*height, *lines)));
}

void TFormMain::BtnLogInClick() {
  const QString caption = RzLabelTitle->text();
  const auto refuse = [&](const char* message) {
    ShowMessageBox(this, QString::fromUtf8(message), caption, QMessageBox::Warning,
                   QMessageBox::Ok);
  };
  // The checks run in this order; the first that fails shows its message and leaves the window
  // open with nothing saved.
  if (RzEditHost->text().isEmpty()) return refuse("请输入正确的考场编号！");
  if (RzComboBoxTestSbu->currentText().trimmed().isEmpty() ||
      RzComboBoxPlace->currentText().trimmed().isEmpty())
    return refuse("请选择培训科目和训练场区！");
  // A minute edit is required only while its check box keeps it enabled.
  if (RzEditTime->isEnabled() && RzEditTime->text().trimmed().isEmpty())
    return refuse("请填写“显示培训不足时长”！");
  if (EditWaitFor->isEnabled() && EditWaitFor->text().trimmed().isEmpty())
    return refuse("请填写“培训时间剩余不足时长”！");
  if (cbDefineWindow->isChecked() && EditWidth->text().isEmpty()) return refuse("请填写屏幕宽度");
  if (cbDefineWindow->isChecked() && EditHeight->text().isEmpty()) return refuse("请填写屏幕高度");

  // The settings are built on a copy and take effect only once the file is
  // written: a value that does not convert or a file that cannot be written
  // keeps the window open and says why.
  DisplaySettings s = ClientInfo;
  try {
    const std::filesystem::path path = VMSWaitCarConfPath();
    s.Danwei = Std(RzEditHost->text());
    s.TN = Std(RzComboBoxTestSbu->currentText().trimmed());
    s.PN = Std(RzComboBoxPlace->currentText());
    s.PI = Std(RzComboBoxPlace->currentData().toString());
    s.ONLYGO = CheckBoxContition->isChecked() ? 1 : 0;
    // An unchecked box saves 0, whatever its edit holds.
    s.T = CheckBoxTime->isChecked() ? ConvertOrThrow(RzEditTime->text(), QStringLiteral("显示培训不足时长")) : 0;
    s.WTimes = CheckBoxWaitFor->isChecked()
                   ? ConvertOrThrow(EditWaitFor->text(), QStringLiteral("培训时间剩余不足时长"))
                   : 0;
    s.NoSign = CheckBoxNoSign->isChecked() ? 1 : 0;
    s.NoWait = CheckBoxNoWaiting->isChecked() ? 1 : 0;
    if (cbDefineWindow->isChecked()) {
      // A width of exactly "0" saves 800 and a height of "0" saves 600. An empty width or height
      // was already refused above.
      s.W = EditWidth->text() == QStringLiteral("0")
                ? 800
                : ConvertOrThrow(EditWidth->text(), QStringLiteral("屏幕宽度"));
      s.H = EditHeight->text() == QStringLiteral("0")
                ? 600
                : ConvertOrThrow(EditHeight->text(), QStringLiteral("屏幕高度"));
      QString lines = EditLines->text().trimmed();
      if (lines.isEmpty() || lines == QStringLiteral("0")) lines = QStringLiteral("10");
      s.L = ConvertOrThrow(lines, QStringLiteral("显示行数"));
      const QString size = EditFontSize->text().trimmed();
      // An empty or zero font size is derived from the H and L being saved. Example: H 600 and L
      // 10 give 600 / 13 = 46, then 23.
      s.S = size.isEmpty() || size == QStringLiteral("0")
                ? FontHeightFor(s.H, s.L)
                : ConvertOrThrow(size, QStringLiteral("字体大小"));
      // Stored as RRGGBB text, the format ScreenColorOf and TableColorOf read back.
      s.C = ColorToHex(ColorBoxColor->Selected());
      s.TC = ColorToHex(ColorBoxTable->Selected());
    } else {
      // Without a custom window, the screen size and 10 lines are saved with S of 0. The copy
      // keeps the earlier C and TC.
      const QSize screen = PrimaryScreenSize();
      s.W = screen.width();
      s.H = screen.height();
      s.L = 10;
      s.S = 0;
    }
    std::error_code ec;
    // A directory that cannot be created is not reported here, because ec swallows the error; only
    // a failed write stops the save.
    std::filesystem::create_directories(path.parent_path(), ec);
    IniFile file(path);
    if (!WriteDisplaySettings(file, s))
      throw std::runtime_error(Std(QStringLiteral("无法写入配置文件 ")) + path.string());
  } catch (const std::exception& e) {
    WriteLog(this, kSource, "BtnLogInClick", e.what());
    ShowMessageBox(this, QStringLiteral("参数保存失败：") + QString::fromStdString(e.what()),
                   caption, QMessageBox::Warning, QMessageBox::Ok);
    return;
  }
  // Reached only when every key has been written.
  ClientInfo = s;
  accept();
}

// Ends the process even after a successful login.
void TFormMain::BtnCancelClick() { TerminateProcess(); }

// Closing the window in any way (title bar, Esc) ends up here.
void TFormMain::reject() {
  // While LoggedIn is false, closing the dialog ends the process; otherwise the dialog closes as
  // rejected.
  if (!LoggedIn.load()) TerminateProcess();
  TFormVMSBaseForm::reject();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    // Enter in the site-number edit runs the check and is consumed, so the dialog never treats it
    // as a default-button press.
    if (watched == RzEditHost && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      RzEditHostKeyPress();
      return true;
    }
  } else if (e->type() == QEvent::FocusOut && watched == EditLines) {
    UpdateFontSize();
  }
  return TFormVMSBaseForm::eventFilter(watched, e);
}

}  // namespace kx

/*
 * Drives the waiting-car board from five Qt timers. The wait timer fetches the wait list once the
 * current list has been paged through, or after it has been paged for one options period, and
 * renders one page per tick into an off-screen image that paintEvent copies below the title row.
 * The move timer scrolls the message line leftwards, filling it from the called-students list or,
 * when there is nobody to call, from vehicle counts and a selection hint. The broadcast timer
 * refreshes the server options and starts or updates the announcement thread. An empty list or a
 * failed login check stops the other timers, and the check-login timer then polls until CheckLogin
 * succeeds and paging restarts.
 */
#include "waitcar/form_wait.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <chrono>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/remote_call.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"
#include "platform/speech_engine.h"
#include "waitcar/board/broadcast_options.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/board/message_line.h"
#include "waitcar/logic/speech_settings.h"
#include "waitcar/screen_saver.h"
#include "uicommon/process_hooks.h"

namespace kx {
namespace {

constexpr char kSource[] = "VMSWaitCar";
const QString kClockFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A missing or null field reads as an empty string, so a dataset without a column draws a blank
// cell instead of failing.
std::string TextOf(TClientDataSet& ds, std::string_view field) {
  TField* f = ds.FindField(field);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

// The same rule for integers: a missing or null field gives 0.
int32_t IntegerOf(TClientDataSet& ds, std::string_view field) {
  TField* f = ds.FindField(field);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

// Switches a timer on without restarting one that already runs.
void Enable(QTimer& timer) {
  // start() on a running timer would reset its countdown; skipping an active timer keeps its
  // phase, so calls made on every refresh never delay it.
  if (!timer.isActive()) timer.start();
}

// Writes text with its top-left corner at (x, y).
void TextOut(QPainter& p, const QFontMetrics& fm, int x, int y, const std::string& text) {
  // drawText takes the baseline, so the ascent is added to turn the top edge y into a baseline y.
  p.drawText(QPoint(x, y + fm.ascent()), Q(text));
}

// Board labels are bold and white on a translucent background so they sit on the screen colour;
// their pixel size is set later, in FormShow or the first RenderTable.
QLabel* MakeBoardLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  QFont f(QStringLiteral("宋体"));
  f.setBold(true);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  l->setPalette(pal);
  l->setAttribute(Qt::WA_TranslucentBackground);
  return l;
}

}  // namespace

// Only the move timer starts here. The wait and clock timers start in FormShow, the broadcast
// timer in FormShow and after a successful login check, and the check-login timer only when a list
// is empty or a check fails.
TFormVMSWait::TFormVMSWait(QWidget* parent)
    : TFormVMSBaseForm(parent, BorderStyle::None), screen_color_(kDefaultScreenColor) {
  setWindowTitle(QStringLiteral("Kestrix考训场管理系统候车管理"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, VclColor(kDefaultScreenColor));
  setPalette(pal);

  RzLabelTestSbu = MakeBoardLabel(this);
  RzLabelTestSbu->move(10, 0);
  RzLabelJXCD = MakeBoardLabel(this);
  RzLabelDateTime = MakeBoardLabel(this);
  LabelGoOn = MakeBoardLabel(this);
  // The network warning is red, right aligned and hidden until TimerCheckLoginTimer reports a
  // failed check.
  LabelNetwork = new QLabel(this);
  QFont tahoma(QStringLiteral("Tahoma"));
  LabelNetwork->setFont(tahoma);
  QPalette red = LabelNetwork->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  LabelNetwork->setPalette(red);
  LabelNetwork->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelNetwork->hide();

  TimerDateTime.setInterval(1000);
  // A 1 ms interval makes the first fetch run almost as soon as FormShow starts the timer;
  // TimerWaitCarTimer then sets the page interval.
  TimerWaitCar.setInterval(1);
  TimerMove.setInterval(kMoveInterval);
  TimerCheckLogin.setInterval(kCheckLoginInterval);
  // The window is the context object of each connection, so the lambdas are disconnected when it
  // is destroyed.
  connect(&TimerDateTime, &QTimer::timeout, this, [this] { TimerDateTimeTimer(); });
  connect(&TimerWaitCar, &QTimer::timeout, this, [this] { TimerWaitCarTimer(); });
  connect(&TimerMove, &QTimer::timeout, this, [this] { TimerMoveTimer(); });
  connect(&TimerBroadcast, &QTimer::timeout, this, [this] { TimerBroadcastTimer(); });
  connect(&TimerCheckLogin, &QTimer::timeout, this, [this] { TimerCheckLoginTimer(); });

  // Runs after the timers are connected, so FormCreate may rely on them.
  FormCreate();
  TimerMove.start();
}

TFormVMSWait::~TFormVMSWait() {
  // FormDestroy: the announcement thread goes with the window.
  if (sound_thread_) {
    // The thread is told to stop before its object is freed.
    sound_thread_->Stop();
    sound_thread_.reset();
  }
}

void TFormVMSWait::FormCreate() {
  TFormVMSBaseForm::FormCreate();
  // A dropped connection clears the logged-in flag; the next refresh then
  // finds the list empty and hands over to the connection watch.
  if (DM != nullptr && DM->MainConnection)
    DM->MainConnection->OnDisconnect = [](TAppServer&) { LoggedIn.store(false); };
  // The board shows no mouse cursor.
  setCursor(Qt::BlankCursor);
  index_wait_ = 0;
  index_go_on_ = 0;
  pass_counter_ = 0;
  SetGoOnText(QString());
  // x = W puts the line just past the right edge, so its first pass scrolls in from the right.
  LabelGoOn->move(ClientInfo.W, LabelGoOn->y());
  header_row_count_ = kHeaderRowCount;
  // Cleared so that the next successful RenderTable sizes and places the title labels again.
  labels_laid_out_ = false;
}

// Built fresh from ClientInfo on every call; only the value 1 switches NoSign or NoWait on, any
// other value means off.
WaitListQuery TFormVMSWait::Query() {
  WaitListQuery q;
  q.place_id = IntegerOrZero(ClientInfo.PI);
  q.wait_times = ClientInfo.WTimes;
  q.no_sign = ClientInfo.NoSign == 1;
  q.no_wait = ClientInfo.NoWait == 1;
  // The callback can run on the announcement thread, whose loader carries a copy of this query;
  // there the label is cleared through a queued call so the widget is touched only on the thread
  // that owns the window.
  q.on_not_logged_in = [this] {
    if (QThread::currentThread() == thread())
      SetGoOnText(QString());
    else
      QMetaObject::invokeMethod(this, [this] { SetGoOnText(QString()); }, Qt::QueuedConnection);
  };
  return q;
}

void TFormVMSWait::SetGoOnText(const QString& text) {
  // adjustSize keeps the width equal to the text, which TimerMoveTimer uses to tell when the line
  // has left the screen.
  LabelGoOn->setText(text);
  LabelGoOn->adjustSize();
}

void TFormVMSWait::showEvent(QShowEvent* e) {
  TFormVMSBaseForm::showEvent(e);
  // FormShow runs on the first show only; showing the window again does not restart the timers.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TFormVMSWait::FormShow() {
  DisplaySettings& s = ClientInfo;
  // A zero width or height means the whole primary screen: W = 0 and H = 0 on a 1920×1080 screen
  // give a 1920×1080 board.
  if (s.W == 0 || s.H == 0) {
    const QSize screen = PrimaryScreenSize();
    s.W = screen.width();
    s.H = screen.height();
  }
  move(0, 0);
  setFixedSize(s.W, s.H);
  RzLabelDateTime->setText(QDateTime::currentDateTime().toString(kClockFormat));
  RzLabelDateTime->adjustSize();
  // The clock's right edge sits 10 px inside the board.
  RzLabelDateTime->move(s.W - RzLabelDateTime->width() - 10, RzLabelDateTime->y());
  page_index_ = 0;
  // Each page covers L records, taken as set at show time.
  lines_per_page_ = s.L;

  // Hint-only mode: the table timers are not started here, and paintEvent draws no table image in
  // this mode.
  if (s.ONLYGO == 1) {
    RzLabelTestSbu->hide();
    RzLabelJXCD->hide();
    RzLabelDateTime->hide();
    // The line is all the board shows: it gets the board's font height.
    QFont f = LabelGoOn->font();
    // A non-zero S overrides the computed height; max(1, …) keeps the pixel size positive, which
    // setPixelSize needs.
    f.setPixelSize(std::max(1, s.S != 0 ? s.S : FontHeightFor(s.H, s.L)));
    LabelGoOn->setFont(f);
    // The line is still empty here: its height is measured with a text in
    // its font, the height it has once there is something to show.
    LabelGoOn->setText(QStringLiteral("当前"));
    LabelGoOn->adjustSize();
    // Centres the line vertically: H = 1080 and a 60 px label give a top of 510.
    scroll_row_top_ = (s.H - LabelGoOn->height()) / 2;
    SetGoOnText(QString());
    LabelGoOn->move(LabelGoOn->x(), scroll_row_top_);
  } else {
    RzLabelTestSbu->setText(QStringLiteral("科目:") + Q(s.TN));
    RzLabelTestSbu->adjustSize();
    RzLabelJXCD->setText(QStringLiteral("场地:") + Q(s.PN));
    RzLabelJXCD->adjustSize();
    // Fills the clock at once instead of after the first second.
    TimerDateTimeTimer();
    TimerWaitCar.start();
    TimerDateTime.start();
  }

  // Read before the broadcast timer starts because GetBroadcastOptions stops that timer; it also
  // sets the page interval, pass limit and call template and starts the announcement thread.
  GetBroadcastOptions();
  TimerBroadcast.setInterval(kBroadcastInterval);
  TimerBroadcast.start();

  // The screen colour fills the window outside the table image; the table colour fills the image
  // itself in RenderTable.
  screen_color_ = ScreenColorOf(s);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, VclColor(screen_color_));
  setPalette(pal);
  table_color_ = TableColorOf(s);

  // Created on the first show only and kept for the life of the window.
  if (!screen_saver_)
    screen_saver_ = std::make_unique<ScreenSaverInhibitor>(QStringLiteral("VMSWaitCar"),
                                                           QStringLiteral("候车显示"));
}

void TFormVMSWait::TimerDateTimeTimer() {
  RzLabelDateTime->setText(QDateTime::currentDateTime().toString(kClockFormat));
  RzLabelDateTime->adjustSize();
}

// Taken from the steady clock, so changes to the wall clock never shorten or stretch a paging run;
// only differences of this value are used.
int64_t TFormVMSWait::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             clock_->Steady().time_since_epoch())
      .count();
}

void TFormVMSWait::TimerWaitCarTimer() {
  // The 64-bit product cannot overflow. With 23 records and 10 lines, pages 0, 1 and 2 are drawn;
  // at page 3, 30 ≥ 23 and the list is fetched again. At start last_count_ is 0, so the first tick
  // always fetches.
  const bool shown_all = static_cast<int64_t>(page_index_) * lines_per_page_ >= last_count_;
  // A long list is not paged to its end before the next fetch: after one
  // options period the list is fetched again and shown from its first page.
  const bool paged_too_long = NowMs() - list_fetched_ms_ >= kMaxPagingRunMs;
  if (shown_all || paged_too_long) {
    page_index_ = 0;
    list_fetched_ms_ = NowMs();
    try {
      GetWaitCarStudent();
      // A non-zero T adds the students now in training after the waiting ones; T is passed to the
      // server with the place.
      if (ClientInfo.T != 0) AppendStudyingStudents();
      // A list that could not be loaded counts as empty, so that paging
      // starts from a fresh list as soon as one arrives.
      last_count_ = ClientDataSetWait.Active() ? ClientDataSetWait.RecordCount() : 0;
      // Scrolling restarts here after an empty list stopped it.
      Enable(TimerMove);
    } catch (...) {
    }
    // Set after every fetch attempt, so a page interval changed by the options applies from the
    // next fetch; 0 falls back to 10 s.
    TimerWaitCar.setInterval(page_interval_ != 0 ? page_interval_ : kDefaultPageInterval);
  }
  // Draws the current page and moves on; right after a fetch this is page 0.
  DrawWaitTable();
  ++page_index_;
}

void TFormVMSWait::GetWaitCarStudent() {
  RunLogged(kSource, "GetWaitCarStudent", [&] {
    // Emptied first so a failed load cannot leave the old rows to be drawn again.
    if (ClientDataSetWait.Active()) ClientDataSetWait.EmptyDataSet();
    LoadWaitList(index_wait_, "", ClientDataSetWait, Query());
    if (ClientDataSetWait.Active() && !ClientDataSetWait.IsEmpty()) {
      // A list to show means the connection watch is not needed.
      TimerCheckLogin.stop();
    } else {
      // Nobody to show: the connection watch takes over and restarts paging.
      Enable(TimerCheckLogin);
      // Paging now waits for TimerCheckLoginTimer. If the server is reachable but the list stays
      // empty, this repeats: the watch restarts paging after 15 s, the fetch is empty again, and
      // the timers stop once more.
      TimerWaitCar.stop();
      TimerMove.stop();
      TimerBroadcast.stop();
    }
  }, this);
}

// Appends the students in training to the end of the wait list with their stop status set;
// Car_Type_Name is copied into CarType and the name is trimmed.
void TFormVMSWait::AppendStudyingStudents() {
  try {
    if (ClientDataSetStudiing.Active()) ClientDataSetStudiing.EmptyDataSet();
    // Without a login nothing is fetched; the emptied dataset then makes the check below return
    // without appending.
    if (CheckLogin(ClientInfo.Danwei)) {
      std::vector<Variant> params{Variant::Int32(IntegerOrZero(ClientInfo.PI)),
                                  Variant::Int32(ClientInfo.T)};
      std::vector<Variant> results{Variant::Text("")};
      RemoteCall("VMSCarManageSvr", "CarManageIntf_getStuInStadyByTime", params, results);
      ClientDataSetStudiing.LoadFromPacket(PacketBytes(results[0]));
    }
    TClientDataSet& from = ClientDataSetStudiing;
    TClientDataSet& to = ClientDataSetWait;
    if (!from.Active() || from.IsEmpty() || !to.Active()) return;
    // A destination field that does not exist is skipped; a missing or null source field clears
    // the destination.
    const auto copy = [&](std::string_view dst_name, std::string_view src_name, bool trim) {
      TField* dst = to.FindField(dst_name);
      if (dst == nullptr) return;
      TField* src = from.FindField(src_name);
      if (src == nullptr || src->IsNull()) {
        dst->Clear();
        return;
      }
      dst->SetAsString(trim ? Trim(src->AsString()) : src->AsString());
    };
    to.Last();
    for (from.First(); !from.Eof(); from.Next()) {
      to.Append();
      try {
        if (TField* f = to.FindField("stopstatus")) f->SetAsString("暂停");
        copy("GoOnNum", "GoOnNum", false);
        copy("stuName", "stuName", true);
        copy("StuIDCardNum", "StuIDCardNum", false);
        copy("Car_Num", "Car_Num", false);
        copy("CarType", "Car_Type_Name", false);
        copy("status", "status", false);
        to.Post();
      } catch (...) {
        // The half-filled row is discarded before the exception leaves the loop, so no partial
        // record is posted; rows posted earlier stay.
        to.Cancel();
        throw;
      }
    }
  } catch (...) {
    // The rows appended so far stay; the board shows what it has.
  }
}

void TFormVMSWait::DrawWaitTable() {
  // PageDrawn is emitted only when an image was produced.
  if (RenderTable(page_index_)) emit PageDrawn(page_index_);
}

// Geometry, columns and font height are recomputed on every call from ClientInfo. A false result
// leaves table_image_ untouched, so the previous page stays on screen.
bool TFormVMSWait::RenderTable(int page) {
  const DisplaySettings& s = ClientInfo;
  const int W = s.W;
  geometry_ = ComputeGeometry(s.H, s.L);
  // Body lines plus one plus the header rows: L = 10 gives 13.
  rows_ = s.L + 1 + header_row_count_;
  const int rowh = geometry_.row_height;
  font_height_ = s.S != 0 ? s.S : FontHeightFor(s.H, s.L);
  if (W <= 0 || rows_ <= 0 || geometry_.image_height <= 0) return false;
  QImage img(W, geometry_.image_height, QImage::Format_RGB32);
  if (img.isNull()) return false;  // a size no memory can hold
  const int fh = std::max(1, font_height_);
  const QColor table = VclColor(table_color_);
  img.fill(table);
  QPainter p(&img);

  QFont plain(QStringLiteral("Tahoma"));
  plain.setPixelSize(fh);
  // The width of four digits at the board font, from which ComputeColumns derives the column edges
  // for width W.
  const int w0 = QFontMetrics(plain).horizontalAdvance(QStringLiteral("0000"));
  columns_ = ComputeColumns(W, w0);
  const BoardColumns& c = columns_;

  // Header row on a band of the screen colour.
  p.fillRect(0, 0, W, rowh, VclColor(screen_color_));
  QFont head(QStringLiteral("黑体"));
  head.setPixelSize(fh);
  p.setFont(head);
  p.setPen(Qt::white);
  const QFontMetrics hm(head);
  const int wc = hm.horizontalAdvance(QStringLiteral("列"));
  // Centres the header text in its row: rowh 60 and fh 30 give 15.
  const int head_y = rowh / 2 - fh / 2;
  const struct {
    int left, right;
    const char* text;
  } heads[] = {{c.x1, c.x2, "上车序号"},
               {c.x2, c.x3, "学员姓名"},
               {c.x3, c.x4, "证件号码"},
               {c.x4, c.x5, "模拟车型"},
               {c.x5, W, "候车状态"}};
  // Every heading is four characters, so its width is taken as four times one character and
  // centred between its column edges: a 200 px column with wc 30 starts the text 40 px in.
  for (const auto& h : heads)
    TextOut(p, hm, h.left + ((h.right - h.left) - 4 * wc) / 2, head_y, h.text);

  // Grid.
  p.setPen(VclColor(kGridColor));
  // Lines from the top of the image through the bottom of the last body row: L = 10 draws 12
  // lines, k = 0 to 11.
  for (int k = 0; k <= s.L + 1; ++k) p.drawLine(0, k * rowh, W, k * rowh);
  for (int x : {c.x1, c.x2, c.x3, c.x4, c.x5}) p.drawLine(x, 0, x, img.height());

  // In hint-only mode the line keeps its row in the middle of the screen,
  // also when paging runs again after a recovery of the connection.
  if (s.ONLYGO != 1) scroll_row_top_ = geometry_.scroll_row_top;

  // Body.
  QFont body(QStringLiteral("宋体"));
  body.setBold(true);
  body.setPixelSize(fh);
  p.setFont(body);
  // Each text is drawn on a box of the table colour.
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(table);
  const QFontMetrics fm(body);
  std::vector<std::vector<std::string>> cells;
  TClientDataSet& ds = ClientDataSetWait;
  if (ds.Active() && !ds.IsEmpty()) {
    // A page past the end of the list draws nothing and keeps the old image; the next wait tick
    // sees the list as shown in full and fetches it again.
    if (static_cast<int64_t>(page) * lines_per_page_ >= ds.RecordCount()) return false;
    // The width of one wide character, from which NameKeepBytes works out how many bytes of a name
    // too wide for its column are kept.
    const int wv = fm.horizontalAdvance(QStringLiteral("值"));
    const auto width = [&](const std::string& t) { return fm.horizontalAdvance(Q(t)); };
    const auto centred = [&](int left, int right, const std::string& t, int y) {
      TextOut(p, fm, CenteredLeft(left, right, width(t)), y, t);
    };
    // Record numbers start at 1: page 2 with 10 lines starts at record 21.
    ds.SetRecNo(page * lines_per_page_ + 1);
    // The first body line is centred in the band below the header, 1.5 rows down the image.
    int y = (3 * rowh) / 2 - fm.height() / 2;
    // Stops after L lines or at the end of the data, so the last page may be short.
    for (int line = 0; line < s.L && !ds.Eof(); ++line, y += rowh) {
      const int32_t status = IntegerOf(ds, "status");
      p.setPen(VclColor(status == kCalledStatus ? kCalledRowColor : kRowColor));
      std::vector<std::string> row;
      // The row number is the position in the whole list, not within the page.
      row.push_back(std::to_string(ds.RecNo()));
      row.push_back(BoardingNumberText(TextOf(ds, "GoOnNum")));
      std::string name = Trim(TextOf(ds, "StuAllName"));
      // The full name is preferred; the short name is the fallback when it is blank.
      if (name.empty()) name = Trim(TextOf(ds, "StuName"));
      if (width(name) > c.x3 - c.x2 - 4) name = CutNameGbk(name, NameKeepBytes(c.x3 - c.x2 - 4, wv));
      row.push_back(name);
      const std::string id = Trim(TextOf(ds, "StuIDCardNum"));
      // The masking is told whether the whole number fits in its column less a 4 px margin.
      row.push_back(MaskIdentityNumber(id, width(id) <= c.x4 - c.x3 - 4));
      const std::string car_type = TextOf(ds, "CarType");
      row.push_back(car_type);
      row.push_back(StatusText(TextOf(ds, "stopstatus"), status));

      centred(0, c.x1, row[0], y);
      centred(c.x1, c.x2, row[1], y);
      centred(c.x2, c.x3, row[2], y);
      centred(c.x3, c.x4, row[3], y);
      TextOut(p, fm, CenteredLeft(c.x4, c.x5, width(Trim(car_type))), y, car_type);
      centred(c.x5, W, row[5], y);
      cells.push_back(std::move(row));
      ds.Next();
    }
  }
  p.end();

  // Kept for paintEvent, resizeEvent and the accessors; update() schedules the repaint.
  table_image_ = std::move(img);
  drawn_cells_ = std::move(cells);
  // Lets resizeEvent draw the same page again.
  drawn_page_ = page;
  update();

  // Title labels take the font height and their places from the first successful render only,
  // until FormCreate clears the flag.
  if (!labels_laid_out_) {
    labels_laid_out_ = true;
    for (QLabel* l : {RzLabelTestSbu, RzLabelJXCD, RzLabelDateTime, LabelGoOn}) {
      QFont f = l->font();
      f.setPixelSize(fh);
      l->setFont(f);
      l->adjustSize();
    }
    // The labels sit in the band above the table image, their bottom 5 px above its top.
    const int top = rowh - RzLabelTestSbu->height() - 5;
    RzLabelTestSbu->move(RzLabelTestSbu->x(), top);
    // The place label starts at the name column's left edge.
    RzLabelJXCD->move(c.x2, top);
    // The clock keeps its right edge inside the board at its new size.
    RzLabelDateTime->move(W - RzLabelDateTime->width() - 10, top);
    LabelGoOn->move(LabelGoOn->x(), scroll_row_top_);
  }
  return true;
}

void TFormVMSWait::paintEvent(QPaintEvent* e) {
  TFormVMSBaseForm::paintEvent(e);
  // The last table drawn; a repaint never moves on to another page.
  if (ClientInfo.ONLYGO != 1 && !table_image_.isNull()) {
    QPainter p(this);
    // Drawn one row down, leaving the top band to the title labels.
    p.drawImage(0, geometry_.row_height, table_image_);
  }
  // Only scrolling should move the line, and only along x; any other vertical move is undone here.
  if (LabelGoOn->y() != scroll_row_top_) LabelGoOn->move(LabelGoOn->x(), scroll_row_top_);
}

void TFormVMSWait::resizeEvent(QResizeEvent* e) {
  TFormVMSBaseForm::resizeEvent(e);
  // drawn_page_ stays −1 until the first render, so a resize before paging starts draws nothing.
  if (drawn_page_ >= 0 && ClientInfo.ONLYGO != 1) RenderTable(drawn_page_);
}

void TFormVMSWait::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // 27 is the Escape code FormKeyPress expects.
    FormKeyPress(27);
    e->accept();
    return;
  }
  TFormVMSBaseForm::keyPressEvent(e);
}

void TFormVMSWait::FormKeyPress(int key) {
  // Keys other than Escape are ignored.
  if (key != 27) return;
  if (ShowMessageBox(this, QStringLiteral("确定要退出吗?"), QStringLiteral("提示"),
                     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) ==
      QMessageBox::Yes)
    TerminateProcess();
}

void TFormVMSWait::closeEvent(QCloseEvent* e) {
  // Declining ignores the close event, so the board keeps running; accepting ends the whole
  // process.
  if (ShowMessageBox(this, QStringLiteral("确定要退出吗"), QStringLiteral("提示"),
                     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes) {
    e->ignore();
    return;
  }
  e->accept();
  TerminateProcess();
}

// Routes reject through close(), so it asks the same question.
void TFormVMSWait::reject() { close(); }

// --- Message line, broadcast options, connection watch ---------------------------

void TFormVMSWait::SetRollReigthGoOn() {
  // Shown before the load, so it stays visible even when the load fails.
  LabelGoOn->show();
  RunLogged(kSource, "SetRollReigthGoOn", [&] {
    if (ClientDataSetGoOn.Active()) ClientDataSetGoOn.EmptyDataSet();
    // The filter keeps only called students; index_go_on_ is a counter separate from the one of
    // the wait list.
    LoadWaitList(index_go_on_, kCalledStudentsFilter, ClientDataSetGoOn, Query());
  }, this);
}

std::string TFormVMSWait::BuildGoOnMessage() {
  return kx::BuildGoOnMessage(call_template_, ClientDataSetGoOn);
}

std::string TFormVMSWait::GetSelHint() {
  try {
    std::vector<Variant> params{Variant::Text(ClientInfo.PI)};
    std::vector<Variant> results{Variant::Text("")};
    RemoteCall("VMSWaitCarSvr", "VMSDispatch_SelHint", params, results);
    // Any failure yields an empty string, so the message line simply goes without the hint.
    return results[0].AsString();
  } catch (...) {
    return {};
  }
}

// Every 200 ms the line moves 10 px left; a pass ends once its right edge passes x = 0, and the
// line then restarts at W. With W = 1920 and an 800 px line a pass takes 272 ticks, about 54 s.
void TFormVMSWait::TimerMoveTimer() {
  const int W = ClientInfo.W;
  try {
    // A counter of 0 means a new message: the called list is reloaded and the message rebuilt
    // once, then kept for the following passes.
    if (pass_counter_ == 0) {
      pass_counter_ = 1;
      SetRollReigthGoOn();
      SetGoOnText(Q(BuildGoOnMessage()));
      LabelGoOn->move(W, LabelGoOn->y());
    }
    // Students to call push out a vehicle message: the line is cleared, the check below resets the
    // counter, and the next tick builds the called-students message.
    if (StudentsToCall() && LabelGoOn->text().startsWith(Q(std::string(kVehicleMessagePrefix)))) {
      SetGoOnText(QString());
      LabelGoOn->move(W, LabelGoOn->y());
    }
    if (LabelGoOn->text().isEmpty()) {
      LabelGoOn->hide();
      if (!StudentsToCall()) {
        if (CheckLogin(ClientInfo.Danwei)) {
          std::vector<Variant> params{Variant::Text(ClientInfo.PI)};
          std::vector<Variant> results{Variant::Text("")};
          RemoteCall("VMSWaitCarSvr", "VMSWaitCar_XianShiCarMsg", params, results);
          ClientDataSet.LoadFromPacket(PacketBytes(results[0]));
          std::string text;
          if (ClientDataSet.Active() && !ClientDataSet.IsEmpty()) {
            const VehicleCounts counts = ReadVehicleCounts(ClientDataSet);
            // Nothing on the roads: the counts are asked for again next tick.
            if (counts.in_training == 0 && counts.overtime == 0) return;
            text = VehicleMessage(counts);
          }
          // The selection hint follows the vehicle text after two spaces.
          SetGoOnText(Q(text + "  " + GetSelHint()));
        }
        LabelGoOn->show();
      }
    }
    // Still empty: the flag and counter are reset so the next tick tries again.
    if (LabelGoOn->text().isEmpty()) {
      SetStudentsToCall(false);
      pass_counter_ = 0;
      return;
    }
    if (LabelGoOn->x() + LabelGoOn->width() > 0) {
      LabelGoOn->move(LabelGoOn->x() - kMoveStep, LabelGoOn->y());
    } else {
      ++pass_counter_;
      // The counter starts each message at 1; with a limit of 2 it goes 2, then 3 > 2 and back to
      // 0, so the message makes two full passes before it is rebuilt.
      if (pass_counter_ > pass_limit_) pass_counter_ = 0;
      LabelGoOn->move(W, LabelGoOn->y());
    }
  } catch (...) {
  }
}

// Runs every five minutes while the timer is active.
void TFormVMSWait::TimerBroadcastTimer() { GetBroadcastOptions(); }

std::unique_ptr<TThreadSound> TFormVMSWait::DefaultSoundThread(
    TClientDataSet& dataset, const TThreadSound::Params& params,
    TThreadSound::ListLoader load_list) {
  TThreadSound::Hooks hooks;
  hooks.make_voice = [] {
    // The engine settings are read each time the thread asks for a voice.
    return platform::CreateSpeechEngine(ReadSpeechSettings(VMSWaitCarConfPath()));
  };
  hooks.load_list = std::move(load_list);
  return std::make_unique<TThreadSound>(dataset, params, std::move(hooks));
}

void TFormVMSWait::GetBroadcastOptions() {
  // GetBroadcastOptions does not restart this timer; FormShow starts it after the first call, and
  // TimerCheckLoginTimer after a successful check.
  TimerBroadcast.stop();
  // Without a login the connection watch starts and the current options stay in use.
  if (!CheckLogin(ClientInfo.Danwei)) {
    Enable(TimerCheckLogin);
    return;
  }
  RunLogged(kSource, "GetBroadcastOptions", [&] {
    std::vector<Variant> params{Variant::Text(ClientInfo.PN)};
    std::vector<Variant> results{Variant::Text("")};
    RemoteCall("VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions", params, results);
    ClientDataSet.Close();
    ClientDataSet.LoadFromPacket(PacketBytes(results[0]));
    BroadcastOptions o;
    // The current values are the defaults, so an empty answer changes nothing.
    o.page_interval_ms = page_interval_;
    o.pass_limit = pass_limit_;
    o.call_template = call_template_;
    if (ClientDataSet.Active() && !ClientDataSet.IsEmpty()) {
      // Every value is bounded: no server answer can overflow a product,
      // stop the paging or make the announcements spin.
      o = ReadBroadcastOptions(ClientDataSet);
    }
    page_interval_ = o.page_interval_ms;
    pass_limit_ = o.pass_limit;
    call_template_ = o.call_template;
    const int gap = o.gap_ms, repeats = o.repeats, status_after = o.status_after;
    const std::string& announcement = o.announcement;
    // The thread is created on the first options call that gets here; later calls only pass it the
    // new repeats, gap and text.
    if (!sound_thread_) {
      TThreadSound::Params p;
      p.place_id = IntegerOrZero(ClientInfo.PI);
      p.repeats = repeats;
      p.gap_ms = TThreadSound::CreationGap(gap);
      p.status_after = status_after;
      p.template_text = announcement;
      // The loader holds a copy of the query taken now; the thread is never recreated, so it keeps
      // these settings for its whole life.
      WaitListQuery query = Query();
      TThreadSound::ListLoader loader = [query](int& counter, std::string_view base,
                                                TClientDataSet& ds) {
        LoadWaitList(counter, base, ds, query);
      };
      // A factory set through SetSoundThreadFactory replaces the default; if it returns null there
      // is no thread, and the next options call tries again.
      sound_thread_ = thread_factory_ ? thread_factory_(ClientDataSetThread, p, std::move(loader))
                                      : DefaultSoundThread(ClientDataSetThread, p, std::move(loader));
      if (sound_thread_) sound_thread_->Start();
    } else {
      // An ended thread keeps its object, so an update never reaches freed
      // memory; it simply has no effect.
      sound_thread_->UpdateBroadcast(repeats, gap, announcement);
    }
    LabelGoOn->show();
  }, this);
}

void TFormVMSWait::TimerCheckLoginTimer() {
  // On success the options timer is enabled, paging restarts after 100 ms and the warning is
  // cleared; the move timer restarts with the next fetch of the wait list.
  if (CheckLogin(ClientInfo.Danwei)) {
    Enable(TimerBroadcast);
    TimerWaitCar.setInterval(100);
    TimerWaitCar.start();
    TimerCheckLogin.stop();
    LabelNetwork->clear();
    LabelNetwork->hide();
  } else {
    // On failure every other timer stops and the watch keeps polling every 15 s.
    TimerBroadcast.stop();
    TimerWaitCar.stop();
    TimerMove.stop();
    Enable(TimerCheckLogin);
    LabelGoOn->hide();
    QFont f = LabelNetwork->font();
    // font_height_ is 0 until the first render, so the height is then computed from the settings.
    f.setPixelSize(std::max(1, font_height_ != 0 ? font_height_
                                                 : FontHeightFor(ClientInfo.H, ClientInfo.L)));
    LabelNetwork->setFont(f);
    LabelNetwork->setText(QStringLiteral("网络通讯故障，请检查网络"));
    LabelNetwork->adjustSize();
    // Puts the warning 2 px from the bottom-right corner.
    LabelNetwork->move(ClientInfo.W - LabelNetwork->width() - 2,
                       ClientInfo.H - LabelNetwork->height() - 2);
    LabelNetwork->show();
  }
}

}  // namespace kx

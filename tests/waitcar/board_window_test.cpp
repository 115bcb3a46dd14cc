// The board window against kx-sandbox: paging, the drawn table (pixels and
// cell texts), list filters, in-training rows, the message line, broadcast
// options, the connection watch, hint-only mode and leaving.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QImage>
#include <atomic>
#include <cstdlib>

#include "clientlib/app_server.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/packet_writer.h"
#include "clientlib/text_codec.h"
#include "clientlib/wire.h"
#include "tests/support/damaged_answers.h"
#include "tests/support/fake_voice.h"
#include "tests/support/manual_clock.h"
#include "tests/support/script_peer.h"
#include "tests/waitcar/waitcar_env.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/board/message_line.h"
#include "waitcar/form_wait.h"
#include "waitcar/logic/wait_list.h"

namespace kx {
namespace {

using test::Env;
using test::UiRecorder;

// The SQL in these tests names place_id 101 directly, so it must match this value.
constexpr int kPlace = 101;  // the demo's main place, "科目二训练一场"

// Each test starts from a fresh sandbox and writes the global ClientInfo settings before making a
// board: a 960 × 540 board of 10 lines at place 101 that shows both students who have not arrived
// and those paused.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env().Fresh();
    DisplaySettings& s = ClientInfo;
    s.Danwei = "1001";
    s.TN = "科目二";
    s.PN = "科目二训练一场";
    s.PI = std::to_string(kPlace);
    s.W = 960;
    s.H = 540;
    s.L = 10;
    s.NoSign = 0;
    s.NoWait = 0;
  }

  // A board without announcements and without the 200 ms line timer: the
  // tests run the handlers themselves.
  std::unique_ptr<TFormVMSWait> ShowBoard() {
    auto board = std::make_unique<TFormVMSWait>();
    // The factory counts each call and returns no thread, so nothing is announced and
    // threads_created_ shows how often the board asked.
    board->SetSoundThreadFactory(
        [this](TClientDataSet&, const TThreadSound::Params&, TThreadSound::ListLoader) {
          ++threads_created_;
          return std::unique_ptr<TThreadSound>();
        });
    board->TimerMove.stop();
    board->show();
    return board;
  }

  // Gathers one column of DrawnCells, one text per drawn row; the tests read the row number from
  // 0, boarding number 1, name 2, masked identity number 3 and status text 5.
  static std::vector<std::string> Column(const TFormVMSWait& b, size_t column) {
    std::vector<std::string> out;
    for (const auto& row : b.DrawnCells()) out.push_back(row.at(column));
    return out;
  }

  // Inclusive range as decimal texts, matching the row numbers in column 0.
  static std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
  }

  // Records the message boxes shown with their answers, and the terminations, for
  // LeavingAsksFirst.
  UiRecorder ui_;
  int threads_created_ = 0;
};

// --- Paging -----------------------------------------------------------------------

TEST_F(BoardTest, PagesTwentyFiveRecordsTenAtATimeThenRefetches) {
  // 25 records at 10 per page give pages 1-10, 11-20 and 21-25 on the first three ticks.
  Env().SetQueue(kPlace, 25);
  auto board = ShowBoard();
  EXPECT_TRUE(board->TimerWaitCar.isActive());
  EXPECT_EQ(board->TimerWaitCar.interval(), 1) << "the first page follows right after show";

  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(1, 10));
  EXPECT_EQ(Column(*board, 1).front(), "0001");
  EXPECT_EQ(board->LastCount(), 25);
  EXPECT_EQ(board->TimerWaitCar.interval(), 10000) << "LED_TimeSpace 10 of the place";

  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(11, 20));
  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(21, 25));
  EXPECT_EQ(Column(*board, 1).back(), "0025");

  // The fourth tick fetches the list again and starts over.
  Env().Sql("UPDATE students SET stu_all_name = '新学员' WHERE place_id = 101 AND go_on_num = '0001'");
  const int calls = Env().CountCalls("CarManageIntf_GetStrHouJiaoList");
  // The refetch shows in the call count and in student 0001's new name in column 2.
  board->TimerWaitCarTimer();
  EXPECT_EQ(Env().CountCalls("CarManageIntf_GetStrHouJiaoList"), calls + 1);
  EXPECT_EQ(Column(*board, 0), Numbers(1, 10));
  EXPECT_EQ(Column(*board, 2).front(), "新学员");
  EXPECT_EQ(board->PageIndex(), 1);
}

// A list far longer than the pages one options period can show is fetched
// again after that period, so that a list the server changed is shown within
// it; a short list still pages to its end first.
TEST_F(BoardTest, ALongListIsFetchedAgainAfterOneOptionsPeriod) {
  Env().SetQueue(kPlace, 400);  // 40 pages of 10 at 10 s: longer than 5 minutes
  // A manual clock lets the test step 10 s per page without waiting.
  test::ManualClock clock;
  auto board = std::make_unique<TFormVMSWait>();
  board->SetSoundThreadFactory([](auto&, auto&, auto) { return std::unique_ptr<TThreadSound>(); });
  board->SetClock(clock);
  board->TimerMove.stop();
  board->show();
  const int calls = Env().CountCalls("CarManageIntf_GetStrHouJiaoList");
  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(1, 10));
  for (int page = 2; page <= 30; ++page) {  // pages 2-30 at 10-290 s
    clock.Advance(std::chrono::milliseconds(10000));
    board->TimerWaitCarTimer();
  }
  // After 29 steps the clock stands at 290 s and page 30 is shown, still from the single fetch.
  EXPECT_EQ(Column(*board, 0), Numbers(291, 300));
  EXPECT_EQ(Env().CountCalls("CarManageIntf_GetStrHouJiaoList"), calls + 1);

  // The server's list changes; one options period after the fetch it shows.
  Env().SetQueue(kPlace, 3);
  // At 300 s, one options period of 300000 ms after the fetch, the tick fetches the three-student
  // list instead of showing page 31.
  clock.Advance(std::chrono::milliseconds(10000));
  board->TimerWaitCarTimer();
  EXPECT_EQ(Env().CountCalls("CarManageIntf_GetStrHouJiaoList"), calls + 2);
  EXPECT_EQ(Column(*board, 0), Numbers(1, 3));
  EXPECT_EQ(board->LastCount(), 3);
  EXPECT_EQ(board->PageIndex(), 1);
}

TEST_F(BoardTest, PageIntervalFromBroadcastOptions) {
  // The demo place's options give LED_TimeSpace 10, pass limit 2 and this call template, and
  // TimerBroadcast reads them every 300000 ms.
  auto board = ShowBoard();
  EXPECT_EQ(board->PageInterval(), 10000);
  EXPECT_EQ(board->PassLimit(), 2);
  EXPECT_EQ(board->CallTemplate(), "请[预约号]号[姓名]上车");
  EXPECT_TRUE(board->TimerBroadcast.isActive());
  EXPECT_EQ(board->TimerBroadcast.interval(), 300000);
  Env().Sql("UPDATE broadcast_options SET led_time_space = 7 WHERE place_name = '科目二训练一场'");
  // The timer handler reads the changed value, 7 s, as 7000 ms.
  board->TimerBroadcastTimer();
  EXPECT_EQ(board->PageInterval(), 7000);
  EXPECT_FALSE(board->TimerBroadcast.isActive()) << "read once more, then the timer rests";
  Env().Sql("UPDATE broadcast_options SET led_time_space = 0 WHERE place_name = '科目二训练一场'");
  // GetBroadcastOptions reads the options directly, without the timer.
  board->GetBroadcastOptions();
  EXPECT_EQ(board->PageInterval(), 10000) << "LED_TimeSpace of 0 or less gives 10-second pages";
}

// --- Drawing ----------------------------------------------------------------------

struct PixelCount {
  int red = 0, white = 0;
};

// Counts pure red and pure white pixels in rows top to bottom − 1, masking off the alpha byte that
// pixel() returns.
PixelCount CountRowPixels(const QImage& img, int top, int bottom) {
  PixelCount c;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y) & 0xFFFFFF;
      if (p == 0xFF0000) ++c.red;
      if (p == 0xFFFFFF) ++c.white;
    }
  return c;
}

TEST_F(BoardTest, DrawsCalledRowRedOthersWhiteOnTheConfiguredColours) {
  // Student 0002 is called (status 8), 0003 is called with stop status "恢复", whose status text is
  // empty, and 0004 is paused with status 4.
  ClientInfo.C = "203040";   // screen colour: red 0x20, green 0x30, blue 0x40
  ClientInfo.TC = "101820";  // table colour
  Env().SetQueue(kPlace, 4);
  Env().Sql("UPDATE students SET status = 8 WHERE place_id = 101 AND go_on_num = '0002'");
  Env().Sql("UPDATE students SET stop_status = '恢复', status = 8 WHERE place_id = 101 AND go_on_num = '0003'");
  Env().Sql("UPDATE students SET stop_status = '恢复' WHERE place_id = 101 AND go_on_num = '0004'");
  auto board = ShowBoard();
  board->TimerWaitCarTimer();

  const QImage& img = board->TableImage();
  const BoardGeometry& g = board->Geometry();
  const BoardColumns& c = board->Columns();
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 960);
  // 540 div 13 = 41 pixels a row, so 11 rows and the closing line make 452.
  EXPECT_EQ(img.height(), 11 * (540 / 13) + 1);
  const int rowh = g.row_height;

  for (int line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    const PixelCount n = CountRowPixels(img, (line + 1) * rowh + 1, (line + 2) * rowh);
    const bool called = line == 1 || line == 2;
    EXPECT_EQ(n.red > 50, called);
    EXPECT_EQ(n.white > 50, !called);
  }
  EXPECT_EQ(CountRowPixels(img, 5 * rowh + 1, 6 * rowh).white, 0) << "no fifth record";

  // The grid is grey 84,84,84; the header band shows the screen colour, the body the table colour,
  // and lines fall on x3 and on multiples of the row height down to row 11.
  const QColor screen(0x20, 0x30, 0x40), table(0x10, 0x18, 0x20), grid(84, 84, 84);
  EXPECT_EQ(img.pixelColor(c.x1 + 3, 3), screen) << "header band";
  EXPECT_EQ(img.pixelColor(c.x5 + 3, rowh + 3), table) << "body";
  EXPECT_EQ(img.pixelColor(c.x3, rowh + rowh / 2), grid) << "vertical line";
  EXPECT_EQ(img.pixelColor(c.x1 + 3, 2 * rowh), grid) << "horizontal line";
  EXPECT_EQ(img.pixelColor(c.x1 + 3, 11 * rowh), grid) << "last line";

  // The window shows the image one row down, on the screen colour.
  const QImage shot = board->grab().toImage();
  EXPECT_EQ(shot.pixelColor(c.x1 + 3, rowh + 3), screen);
  EXPECT_EQ(shot.pixelColor(c.x3, 2 * rowh + rowh / 2), grid);
  EXPECT_EQ(shot.pixelColor(c.x5 + 3, 2), screen) << "title row";

  // Status column: 0001 waiting, 0002 called, 0003 empty because of "恢复" with status 8, and 0004
  // the paused text.
  EXPECT_EQ(Column(*board, 5),
            (std::vector<std::string>{"等待中", "请上车", "", "过号暂停"}));
  // Setting KX_BOARD_PNG saves the screenshot to that path for viewing.
  if (const char* out = std::getenv("KX_BOARD_PNG")) shot.save(QString::fromUtf8(out));
}

TEST_F(BoardTest, CellTextsMaskingBoardingNumberAndNameCut) {
  const std::string long_name = "欧阳娜娜古丽米热艾合买提江阿依";
  Env().SetQueue(kPlace, 2);
  // Student 0001 gets a 15-character boarding number, an 18-character identity number and a long
  // name; 0002 a blank full name, a padded short name and a five-character identity number.
  Env().Sql("UPDATE students SET go_on_num = 'ABCDEFGHIJKLMNO', id_card = 'ABCDEFGHIJKLMNOPQR',"
            " stu_all_name = '" + long_name + "' WHERE place_id = 101 AND go_on_num = '0001'");
  Env().Sql("UPDATE students SET stu_all_name = '  ', stu_name = ' 李四 ', id_card = 'ABCDE'"
            " WHERE place_id = 101 AND go_on_num = '0002'");
  // At 1600 pixels the wide identity mask is used and the long name fits; at 640 the narrow mask
  // is used and the name is cut.
  for (int width : {1600, 640}) {
    SCOPED_TRACE(width);
    ClientInfo.W = width;
    auto board = ShowBoard();
    board->TimerWaitCarTimer();
    ASSERT_EQ(board->DrawnCells().size(), 2u);
    const auto& first = board->DrawnCells()[0];
    EXPECT_EQ(first[1], "ABCDEFGHIJKL");
    EXPECT_EQ(first[3], width == 1600 ? "ABCDEF******OPQR" : "ABC***OPQR");
    // The name is cut by GBK bytes to what the column holds.
    QFont body(QStringLiteral("宋体"));
    body.setBold(true);
    body.setPixelSize(board->FontHeight());
    const QFontMetrics fm(body);
    const BoardColumns& c = board->Columns();
    // The expected byte count comes from the name column's width less 4 and the advance of one CJK
    // character in the bold body font at the board's font height.
    const int keep = NameKeepBytes(c.x3 - c.x2 - 4, fm.horizontalAdvance(QStringLiteral("值")));
    if (width == 1600) {
      EXPECT_EQ(first[2], long_name) << "fits its column";
    } else {
      EXPECT_EQ(first[2], CutNameGbk(long_name, keep));
      EXPECT_LT(Utf8ToGbk(first[2]).size(), Utf8ToGbk(long_name).size());
    }
    const auto& second = board->DrawnCells()[1];
    EXPECT_EQ(second[2], "李四") << "the short name when the full one is blank";
    EXPECT_EQ(second[3], "ABCDE******BCDE");
  }
}

// --- Lists ------------------------------------------------------------------------

TEST_F(BoardTest, NoSignAndNoWaitFilters) {
  // The demo queue: 25 students, three not arrived ("未到"), one paused ("恢复").
  const struct {
    // Expected LastCount: NoSign drops the three not arrived (22), NoWait the one paused (24), and
    // both drop four (21).
    int no_sign, no_wait, count;
  } cases[] = {{0, 0, 25}, {1, 0, 22}, {0, 1, 24}, {1, 1, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "NoSign " << c.no_sign << " NoWait " << c.no_wait);
    ClientInfo.NoSign = c.no_sign;
    ClientInfo.NoWait = c.no_wait;
    auto board = ShowBoard();
    board->TimerWaitCarTimer();
    EXPECT_EQ(board->LastCount(), c.count);
    // Hidden students must not show up by their status texts either.
    for (const auto& row : board->DrawnCells()) {
      if (c.no_sign) {
        EXPECT_NE(row[5], "未签到");
      }
      if (c.no_wait) {
        EXPECT_NE(row[5], "过号暂停");
      }
    }
  }
}

TEST_F(BoardTest, AppendsStudentsInTrainingWhenTIsSet) {
  // In training at the place: 10, 20, 33 and 36 minutes.
  const struct {
    // T limits the minutes in training: 15 admits the 10-minute student, 30 also the 20-minute
    // one, 60 all four, and 0 appends none.
    int t, appended;
  } cases[] = {{0, 0}, {15, 1}, {30, 2}, {60, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    ClientInfo.T = c.t;
    auto board = ShowBoard();
    board->TimerWaitCarTimer();
    EXPECT_EQ(board->LastCount(), 25 + c.appended);
    TClientDataSet& ds = board->ClientDataSetWait;
    int paused = 0;
    // Appended rows are told apart by stop status "暂停"; each carries status 9, a short name and a
    // car type.
    for (ds.First(); !ds.Eof(); ds.Next()) {
      if (ds.FieldByName("stopstatus").AsString() != "暂停") continue;
      ++paused;
      EXPECT_EQ(ds.FieldByName("status").AsInteger(), 9);
      EXPECT_FALSE(ds.FieldByName("StuName").AsString().empty());
      EXPECT_FALSE(ds.FieldByName("CarType").AsString().empty()) << "from Car_Type_Name";
    }
    EXPECT_EQ(paused, c.appended);
  }
}

// --- Message line -----------------------------------------------------------------------

// Runs the 200 ms tick until the pass counter changes (at most `limit` ticks).
int TickUntilPassChanges(TFormVMSWait& b, int limit = 1000) {
  const int before = b.PassCounter();
  for (int i = 0; i < limit; ++i) {
    b.TimerMoveTimer();
    if (b.PassCounter() != before) return i + 1;
  }
  return -1;
}

TEST_F(BoardTest, CalledStudentsJoinedAndRunAcrossPassLimitTimes) {
  // Moving both status 7 students to status 8 gives two called students.
  Env().Sql("UPDATE students SET status = 8 WHERE place_id = 101 AND status = 7");
  auto board = ShowBoard();
  std::vector<std::string> expected;
  {
    // The sandbox database is read under its lock, in idx order, the order the line must show the
    // messages in.
    auto lock = Env().Box().db().Lock();
    auto q = Env().Box().db().Prepare(
        "SELECT go_on_num, stu_all_name FROM students WHERE place_id = 101 AND status = 8"
        " ORDER BY idx");
    while (q.Step()) expected.push_back("请" + q.Text(0) + "号" + q.Text(1) + "上车");
  }
  ASSERT_EQ(expected.size(), 2u);
  // The first tick builds the line from both messages, places it at the right edge less one
  // 10-pixel step and counts pass 1.
  board->TimerMoveTimer();
  EXPECT_EQ(board->LabelGoOn->text().toStdString(), expected[0] + "， " + expected[1]);
  EXPECT_EQ(board->LabelGoOn->x(), 960 - 10) << "starts at the right edge, 10 pixels a tick";
  EXPECT_EQ(board->PassCounter(), 1);

  // LED_Times 2: two passes across, then the list is read again.
  const int ticks = TickUntilPassChanges(*board);
  // From 950 to past the left edge at 10 pixels a tick, then back to the right.
  EXPECT_EQ(ticks, (950 + board->LabelGoOn->width() + 9) / 10 + 1);
  // The first pass ends with the counter at 2 and the line back at x 960.
  EXPECT_EQ(board->PassCounter(), 2);
  EXPECT_EQ(board->LabelGoOn->x(), 960);
  // The second pass reaches the limit of 2: the counter returns to 0 without a fetch, and only the
  // next tick fetches the list again.
  const int calls = Env().CountCalls("CarManageIntf_GetStrHouJiaoList");
  EXPECT_GT(TickUntilPassChanges(*board), 0);
  EXPECT_EQ(board->PassCounter(), 0);
  EXPECT_EQ(Env().CountCalls("CarManageIntf_GetStrHouJiaoList"), calls);
  board->TimerMoveTimer();
  EXPECT_EQ(Env().CountCalls("CarManageIntf_GetStrHouJiaoList"), calls + 1);

  // LED_Times 0 or 1: one pass.
  for (int limit : {0, 1}) {
    // With LED_Times 0 or 1, re-reading the options restarts the line at pass 1 and one pass
    // brings the counter back to 0; the last tick in the loop starts the next round.
    Env().Sql("UPDATE broadcast_options SET led_times = " + std::to_string(limit));
    board->GetBroadcastOptions();
    ASSERT_EQ(board->PassCounter(), 1);
    EXPECT_GT(TickUntilPassChanges(*board), 0);
    EXPECT_EQ(board->PassCounter(), 0) << limit;
    board->TimerMoveTimer();
  }
}

TEST_F(BoardTest, VehicleMessageWithHintAndItsEnd) {
  // No student is called, so the line shows the vehicle message followed by two spaces and the
  // hint.
  Env().Sql("UPDATE students SET status = 4 WHERE place_id = 101 AND status = 8");
  auto board = ShowBoard();
  board->TimerMoveTimer();
  const std::string hint = "候车学员请保持安静，听到叫号后请携带身份证到指定车辆上车。";
  // Two of the four cars in training are over their time: A02 and A03.
  EXPECT_EQ(board->LabelGoOn->text().toStdString(),
            "当前在训车辆:4台, 超时培训车辆:2台(A02,A03)！  " + hint);
  EXPECT_TRUE(board->LabelGoOn->isVisibleTo(board.get()));

  // The announcement thread has students to call: the vehicle message goes.
  SetStudentsToCall(true);
  board->TimerMoveTimer();
  EXPECT_TRUE(board->LabelGoOn->text().isEmpty());
  EXPECT_FALSE(StudentsToCall()) << "an empty line clears the flag";
  EXPECT_EQ(board->PassCounter(), 0);
}

TEST_F(BoardTest, NoCarsOnTheRoadKeepsTheLineHiddenAndAsksAgain) {
  // No car is in training and no student is called, so there is nothing to show, yet the vehicle
  // message is still asked for on each tick.
  Env().Sql("UPDATE students SET status = 10 WHERE place_id = 101 AND status = 9");
  Env().Sql("UPDATE students SET status = 4 WHERE place_id = 101 AND status = 8");
  auto board = ShowBoard();
  const int calls = Env().CountCalls("VMSWaitCar_XianShiCarMsg");
  board->TimerMoveTimer();
  board->TimerMoveTimer();
  EXPECT_TRUE(board->LabelGoOn->text().isEmpty());
  EXPECT_FALSE(board->LabelGoOn->isVisibleTo(board.get()));
  EXPECT_EQ(Env().CountCalls("VMSWaitCar_XianShiCarMsg"), calls + 2) << "asked on every tick";
}

// --- Announcement thread ----------------------------------------------------------------

TEST_F(BoardTest, AnnouncementThreadCreatedOnceAndUpdated) {
  auto board = std::make_unique<TFormVMSWait>();
  int created = 0;
  TThreadSound::Params params;
  // Builds a real announcement thread with a fake voice and the board's own list loader, recording
  // how often it is made and with which parameters.
  board->SetSoundThreadFactory([&](TClientDataSet& ds, const TThreadSound::Params& p,
                                   TThreadSound::ListLoader load) {
    ++created;
    params = p;
    TThreadSound::Hooks hooks;
    hooks.make_voice = [] { return std::make_unique<test::FakeVoice>(); };
    hooks.load_list = std::move(load);
    return std::make_unique<TThreadSound>(ds, p, std::move(hooks));
  });
  board->TimerMove.stop();
  board->show();
  ASSERT_EQ(created, 1);
  // Parameters from the demo options: 2 repeats, Broadcast_TimeSpace 3 s as 3000 ms, status 9
  // after the call, and the announcement template.
  EXPECT_EQ(params.place_id, kPlace);
  EXPECT_EQ(params.repeats, 2);
  EXPECT_EQ(params.gap_ms, 3000);
  EXPECT_EQ(params.status_after, 9);
  EXPECT_EQ(params.template_text, "请[预约号][姓名]准备上车，上车时间[上车时间]");
  ASSERT_NE(board->SoundThread(), nullptr);
  EXPECT_TRUE(board->SoundThread()->Started());

  // Re-reading the options updates the running thread's repeats, gap and template instead of
  // creating another thread.
  Env().Sql("UPDATE broadcast_options SET broadcast_times = 3, broadcast_time_space = 0,"
            " broadcast_content = '请[姓名]上车', broadcast_status = 5");
  board->GetBroadcastOptions();
  EXPECT_EQ(created, 1) << "created once";
  EXPECT_EQ(board->SoundThread()->Repeats(), 3);
  EXPECT_EQ(board->SoundThread()->GapMs(), 0) << "updates take the gap as it is";
  EXPECT_EQ(board->SoundThread()->TemplateText(), "请[姓名]上车");
  EXPECT_EQ(board->SoundThread()->StatusAfter(), 9) << "set at creation only";

  // Options from a damaged or hostile server are brought into their ranges.
  Env().Sql("UPDATE broadcast_options SET led_time_space = 2147483647, led_times = 2147483647,"
            " broadcast_times = 2147483647, broadcast_time_space = -2147483648");
  // The largest values are capped at 300000 ms pages, 10 passes and 10 repeats, and the most
  // negative gap becomes 0, without overflow when seconds turn into milliseconds.
  board->GetBroadcastOptions();
  EXPECT_EQ(board->PageInterval(), 300000);
  EXPECT_EQ(board->PassLimit(), 10);
  EXPECT_EQ(board->SoundThread()->Repeats(), 10);
  EXPECT_EQ(board->SoundThread()->GapMs(), 0);
  Env().Sql("UPDATE broadcast_options SET led_time_space = 3000000, broadcast_time_space = 3000000");
  // 3000000 s is capped at 300000 ms for pages and at 60000 ms for the gap.
  board->GetBroadcastOptions();
  EXPECT_EQ(board->PageInterval(), 300000);
  EXPECT_EQ(board->SoundThread()->GapMs(), 60000);
}

// --- Connection watch ---------------------------------------------------------------------

// --- Damaged answers -------------------------------------------------------------

// The board's steps (keep-alive, broadcast options, waiting list) against a
// server that answers one of them with damaged bytes. The board never stops:
// a damaged answer is logged or reads as no data, a broken connection goes
// to the watch, which finds the server again (here the sandbox), and pages
// are drawn again; the options stay in bounds and no large buffer is kept.
TEST_F(BoardTest, DamagedAnswersToItsStepsNeverStopTheBoard) {
  Env().SetQueue(kPlace, 4);
  // The peer answers the list and options calls from these packets rather than the sandbox
  // database; LED_TimeSpace 3 gives 3000 ms pages, inside the bounds checked below.
  PacketBuilder list;
  list.AddField("index", FieldType::Integer)
      .AddField("GoOnNum", FieldType::String, 20)
      .AddField("StuAllName", FieldType::String, 30)
      .AddField("status", FieldType::Integer)
      .AddField("stopstatus", FieldType::String, 10);
  list.AddRow({1, "0101", "远端甲", 4, ""});
  list.AddRow({2, "0102", "远端乙", 4, ""});
  PacketBuilder options;
  options.AddField("LED_TimeSpace", FieldType::Integer)
      .AddField("Broadcast_TimeSpace", FieldType::Integer)
      .AddField("Broadcast_Times", FieldType::Integer)
      .AddField("LED_Times", FieldType::Integer)
      .AddField("Broadcast_Content", FieldType::String, 40)
      .AddField("LED_Content", FieldType::String, 40)
      .AddField("Broadcast_Status", FieldType::Integer);
  options.AddRow({3, 1, 1, 1, "请[姓名]上车", "[姓名]", 9});
  const std::string list_xml = list.ToXml(), options_xml = options.ToXml();

  // Every step is paired with every damaged answer, each case on a fresh peer.
  for (const char* step : {"keep-alive", "VMSWaitCar_GetBroadcastOptions",
                           "CarManageIntf_GetStrHouJiaoList"}) {
    for (const test::DamagedAnswer& damage : test::DamagedAnswers()) {
      SCOPED_TRACE(damage.name + std::string(" to ") + step);
      test::ScriptPeer peer;
      const LinkId link = peer.link_id();
      std::atomic<int> damaged{0};
      // Only the first request for the chosen step gets the damaged script, counted by damaged;
      // later requests get good answers.
      peer.SetHandler([&](const test::PeerRequest& r) -> test::PeerScript {
        // For a remote call the method name is the third value; server time requests stand for the
        // keep-alive.
        const std::string method =
            r.command == kCmdRemoteCall && r.values.size() > 2 ? r.values[2].AsString() : "";
        const std::string name = r.command == kCmdServerTime ? "keep-alive" : method;
        if (name == step && damaged++ == 0) return damage.script(link);
        if (r.command == kCmdServerTime)
          return {test::PeerAction::Reply({Variant::Text("2026-12-13 08:00:00")})};
        if (method == "VMSWaitCar_GetBroadcastOptions")
          return {test::PeerAction::Reply({PacketText(options_xml)})};
        if (method == "CarManageIntf_GetStrHouJiaoList")
          return {test::PeerAction::Reply({PacketText(list_xml)})};
        // Any other call gets an empty reply.
        return {test::PeerAction::Reply({})};
      });
      // The main connection is moved to the peer and marked logged in before the board is made.
      TAppServer& main = *DM->MainConnection;
      main.Close();
      main.Host = peer.address();
      main.Port = peer.port();
      main.Open();
      ASSERT_TRUE(main.Connected());
      LoggedIn = true;

      auto board = ShowBoard();
      // Up to four rounds of reading options, a watch tick when the watch runs and a paging tick
      // when paging runs, stopping once a page is drawn.
      for (int round = 0; round < 4 && board->DrawnCells().empty(); ++round) {
        board->GetBroadcastOptions();
        if (board->TimerCheckLogin.isActive()) board->TimerCheckLoginTimer();
        if (board->TimerWaitCar.isActive()) board->TimerWaitCarTimer();
      }
      EXPECT_GT(damaged.load(), 0) << "the damaged answer was sent";
      EXPECT_FALSE(board->DrawnCells().empty()) << "pages are drawn again";
      // Afterwards the watch has stopped, the page interval lies within 1 s to 300 s, and the
      // connection buffers no more than kKeptBufferBytes.
      EXPECT_FALSE(board->TimerCheckLogin.isActive());
      EXPECT_GE(board->PageInterval(), 1000);
      EXPECT_LE(board->PageInterval(), 300000);
      EXPECT_LE(main.BufferedBytes(), TAppServer::kKeptBufferBytes);
      // The board and the connection are released before the peer is destroyed at the end of this
      // iteration.
      board.reset();
      main.Close();
      LoggedIn = false;
    }
  }
}

TEST_F(BoardTest, EmptyListHandsOverToTheWatchAndPagingResumes) {
  // An empty queue makes the first tick hand over to the watch, which checks every 15000 ms.
  Env().SetQueue(kPlace, 0);
  auto board = ShowBoard();
  board->TimerWaitCarTimer();
  EXPECT_TRUE(board->TimerCheckLogin.isActive());
  EXPECT_EQ(board->TimerCheckLogin.interval(), 15000);
  EXPECT_FALSE(board->TimerWaitCar.isActive());
  EXPECT_FALSE(board->TimerBroadcast.isActive());
  EXPECT_TRUE(board->TimerMove.isActive()) << "the paging tick switches the line back on";
  // TimerMove is stopped so that only the handlers the test calls run.
  board->TimerMove.stop();

  // Students arrive; the next watch tick restarts paging 100 ms later.
  Env().SetQueue(kPlace, 3);
  // The watch tick finds students, stops itself and restarts paging at 100 ms along with the
  // options timer.
  board->TimerCheckLoginTimer();
  EXPECT_FALSE(board->TimerCheckLogin.isActive());
  EXPECT_TRUE(board->TimerWaitCar.isActive());
  EXPECT_EQ(board->TimerWaitCar.interval(), 100);
  EXPECT_TRUE(board->TimerBroadcast.isActive());
  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(1, 3));
}

TEST_F(BoardTest, LostServerShowsTheWarningUntilItIsBack) {
  // 12 students give two pages, so the second tick can still draw from the list in hand.
  Env().SetQueue(kPlace, 12);
  auto board = ShowBoard();
  board->TimerWaitCarTimer();
  ASSERT_EQ(board->DrawnCells().size(), 10u);

  Env().StopServer();
  board->TimerWaitCarTimer();  // page 2 from the list in hand
  board->TimerWaitCarTimer();  // refresh: no list, the watch takes over
  EXPECT_TRUE(board->TimerCheckLogin.isActive());
  // With the server gone the watch shows the warning in the bottom-right corner, 2 pixels in from
  // each edge, hides the line and keeps only itself running.
  board->TimerCheckLoginTimer();
  EXPECT_TRUE(board->LabelNetwork->isVisibleTo(board.get()));
  EXPECT_EQ(board->LabelNetwork->text(), QStringLiteral("网络通讯故障，请检查网络"));
  const QRect r = board->LabelNetwork->geometry();
  EXPECT_EQ(r.right() + 1, 960 - 2);
  EXPECT_EQ(r.bottom() + 1, 540 - 2);
  EXPECT_FALSE(board->LabelGoOn->isVisibleTo(board.get()));
  EXPECT_FALSE(board->TimerWaitCar.isActive());
  EXPECT_FALSE(board->TimerMove.isActive());
  EXPECT_FALSE(board->TimerBroadcast.isActive());
  EXPECT_TRUE(board->TimerCheckLogin.isActive());

  // With the server back the next watch tick clears and hides the warning.
  Env().StartServer();
  Env().SetQueue(kPlace, 12);
  board->TimerCheckLoginTimer();
  EXPECT_FALSE(board->LabelNetwork->isVisibleTo(board.get()));
  EXPECT_TRUE(board->LabelNetwork->text().isEmpty());
  // Within 15 s the watch has checked, 100 ms later the page is drawn.
  EXPECT_EQ(board->TimerWaitCar.interval(), 100);
  EXPECT_TRUE(board->TimerWaitCar.isActive());
  board->TimerWaitCarTimer();
  EXPECT_EQ(Column(*board, 0), Numbers(1, 10)) << "a fresh list from its first page";
}

// --- Modes and leaving ---------------------------------------------------------------------

TEST_F(BoardTest, HintOnlyModeShowsOnlyTheLine) {
  // ONLYGO 1 shows only the scrolling line: the title labels stay hidden, paging and the clock
  // timer never start and no table image is made.
  ClientInfo.ONLYGO = 1;
  auto board = ShowBoard();
  EXPECT_FALSE(board->RzLabelTestSbu->isVisibleTo(board.get()));
  EXPECT_FALSE(board->RzLabelJXCD->isVisibleTo(board.get()));
  EXPECT_FALSE(board->RzLabelDateTime->isVisibleTo(board.get()));
  EXPECT_FALSE(board->TimerWaitCar.isActive());
  EXPECT_FALSE(board->TimerDateTime.isActive());
  EXPECT_TRUE(board->TableImage().isNull());
}

TEST_F(BoardTest, HintOnlyLineRunsThroughTheMiddleAlsoAfterARecovery) {
  ClientInfo.ONLYGO = 1;
  ClientInfo.W = 1920;
  ClientInfo.H = 1080;
  Env().SetQueue(kPlace, 3);
  auto board = ShowBoard();
  // Before any text the line sits at the scroll row top.
  QLabel* line = board->LabelGoOn;
  EXPECT_EQ(line->y(), board->ScrollRowTop());
  // Once the line holds a text, its middle is the screen's.
  line->setText(QStringLiteral("当前在训车辆:14台, 超时培训车辆:2台(A05,A07)！"));
  line->adjustSize();
  ASSERT_GE(line->height(), 41) << "at least the font height for 1080 pixels and 10 lines";
  // Once the line has a text and its size, the scroll row top becomes the screen's middle less
  // half the line's height.
  const int middle_top = (1080 - line->height()) / 2;
  EXPECT_EQ(board->ScrollRowTop(), middle_top);

  // The connection is lost and comes back: paging runs again, the line stays.
  Env().StopServer();
  // A watch tick while the server is stopped and one after it restarts take the board through loss
  // and recovery.
  board->TimerCheckLoginTimer();
  Env().StartServer();
  Env().SetQueue(kPlace, 3);
  board->TimerCheckLoginTimer();
  ASSERT_TRUE(board->TimerWaitCar.isActive());
  board->TimerWaitCarTimer();
  board->grab();  // a repaint puts the line on its row
  EXPECT_EQ(board->ScrollRowTop(), middle_top);
  EXPECT_EQ(line->y(), middle_top);
}

TEST_F(BoardTest, TitleRowTexts) {
  // The title labels join a prefix to TN and PN, and the clock label holds a date and time in
  // yyyy-MM-dd hh:mm:ss.
  auto board = ShowBoard();
  EXPECT_EQ(board->RzLabelTestSbu->text(), QStringLiteral("科目:科目二"));
  EXPECT_EQ(board->RzLabelJXCD->text(), QStringLiteral("场地:科目二训练一场"));
  EXPECT_TRUE(QDateTime::fromString(board->RzLabelDateTime->text(), "yyyy-MM-dd hh:mm:ss").isValid());
  EXPECT_EQ(board->windowTitle(), QStringLiteral("Kestrix考训场管理系统候车管理"));
  // After the first page the place label lines up with x2 and the clock ends 10 pixels from the
  // right edge.
  board->TimerWaitCarTimer();
  EXPECT_EQ(board->RzLabelJXCD->x(), board->Columns().x2);
  EXPECT_EQ(board->RzLabelDateTime->geometry().right() + 1, 960 - 10);
}

TEST_F(BoardTest, LeavingAsksFirst) {
  // Esc (key 27) asks first; a No answer keeps the board open and terminates nothing.
  auto board = ShowBoard();
  ui_.answer = QMessageBox::No;
  board->FormKeyPress(27);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, QStringLiteral("确定要退出吗?"));
  EXPECT_EQ(ui_.boxes[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(ui_.terminations, 0);
  // Closing the window asks again, with the text lacking the question mark, and No refuses the
  // close.
  EXPECT_FALSE(board->close());
  EXPECT_EQ(ui_.boxes.back().text, QStringLiteral("确定要退出吗"));
  EXPECT_TRUE(board->isVisible());

  // With Yes, Esc terminates once, and a close afterwards asks and terminates a second time.
  ui_.answer = QMessageBox::Yes;
  board->FormKeyPress(27);
  EXPECT_EQ(ui_.terminations, 1);
  board->close();
  EXPECT_EQ(ui_.terminations, 2);
}

}  // namespace
}  // namespace kx

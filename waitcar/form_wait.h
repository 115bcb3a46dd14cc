// TFormVMSWait: the waiting-car board. A borderless full-screen table of the
// students waiting at one training place, paged every few seconds, with a
// title row, a message line scrolling along the bottom, the connection watch
// and the announcement thread.
#pragma once

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clientlib/client_dataset.h"
#include "platform/clock.h"
#include "waitcar/base_form.h"
#include "waitcar/board/board_text.h"
#include "waitcar/logic/thread_sound.h"
#include "waitcar/logic/wait_list.h"

namespace kx {

class ScreenSaverInhibitor;

class TFormVMSWait : public TFormVMSBaseForm {
  Q_OBJECT

 public:
  static constexpr int kDefaultPageInterval = 10000;
  static constexpr int kBroadcastInterval = 300000;
  static constexpr int kCheckLoginInterval = 15000;
  static constexpr int kMoveInterval = 200;
  static constexpr int kMoveStep = 10;
  static constexpr int kHeaderRowCount = 2;
  // The longest a list is paged before it is fetched again, however many
  // pages remain: one options period, so that a list the server changed is
  // shown within it whatever the length of the old one.
  static constexpr int64_t kMaxPagingRunMs = kBroadcastInterval;


  // Creates the announcement thread; the default speaks with the engine of
  // the [Speech] section of VMSWaitCar.conf.
  using SoundThreadFactory = std::function<std::unique_ptr<TThreadSound>(
      TClientDataSet& dataset, const TThreadSound::Params& params,
      TThreadSound::ListLoader load_list)>;

  explicit TFormVMSWait(QWidget* parent = nullptr);
  ~TFormVMSWait() override;

  QLabel* RzLabelTestSbu;
  QLabel* RzLabelJXCD;
  QLabel* RzLabelDateTime;
  QLabel* LabelGoOn;
  QLabel* LabelNetwork;

  TClientDataSet ClientDataSetWait;
  TClientDataSet ClientDataSetGoOn;
  TClientDataSet ClientDataSetStudiing;
  TClientDataSet ClientDataSetThread;

  QTimer TimerDateTime;
  QTimer TimerWaitCar;
  QTimer TimerMove;
  QTimer TimerBroadcast;
  QTimer TimerCheckLogin;

  void FormCreate() override;
  void FormShow();
  void FormKeyPress(int key);

  void TimerDateTimeTimer();
  void TimerWaitCarTimer();
  void TimerMoveTimer();
  void TimerBroadcastTimer();
  void TimerCheckLoginTimer();

  void GetWaitCarStudent();
  void AppendStudyingStudents();
  void DrawWaitTable();
  void SetRollReigthGoOn();
  std::string BuildGoOnMessage();
  std::string GetSelHint();
  void GetBroadcastOptions();

  // Board state, for the program's own tools and the tests.
  int PageIndex() const { return page_index_; }
  int LinesPerPage() const { return lines_per_page_; }
  int LastCount() const { return last_count_; }
  int PageInterval() const { return page_interval_; }
  int FontHeight() const { return font_height_; }
  int ScrollRowTop() const { return scroll_row_top_; }
  int PassCounter() const { return pass_counter_; }
  int PassLimit() const { return pass_limit_; }
  const std::string& CallTemplate() const { return call_template_; }
  int32_t ScreenColor() const { return screen_color_; }
  int32_t TableColor() const { return table_color_; }
  // The last table image copied to the window, and its columns.
  const QImage& TableImage() const { return table_image_; }
  const BoardColumns& Columns() const { return columns_; }
  const BoardGeometry& Geometry() const { return geometry_; }
  // Texts of the body cells of the last drawing: one row per line, columns
  // row number, boarding number, name, identity number, car type, status.
  const std::vector<std::vector<std::string>>& DrawnCells() const { return drawn_cells_; }
  TThreadSound* SoundThread() const { return sound_thread_.get(); }

  void SetSoundThreadFactory(SoundThreadFactory factory) { thread_factory_ = std::move(factory); }
  // The clock that times a paging run (the system's unless set; it must
  // outlive the board).
  void SetClock(platform::Clock& clock) { clock_ = &clock; }
  // The settings the list requests and their filters use.
  WaitListQuery Query();

 signals:
  // A table page has been drawn and copied to the window.
  void PageDrawn(int page_index);

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void SetGoOnText(const QString& text);
  bool RenderTable(int page_index);
  int64_t NowMs() const;
  std::unique_ptr<TThreadSound> DefaultSoundThread(TClientDataSet& dataset,
                                                   const TThreadSound::Params& params,
                                                   TThreadSound::ListLoader load_list);

  bool shown_ = false;
  int header_row_count_ = kHeaderRowCount;
  int rows_ = 0;
  int font_height_ = 0;
  int scroll_row_top_ = 0;
  int page_index_ = 0;
  int lines_per_page_ = 10;
  int last_count_ = 0;
  int64_t list_fetched_ms_ = 0;  // when the list being paged was fetched
  int page_interval_ = kDefaultPageInterval;
  std::string call_template_;
  int pass_counter_ = 0;
  int pass_limit_ = 0;
  int32_t screen_color_;
  int32_t table_color_ = 0;
  bool labels_laid_out_ = false;
  int index_wait_ = 0;
  int index_go_on_ = 0;

  QImage table_image_;
  BoardGeometry geometry_;
  BoardColumns columns_;
  std::vector<std::vector<std::string>> drawn_cells_;
  int drawn_page_ = -1;

  SoundThreadFactory thread_factory_;
  platform::Clock* clock_ = &platform::SystemClock();
  std::unique_ptr<TThreadSound> sound_thread_;
  std::unique_ptr<ScreenSaverInhibitor> screen_saver_;
};

}  // namespace kx

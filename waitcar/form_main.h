// TFormMain: the parameter configuration window ("参数配置"). It takes the
// site number, checks it by logging in, offers the site's training subjects
// and places and the board options, and writes Conf/VMSWaitCar.conf.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "clientlib/client_dataset.h"
#include "waitcar/base_form.h"
#include "waitcar/color_box.h"

namespace kx {

class TFormMain : public TFormVMSBaseForm {
  Q_OBJECT

 public:
  static constexpr int kHeightPlain = 296;
  static constexpr int kHeightDefined = 456;

  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // Controls, in tab order.
  QLabel* RzLabelTitle;
  QLineEdit* RzEditHost;
  QComboBox* RzComboBoxTestSbu;
  QComboBox* RzComboBoxPlace;
  QCheckBox* CheckBoxContition;
  QCheckBox* CheckBoxNoSign;
  QCheckBox* CheckBoxNoWaiting;
  QCheckBox* CheckBoxTime;
  QLineEdit* RzEditTime;
  QCheckBox* CheckBoxWaitFor;
  QLineEdit* EditWaitFor;
  QCheckBox* cbDefineWindow;
  QFrame* PanelScreenMsg;
  QLineEdit* EditWidth;
  QLineEdit* EditHeight;
  TColorBox* ColorBoxColor;
  TColorBox* ColorBoxTable;
  QLineEdit* EditLines;
  QLineEdit* EditFontSize;
  QPushButton* BtnLogIn;
  QPushButton* BtnCancel;

  // The place list of every subject (filtered by "CourseId").
  TClientDataSet ClientDataSetPlace;

  void FormCreate() override;
  void FormShow();
  void SetDefaultValue();
  // Enter in the site-number edit.
  void RzEditHostKeyPress();
  void InitComboBoxTestSbu();
  void InitComboBoxPlace(int course_id);
  void RzComboBoxTestSbuChange();
  void UserDefinedScreenMsg(bool defined);
  void UpdateFontSize();
  void BtnLogInClick();
  void BtnCancelClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildControls();
  void PlaceEditOverCheckBox(QCheckBox* box, QLineEdit* edit, const QString& before,
                             const QString& gap);
  bool shown_ = false;
};

}  // namespace kx

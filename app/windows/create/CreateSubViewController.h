// The meeting creation form: name, subject, type, picture quality, number
// of people, start and end time and the invitees (chosen in the invitee
// chooser).  "Create" asks the web API for the meeting's fee and, once it
// is told, opens the summary, which creates the meeting and closes the
// form.
//
// GUI thread only; an application context must be installed.  Deleted
// when closed.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include "app/HandOver.h"
#include "app/WebAnswerRouter.h"
#include "app/windows/create/CreatSubChoosePeopleViewController.h"
#include "app/windows/create/CreateInfoShowViewController.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class CreateSubViewController : public QWidget, public CreatSubChoosePeopleViewControllerDelegate {
  Q_OBJECT

 public:
  // The date and time form of the request's texts, in local time.
  static constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
  // Meeting types and picture qualities as the web API numbers them.
  static constexpr int32_t kVideoConference = 2;
  static constexpr int32_t kLiveMeeting = 5;
  static constexpr int32_t kSD = 384;
  static constexpr int32_t kHD = 768;

  explicit CreateSubViewController(QWidget* parent = nullptr);
  ~CreateSubViewController() override;

  // The contact data, handed on to the chooser as the same object.
  void setContactInfoArray(SharedContactList contacts) { contactInfoArray_ = std::move(contacts); }
  // 0 company member, 1 personal user.
  void setLogInStyle(int style) { logInStyle_ = style; }

  // Actions.
  void creatTheMeeting();
  void addButtonAct();
  void cancel();
  void startTimeChange();
  void endTimeChange();
  void noDeafultPeopleNumber();
  void comboBoxSelectionDidChange(QComboBox* box);
  void backThecreateNamesWithComma(QWidget* chooser, const QString& names) override;

  // The combo boxes' lists.
  const QStringList& dataType();
  const QStringList& dataRank();
  const QStringList& dataNumberOfPeople();

  int32_t Type() const { return type_; }
  int32_t Rank() const { return rank_; }
  int32_t NumberOfPeople() const { return numberOfPeople_; }
  const QString& createNamesWithComma() const { return createNamesWithComma_; }

  const SharedContactList& contactInfoArray() const { return contactInfoArray_; }
  // The windows opened last, for tests.
  CreatSubChoosePeopleViewController* chooser() const { return chooser_; }
  CreateInfoShowViewController* summary() const { return summary_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void viewWillAppear();
  void onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer);
  // Segue "info": the summary with the meeting's values.
  void performInfo();

  SharedContactList contactInfoArray_ = std::make_shared<QVariantList>();
  int logInStyle_ = 0;
  int32_t type_ = 0;
  int32_t rank_ = 0;
  int32_t numberOfPeople_ = 0;
  QString startTimeStr_;
  QString endTimeStr_;
  int64_t userId_ = 0;
  QString userMoney_;
  QString meetingNeedMoney_;
  QString leftMoney_;
  QString createNamesWithComma_;
  QStringList dataType_;
  QStringList dataRank_;
  QStringList dataNumberOfPeople_;

  QLineEdit* meetingName_ = nullptr;
  QLineEdit* meetingSubname_ = nullptr;
  QComboBox* typeComboBox_ = nullptr;
  QComboBox* RankComboBox_ = nullptr;
  QComboBox* numberOfPeopleComboBox_ = nullptr;
  QDateTimeEdit* startTime_ = nullptr;
  QDateTimeEdit* endTime_ = nullptr;
  QLineEdit* createNames_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* createButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* info_ = nullptr;

  QPointer<CreatSubChoosePeopleViewController> chooser_;
  QPointer<CreateInfoShowViewController> summary_;
  WebAnswerRouter router_;
};

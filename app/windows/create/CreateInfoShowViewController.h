// The meeting summary, the last step of creating a meeting: the form's
// values with the user's balance, the fee and the balance that remains;
// "Confirm" creates the meeting through the web API.  When the service
// accepts it, the summary closes itself and the form that opened it and
// tells the main window to ask again for the balance ("reloadMoney") and
// for its lists ("reload").
//
// GUI thread only; an application context must be installed.  Deleted
// when closed.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "app/WebAnswerRouter.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The values the form hands over, as texts except the user id.
struct MeetingInfo {
  QString meetingName;
  QString type;  // "2" video conference, "5" live meeting
  QString rank;  // "384" SD, "768" HD
  QString people;
  QString startTime;  // "yyyy-MM-dd HH:mm:ss", local time
  QString endTime;
  QString sub;
  QString userMoney;
  QString meetingNeedMoney;
  QString leftMoney;
  QString names;  // the invitees' names joined with ","
  int64_t userId = 0;
};

class CreateInfoShowViewController : public QWidget {
  Q_OBJECT

 public:
  // form: closed with the summary after a successful create; may be null.
  CreateInfoShowViewController(MeetingInfo meetingInfo, QWidget* form, QWidget* parent = nullptr);
  ~CreateInfoShowViewController() override;

  const MeetingInfo& meetingInfo() const { return meetingInfo_; }

  void confirm();
  void cancel();

  // The decimal number leading a text: blanks skipped, an optional sign,
  // the digits with an optional fraction; 0 when no number starts it.  A
  // balance of -0.5 is below 0 (read as a whole number it would pass as 0,
  // and the service would refuse the meeting).
  static double LeadingNumber(const QString& text);

 private:
  // Widens the window until its title, captions and values are whole.
  void fitWidth();
  void viewDidLoad();
  void onAnswer(uint32_t code, int cmd, const ZVUMXAnswer& answer);

  MeetingInfo meetingInfo_;
  QPointer<QWidget> form_;

  QLineEdit* meetingName_ = nullptr;
  QLineEdit* meetingType_ = nullptr;
  QLineEdit* meetingRank_ = nullptr;
  QLineEdit* meetingNumberOfPeople_ = nullptr;
  QLineEdit* meetingStartTime_ = nullptr;
  QLineEdit* meetingEndTime_ = nullptr;
  QLineEdit* meetingSubject_ = nullptr;
  QLineEdit* userMoney_ = nullptr;
  QLineEdit* meetingNeedMoney_ = nullptr;
  QLineEdit* leftMoney_ = nullptr;
  QLabel* info_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* confirmButton_ = nullptr;
  // The balance after the meeting is below 0: confirm stays disabled.
  bool insufficient_ = false;

  WebAnswerRouter router_;
};

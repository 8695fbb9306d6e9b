// The meeting room's chat: the target box "comboBox" ("All Users", then one
// item per member), the message field "chatView" (Return sends), the send
// button "sendMesBtn" and the list of lines "chatTableView", whose rows are
// black while the target is all users and blue while it is one member.
//
// The targets carry the member's user id as item data.  They are built
// again from the member list at every change of it (refill, entry, exit),
// keeping the chosen target by id, so an item always stands for the member
// it names whatever order the list has.  A private target who left keeps
// his item until another target is chosen.
//
// The bans follow my status word: a report of a text or private-chat ban
// sets the controls from the word, so a repeated report cannot undo a ban;
// a private-chat ban also turns the target back to all users.
//
// GUI thread only; an application context with an SDK must be installed
// while the object lives.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct I_ChatFrame;
struct ZVSDK_User;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

class MeetingChat : public QObject {
  Q_OBJECT

 public:
  // The members, in the member list's order.
  using Users = std::function<const std::vector<ZVSDK_User>&()>;

  // The controls are made as children of host, unplaced.
  MeetingChat(QWidget* host, Users users);

  QComboBox* comboBox() const { return comboBox_; }
  QLineEdit* chatView() const { return chatView_; }
  QPushButton* sendMesBtn() const { return sendMesBtn_; }
  QListWidget* chatTableView() const { return chatTableView_; }

  // The window's load steps: the targets, the line colour, the controls
  // (target all users; enabled unless my status word bans them).
  void initChatArray();
  void initChatView();
  void initChat();
  // The targets again from the member list.
  void rebuildTargets();

  // A target chosen (by the user, or all users after a ban).
  void comboBoxSelectionDidChange(int index);
  // Sends the field's text to the target and lists the own line; an empty
  // text sends nothing.  The field is emptied.
  void sendBoom();
  // The frame is valid only during the call: the text is copied at once.
  void OnRcvChat(const I_ChatFrame* frame);
  // One line in the pane says how many received lines were not shown.
  void OnRcvChatDropped(quint64 count);
  // My own status changed in these bits: the bans' controls follow it.
  void OnOwnStatusChanged(uint32_t bits);

  uint32_t megNub() const { return megNub_; }
  const QString& megName() const { return megName_; }
  bool beRed() const { return beRed_; }
  const QStringList& textAry() const { return textAry_; }

 private:
  void appendLine(const QString& line);
  void showRow(int row);
  void redrawRows();

  Users users_;
  QComboBox* comboBox_ = nullptr;
  QLineEdit* chatView_ = nullptr;
  QPushButton* sendMesBtn_ = nullptr;
  QListWidget* chatTableView_ = nullptr;
  QStringList textAry_;
  uint32_t megNub_ = 0;
  QString megName_;
  bool beRed_ = true;
};

// The meeting room's chat: the target box "comboBox" ("All Users", then one
// item per member), the message field "chatView" (Return sends), the send
// button "sendMesBtn" and the list of lines "chatTableView", whose rows are
// black while the target is all users and blue while it is one member.
// The list scrolls by pixels, so a line taller than the pane is read to its
// end; above it the notice "chatDroppedNotice" counts the received lines
// the hand-off had to drop until the user clicks it away.  Rows are made
// once per turn of the event loop, for all lines that came in it: every
// change of the list's rows lays out every row widget again, so a flood
// laid out line by line cost the window a layout of the whole pane a line,
// and a line sent after the flood showed seconds late.
//
// The targets carry the member's user id and presence as item data and
// show him by label (MemberNames.h: guests and namesakes marked).  They are
// built again from the member list at every change of it (refill, entry,
// exit).  The chosen member is held by who he is (SameMember), not by id:
// a server that came back hands guests their ids again in the order they
// return, so the id may now be another's, and two guests "Sam" differ in
// nothing but their presence.  A chosen member who left or changed keeps
// an item "... (no longer in the meeting)" until another target is chosen;
// one who may be the member now listed alike (a guest after a return, or
// beside a newcomer of his names) is not listed twice: the box shows no
// item but asks for the recipient again.  Either way a line for him is
// refused with a notice in the chat (the text stays typed) rather than sent
// to whoever holds the id now; the send checks the SDK's members of the
// moment, since the list is refilled only every second and after a return.
// Where the box is narrower than the item of a member who left, the item
// gives up characters of his label and keeps its end; the whole item is
// the box's tool tip.
// The box's model (ChatTargetModel.h) makes a label when its item shows
// and tells the box only of the items that changed.
//
// A line of mine that did not reach the room (it went into a link found
// lost, or the server says it reached nobody) gets a red mark under it,
// which the list scrolls into view, and a click on it sends it again, to
// the same member, with the same checks as a line typed anew; its mark
// then says so.  Lines meant for me that the server could not keep while
// my link was down are told in the pane, and so is a return by a new login
// that no server told about (what was sent to me meanwhile is not known).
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
#include <optional>
#include <vector>

#include "app/windows/room/ChatTargetModel.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/MemberRoll.h"
#include "sdk/facade/ZVSDKRecords.h"

struct I_ChatFrame;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

class MeetingChat : public QObject {
  Q_OBJECT

 public:
  // The members, in the member list's order, with the index of their
  // names.
  using Users = std::function<const MemberRoll&()>;
  // The list keeps at most this many lines and characters, the newest (the
  // oldest go): more than anyone scrolls back through, and a bound on the
  // rows laid out again when the colour or the width changes.
  static constexpr qsizetype kMaxLines = 500;
  static constexpr qsizetype kMaxChars = 256 * 1024;

  // The controls are made as children of host, unplaced.
  MeetingChat(QWidget* host, Users users);

  QComboBox* comboBox() const { return comboBox_; }
  QLineEdit* chatView() const { return chatView_; }
  QPushButton* sendMesBtn() const { return sendMesBtn_; }
  // The list with a row for every line kept: the rows of lines received
  // since the last turn of the event loop are made first.
  QListWidget* chatTableView() {
    showNewRows();
    return chatTableView_;
  }
  // Above the list: how many received lines were not shown, until the
  // user clicks it away.  Hidden while there are none.
  QPushButton* droppedNotice() const { return droppedNotice_; }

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
  // text sends nothing.  The field is emptied, unless the chosen member is
  // no longer there: then nothing is sent and a notice is listed.
  void sendBoom();
  // While the session is away a line would reach nobody: sendBoom then
  // sends nothing, keeps the text typed and lists a notice (kAwayNotice).
  void setAway(bool away) { away_ = away; }
  static constexpr const char* kAwayNotice =
      "Not sent: the connection to the meeting is lost. Send it again once you are back in the room.";
  static constexpr const char* kLostMark =
      "Not delivered: the connection was lost before the meeting had it. Click the line to send it again.";
  static constexpr const char* kRefusedMark =
      "Not delivered: the recipient is not in the meeting, or is away and can take no more lines. Click the line to "
      "send it again.";
  static constexpr const char* kSentAgainMark = "Not delivered; sent again below.";
  // The target item of a chosen member who left: his label, then this.
  static constexpr const char* kGoneItem = "%1 (no longer in the meeting)";
  // The frame is valid only during the call: the text is copied at once.
  void OnRcvChat(const I_ChatFrame* frame);
  // The fate of one of my lines, by the number the SDK gave it
  // (CGlobalChatFate): one that did not reach the room is marked.
  void OnChatLineFate(uint32_t line, int fate);
  // count lines meant for me were lost while my link was down.
  void OnChatLinesMissed(uint32_t count);
  // The room was entered again by a new login, and no server said what it
  // could not keep for me: what was sent to me while I was away may be
  // missing.
  void tellLinesMayBeMissing();
  // The line in row row again, when it is one of mine that did not reach
  // the room (what a click on it does).
  void sendAgain(int row);
  // The marks of my lines (empty: none), in textAry's order.
  QStringList marks() const;
  // Received lines were not shown: a line in the pane says how many, where
  // they were missed, and the notice above it counts them all until read.
  void OnRcvChatDropped(quint64 count);
  // The whiteboard keeps no more of a member's drawings: a line in the pane
  // names him as the room knows him (his id when he is gone).
  void OnBoardRecordsRefused(uint32_t user_id);
  // My own status changed in these bits: the bans' controls follow it.
  void OnOwnStatusChanged(uint32_t bits);

  // The chosen member's id (0: all users) and his label when chosen.
  uint32_t megNub() const { return target_ ? target_->dwUserID : 0; }
  const QString& megName() const { return megName_; }
  // Whether the chosen member has left or changed, and whether he may be
  // the one now listed alike (then he is to be chosen again).
  bool targetGone() const { return target_ && targetNow_ == MemberNow::kGone; }
  bool targetUncertain() const { return target_ && targetNow_ == MemberNow::kUncertain; }

  // The item data role that marks the item of a chosen member who left,
  // and the one of the member's presence (the id is the item's own data).
  static constexpr int kGoneRole = ChatTargetModel::kGoneRole;
  static constexpr int kPresenceRole = ChatTargetModel::kPresenceRole;
  bool beRed() const { return beRed_; }
  const QStringList& textAry() const { return textAry_; }

 private:
  // What a row is beside its line: one of mine, with what it takes to
  // send it again, and what became of it.
  enum class Fate { kNone, kLost, kRefused, kSentAgain };
  struct RowInfo {
    uint32_t line = 0;  // the SDK's number of a line of mine; 0 for any other row
    QString text;       // as typed
    std::optional<ZVSDK_UserInfo> target;
    QString targetName;
    Fate fate = Fate::kNone;
  };
  void appendLine(const QString& line);
  void appendLine(const QString& line, RowInfo info);
  // Sends text to target (none: all users) and lists the own line; false
  // when it was refused with a notice (the text is to stay).  listed: where
  // the window's list last had the target.
  bool sendText(const QString& text, const std::optional<ZVSDK_UserInfo>& target, const QString& targetName,
                MemberNow listed);
  void markRow(qsizetype row, Fate fate);
  // Scrolls the list so that the mark under the row shows.
  void showMark(int row);
  static QString markText(Fate fate);
  // The rows of the lines not yet shown, and no rows of lines gone.
  void showNewRows();
  void showRow(int row);
  void redrawRows();
  // The width rows are laid out at: kWidth of the cell, or the list's where
  // that is narrower.
  int lineWidth() const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  Users users_;
  QComboBox* comboBox_ = nullptr;
  ChatTargetModel* targets_ = nullptr;  // the box's items
  QLineEdit* chatView_ = nullptr;
  QPushButton* sendMesBtn_ = nullptr;
  QListWidget* chatTableView_ = nullptr;
  QPushButton* droppedNotice_ = nullptr;
  quint64 droppedSinceRead_ = 0;
  QStringList textAry_;
  QList<RowInfo> rows_;      // beside textAry_, one for each line
  qsizetype paneChars_ = 0;  // characters of textAry_
  // The newest lines of textAry_ still without a row, and whether a call of
  // showNewRows is posted.
  qsizetype unshown_ = 0;
  bool rowsPosted_ = false;
  // The chosen member as his record was when chosen; none: all users.
  std::optional<ZVSDK_UserInfo> target_;
  QString megName_;
  // Where the chosen member stands in the member list.
  MemberNow targetNow_ = MemberNow::kHere;
  // The version of the member list the targets were set from, since the
  // target was last chosen.
  std::optional<uint64_t> builtFrom_;
  bool away_ = false;
  bool beRed_ = true;
};

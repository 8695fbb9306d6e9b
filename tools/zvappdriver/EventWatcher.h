// The application's happenings as event lines: top-level windows shown and
// hidden (an application-wide event filter, so none is missed), and in the
// meeting room window the member list's rows, the buttons' images of the
// rows in view ("badges <name>: <voice> <castVideo> <viewVideo>
// <speaker>", each the button's image name, marked "(grey)" when an image
// in colour is painted grey, as a row shows anew, scrolled into view
// included, or one of them changes), the
// chat lines, the mode segment and the lost-session notice bar ("notice
// <text>" as it shows or its text changes, "notice-gone" as it hides).  These are read from the
// room window and compared with what was seen (the list is rebuilt in many
// ways, and what counts for a script is what the user sees): when the room
// window shows, 50 ms after any of its widgets is painted, shown or hidden
// (a change the user can see is painted; a room that changes all the time
// is read every 50 ms, not at each paint), and once more as it hides.  A
// room where nothing changes is not read at all, so the driver adds no
// wake-ups to what a benchmark counts of the client.
//
// GUI thread only; made before the first window shows.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>

class QWidget;

class EventWatcher final : public QObject {
 public:
  explicit EventWatcher(QObject* parent = nullptr);
  ~EventWatcher() override;

  // The names of the member list's rows, in the list's order (empty
  // without a visible meeting room window).
  static QStringList MemberNames();

  // Called with true when the meeting room window shows and false when it
  // hides (after the last poll).
  void SetRoomHandler(std::function<void(bool shown)> handler) { room_handler_ = std::move(handler); }

  // How many times the room window has been read so far.
  [[nodiscard]] int polls() const { return polls_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WindowVisibility(QWidget* window);
  void SchedulePoll();
  void Poll();
  void PollMembers(QWidget* room);
  void PollBadges(QWidget* room);
  void PollChat(QWidget* room);
  void PollMode(QWidget* room);
  void PollNotice(QWidget* room);

  QHash<QWidget*, bool> shown_;  // windows seen shown, by pointer while they live
  QStringList members_;
  QHash<QString, QString> badges_;  // each row's badge text, by member id
  // The chat rows told so far carry kChatSeenMark with this round, which
  // moves on whenever the pane is gone (never 0, what an unmarked cell
  // reads).
  static constexpr const char* kChatSeenMark = "zvDriverChatSeen";
  // The mark under a row's line last told ("chat-mark").
  static constexpr const char* kChatMarkTold = "zvDriverChatMarkTold";
  int chatRound_ = 1;
  int mode_ = -1;
  QString notice_;          // the notice bar's text while it shows, else empty
  QPointer<QWidget> room_;  // the room window while it shows
  QTimer poll_;             // single shot: the next read
  int polls_ = 0;
  std::function<void(bool)> room_handler_;
};

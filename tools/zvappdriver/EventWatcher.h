// The application's happenings as event lines: top-level windows shown and
// hidden (an application-wide event filter, so none is missed), and in the
// meeting room window the member list's rows, the chat lines, the mode
// segment and the lost-session notice bar ("notice <text>" as it shows or
// its text changes, "notice-gone" as it hides) (read every 50 ms while the room window shows and compared with
// what was seen: the list is rebuilt in many ways, and what counts for a
// script is what the user sees; once more as it hides).  Outside the room
// nothing is polled, so the driver adds no wake-ups to what a benchmark
// counts of the client there.
//
// GUI thread only; made before the first window shows.
#pragma once

#include <QHash>
#include <functional>
#include <utility>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QListWidgetItem;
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WindowVisibility(QWidget* window);
  void Poll();
  void PollMembers(QWidget* room);
  void PollChat(QWidget* room);
  void PollMode(QWidget* room);
  void PollNotice(QWidget* room);

  QHash<QWidget*, bool> shown_;  // windows seen shown, by pointer while they live
  QStringList members_;
  QSet<const QListWidgetItem*> chatSeen_;
  int mode_ = -1;
  QString notice_;  // the notice bar's text while it shows, else empty
  QTimer poll_;
  std::function<void(bool)> room_handler_;
};

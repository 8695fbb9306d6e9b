// The script on standard input: read as it arrives (a socket notifier on
// the GUI thread, so the event loop keeps running between commands), cut
// into lines, and handed to the command handler one at a time.  A command
// runs to its end before the next is handed over, even though it spins the
// event loop while it waits (lines that arrive meanwhile are queued).
//
// At the end of the input, once the queued lines are done, the end handler
// runs once.  A line longer than kMaxLine is answered by the too-long
// handler and dropped.
//
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QSocketNotifier;

class ScriptReader final : public QObject {
 public:
  static constexpr qsizetype kMaxLine = 64 * 1024;

  using LineHandler = std::function<void(const QString& line)>;
  using EndHandler = std::function<void()>;

  // fd: the input (standard input in the program); not closed here.
  ScriptReader(int fd, LineHandler on_line, EndHandler on_end, LineHandler on_too_long, QObject* parent = nullptr);

 private:
  void ReadAvailable();
  void TakeLines();
  void RunQueued();

  int fd_;
  LineHandler on_line_;
  EndHandler on_end_;
  LineHandler on_too_long_;
  QSocketNotifier* notifier_;
  QByteArray pending_;
  bool skipping_ = false;  // the rest of an overlong line is dropped
  bool at_end_ = false;
  bool ended_ = false;
  bool running_ = false;
  std::deque<QString> lines_;
};

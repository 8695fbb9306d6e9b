/*
 * Reads the input when the notifier fires, appends the bytes to pending_, cuts them into lines in
 * TakeLines and hands the queued lines one by one to the line handler in RunQueued. pending_,
 * skipping_ and at_end_ carry state from one read to the next, and the end handler runs only after
 * the last queued line.
 */
#include "tools/zvappdriver/ScriptReader.h"

#include <errno.h>
#include <unistd.h>

#include <QSocketNotifier>

ScriptReader::ScriptReader(int fd, LineHandler on_line, EndHandler on_end, LineHandler on_too_long, QObject* parent)
    : QObject(parent),
      fd_(fd),
      on_line_(std::move(on_line)),
      on_end_(std::move(on_end)),
      on_too_long_(std::move(on_too_long)),
      notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadAvailable(); });
}

void ScriptReader::ReadAvailable() {
  char buffer[4096];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  // An interrupted read, or no data yet on a non-blocking input, is not the end: the notifier
  // fires again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // Zero bytes (end of file) or any other error ends the input, and the notifier is switched off
  // so it stops firing.
  if (n <= 0) {
    at_end_ = true;
    notifier_->setEnabled(false);
  } else {
    pending_.append(buffer, static_cast<qsizetype>(n));
  }
  TakeLines();
  RunQueued();
}

void ScriptReader::TakeLines() {
  for (;;) {
    const qsizetype end = pending_.indexOf('\n');
    if (end < 0) break;
    QByteArray line = pending_.left(end);
    pending_.remove(0, end + 1);
    // The first line end after an overlong line closes that line, so the text up to it is dropped.
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() > kMaxLine) {
      on_too_long_(QString::fromUtf8(line.left(32)));
      continue;
    }
    lines_.push_back(QString::fromUtf8(line));
  }
  // With no line end within kMaxLine bytes, the handler is told once with the first 32 bytes, and
  // the rest is skipped up to the next line end.
  if (pending_.size() > kMaxLine) {
    if (!skipping_) on_too_long_(QString::fromUtf8(pending_.left(32)));
    skipping_ = true;
    pending_.clear();
  }
  // A last line without its line end still counts.
  if (at_end_ && !pending_.isEmpty()) {
    if (!skipping_) lines_.push_back(QString::fromUtf8(pending_));
    pending_.clear();
  }
}

void ScriptReader::RunQueued() {
  // A command waiting inside the event loop lets this run again: the line
  // is queued and the outer call runs it.
  if (running_) return;
  running_ = true;
  while (!lines_.empty()) {
    const QString line = std::move(lines_.front());
    lines_.pop_front();
    on_line_(line);
  }
  running_ = false;
  if (at_end_ && !ended_) {
    ended_ = true;
    on_end_();
  }
}

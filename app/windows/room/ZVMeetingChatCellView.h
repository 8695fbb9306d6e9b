// One line of the meeting room's chat: a row with a single plain-text label
// ("chatLabel"), 240 pixels wide (less where the list is narrower) and as
// high as its wrapped text, black while the chat goes to all users and
// blue while it goes to one member.  The text wraps between words, and
// inside a word only where the word alone is wider than the row, so no
// line runs past the right edge.  The chat list sizes its rows with
// chatLineHeight, the same measurement the label is sized by, so a row
// always fits its label.  A row the list uses again for another line shows
// only that line.
//
// Below the line a mark in red ("chatMark") may say what became of it (a
// line of mine that did not reach the room).
//
// The font is "Helvetica Neue" where it is installed, else the default
// sans-serif face, at 13 pixels: the size is given in logical points, which
// are pixels here.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

class ZVMeetingChatCellView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeightLimit = 20000;
  static constexpr int kFontPixels = 13;

  explicit ZVMeetingChatCellView(QWidget* parent = nullptr);

  // The message in black (all users) or in blue (one member).
  void setchatLabelFrame(const QString& message);
  void setchatLabelFrameS(const QString& message);

  [[nodiscard]] QLabel* chatLabel() const { return chatLabel_; }
  // The mark under the line; an empty one takes it away.  After the
  // message is set.
  void setMark(const QString& mark);
  [[nodiscard]] QLabel* chatMark() const { return chatMark_; }
  static QColor markColour() { return QColor(Qt::red); }

  // The width of the lines shown from now on, at most kWidth: the list's
  // own width where that is less, so no line is cut by the list's edge.
  void setLineWidth(int width);
  [[nodiscard]] int lineWidth() const { return lineWidth_; }

  // The chat's font, and the height of a message wrapped at width in it.
  static QFont chatFont();
  static int chatLineHeight(const QString& message, int width = kWidth);
  static QColor allUsersColour() { return QColor(Qt::black); }
  static QColor oneMemberColour() { return QColor(Qt::blue); }

  [[nodiscard]] QSize sizeHint() const override;

 private:
  void showMessage(const QString& message, const QColor& colour);
  // A label of the row, laid out as the line is, top pixels down.
  QLabel* makeLabel(const char* name, const QString& text, const QColor& colour, int top);

  QLabel* chatLabel_ = nullptr;
  QLabel* chatMark_ = nullptr;
  int lineWidth_ = kWidth;
};

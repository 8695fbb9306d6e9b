// A flat coloured push button that draws itself: an inset rounded fill and
// centred text in a font sized to the button's height.  It is slightly
// transparent (opacity 0.8) until the pointer is over it (1.0, both
// animated), and darker while pressed with the pointer inside.
//
// Whether the pointer is inside is read from its position on every move
// and on release, since enter and leave events are not dependable while
// the button holds the mouse.  A release inside emits clicked() on the next
// pass of the event loop, after the release has been handled.
//
// GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>

#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

class BRButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
  Q_PROPERTY(QString textString READ textString WRITE setTextString)
  Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
  Q_PROPERTY(double textAlignment READ textAlignment WRITE setTextAlignment)

 public:
  // The label as drawn: its text, and, when it carries one, the colour of
  // its first character.  The font is the one the label is drawn in.
  struct DisplayString {
    QString text;
    std::optional<QColor> foreground;
    QFont font;
  };

  static constexpr double kOpacityOutside = 0.8;
  static constexpr double kOpacityInside = 1.0;
  // How long the opacity takes to follow the pointer.
  static constexpr int kOpacityFadeMs = 250;
  static constexpr double kFillInset = 3.0;
  static constexpr double kCornerRadius = 6.0;
  // The fraction by which the pressed fill moves towards black.
  static constexpr double kPressedDarkening = 0.3;

  explicit BRButton(QWidget* parent = nullptr);
  ~BRButton() override;

  [[nodiscard]] QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& colour);
  // The label: the button's text().
  [[nodiscard]] QString textString() const { return text(); }
  void setTextString(const QString& text);
  [[nodiscard]] QColor textColor() const { return textColor_; }
  void setTextColor(const QColor& colour);
  // The margin above and below the label: its font's pixel size is the
  // height minus twice this.
  [[nodiscard]] double textAlignment() const { return textAlignment_; }
  void setTextAlignment(double margin);

  [[nodiscard]] DisplayString displayString() const;
  // Takes the text, and the colour only when the label carries one.
  void setDisplayString(const DisplayString& label);
  // The fill as drawn: darkened while pressed with the pointer inside.
  [[nodiscard]] QColor effectBackgroundColor() const;

  [[nodiscard]] bool isPressedInside() const { return pressed_ && inside_; }
  [[nodiscard]] bool isMouseInside() const { return inside_; }
  // The opacity the button shows or is fading to.
  [[nodiscard]] double targetOpacity() const;

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setInside(bool inside);

  QColor backgroundColor_{Qt::red};
  QColor textColor_{Qt::white};
  double textAlignment_ = 8.0;
  bool pressed_ = false;
  bool inside_ = false;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

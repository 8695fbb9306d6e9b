// A label that never cuts its text: what does not fit is wrapped (when the
// label wraps words) and, where even that does not fit, shortened with an
// ellipsis ("…"), the whole text then shown as the label's tool tip.  A
// plain QLabel clips a long word, an e-mail address say, at its edge, and
// a wrapped one can only break between words.
//
// A wrapping FitLabel breaks between words where it can and inside a word
// where it must; as many lines as its height holds are shown, the last of
// them shortened when more would follow.  text() stays the whole text; the
// label's own tool tip is used only while the text is shortened (a tool
// tip set on the label is overridden then), else the request goes to its
// parent as for any widget without one.
//
// Plain text only.  GUI thread only.
#pragma once

#include <QLabel>
#include <QStringList>

class FitLabel : public QLabel {
  Q_OBJECT

 public:
  explicit FitLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The lines as painted at the label's present size; the last one ends in
  // "…" when the text was shortened.
  [[nodiscard]] QStringList shownLines() const;
  // Whether the painted text lacks part of text().
  [[nodiscard]] bool isShortened() const;

  // As small as one ellipsis: the text's room is the layout's to give.
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out in width, at most maxLines lines (0: no limit).
  [[nodiscard]] QStringList layoutLines(int width, int maxLines, bool* shortened) const;
  [[nodiscard]] QRect textRect() const;
};

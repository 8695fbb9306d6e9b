// A row of controls that wraps: the controls in order, left to right, each
// at its preferred width, a control that no longer fits starting the next
// line.  An item with a stretch factor above 0 (the user's name) gets its
// preferred width where the row is that wide, going on to the next line
// when the line it would join has not that much room left, and takes the
// room its line has left.  The row is as narrow as its widest control, so the room
// window can go narrow without cutting a control off.
//
// GUI thread only.
#pragma once

#include <QLayout>
#include <QList>

class FlowRow final : public QLayout {
 public:
  explicit FlowRow(QWidget* parent);
  ~FlowRow() override;

  // A widget with a stretch factor (0: its preferred width only).
  void addWidget(QWidget* widget, int stretch = 0);

  void addItem(QLayoutItem* item) override;
  [[nodiscard]] int count() const override;
  [[nodiscard]] QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  [[nodiscard]] Qt::Orientations expandingDirections() const override;
  [[nodiscard]] bool hasHeightForWidth() const override;
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize minimumSize() const override;
  [[nodiscard]] QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in rect (or only measures); the height used.
  int arrange(const QRect& rect, bool place) const;

  struct Entry {
    QLayoutItem* item;
    int stretch;
  };
  QList<Entry> entries_;
};

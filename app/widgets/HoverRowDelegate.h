// The item delegate of the application's lists: a row under the pointer is
// highlighted with a soft horizontal gradient that fades in at both ends,
// each row has a gradient separator on its last pixel row, and a selected
// row is a flat grey rectangle, unless the selection highlight is "none".
// Text is always drawn in the unselected colours.
//
// The hover needs the view to report it: install() sets up a view so that
// its items get QStyle::State_MouseOver.  GUI thread only.
#pragma once

#include <QColor>
#include <QGradient>
#include <QStyledItemDelegate>

class QAbstractItemView;

class HoverRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum SelectionHighlightStyle { kHighlightNone = -1, kHighlightRegular = 0 };

  explicit HoverRowDelegate(QObject* parent = nullptr);

  // Makes the delegate the view's item delegate and turns on the hover
  // reports it needs.  The view does not take the delegate over.
  void install(QAbstractItemView* view);

  [[nodiscard]] SelectionHighlightStyle selectionHighlightStyle() const { return highlight_; }
  void setSelectionHighlightStyle(SelectionHighlightStyle style) { highlight_ = style; }

  // The colours the rows are drawn in.
  static QColor hoverColor();           // 230/255 grey
  static QColor separatorColor();       // 0.8 grey
  static QColor selectionFillColor();   // 0.82 white
  static QColor selectionStrokeColor(); // 0.72 white
  // For a colour: transparent at both ends, full from 0.35 to 0.65, left to
  // right across whatever it fills.
  static QLinearGradient hoverGradient(const QColor& colour);
  // The rect's last pixel row.
  static QRect separatorRect(const QRect& rowRect);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  // The row's background is drawn by paint(), never again by the style.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  SelectionHighlightStyle highlight_ = kHighlightRegular;
};

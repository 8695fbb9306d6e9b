// The list rows: hovered, selected and with the highlight "none", painted
// into an image and read back a few pixels at a time.
#include <gtest/gtest.h>

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "WidgetShots.h"
#include "ZvGuiTest.h"
#include "app/widgets/HoverRowDelegate.h"

namespace {

// Size of every painted row image, and of each slot in the review sheet.
constexpr int kWidth = 200;
constexpr int kHeight = 30;

class HoverRowDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { model_.appendRow(new QStandardItem("Anna Lee")); }

  // Calls paint directly with a hand-built option and no view. The magenta background makes any
  // pixel the delegate leaves unpainted fail the grey checks. The dark blue Highlight would show
  // if the standard selection colour were used, whereas the expectations require grey.
  QImage PaintRow(QStyle::State state, HoverRowDelegate::SelectionHighlightStyle highlight) {
    HoverRowDelegate delegate;
    delegate.setSelectionHighlightStyle(highlight);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, kWidth, kHeight);
    option.state = QStyle::State_Enabled | state;
    option.palette.setColor(QPalette::Base, Qt::white);
    option.palette.setColor(QPalette::Text, Qt::black);
    option.palette.setColor(QPalette::Highlight, Qt::darkBlue);
    option.palette.setColor(QPalette::HighlightedText, Qt::white);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    delegate.paint(&painter, option, model_.index(0, 0));
    return image;
  }

  QStandardItemModel model_;
};

// The grey value the row shows at a point, within 2 of want.
void ExpectGrey(const QImage& image, QPoint at, int want, const char* what) {
  // All three channels are compared with one value, within 2, so a tinted pixel fails even when
  // its brightness is right.
  const QColor got = image.pixelColor(at);
  SCOPED_TRACE(what);
  EXPECT_LE(std::abs(got.red() - want), 2) << got.name().toStdString();
  EXPECT_LE(std::abs(got.green() - want), 2) << got.name().toStdString();
  EXPECT_LE(std::abs(got.blue() - want), 2) << got.name().toStdString();
}

// The darkest grey among the label's pixels (the left quarter).
int DarkestLabelPixel(const QImage& image) {
  // Scans the left quarter (x 0 to 49) and skips two rows at the top and bottom to stay clear of
  // the stroke and the separator.
  int darkest = 255;
  for (int x = 0; x < kWidth / 4; ++x) {
    for (int y = 2; y < kHeight - 2; ++y) darkest = std::min(darkest, qGray(image.pixel(x, y)));
  }
  return darkest;
}

TEST_F(HoverRowDelegateTest, RowsShowHoverSelectionAndSeparator) {
  // Grey targets are fractions of 255: 0.8 × 255 = 204, 0.82 × 255 ≈ 209, and 0.72 × 255 ≈ 184.
  // The hover gradient reaches 230 at the centre but stays white at the left edge.
  const int white = 255;
  const int hover = 230;
  const int separator = 204;  // 0.8
  const int fill = 209;       // 0.82
  const int stroke = 184;     // 0.72
  const QPoint centre(kWidth / 2, kHeight / 2);
  const QPoint separatorCentre(kWidth / 2, kHeight - 1);
  const QPoint leftEdge(0, kHeight / 2);
  struct Row {
    const char* name;
    QStyle::State state;
    HoverRowDelegate::SelectionHighlightStyle highlight;
    int centre;
    int leftEdge;
  };
  const Row rows[] = {
      {"plain", QStyle::State_None, HoverRowDelegate::kHighlightRegular, white, white},
      {"hovered: gradient, clear at the ends", QStyle::State_MouseOver, HoverRowDelegate::kHighlightRegular, hover,
       white},
      {"selected: grey fill, darker stroke", QStyle::State_Selected, HoverRowDelegate::kHighlightRegular, fill,
       stroke},
      {"hovered and selected: the selection on top", QStyle::State_Selected | QStyle::State_MouseOver,
       HoverRowDelegate::kHighlightRegular, fill, stroke},
      {"selected, highlight none: no selection", QStyle::State_Selected, HoverRowDelegate::kHighlightNone, white,
       white},
  };
  QImage sheet(kWidth, kHeight * static_cast<int>(std::size(rows)), QImage::Format_ARGB32_Premultiplied);
  QPainter sheetPainter(&sheet);
  int top = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QImage image = PaintRow(r.state, r.highlight);
    ExpectGrey(image, centre, r.centre, "centre");
    ExpectGrey(image, leftEdge, r.leftEdge, "left edge");
    ExpectGrey(image, separatorCentre, separator, "separator");
    // The separator reads 204 mid-row but fades to white at x 0, except where a selection stroke
    // covers that edge, in which case the stroke's 184 is read instead.
    ExpectGrey(image, QPoint(0, kHeight - 1), r.leftEdge == stroke ? stroke : white, "separator fades out");
    // Checked in every row, including the selected ones, so the text must not switch to the white
    // HighlightedText.
    EXPECT_LT(DarkestLabelPixel(image), 100) << "the label keeps the unselected text colour";
    // Each row image is stacked into a single sheet saved for review; the sheet itself is not
    // asserted.
    sheetPainter.drawImage(0, top, image);
    top += kHeight;
  }
  sheetPainter.end();
  SaveImageForReview(sheet, "HoverRowDelegate_rows");
}

TEST_F(HoverRowDelegateTest, ListWithTheDelegateShowsItsSelection) {
  for (const char* name : {"Board room", "Weekly sales", "Design review"}) model_.appendRow(new QStandardItem(name));
  QListView view;
  view.setObjectName("roomListView");
  HoverRowDelegate delegate;
  // install must make the delegate the view's item delegate and turn on hover tracking for the
  // viewport, as the two checks below assert.
  delegate.install(&view);
  view.setModel(&model_);
  view.resize(240, 160);
  view.setCurrentIndex(model_.index(1, 0));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.itemDelegate(), &delegate);
  EXPECT_TRUE(view.viewport()->testAttribute(Qt::WA_Hover));
  ZvSaveScreenshot(view, "HoverRowDelegate_list");
  const QRect selected = view.visualRect(model_.index(1, 0));
  const QImage image = view.viewport()->grab().toImage();
  // Row 1 is the current, selected row. The pixel is taken 60 pixels right of its centre, away
  // from the label, and must show the 209 selection fill.
  ExpectGrey(image, QPoint(selected.center().x() + 60, selected.center().y()), 209, "selected row");
}

}  // namespace

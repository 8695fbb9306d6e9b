// The label that never cuts its text: what fits shows whole, a wrapping
// label breaks between words and inside a word where it must, and what
// even that cannot hold ends in "…" with the whole text as the tool tip a
// user gets on the label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <string>

#include "WidgetShots.h"
#include "ZvGuiTest.h"
#include "app/widgets/FitLabel.h"

namespace {

// The tool tip a user gets on the label: the whole text, or nothing of the
// label's own.
QString TipOf(FitLabel& label) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, label.rect().center(), label.mapToGlobal(label.rect().center()));
  QApplication::sendEvent(&label, &help);
  const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return tip;
}

TEST(FitLabel, ShowsWhatFitsWrapsWhatCanAndShortensTheRestWithATip) {
  struct Row {
    const char* name;
    const char* text;
    bool wrap;
    int widthChars;  // the label's width in "x" widths
    int lines;       // the lines its height holds
    bool shortened;
  };
  const Row rows[] = {
      {"fits on one line", "Ann", false, 10, 1, false},
      {"an e-mail address too long for one line", "averylongname@example.com", false, 10, 1, true},
      {"two words wrapped between them", "No camera", true, 8, 2, false},
      {"Chinese wrapped between characters", "没有摄像头", true, 4, 3, false},
      {"one long word wrapped inside it", "averylongname@example.com", true, 10, 4, false},
      {"more lines than the height holds", "averylongname@example.com", true, 8, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QWidget host;
    auto* label = new FitLabel(QString::fromUtf8(r.text), &host);
    label->setWordWrap(r.wrap);
    const QFontMetrics metrics = label->fontMetrics();
    label->setGeometry(4, 4, metrics.horizontalAdvance(QString(r.widthChars, u'x')),
                       metrics.lineSpacing() * r.lines + 2);
    host.resize(label->width() + 8, label->height() + 8);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    const QStringList lines = label->shownLines();
    EXPECT_EQ(label->isShortened(), r.shortened);
    EXPECT_EQ(label->text(), QString::fromUtf8(r.text)) << "the text itself stays whole";
    EXPECT_LE(lines.size(), r.lines);
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    }
    if (r.shortened) {
      EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
      EXPECT_EQ(TipOf(*label), QString::fromUtf8(r.text));
    } else {
      QString joined = lines.join(r.wrap && QString::fromUtf8(r.text).contains(' ') ? " " : "");
      EXPECT_EQ(joined, QString::fromUtf8(r.text));
      EXPECT_EQ(TipOf(*label), QString()) << "nothing to add";
    }
    if (std::string(r.name) == "more lines than the height holds") ZvSaveScreenshot(host, "fit_label_shortened");
    if (std::string(r.name) == "one long word wrapped inside it") ZvSaveScreenshot(host, "fit_label_wrapped");
  }
}

// A wrapping label asks its layout for the height of all its lines, and
// lets the layout make it as narrow as one ellipsis.
TEST(FitLabel, AsksForTheHeightOfItsLinesAndLittleWidth) {
  FitLabel label(QStringLiteral("averylongname@example.com"));
  label.setWordWrap(true);
  const QFontMetrics metrics = label.fontMetrics();
  const int narrow = metrics.horizontalAdvance(QStringLiteral("xxxxxxxx"));
  EXPECT_TRUE(label.hasHeightForWidth());
  EXPECT_GE(label.heightForWidth(narrow), 3 * metrics.lineSpacing());
  EXPECT_EQ(label.heightForWidth(10 * narrow), metrics.lineSpacing());
  EXPECT_LT(label.minimumSizeHint().width(), narrow);
}

}  // namespace

// The segmented control: none checked at first, a click checks one and
// reports it, a program's choice reports nothing, one checked at a time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include "ZvGuiTest.h"
#include "app/widgets/SegmentedControl.h"

// Every row clicks a segment or lets the program set one, then checks three things: the selected
// index, the running total of segmentClicked reports, and that the checked buttons agree with the
// selection.
TEST(SegmentedControl, OneSegmentCheckedAtATime) {
  SegmentedControl control({"Company", "Personal", "Guest"});
  QSignalSpy clicked(&control, &SegmentedControl::segmentClicked);
  control.resize(240, 26);
  control.show();
  EXPECT_EQ(control.segmentCount(), 3);
  EXPECT_EQ(control.selectedSegment(), -1) << "a fresh control shows no choice";

  struct Step {
    const char* name;
    // When click is -1, set is the index handed to setSelectedSegment; otherwise set is not read.
    int click;  // -1: set by the program instead
    int set;
    int selected;
    int reports;
  };
  // A second click on the checked segment still reports (1 to 2) and keeps it checked. Program
  // choices keep the total at 3. Setting 7, outside the three segments, is expected to clear the
  // choice to -1.
  const Step steps[] = {
      {"click the second", 1, 0, 1, 1},          {"click it again: it stays checked", 1, 0, 1, 2},
      {"click the third", 2, 0, 2, 3},           {"the program checks the first, silently", -1, 0, 0, 3},
      {"the program checks none", -1, 7, -1, 3}, {"click after none", 0, 0, 0, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.click >= 0) {
      QTest::mouseClick(control.segmentButton(s.click), Qt::LeftButton);
    } else {
      control.setSelectedSegment(s.set);
    }
    EXPECT_EQ(control.selectedSegment(), s.selected);
    EXPECT_EQ(clicked.count(), s.reports);
    int checked = 0;
    for (int i = 0; i < control.segmentCount(); ++i) checked += control.segmentButton(i)->isChecked() ? 1 : 0;
    // Exactly one checked button while a segment is selected and none at -1, so the buttons never
    // disagree with selectedSegment.
    EXPECT_EQ(checked, s.selected >= 0 ? 1 : 0);
  }
  // The last report came from the final row's click on segment 0, so the signal's first argument
  // is the clicked index.
  EXPECT_EQ(clicked.last().at(0).toInt(), 0);
  EXPECT_EQ(control.labelForSegment(2).toStdString(), "Guest");
  EXPECT_EQ(control.segmentButton(1)->objectName().toStdString(), "segment1");
  ZvSaveScreenshot(control, "segmented_control");
}

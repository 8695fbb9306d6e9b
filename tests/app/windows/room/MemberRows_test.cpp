// The member row and the chat row on the test desktop: the row's images,
// its clicks as the application's notifications, the chat line's measured
// height, colours and reuse.  Screenshots of every portrait and button
// state are saved for review.
#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantMap>

#include <algorithm>
#include <string>
#include <utility>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/windows/room/MemberImages.h"
#include "app/windows/room/ZVMeetingChatCellView.h"
#include "app/windows/room/ZVMeetingContactCellView.h"

namespace {

// Reads back the "imageName" property the row sets on a child widget. The tests compare images by
// this name rather than by pixels, and an unset property gives an empty string.
QString ImageOf(const QWidget* w) { return w->property("imageName").toString(); }

// A new row must already own all six named children, because the click test finds its buttons by
// these object names. The two setters must store their values in the like-named Qt properties.
TEST(MemberRow, ChildrenByName) {
  ZVMeetingContactCellView row;
  for (const char* name : {"HeadPortrait", "Name", "voice", "viewVideo", "castVideo", "speaker"}) {
    EXPECT_NE(row.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
  row.setDwID(42);
  row.setNMainVidCap(3);
  EXPECT_EQ(row.property("dwID").toUInt(), 42u);
  EXPECT_EQ(row.property("nMainVidCap").toInt(), 3);
}

TEST(MemberRow, ButtonImages) {
  // images holds the expected image names, while the five flags are passed to initWithVoice in the
  // order voice, cast, view, hand, speaker.
  struct Row {
    const char* name;
    bool voice, cast, view, hand, speaker;
    const char* images[4];  // voice, castVideo, viewVideo, speaker
  };
  // In the two hand-up rows the voice button shows "handup" whether voice is on or off, and the
  // other buttons follow their own flags.
  const Row rows[] = {
      {"all off", false, false, false, false, false, {"voiceOff", "videoOff", "viewOff", "speakerOff"}},
      {"all on", true, true, true, false, true, {"voiceOn", "videoOn", "viewOn", "speakerOn"}},
      {"hand up with voice on", true, false, false, true, false, {"handup", "videoOff", "viewOff", "speakerOff"}},
      {"hand up, voice off", false, true, false, true, false, {"handup", "videoOn", "viewOff", "speakerOff"}},
  };
  // One row serves every case, so each initWithVoice call must set all four images again and
  // cannot rely on the constructor's defaults.
  ZVMeetingContactCellView row;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    row.initWithVoice(r.voice, r.cast, r.view, r.hand, r.speaker);
    EXPECT_EQ(ImageOf(row.voice), r.images[0]);
    EXPECT_EQ(ImageOf(row.castVideo), r.images[1]);
    EXPECT_EQ(ImageOf(row.viewVideo), r.images[2]);
    EXPECT_EQ(ImageOf(row.speaker), r.images[3]);
    // A name alone is not enough: the voice button must also carry a real icon.
    EXPECT_FALSE(row.voice->icon().isNull());
  }
}

// The list sets every row's states again at each refresh: unchanged
// states keep the row's icons and portrait (nothing drawn or allocated
// again); a changed state gets its own picture, which is the same pixmap
// for the same name and size.
TEST(MemberRow, TheSameStatesAgainKeepTheirPictures) {
  // Each case builds a fresh row and sets the same portrait and states twice. Only the voice flag
  // may change in the second round.
  struct Row {
    const char* name;
    bool voice_after;  // the voice state set the second time (first: off)
    bool same_voice_icon;
  };
  const Row rows[] = {
      {"unchanged states", false, true},
      {"voice switched on", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVMeetingContactCellView row;
    row.setPortrait(QStringLiteral("user_s"));
    row.initWithVoice(false, true, false, false, false);
    // A cacheKey identifies the pixmap data, so an equal key after the second round means the icon
    // was kept rather than drawn again.
    const qint64 voice = row.voice->icon().cacheKey();
    const qint64 cast = row.castVideo->icon().cacheKey();
    const qint64 portrait = row.HeadPortrait->pixmap().cacheKey();
    row.setPortrait(QStringLiteral("user_s"));
    row.initWithVoice(r.voice_after, true, false, false, false);
    // With voice_after false the key must match. With true it must differ, because the icon was
    // swapped for the "voiceOn" picture.
    EXPECT_EQ(row.voice->icon().cacheKey() == voice, r.same_voice_icon);
    EXPECT_EQ(row.castVideo->icon().cacheKey(), cast);
    EXPECT_EQ(row.HeadPortrait->pixmap().cacheKey(), portrait);
    EXPECT_EQ(ImageOf(row.voice), r.voice_after ? "voiceOn" : "voiceOff");
  }
  // MemberImage is looked up by name and size. The same pair twice gives the same pixmap, while
  // another size gives a new pixmap drawn at that size.
  const QPixmap a = MemberImage(QStringLiteral("voiceOn"), QSize(22, 22));
  EXPECT_EQ(MemberImage(QStringLiteral("voiceOn"), QSize(22, 22)).cacheKey(), a.cacheKey());
  const QPixmap bigger = MemberImage(QStringLiteral("voiceOn"), QSize(30, 30));
  EXPECT_NE(bigger.cacheKey(), a.cacheKey());
  EXPECT_EQ(bigger.size(), QSize(30, 30));
}

// The colour the button paints at its badge's left edge, beside the letter.
QColor PaintedBadge(QToolButton* button) {
  // grab renders the button as it is drawn now, including its disabled look, so the colour comes
  // from real painting.
  const QImage shot = button->grab().toImage();
  const QRect icon(QPoint(0, 0), button->iconSize());
  // Worked example: a 22-pixel icon gives 22*3/10 = 6 in integer arithmetic, so the sample lies 6
  // pixels left of the shot's centre.
  const QPoint at = QRect(shot.rect()).center() + QPoint(-icon.width() * 3 / 10, 0);
  return shot.pixelColor(at);
}

// A colour is greyish when its largest and smallest channels differ by under 40. For example,
// (120,120,130) has a spread of 10 and is grey, while (40,160,60) has a spread of 120 and is not.
bool Greyish(const QColor& c) {
  return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) < 40;
}

// A button the user may not click (another member's voice or camera on an
// attendee's list) still shows whether its state is on: an on badge keeps
// its colour, faded, and is never painted as the off one.
TEST(MemberRow, DisabledBadgesStillTellOnFromOff) {
  struct Case {
    const char* name;
    bool enabled;
  };
  // Both the enabled and the disabled pass make the same checks, so disabling a button must not
  // turn its on badge grey.
  for (const Case& c : {Case{"enabled", true}, Case{"disabled", false}}) {
    SCOPED_TRACE(c.name);
    ZVMeetingContactCellView on;
    ZVMeetingContactCellView off;
    on.initWithVoice(true, true, true, false, true);
    off.initWithVoice(false, false, false, false, false);
    // Each pair holds the same button taken from the all-on row and from the all-off row.
    const std::pair<QToolButton*, QToolButton*> pairs[] = {
        {on.voice, off.voice}, {on.castVideo, off.castVideo}, {on.viewVideo, off.viewVideo}, {on.speaker, off.speaker}};
    for (const auto& [b_on, b_off] : pairs) {
      SCOPED_TRACE(b_on->objectName().toStdString());
      b_on->setEnabled(c.enabled);
      b_off->setEnabled(c.enabled);
      const QColor painted_on = PaintedBadge(b_on);
      const QColor painted_off = PaintedBadge(b_off);
      EXPECT_FALSE(Greyish(painted_on)) << painted_on.name().toStdString();
      EXPECT_TRUE(Greyish(painted_off)) << painted_off.name().toStdString();
      // The on badge must lean green, with its green channel above its red one.
      EXPECT_GT(painted_on.green(), painted_on.red());
    }
  }
}

TEST(MemberRow, ClicksCarryTheRowsMember) {
  // ctx.events() is the application's notification object whose signals the spies watch.
  AppTestContext ctx;
  struct Row {
    const char* button;
    // A pointer to the AppEvents signal this button should emit, which QSignalSpy accepts
    // directly.
    void (AppEvents::*signal)(const QVariantMap&);
  };
  const Row rows[] = {
      {"voice", &AppEvents::clickVoiceBtn},
      {"viewVideo", &AppEvents::clickViewVideoBtn},
      {"castVideo", &AppEvents::clickCastVideoBtn},
      {"speaker", &AppEvents::clickSpeakerBtn},
  };
  ZVMeetingContactCellView row;
  row.setDwID(7);
  row.setNMainVidCap(0);
  // The row is shown and exposed first, so that mouseClick reaches a visible widget.
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.button);
    // A new spy for each button, so a count of 1 means this click emitted the signal exactly once.
    QSignalSpy spy(&ctx.events(), r.signal);
    auto* button = row.findChild<QToolButton*>(QString::fromLatin1(r.button));
    QTest::mouseClick(button, Qt::LeftButton);
    // At once, on this thread: no event loop pass in between.
    ASSERT_EQ(spy.count(), 1);
    const QVariantMap info = spy.at(0).at(0).toMap();
    EXPECT_EQ(info.value("dwID").toUInt(), 7u);
    EXPECT_EQ(info.value("nMainVidCap").toInt(), 0);
    // The notification also carries the clicked button itself, compared by pointer.
    EXPECT_EQ(info.value("Button").value<QObject*>(), button);
  }
}

TEST(MemberRow, EveryPortraitAndState) {
  // Eight portraits, one row each, which is why the sheet is kHeight*8 tall.
  const char* portraits[] = {"user_t",    "user_a",       "user_speaker", "user_iphone",
                             "user_ipad", "user_android", "user_mac",     "user_s"};
  QWidget sheet;
  sheet.resize(ZVMeetingContactCellView::kWidth, ZVMeetingContactCellView::kHeight * 8);
  int y = 0;
  int i = 0;
  for (const char* image : portraits) {
    // The rows are children of sheet, so the sheet deletes them when it goes.
    auto* row = new ZVMeetingContactCellView(&sheet);
    row->move(0, y);
    y += ZVMeetingContactCellView::kHeight;
    row->setPortrait(QString::fromLatin1(image));
    row->Name->setText(QString::fromLatin1(image));
    // The pattern spreads the states across the rows. For example, i=0 gives voice, cast and view
    // on with speaker off, and i=5 gives all three off, hand up and speaker on.
    row->initWithVoice(i % 2 == 0, i % 3 == 0, i % 4 == 0, i == 5, i % 2 == 1);
    EXPECT_EQ(ImageOf(row->HeadPortrait), image);
    EXPECT_FALSE(row->HeadPortrait->pixmap().isNull());
    ++i;
  }
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  ZvSaveScreenshot(sheet, "room_member_rows_every_portrait");
}

TEST(ChatRow, WrappedHeightIsTheMeasurement) {
  const QString shortLine = QStringLiteral("Ann: hi");
  // The long line is 5 + 12*26 = 317 characters, enough to wrap many times.
  const QString longLine = QStringLiteral("Ann: ") + QString(QStringLiteral("a long message that wraps ")).repeated(12);
  ZVMeetingChatCellView row;
  // setchatLabelFrame sizes the label for the text: kWidth wide and exactly chatLineHeight tall.
  row.setchatLabelFrame(longLine);
  QLabel* label = row.chatLabel();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->objectName(), "chatLabel");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->width(), ZVMeetingChatCellView::kWidth);
  const int height = ZVMeetingChatCellView::chatLineHeight(longLine);
  EXPECT_EQ(label->height(), height);
  const QFontMetrics metrics(label->font());
  // The same measurement by hand: word wrap in a rectangle 240 pixels wide and 20000 tall, so its
  // height is never cut off.
  EXPECT_EQ(metrics.boundingRect(QRect(0, 0, 240, 20000), Qt::TextWordWrap, longLine).height(), height);
  // It wrapped: several lines, each within the width.
  EXPECT_GT(height, 3 * metrics.lineSpacing());
  // A short message stays on one line: at least one font height and less than two.
  const int one = ZVMeetingChatCellView::chatLineHeight(shortLine);
  EXPECT_GE(one, metrics.height());
  EXPECT_LT(one, 2 * metrics.height());
  // The label's font is set by pixel size, and all the heights above are measured with it.
  EXPECT_EQ(label->font().pixelSize(), 13);
}

TEST(ChatRow, ReusedRowShowsOnlyItsMessageInItsColour) {
  ZVMeetingChatCellView row;
  row.resize(240, 200);
  row.setchatLabelFrame(QString(QStringLiteral("first line, long enough to wrap twice or more ")).repeated(4));
  // Giving a row that holds a long message a new one must replace the text, not add a label. The
  // row keeps one label with the new text, its height is measured again for the short text, and
  // the text turns blue.
  row.setchatLabelFrameS(QStringLiteral("Ann==>Dan: short"));
  const QList<QLabel*> labels = row.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Ann==>Dan: short");
  EXPECT_EQ(labels[0]->height(), ZVMeetingChatCellView::chatLineHeight("Ann==>Dan: short"));
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor(Qt::blue));
  // Using the plain setter again turns the text black, so the colour is set on every call and not
  // kept from the last message.
  row.setchatLabelFrame(QStringLiteral("Ann: <b>hi</b>"));
  EXPECT_EQ(row.chatLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
  // Plain text: markup shows as typed.
  EXPECT_EQ(row.chatLabel()->text(), "Ann: <b>hi</b>");
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  ZvSaveScreenshot(row, "room_chat_row_reused");
}

}  // namespace

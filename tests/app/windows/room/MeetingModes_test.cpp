// The room's mode segment, own buttons and whiteboard controls with
// FakeSdk: a segment click switches the room and a refresh does not; a
// refused cast shows off; the speak-free guard; my status reports; admin
// mode stopping an attendee's casts but not a chair's; the pen stored,
// applied and shown; the images by language; a refresh of an unchanged
// room switches no control off and on.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/AppText.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MemberImages.h"
#include "app/windows/room/ZVOptions.h"
#include "sdk/facade/IZVViewFactory.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

constexpr uint32_t kMe = 1234;

// Counts the enabled-state changes of the widgets it filters.
class EnabledChanges : public QObject {
 public:
  int seen = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) ++seen;
    return false;
  }
};

class Modes : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk().AddUser(kMe, "Ann", 2);
    sdk().me_id = kMe;
  }
  FakeSdk& sdk() { return ctx_.sdk(); }
  MeetingModes& Make(bool eng = false) {
    modes_ = new MeetingModes(&host_, eng);
    return *modes_;
  }
  std::vector<std::string> Calls() { return std::exchange(sdk().calls, {}); }
  // A whiteboard the modes watch, in the shown host, after a refresh.
  QWidget* Whiteboard(MeetingModes& m) {
    auto* board = new QWidget(&host_);
    board->setGeometry(0, 0, 300, 200);
    host_.resize(600, 400);
    host_.show();
    m.watchWhiteboard(board);
    m.refresh();
    return board;
  }

  AppTestContext ctx_;
  QWidget host_;
  MeetingModes* modes_ = nullptr;
};

TEST_F(Modes, ASegmentClickSwitchesTheRoomARefreshDoesNot) {
  sdk().User(kMe)->nUserType = 1;
  MeetingModes& m = Make();
  sdk().admin_mode = true;
  m.refresh();
  EXPECT_EQ(m.mainSegmented()->checkedId(), 0);
  EXPECT_TRUE(m.mainSegmented()->button(0)->isEnabled());
  EXPECT_EQ(m.userName()->text(), "Ann");
  EXPECT_EQ(m.UserType(), 1);
  sdk().admin_mode = false;
  m.refresh();
  EXPECT_EQ(m.mainSegmented()->checkedId(), 1);
  for (const std::string& c : Calls()) {
    EXPECT_EQ(c.find("SetAdminMode"), std::string::npos) << c;
    EXPECT_EQ(c.find("SetSpeakFreeMode"), std::string::npos) << c;
  }
  m.mainSegmented()->button(0)->click();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetAdminMode(1)", "SetSpeakFreeMode(0)"}));
  m.mainSegmented()->button(1)->click();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetAdminMode(0)", "SetSpeakFreeMode(1)"}));
}

TEST_F(Modes, AnAttendeeCannotSwitchTheMode) {
  MeetingModes& m = Make();
  m.refresh();
  EXPECT_FALSE(m.mainSegmented()->button(0)->isEnabled());
  EXPECT_FALSE(m.mainSegmented()->button(1)->isEnabled());
  // Each says why.
  EXPECT_EQ(m.mainSegmented()->button(0)->toolTip(), "Only the chair can change the mode");
  EXPECT_EQ(m.mainSegmented()->button(1)->toolTip(), "Only the chair can change the mode");
}

TEST_F(Modes, RefreshSetsButtonsDrawingAndTheWhiteboardButton) {
  struct Row {
    const char* name;
    int32_t type;
    uint32_t status;
    bool combined, speakFree, speaker;
    bool voice, video;
    std::vector<std::string> draws;
    bool wbChecked, wbEnabled;
  };
  const Row rows[] = {
      {"chaired attendee", 2, 0, false, false, false, false, false, {"EWBSetCanDraw(0)"}, true, false},
      {"chaired attendee who is speaker", 2, 0, false, false, true, true, true, {"EWBSetCanDraw(1)"}, true, false},
      {"attendee with ST_WB in a combined room",
       2,
       ST_WB,
       true,
       false,
       false,
       true,
       false,
       {"EWBSetCanDraw(0)", "EWBSetCanDraw(1)"},
       false,
       true},
      {"chair in speak-free mode", 1, 0, false, true, false, true, false, {"EWBSetCanDraw(1)"}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().User(kMe)->nUserType = r.type;
    sdk().User(kMe)->dwStatus = r.status;
    sdk().combine_stream = r.combined;
    sdk().speak_free = r.speakFree;
    sdk().speakers.clear();
    if (r.speaker) sdk().speakers.insert(kMe);
    MeetingModes& m = Make();
    Calls();
    m.refresh();
    std::vector<std::string> draws;
    for (const std::string& c : Calls()) {
      if (c.rfind("EWBSetCanDraw", 0) == 0) draws.push_back(c);
    }
    EXPECT_EQ(draws, r.draws);
    EXPECT_EQ(m.shareMyVoiceBtn()->isEnabled(), r.voice);
    EXPECT_EQ(m.shareMyVideoBtn()->isEnabled(), r.video);
    // A button the room's rules turn off says why; one that is on, nothing.
    EXPECT_EQ(m.shareMyVoiceBtn()->toolTip().isEmpty(), r.voice);
    EXPECT_EQ(m.shareMyVideoBtn()->toolTip().isEmpty(), r.video);
    EXPECT_EQ(m.testBtn()->isChecked(), r.wbChecked);
    EXPECT_EQ(m.testBtn()->isEnabled(), r.wbEnabled);
    // The next refresh of the same room switches no control off and on
    // again (each switch repaints it).
    EnabledChanges switches;
    for (QWidget* w : host_.findChildren<QWidget*>()) w->installEventFilter(&switches);
    m.refresh();
    EXPECT_EQ(switches.seen, 0);
  }
}

TEST_F(Modes, OwnButtonsShowWhatTheSdkCasts) {
  MeetingModes& m = Make();
  // A refused start: the click asked to start, the SDK does not cast.
  m.shareMyVoiceBtn()->click();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StartCastAudio(1)"}));
  EXPECT_FALSE(m.shareMyVoiceBtn()->isChecked());
  // A start the SDK carries out.
  sdk().audio_casting.insert(kMe);
  m.shareMyVoiceBtn()->click();
  EXPECT_TRUE(m.shareMyVoiceBtn()->isChecked());
  sdk().audio_casting.clear();
  m.shareMyVoiceBtn()->click();
  EXPECT_FALSE(m.shareMyVoiceBtn()->isChecked());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StartCastAudio(1)", "StartCastAudio(0)"}));

  sdk().video_casting.insert({kMe, 0});
  m.shareMyVideoBtn()->click();
  EXPECT_TRUE(m.shareMyVideoBtn()->isChecked());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StartCastVideo(1,0)"}));
}

TEST_F(Modes, SpeakFreeGuardOnMyVideo) {
  MeetingModes& m = Make();
  sdk().speak_free = true;
  m.shareMyVideoBtn()->click();
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(m.shareMyVideoBtn()->isChecked());
  sdk().speakers.insert(kMe);
  sdk().video_casting.insert({kMe, 0});
  m.shareMyVideoBtn()->click();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StartCastVideo(1,0)"}));
  EXPECT_TRUE(m.shareMyVideoBtn()->isChecked());
}

TEST_F(Modes, MyStatusReports) {
  MeetingModes& m = Make();
  m.OnStatusChanged(0x8, 1);
  EXPECT_TRUE(m.shareMyVideoBtn()->isChecked());
  EXPECT_FALSE(m.shareMyVoiceBtn()->isChecked());
  m.OnStatusChanged(0x4 | 0x8, 1);
  EXPECT_TRUE(m.shareMyVoiceBtn()->isChecked());
  m.OnStatusChanged(0x4, 0);
  EXPECT_FALSE(m.shareMyVoiceBtn()->isChecked());
  m.OnStatusChanged(ST_WB, 1);
  EXPECT_FALSE(m.testBtn()->isChecked());
  m.OnStatusChanged(ST_WB, 0);
  EXPECT_TRUE(m.testBtn()->isChecked());
  EXPECT_TRUE(Calls().empty());
}

// While my cast voice waits for the floor, its bit and with it my voice
// button are off: the button's tip says why, until my voice goes out
// again.  A rule that turns the button off keeps its own reason.
TEST_F(Modes, MyVoiceWaitingForTheFloorIsToldOnTheVoiceButton) {
  struct Row {
    const char* name;
    bool held;
    bool free_mode;  // else main mode, where an attendee may not speak
    QString tip;
  };
  const Row rows[] = {
      {"waiting", true, true, LibText(kVoiceHeldTip)},
      {"on air again", false, true, QString()},
      {"waiting, voice turned off by the mode", true, false,
       LibText("Only the chair or a speaker can speak in this mode")},
  };
  MeetingModes& m = Make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().voice_held = r.held;
    sdk().speak_free = r.free_mode;
    m.refresh();
    EXPECT_EQ(m.shareMyVoiceBtn()->toolTip(), r.tip);
  }
}

// The voice button's tip on screen while the state changes under the
// pointer: the waiting words go with the wait, and come back with it.
TEST_F(Modes, TheVoiceButtonsTipOnScreenFollowsTheFloor) {
  sdk().speak_free = true;
  sdk().voice_held = true;
  MeetingModes& m = Make();
  m.refresh();
  QAbstractButton* voice = m.shareMyVoiceBtn();
  voice->setGeometry(0, 0, 80, 24);
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, voice->rect().center(), voice->mapToGlobal(voice->rect().center()));
  QApplication::sendEvent(voice, &help);
  ASSERT_TRUE(QToolTip::isVisible());
  ASSERT_EQ(QToolTip::text(), LibText(kVoiceHeldTip));

  // The chair turns the room to main mode: the rule's reason now.
  sdk().speak_free = false;
  m.refresh();
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), LibText("Only the chair or a speaker can speak in this mode"));
  sdk().speak_free = true;
  m.refresh();
  EXPECT_EQ(QToolTip::text(), LibText(kVoiceHeldTip));

  // The floor comes: nothing left to tell.
  sdk().voice_held = false;
  m.refresh();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 15000));
  host_.hide();
}

TEST_F(Modes, AdminModeStopsAnAttendeeNotAChair) {
  struct Row {
    const char* name;
    int32_t type;
    uint8_t admin;
    std::vector<std::string> calls;
    bool castingAfter;
  };
  const Row rows[] = {
      {"attendee", 2, 1, {"StartCastAudio(0)", "StartCastVideo(0,0)"}, false},
      {"chair", 1, 1, {}, true},
      {"assistant", 3, 1, {}, true},
      {"attendee, admin mode off", 2, 0, {}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().User(kMe)->nUserType = r.type;
    MeetingModes& m = Make();
    m.OnStatusChanged(0x4 | 0x8, 1);
    Calls();
    m.OnAdminModeChanged(r.admin);
    EXPECT_EQ(Calls(), r.calls);
    EXPECT_EQ(m.shareMyVoiceBtn()->isChecked(), r.castingAfter);
    EXPECT_EQ(m.shareMyVideoBtn()->isChecked(), r.castingAfter);
  }
}

TEST_F(Modes, StoredPen) {
  struct Row {
    const char* name;
    const char* color;  // null: not stored
    const char* line;
    std::vector<double> rgba;  // empty: no colour set
    float width;               // 0: no width set
    int colorIndex, lineIndex;
  };
  const Row rows[] = {
      {"nothing stored: green, 4", nullptr, nullptr, {0, 1, 0, 1}, 4, 0, 0},
      {"yellow, 16", "2", "3", {1, 1, 0, 1}, 16, 2, 3},
      {"red, 8", "4", "1", {1, 0, 0, 1}, 8, 4, 1},
      {"out of range: nothing", "5", "4", {}, 0, -1, -1},
      {"not a number reads 0", "x", "-1", {0, 1, 0, 1}, 0, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ctx_.settings().remove("whiteColor");
    ctx_.settings().remove("whiteLine");
    if (r.color != nullptr) ctx_.settings().setValue("whiteColor", r.color);
    if (r.line != nullptr) ctx_.settings().setValue("whiteLine", r.line);
    sdk().pen_color.clear();
    sdk().pen_width = 0;
    MeetingModes& m = Make();
    m.yinliang();
    m.initWhite();
    EXPECT_EQ(sdk().pen_color, r.rgba);
    EXPECT_EQ(sdk().pen_width, r.width);
    EXPECT_EQ(m.whiteColorC()->currentIndex(), r.colorIndex);
    EXPECT_EQ(m.whiteLineC()->currentIndex(), r.lineIndex);
    // Loading stores nothing.
    EXPECT_EQ(ctx_.settings().contains("whiteColor"), r.color != nullptr);
    EXPECT_EQ(ctx_.settings().contains("whiteLine"), r.line != nullptr);
  }
  EXPECT_EQ(sdk().Count("EWBSetBackImage"), std::size(rows));
  // The paper is a plain white page of the page's resolution, without
  // pixels of its own.
  ASSERT_NE(sdk().back_image, nullptr);
  EXPECT_EQ(sdk().back_image->width, 1280);
  EXPECT_EQ(sdk().back_image->height, 960);
  EXPECT_EQ(sdk().back_image->fill, 0xFFFFFFu);
  EXPECT_TRUE(sdk().back_image->pixels.empty());
}

TEST_F(Modes, ChoosingThePenStoresIt) {
  MeetingModes& m = Make();
  m.whiteColorC()->setCurrentIndex(3);
  emit m.whiteColorC()->activated(3);
  EXPECT_EQ(sdk().pen_color, (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(ctx_.settings().value("whiteColor"), "3");
  m.whiteLineC()->setCurrentIndex(2);
  emit m.whiteLineC()->activated(2);
  EXPECT_EQ(sdk().pen_width, 12.0F);
  EXPECT_EQ(ctx_.settings().value("whiteLine"), "2");
}

TEST_F(Modes, UndoWhiteboardRightAndImages) {
  sdk().User(kMe)->dwStatus = ST_WB;
  MeetingModes& m = Make(true);
  m.releaseOneEWBBtn()->click();
  EXPECT_EQ(sdk().Count("EWBUndo"), 1U);
  m.releaseEWBBtn()->click();
  EXPECT_EQ(sdk().Count("EWBUndo"), 1001U);
  Calls();
  m.whiteOnOff();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetUserPower(1234,2048,0)"}));
  sdk().User(kMe)->dwStatus = 0;
  m.whiteOnOff();
  EXPECT_TRUE(Calls().empty());

  m.setOwnButtonImages();
  EXPECT_EQ(m.shareMyVoiceBtn()->property("imageName").toString(), "语音发言 正常 ENG");
  EXPECT_EQ(m.shareMyVideoBtn()->property("alternateImageName").toString(), "视频广播 关闭 ENG");
  MeetingModes& zh = Make(false);
  zh.setOwnButtonImages();
  EXPECT_EQ(zh.shareMyVoiceBtn()->property("imageName").toString(), "castVoiceOn");
  EXPECT_EQ(zh.testBtn()->property("alternateImageName").toString(), "白板 关闭");
  zh.hideWhiteboardButton();
  EXPECT_TRUE(zh.testBtn()->isHidden());
}

// While the session is away every control that would reach the room is
// refused and says so over the whiteboard: undo and clear (also while the
// SDK's board cannot reach the room, the give-back of a return under way),
// a drag, the mode segment, my voice and video and the whiteboard right.
// Nothing reaches the SDK; once back, they work again.
TEST_F(Modes, WhileAwayTheControlsThatReachTheRoomAreRefusedWithWords) {
  sdk().User(kMe)->nUserType = 1;
  sdk().User(kMe)->dwStatus = ST_WB;
  MeetingModes& m = Make();
  QWidget* board = Whiteboard(m);
  const auto drag = [board] {
    const auto send = [board](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent e(type, at, board->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(board, &e);
    };
    send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send(QEvent::MouseMove, {80, 60}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {80, 60}, Qt::NoButton);
  };
  struct Row {
    const char* name;
    bool away;
    bool board_reaches;
    std::function<void()> act;
  };
  const Row rows[] = {
      {"undo while away", true, false, [&] { m.releaseOneEWBBtn()->click(); }},
      {"clear while away", true, false, [&] { m.releaseEWBBtn()->click(); }},
      {"undo while the board is given back", false, false, [&] { m.releaseOneEWBBtn()->click(); }},
      {"clear while the board is given back", false, false, [&] { m.releaseEWBBtn()->click(); }},
      {"a drag while away", true, false, drag},
      {"a drag while the board is given back", false, false, drag},
      {"the mode segment", true, true, [&] { m.mainSegmented()->button(0)->click(); }},
      {"my voice", true, true, [&] { m.shareMyVoiceBtn()->click(); }},
      {"my video", true, true, [&] { m.shareMyVideoBtn()->click(); }},
      {"the whiteboard right given back", true, true, [&] { m.whiteOnOff(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (QLabel* old = host_.findChild<QLabel*>("whiteboardNotice")) old->hide();
    m.setAway(r.away);
    sdk().board_reaches_room = r.board_reaches;
    const int checked = m.mainSegmented()->checkedId();
    Calls();
    r.act();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(m.mainSegmented()->checkedId(), checked);
    QLabel* notice = host_.findChild<QLabel*>("whiteboardNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), LibText(MeetingModes::kAwayNotice));
  }
  ZvSaveScreenshot(host_, "room_whiteboard_refused_while_away");

  m.setAway(false);
  sdk().board_reaches_room = true;
  Calls();
  m.releaseOneEWBBtn()->click();
  EXPECT_EQ(sdk().Count("EWBUndo"), 1U);
  m.mainSegmented()->button(0)->click();
  EXPECT_EQ(sdk().Count("SetAdminMode(1)"), 1U);
}

// An attendee without the whiteboard right takes nothing off the board:
// his undo and his clear reach nothing and the whiteboard says why; given
// the right, they work.
TEST_F(Modes, WithoutTheRightToDrawUndoAndClearAreRefusedWithWords) {
  sdk().User(kMe)->nUserType = 2;
  sdk().User(kMe)->dwStatus = 0;
  MeetingModes& m = Make();
  Whiteboard(m);
  ASSERT_EQ(m.mayDraw(), std::optional<bool>(false));
  for (QAbstractButton* button : {m.releaseOneEWBBtn(), m.releaseEWBBtn()}) {
    SCOPED_TRACE(button->objectName().toStdString());
    if (QLabel* old = host_.findChild<QLabel*>("whiteboardNotice")) old->hide();
    Calls();
    button->click();
    EXPECT_TRUE(Calls().empty());
    QLabel* notice = host_.findChild<QLabel*>("whiteboardNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), LibText("Only the chair, a speaker or a member with the whiteboard right can draw"));
  }
  ZvSaveScreenshot(host_, "room_whiteboard_undo_refused_without_right");
  sdk().User(kMe)->dwStatus = ST_WB;
  m.refresh();
  m.releaseOneEWBBtn()->click();
  EXPECT_EQ(sdk().Count("EWBUndo"), 1U);
}

// After a return of the meeting service a guest's drawings from before it
// are nobody's: when his undo or his clear leaves the page with only those,
// the whiteboard says why they stay.  While he has drawings of his own
// since, or none at all, nothing is said.
TEST_F(Modes, UndoAndClearSayWhyDrawingsFromBeforeAReturnStay) {
  sdk().User(kMe)->nUserType = 2;
  sdk().User(kMe)->dwStatus = ST_WB;
  MeetingModes& m = Make();
  Whiteboard(m);
  struct Row {
    const char* name;
    QAbstractButton* button;
    bool only_before;
    size_t undos;
  };
  const Row rows[] = {
      {"undo, only drawings from before", m.releaseOneEWBBtn(), true, 1},
      {"clear, only drawings from before", m.releaseEWBBtn(), true, 1000},
      {"undo, drawings of his own since", m.releaseOneEWBBtn(), false, 1},
      {"clear, drawings of his own since", m.releaseEWBBtn(), false, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (QLabel* old = host_.findChild<QLabel*>("whiteboardNotice")) old->hide();
    sdk().only_own_before_return = r.only_before;
    Calls();
    r.button->click();
    EXPECT_EQ(sdk().Count("EWBUndo"), r.undos);
    QLabel* notice = host_.findChild<QLabel*>("whiteboardNotice");
    EXPECT_EQ(notice != nullptr && notice->isVisible(), r.only_before);
    if (r.only_before && notice != nullptr) {
      EXPECT_EQ(notice->text(), LibText(MeetingModes::kBeforeReturnNotice));
      ZvSaveScreenshot(host_, "room_whiteboard_drawn_before_return");
    }
  }
}

TEST_F(Modes, TheOptionsButtonOpensOnePane) {
  MeetingModes& m = Make();
  host_.show();
  m.optionsBtn()->click();
  QPointer<ZVOptions> first = m.options();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isWindow());
  EXPECT_EQ(first->windowModality(), Qt::NonModal);
  m.optionsBtn()->click();
  EXPECT_EQ(m.options(), first.data());
  EXPECT_EQ(host_.findChildren<ZVOptions*>().size(), 1);
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  m.optionsBtn()->click();
  EXPECT_TRUE(m.options() != nullptr);
}

}  // namespace

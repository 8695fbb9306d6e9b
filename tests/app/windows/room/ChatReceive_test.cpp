// Received chat lines as the window takes them: lines of every size and tag
// density, cut by the SDK core at its bound, shown whole up to the cut and
// marked; the list keeping the newest lines within its bound; the log
// saying who and how long but not what; the count of lines not shown kept
// above the list until read; a line taller than the pane read to its end;
// long words wrapped inside the chat list of a room window 800 and 1100
// pixels wide, with screenshots; and the line that says the whiteboard
// keeps no more of a member's drawings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ChatPaneHost.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/ZVMeetingChatCellView.h"
#include "sdk/core/CGlobalChatText.h"
#include "sdk/core/IZVSDKFacade.h"

namespace {

constexpr int kWaitMs = 30000;

std::string S(const QString& s) { return s.toStdString(); }

// A received text as the core hands it to the facade: at most its bound,
// cut at a character, flagged when cut.
void Deliver(const std::string& html, uint32_t sender, const std::function<void(const I_ChatFrame*)>& to) {
  const size_t kept = CGlobal_ChatCutLength(html.data(), html.size());
  std::vector<char> text(html.begin(), html.begin() + static_cast<std::ptrdiff_t>(kept));
  text.push_back('\0');
  I_ChatFrame frame{};
  frame.reserved = kept < html.size() ? kZVChatFrameCut : 0;
  frame.text = text.data();
  frame.length = static_cast<int32_t>(kept);
  frame.sender = sender;
  to(&frame);
}

ZVMeetingChatCellView* Cell(QListWidget* list, int row) {
  return qobject_cast<ZVMeetingChatCellView*>(list->itemWidget(list->item(row)));
}

class ChatPane : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.sdk().AddUser(1234, "Ann");
    ctx_.sdk().me_id = 1234;
    chat_ = ZvMakeChatPane(host_, [this]() -> const MemberRoll& { return users_; });
  }
  void Receive(const std::string& html, uint32_t sender = 7) {
    Deliver(html, sender, [this](const I_ChatFrame* f) { chat_->OnRcvChat(f); });
  }

  AppTestContext ctx_;
  MemberRoll users_;
  QWidget host_;
  MeetingChat* chat_ = nullptr;
};

// A message of units, each 16 characters of text (20 bytes of UTF-8, two
// of them Chinese) and, when tagged, a "<b>" after it; with the text it
// shows up to any cut of its first bytes.
struct Message {
  static constexpr const char* kUnit = "chat \xE4\xBD\xA0\xE5\xA5\xBD line 12.";
  static constexpr const char* kTag = "<b>";
  size_t units = 0;
  bool tagged = false;

  std::string Html() const {
    std::string html;
    for (size_t n = 0; n < units; ++n) {
      html += kUnit;
      if (tagged) html += kTag;
    }
    return html;
  }
  // What the first kept bytes show: whole units, the part of a unit's text
  // they hold (the core never cuts inside a character), nothing of a tag
  // they hold only part of.
  QString Shown(size_t kept) const {
    const std::string unit(kUnit);
    const std::string tag(kTag);
    std::string shown;
    for (size_t n = 0; n < units && kept > 0; ++n) {
      const size_t text = std::min(kept, unit.size());
      shown.append(unit, 0, text);
      kept -= text;
      if (tagged) kept -= std::min(kept, tag.size());
    }
    return QString::fromStdString(shown);
  }
};

TEST_F(ChatPane, LinesOfEverySizeAndTagDensityShowUpToTheCutAndSaySo) {
  struct Row {
    const char* name;
    size_t bytes;
    bool tagged;
  };
  const Row rows[] = {
      {"1 KiB, a tag every 16 characters", 1024, true},
      {"1 KiB, no tags", 1024, false},
      {"just under the bound, tagged", kCGlobalChatMaxBytes - 30, true},
      {"just past the bound, tagged", kCGlobalChatMaxBytes + 20, true},
      {"just past the bound, no tags", kCGlobalChatMaxBytes + 20, false},
      {"128 KiB, a tag every 16 characters", 128 * 1024, true},
      {"128 KiB, no tags", 128 * 1024, false},
      {"512 KiB, a tag every 16 characters", 512 * 1024, true},
      {"512 KiB, no tags", 512 * 1024, false},
  };
  int count = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Message m;
    m.tagged = r.tagged;
    const size_t unitBytes = std::string(Message::kUnit).size() + (r.tagged ? 3 : 0);
    m.units = r.bytes / unitBytes;
    const std::string html = m.Html();
    const bool cut = html.size() > kCGlobalChatMaxBytes;
    const size_t kept = CGlobal_ChatCutLength(html.data(), html.size());
    Receive(html);
    ++count;
    const QString want = m.Shown(kept) + (cut ? ChatCutMark() : QString());
    ASSERT_EQ(chat_->textAry().size(), count);
    EXPECT_EQ(S(chat_->textAry().last()), S(want));
    EXPECT_EQ(chat_->textAry().last().endsWith(ChatCutMark()), cut);
    if (cut) {
      EXPECT_GE(m.Shown(kept).size(), 11000) << "the most of the bound is shown";
    }
    ZVMeetingChatCellView* cell = Cell(chat_->chatTableView(), count - 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(S(cell->chatLabel()->text()), S(want));
  }
}

TEST_F(ChatPane, TheListKeepsTheNewestLinesWithinItsBound) {
  for (int n = 0; n < 600; ++n) Receive("line " + std::to_string(n));
  ASSERT_EQ(chat_->textAry().size(), MeetingChat::kMaxLines);
  EXPECT_EQ(chat_->chatTableView()->count(), MeetingChat::kMaxLines);
  EXPECT_EQ(S(chat_->textAry().first()), "line 100");
  EXPECT_EQ(S(chat_->textAry().last()), "line 599");
  // Long lines: the characters bound the list before the count does.
  for (int n = 0; n < 40; ++n) Receive(std::to_string(n) + std::string(kCGlobalChatMaxBytes, 'x'));
  qsizetype chars = 0;
  for (const QString& line : chat_->textAry()) chars += line.size();
  EXPECT_LE(chars, MeetingChat::kMaxChars);
  EXPECT_GT(chars + chat_->textAry().first().size(), MeetingChat::kMaxChars) << "no more went than needed";
  EXPECT_EQ(chat_->chatTableView()->count(), chat_->textAry().size());
  EXPECT_TRUE(chat_->textAry().last().startsWith("39x"));
  // Each row still shows its own line.
  for (int row = 0; row < chat_->chatTableView()->count(); ++row) {
    ZVMeetingChatCellView* cell = Cell(chat_->chatTableView(), row);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->chatLabel()->text(), chat_->textAry()[row]);
  }
}

// Rows are made when the event loop turns, for all lines of the turn:
// whatever the turns' sizes, against a pane already full or not, every row
// shows its own line, the newest last, and the rows are as many as the
// lines kept.  Turns read through the window's own list (findChild), not
// the pane's accessor, which would make the rows itself.
TEST_F(ChatPane, RowsMadeTurnByTurnShowTheLinesKeptInOrder) {
  host_.show();
  auto* list = host_.findChild<QListWidget*>("chatTableView");
  ASSERT_NE(list, nullptr);
  int next = 0;
  for (const int turn : {1, 63, 64, 1, 499, 500, 501, 3, 1200, 2}) {
    SCOPED_TRACE(testing::Message() << "a turn of " << turn << " lines after " << next);
    for (int n = 0; n < turn; ++n) Receive("line " + std::to_string(next++));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QStringList& lines = chat_->textAry();
    ASSERT_EQ(lines.size(), std::min<qsizetype>(next, MeetingChat::kMaxLines));
    ASSERT_EQ(list->count(), lines.size());
    EXPECT_EQ(S(lines.last()), "line " + std::to_string(next - 1));
    for (int row = 0; row < list->count(); ++row) {
      auto* cell = qobject_cast<ZVMeetingChatCellView*>(list->itemWidget(list->item(row)));
      ASSERT_NE(cell, nullptr) << "row " << row;
      ASSERT_EQ(S(cell->chatLabel()->text()), "line " + std::to_string(next - lines.size() + row)) << "row " << row;
    }
  }
}

// A flood the hand-off could not carry: the line in the list that says how
// many were not shown goes with the oldest lines once the newest fill the
// pane, so the count stands above the list too, adding up, until the user
// clicks it away.
TEST_F(ChatPane, TheCountOfLinesNotShownStaysAboveTheListUntilRead) {
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_, kWaitMs));
  auto* notice = host_.findChild<QPushButton*>("chatDroppedNotice");
  ASSERT_NE(notice, nullptr) << "no notice above the list";
  EXPECT_FALSE(notice->isVisible()) << "nothing was dropped yet";
  struct Row {
    const char* name;
    quint64 dropped;
    int lines_after;
    const char* shown;  // null: hidden
    bool click;         // the user clicks it away afterwards
  };
  const Row rows[] = {
      {"a flood: 29,500 dropped, then 600 lines", 29500, 600, "(29500 chat lines not shown)", false},
      {"more dropped before it was read: the counts add up", 20, 10, "(29520 chat lines not shown)", true},
      {"read: gone", 0, 5, nullptr, false},
      {"a later drop counts from the reading", 7, 1, "(7 chat lines not shown)", false},
  };
  int received = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    chat_->OnRcvChatDropped(r.dropped);
    for (int n = 0; n < r.lines_after; ++n) Receive("line " + std::to_string(received++));
    if (r.shown == nullptr) {
      EXPECT_FALSE(notice->isVisible());
    } else {
      EXPECT_TRUE(notice->isVisible());
      EXPECT_EQ(S(notice->text()), r.shown);
      EXPECT_EQ(S(chat_->textAry().last()), "line " + std::to_string(received - 1));
      EXPECT_LE(notice->geometry().bottom(), chat_->chatTableView()->geometry().top()) << "above the list";
    }
    if (r.click) QTest::mouseClick(notice, Qt::LeftButton);
  }
  // The list's own line of the first flood went with the oldest lines.
  EXPECT_FALSE(chat_->textAry().contains("(29500 chat lines not shown)"));
}

// A line to all and a private one: the log says that each came, from whom
// and how long, and holds none of their words unless verbose.
TEST_F(ChatPane, TheLogHoldsNoChatWordsUnlessVerbose) {
  const std::string toAll = ChatHtmlToAll(7, "Bob", "pineapple pizza at noon").toStdString();
  const std::string whisper = ChatHtmlToUser(7, "Bob", "Ann", "my pin is 4711").toStdString();
  {
    ZvLogCapture log;
    Receive(toAll);
    Receive(whisper);
    ASSERT_EQ(chat_->textAry().size(), 2);
    for (const std::string& line : log.Lines()) {
      for (const char* word : {"pineapple", "noon", "4711", "pin is"}) {
        EXPECT_EQ(line.find(word), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(log.Contains("MeetingChat: a line from user[7], " + std::to_string(chat_->textAry()[0].size()) +
                             " characters"));
    EXPECT_TRUE(log.Contains("MeetingChat: a line from user[7], " + std::to_string(chat_->textAry()[1].size()) +
                             " characters"));
  }
  {
    ZvLogCapture log;
    ZVLog_SetVerbose(true);
    Receive(whisper);
    ZVLog_SetVerbose(false);
    EXPECT_TRUE(log.Contains("my pin is 4711"));
  }
}

// The room window with the chat list at the window's narrowest and at its
// default width: a word longer than a row wraps inside it, and no row is
// wider than the list shows.
class RoomChat : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<MeetingRoomWindow*>(w) != nullptr) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AppTestContext ctx_;
};

// Whether the last line of text of the row's label lies inside the list's
// viewport.  The label is looked up each time: a row laid out again (the
// list's width changed) gets a new one.
bool EndShows(QListWidget* list, int row) {
  const QLabel* label = Cell(list, row)->chatLabel();
  const int bottom = label->mapTo(list->viewport(), QPoint(0, label->height() - 1)).y();
  const int lastLine = QFontMetrics(ZVMeetingChatCellView::chatFont()).height();
  return bottom < list->viewport()->height() && bottom - lastLine >= 0;
}

// A received line far taller than the pane (18 KB of CJK text, cut at the
// core's bound and marked) is read to its end: it shows its end and mark
// when it arrives, and, with newer lines below it, the list can still be
// scrolled to where its end and mark show.
TEST_F(RoomChat, ALineTallerThanThePaneIsReadToItsEndAndMark) {
  QPointer<QWidget> w = ctx_.windows().goodgo(GoodgoHandOver{});
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
  auto* list = w->findChild<QListWidget*>("chatTableView");
  ASSERT_NE(list, nullptr);
  dARazaravARADelegate& delegate = ctx_.delegate();
  const auto deliver = [&](const QString& text) {
    Deliver(ChatHtmlToAll(7, "Bob", text).toStdString(), 7, [&](const I_ChatFrame* f) { delegate.OnRcvChat(f); });
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  };
  // 6,000 characters of three bytes each: past the 16 KiB bound.
  deliver(QStringLiteral("长消息").repeated(2000));
  ASSERT_EQ(list->count(), 1);
  const QLabel* label = Cell(list, 0)->chatLabel();
  ASSERT_TRUE(label->text().endsWith(ChatCutMark()));
  ASSERT_GT(label->height(), 5 * list->viewport()->height()) << "the line is taller than the pane";
  EXPECT_TRUE(EndShows(list, 0)) << "the newest line shows its end and mark";
  ZvSaveScreenshot(*w, "room_chat_tall_line_end");

  for (int n = 0; n < 3; ++n) deliver(QStringLiteral("a short line %1").arg(n));
  QScrollBar* bar = list->verticalScrollBar();
  bool reached = false;
  for (int value = bar->minimum(); value <= bar->maximum() && !reached; value += std::max(1, bar->singleStep())) {
    bar->setValue(value);
    QCoreApplication::processEvents();
    reached = EndShows(list, 0);
  }
  EXPECT_TRUE(reached) << "the end of the tall line cannot be scrolled to";
  EXPECT_LE(bar->singleStep(), QFontMetrics(ZVMeetingChatCellView::chatFont()).lineSpacing() * 3)
      << "a step of the scroll bar skips lines";
  ZvSaveScreenshot(*w, "room_chat_tall_line_scrolled_to_end");
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// After a flood the room window says above its chat list how many lines
// were not shown.
TEST_F(RoomChat, AFloodsCountStandsAboveTheList) {
  QPointer<QWidget> w = ctx_.windows().goodgo(GoodgoHandOver{});
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
  dARazaravARADelegate& delegate = ctx_.delegate();
  delegate.OnRcvChatDropped(29500);
  for (int n = 0; n < 520; ++n) {
    Deliver(ChatHtmlToAll(7, "Bob", QStringLiteral("line %1").arg(n)).toStdString(), 7,
            [&](const I_ChatFrame* f) { delegate.OnRcvChat(f); });
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  auto* notice = w->findChild<QPushButton*>("chatDroppedNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(S(notice->text()), "(29500 chat lines not shown)");
  auto* list = w->findChild<QListWidget*>("chatTableView");
  ASSERT_NE(list, nullptr);
  EXPECT_LE(notice->mapTo(w, QPoint(0, notice->height())).y(), list->mapTo(w, QPoint(0, 0)).y());
  ZvSaveScreenshot(*w, "room_chat_flood_count");
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RoomChat, LongWordsWrapInsideTheListAt800And1100Pixels) {
  const QString word = QString("W").repeated(90);
  const QString address = QStringLiteral("https://example.com/") + QString("path-segment/").repeated(12);
  const QString words = QString("a line of ordinary words that wraps between them ").repeated(3);
  const QString chinese = QStringLiteral("中文没有空格").repeated(12);
  for (const int width : {800, 1100}) {
    SCOPED_TRACE(width);
    QPointer<QWidget> w = ctx_.windows().goodgo(GoodgoHandOver{});
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
    w->resize(width, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == QSize(width, 700); }, kWaitMs));
    auto* list = w->findChild<QListWidget*>("chatTableView");
    ASSERT_NE(list, nullptr);
    dARazaravARADelegate& delegate = ctx_.delegate();
    for (const QString& text : {word, address, words, chinese}) {
      Deliver(ChatHtmlToAll(7, "Bob", text).toStdString(), 7, [&](const I_ChatFrame* f) { delegate.OnRcvChat(f); });
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 4);
    const int shown = list->viewport()->width();
    const int lineHeight = QFontMetrics(ZVMeetingChatCellView::chatFont()).height();
    for (int row = 0; row < list->count(); ++row) {
      SCOPED_TRACE(row);
      ZVMeetingChatCellView* cell = Cell(list, row);
      ASSERT_NE(cell, nullptr);
      QLabel* label = cell->chatLabel();
      const QRect inList(label->mapTo(list->viewport(), QPoint(0, 0)), label->size());
      EXPECT_GE(inList.left(), 0);
      EXPECT_LE(inList.right(), shown - 1) << "the row is " << inList.width() << " wide in a list of " << shown;
      // Wrapped: a row of more than one line, as high as its measurement
      // at the width it has.
      EXPECT_GT(label->height(), 2 * lineHeight);
      EXPECT_EQ(label->height(), ZVMeetingChatCellView::chatLineHeight(label->text(), label->width()));
      EXPECT_GE(list->visualItemRect(list->item(row)).height(), label->height());
    }
    // The word wraps into as many lines as its width needs, no more.
    QLabel* wordLabel = Cell(list, 0)->chatLabel();
    const int advance = QFontMetrics(ZVMeetingChatCellView::chatFont()).horizontalAdvance("Bob: " + word);
    EXPECT_GE(wordLabel->height() / lineHeight, advance / wordLabel->width());
    ZvSaveScreenshot(*w, "room_chat_long_words_" + std::to_string(width));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// When the whiteboard keeps no more of a member's drawings, the room's
// chat says so in a line naming him as the room knows him.
TEST_F(RoomChat, ABoardThatKeepsNoMoreOfAMemberNamesHim) {
  ctx_.sdk().AddUser(7, "Bob");
  QPointer<QWidget> w = ctx_.windows().goodgo(GoodgoHandOver{});
  ASSERT_TRUE(w);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, kWaitMs));
  auto* list = w->findChild<QListWidget*>("chatTableView");
  ASSERT_NE(list, nullptr);
  const int before = list->count();
  ctx_.delegate().OnBoardRecordsRefused(7);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  ASSERT_EQ(list->count(), before + 1);
  EXPECT_EQ(S(Cell(list, before)->chatLabel()->text()),
            "The whiteboard keeps no more of Bob's drawings: the board holds all it can of them.");
  ZvSaveScreenshot(*w, "room_chat_board_keeps_no_more");
}

}  // namespace

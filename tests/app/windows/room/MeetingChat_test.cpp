// The room's chat with FakeSdk: what a message to all or to one member
// sends and lists, received lines, the targets over reordered member
// lists and a target who leaves, the same targets again left as they are,
// the bans set from my status word (also when reported twice) and the
// line colours, with screenshots.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppTestContext.h"
#include "ChatPaneHost.h"
#include "ZvGuiTest.h"
#include "app/AppText.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/ZVMeetingChatCellView.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

constexpr uint32_t kMe = 1234;

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk().AddUser(kMe, "Ann");
    sdk().AddUser(7, "Bob");
    sdk().AddUser(8, "Cy");
    sdk().me_id = kMe;
    Refill();
    chat_ = ZvMakeChatPane(host_, [this]() -> const MemberRoll& { return users_; });
  }
  FakeSdk& sdk() { return ctx_.sdk(); }
  // The member list refilled from the SDK, as the refresh does.
  void Refill() {
    std::vector<ZVSDK_User> all;
    sdk().GetAllUserInfo(all);
    users_.Assign(std::move(all));
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (int i = 0; i < chat_->comboBox()->count(); ++i) {
      out.push_back(chat_->comboBox()->itemText(i).toStdString() + "=" +
                    std::to_string(chat_->comboBox()->itemData(i).toUInt()));
    }
    return out;
  }
  void Choose(int index) {
    chat_->comboBox()->setCurrentIndex(index);
    emit chat_->comboBox()->activated(index);
  }
  void Type(const QString& text) {
    chat_->chatView()->setText(text);
    QTest::keyClick(chat_->chatView(), Qt::Key_Return);
  }
  QColor RowColour(int row) {
    auto* cell =
        qobject_cast<ZVMeetingChatCellView*>(chat_->chatTableView()->itemWidget(chat_->chatTableView()->item(row)));
    return cell == nullptr ? QColor() : cell->chatLabel()->palette().color(QPalette::WindowText);
  }
  // Whether the row's label draws blue ink (text of one member's chat).
  bool DrawsBlue(int row) {
    auto* cell =
        qobject_cast<ZVMeetingChatCellView*>(chat_->chatTableView()->itemWidget(chat_->chatTableView()->item(row)));
    if (cell == nullptr) return false;
    const QImage image = cell->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (qBlue(p) > 150 && qRed(p) < 100 && qGreen(p) < 100) return true;
      }
    }
    return false;
  }
  void Receive(const std::string& html) {
    std::vector<char> copy(html.begin(), html.end());
    copy.push_back('\0');
    I_ChatFrame frame{};
    frame.text = copy.data();
    frame.length = static_cast<int32_t>(html.size());
    frame.sender = 7;
    chat_->OnRcvChat(&frame);
    // The engine's buffer goes after the call.
    std::fill(copy.begin(), copy.end(), 'X');
  }

  AppTestContext ctx_;
  MemberRoll users_;
  QWidget host_;
  MeetingChat* chat_ = nullptr;
};

TEST_F(Chat, SendingToAllAndToOne) {
  EXPECT_EQ(Targets(), (std::vector<std::string>{"All Users=0", "Ann=1234", "Bob=7", "Cy=8"}));
  EXPECT_TRUE(chat_->beRed());
  struct Row {
    const char* name;
    int target;  // item of the target box
    QString text;
    uint32_t to;
    QString html, line;
  };
  const Row rows[] = {
      {"Ann says hi to all", 0, "hi", 0, ChatHtmlToAll(kMe, "Ann", "hi"), "Ann: hi"},
      {"markup is text", 0, "<b>&\"", 0, ChatHtmlToAll(kMe, "Ann", "<b>&\""), "Ann: <b>&\""},
      {"to Bob", 2, QStringLiteral("你好"), 7, ChatHtmlToUser(kMe, "Ann", "Bob", QStringLiteral("你好")),
       QStringLiteral("Ann==>Bob: 你好")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Choose(r.target);
    sdk().chats.clear();
    Type(r.text);
    ASSERT_EQ(sdk().chats.size(), 1U);
    EXPECT_EQ(sdk().chats[0].first, r.to);
    EXPECT_EQ(sdk().chats[0].second, r.html.toStdString());
    EXPECT_EQ(chat_->textAry().last().toStdString(), r.line.toStdString());
    EXPECT_TRUE(chat_->chatView()->text().isEmpty());
  }
  // An empty text sends nothing and keeps the list.
  sdk().chats.clear();
  const qsizetype lines = chat_->textAry().size();
  chat_->sendMesBtn()->click();
  EXPECT_TRUE(sdk().chats.empty());
  EXPECT_EQ(chat_->textAry().size(), lines);
}

// While the session is away a line would reach nobody: it is not sent,
// the pane says so, and the text stays typed for the return.
TEST_F(Chat, WhileAwayALineIsNotSentAndThePaneSaysSo) {
  for (const int target : {0, 2}) {
    SCOPED_TRACE(target);
    Choose(target);
    chat_->setAway(true);
    sdk().chats.clear();
    Type("are you there?");
    EXPECT_TRUE(sdk().chats.empty());
    EXPECT_EQ(chat_->textAry().last(), LibText(MeetingChat::kAwayNotice));
    EXPECT_EQ(chat_->chatView()->text(), "are you there?");
  }
  ZvSaveScreenshot(host_, "room_chat_refused_while_away");
  chat_->setAway(false);
  chat_->sendMesBtn()->click();
  EXPECT_EQ(sdk().chats.size(), 1U);
  EXPECT_TRUE(chat_->chatView()->text().isEmpty());
}

TEST_F(Chat, ReceivedLinesAndColours) {
  Receive(ChatHtmlToAll(7, "Bob", "1 < 2 & 3").toStdString());
  Receive("plain&nbsp;text");
  EXPECT_EQ(chat_->textAry(), (QStringList{"Bob: 1 < 2 & 3", "plaintext"}));
  EXPECT_EQ(chat_->chatTableView()->count(), 2);
  EXPECT_EQ(RowColour(0), QColor(Qt::black));
  EXPECT_FALSE(DrawsBlue(0));
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  ZvSaveScreenshot(host_, "room_chat_all_users_black");
  Choose(3);
  EXPECT_FALSE(chat_->beRed());
  EXPECT_EQ(RowColour(0), QColor(Qt::blue));
  EXPECT_EQ(RowColour(1), QColor(Qt::blue));
  EXPECT_TRUE(DrawsBlue(0));
  ZvSaveScreenshot(host_, "room_chat_one_member_blue");
  Choose(0);
  EXPECT_EQ(RowColour(1), QColor(Qt::black));
  // A frame without text is dropped.
  chat_->OnRcvChat(nullptr);
  I_ChatFrame empty{};
  chat_->OnRcvChat(&empty);
  EXPECT_EQ(chat_->textAry().size(), 2);
}

TEST_F(Chat, TargetsFollowTheMemberListById) {
  Choose(2);  // Bob
  EXPECT_EQ(chat_->megNub(), 7U);
  EXPECT_EQ(chat_->megName(), "Bob");
  // The engine lists the members in another order.
  sdk().users = {sdk().users[2], sdk().users[0], sdk().users[1]};
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"All Users=0", "Cy=8", "Ann=1234", "Bob=7"}));
  EXPECT_EQ(chat_->comboBox()->currentText(), "Bob");
  // Dan comes in before Bob.
  sdk().users.insert(sdk().users.begin(), ZVSDK_UserInfo{});
  sdk().users[0].dwUserID = 9;
  std::strcpy(sdk().users[0].szNickName, "Dan");
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(chat_->comboBox()->currentText(), "Bob");
  Type("x");
  EXPECT_EQ(sdk().chats.back().first, 7U);
}

TEST_F(Chat, TheSameTargetsAgainLeaveTheBoxAsItIs) {
  Choose(2);  // Bob
  QSignalSpy reset(chat_->comboBox()->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy added(chat_->comboBox()->model(), &QAbstractItemModel::rowsInserted);
  // The refresh's refill, with nothing changed.
  Refill();
  chat_->rebuildTargets();
  chat_->rebuildTargets();
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(added.count(), 0);
  EXPECT_EQ(chat_->comboBox()->currentText(), "Bob");
  // A member who comes in is added.
  sdk().AddUser(9, "Dan");
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"All Users=0", "Ann=1234", "Bob=7", "Cy=8", "Dan=9"}));
  EXPECT_EQ(chat_->comboBox()->currentText(), "Bob");
}

TEST_F(Chat, ATargetWhoLeftStaysUntilAnotherIsChosen) {
  Choose(2);  // Bob
  sdk().RemoveUser(7);
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(Targets(),
            (std::vector<std::string>{"All Users=0", "Ann=1234", "Cy=8", "Bob (no longer in the meeting)=7"}));
  EXPECT_EQ(chat_->comboBox()->currentText(), "Bob (no longer in the meeting)");
  EXPECT_EQ(chat_->megNub(), 7U);
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(Targets().size(), 4U);
  Choose(2);  // Cy
  EXPECT_EQ(chat_->megNub(), 8U);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"All Users=0", "Ann=1234", "Cy=8"}));
}

// A private line goes to the member chosen or to nobody: after he left,
// after his id went to another (a guest's id is handed out again when the
// server comes back), also before the member list is refilled; a guest
// with a member's name, and two members of one name, have items of their
// own.
TEST_F(Chat, APrivateLineGoesOnlyToTheMemberChosen) {
  const QString refusal = "Not sent: Bob is no longer in the meeting. Choose the recipient again.";
  struct Row {
    const char* name;
    std::function<void(FakeSdk&)> change;  // the room after Bob is chosen
    bool refill;                           // the member list refilled since
    std::vector<std::string> targets;
    bool sent;
  };
  const Row rows[] = {
      {"Bob left",
       [](FakeSdk& s) { s.RemoveUser(7); },
       true,
       {"All Users=0", "Ann=1234", "Cy=8", "Bob (no longer in the meeting)=7"},
       false},
      {"Bob's id now Dan's",
       [](FakeSdk& s) {
         s.RemoveUser(7);
         s.AddUser(7, "Dan");
       },
       true,
       {"All Users=0", "Ann=1234", "Cy=8", "Dan=7", "Bob (no longer in the meeting)=7"},
       false},
      {"Bob's id now Dan's, the list not yet refilled",
       [](FakeSdk& s) {
         s.RemoveUser(7);
         s.AddUser(7, "Dan");
       },
       false,
       {"All Users=0", "Ann=1234", "Bob=7", "Cy=8"},
       false},
      {"Bob back as a guest under his id",
       [](FakeSdk& s) {
         s.RemoveUser(7);
         s.AddUser(7, "Bob").bFlagsHigh = kCGlobalUserFlagGuest;
       },
       true,
       {"All Users=0", "Ann=1234", "Cy=8", "Bob (guest)=7", "Bob (no longer in the meeting)=7"},
       false},
      {"a guest named Bob comes in",
       [](FakeSdk& s) { s.AddUser(900001, "Bob").bFlagsHigh = kCGlobalUserFlagGuest; },
       true,
       {"All Users=0", "Ann=1234", "Bob (ID 7)=7", "Cy=8", "Bob (guest, ID 900001)=900001"},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().users.clear();
    sdk().AddUser(kMe, "Ann");
    sdk().AddUser(7, "Bob");
    sdk().AddUser(8, "Cy");
    Refill();
    chat_->rebuildTargets();
    Choose(2);  // Bob
    ASSERT_EQ(chat_->megNub(), 7U);
    r.change(sdk());
    if (r.refill) Refill();
    chat_->rebuildTargets();
    EXPECT_EQ(Targets(), r.targets);
    sdk().chats.clear();
    Type("for Bob");
    if (r.sent) {
      ASSERT_EQ(sdk().chats.size(), 1U);
      EXPECT_EQ(sdk().chats[0].first, 7U);
      EXPECT_TRUE(chat_->chatView()->text().isEmpty());
      continue;
    }
    EXPECT_TRUE(sdk().chats.empty());
    EXPECT_EQ(chat_->textAry().last(), refusal);
    EXPECT_EQ(chat_->chatView()->text(), "for Bob");
    ZvSaveScreenshot(host_, "room_chat_private_line_refused");
    chat_->chatView()->clear();
  }
}

// Two guests "Sam" and a guest Ivy beside the members: a private line goes
// to the member chosen, or to nobody.  A return of the server gives the
// guests' ids out again in the order they come back, so whoever is listed
// alike may or may not be the one chosen: the box lists each member once
// and asks for the recipient again, and the line is refused with words that
// say so; a member signed in to an account is known again.  Chosen again,
// the line reaches the one chosen.
TEST_F(Chat, APrivateLineReachesNoMemberTakenForAnother) {
  const std::vector<ZVSDK_UserInfo> room = [this] {
    sdk().AddUser(900001, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
    sdk().AddUser(900002, "Sam").bFlagsHigh = kCGlobalUserFlagGuest;
    sdk().AddUser(900003, "Ivy").bFlagsHigh = kCGlobalUserFlagGuest;
    return sdk().users;
  }();
  auto renew = [this](std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) sdk().RenewPresence(id);
  };
  const char* const sam2 = "Sam (guest, ID 900002)";
  const QString maybe_sam2 = QStringLiteral(
      "Not sent: Sam (guest, ID 900002) may now be another member of that name. Choose the recipient again.");
  struct Row {
    const char* name;
    const char* chosen;  // his item
    std::function<void()> change;
    bool refill;                 // the member list refilled since
    std::optional<uint32_t> to;  // the line reaches him; none: refused
    QString refusal;             // the line listed instead
    const char* gone_item;       // the box's item for one gone, if any
    bool asks_again;             // no item chosen: the box asks again
  };
  const Row rows[] = {
      {"namesakes, the room as it was", sam2, [] {}, true, 900002, {}, nullptr, false},
      {"their ids given out again, the list shown anew", sam2,
       [&] {
         renew({900001, 900002});
       },
       true, std::nullopt, maybe_sam2, nullptr, true},
      {"their ids given out again, the list not yet shown anew", sam2,
       [&] {
         renew({900001, 900002});
       },
       false, std::nullopt, maybe_sam2, nullptr, false},
      {"he left, his namesake stays", sam2, [this] { sdk().RemoveUser(900002); }, true, std::nullopt, maybe_sam2,
       nullptr, true},
      {"he left with his namesake", sam2,
       [this] {
         sdk().RemoveUser(900001);
         sdk().RemoveUser(900002);
       },
       true, std::nullopt, "Not sent: Sam (guest, ID 900002) is no longer in the meeting. Choose the recipient again.",
       "Sam (guest, ID 900002) (no longer in the meeting)", false},
      {"a lone guest after a return", "Ivy (guest)", [&] { renew({900003}); }, true, std::nullopt,
       "Not sent: Ivy (guest) may now be another member of that name. Choose the recipient again.", nullptr, true},
      {"a member after a return",
       "Bob",
       [&] {
         renew({7, 900001, 900002, 900003});
       },
       true,
       7,
       {},
       nullptr,
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().users = room;
    Refill();
    chat_->rebuildTargets();
    Choose(chat_->comboBox()->findText(r.chosen));
    ASSERT_EQ(chat_->comboBox()->currentText(), r.chosen);
    r.change();
    if (r.refill) Refill();
    chat_->rebuildTargets();
    // Every member listed once, under his label now.
    QStringList items;
    for (int i = 0; i < chat_->comboBox()->count(); ++i) items << chat_->comboBox()->itemText(i);
    for (const QString& item : items) EXPECT_EQ(items.count(item), 1) << item.toStdString();
    EXPECT_EQ(items.contains(QStringLiteral("%1 (no longer in the meeting)").arg(r.chosen)), r.gone_item != nullptr);
    if (r.gone_item != nullptr) {
      EXPECT_EQ(chat_->comboBox()->currentText(), r.gone_item);
    }
    EXPECT_EQ(chat_->comboBox()->currentIndex() == -1, r.asks_again);
    if (r.asks_again) {
      EXPECT_EQ(chat_->comboBox()->placeholderText(), "Choose the recipient again");
      EXPECT_TRUE(chat_->targetUncertain());
    }
    sdk().chats.clear();
    Type("for you");
    if (r.to) {
      ASSERT_EQ(sdk().chats.size(), 1U);
      EXPECT_EQ(sdk().chats[0].first, *r.to);
      continue;
    }
    EXPECT_TRUE(sdk().chats.empty());
    EXPECT_EQ(chat_->textAry().last(), r.refusal);
    EXPECT_EQ(chat_->chatView()->text(), "for you");
    if (r.asks_again) {
      host_.show();
      ZvSaveScreenshot(host_, "room_chat_recipient_asked_again");
    }
    // Chosen again, from the list as it is now, the line reaches the one
    // listed under that item.
    Refill();
    chat_->rebuildTargets();
    const int again = chat_->comboBox()->findText(r.chosen);
    if (again < 0) continue;
    const uint32_t id = chat_->comboBox()->itemData(again).toUInt();
    Choose(again);
    EXPECT_FALSE(chat_->targetUncertain());
    QTest::keyClick(chat_->chatView(), Qt::Key_Return);
    ASSERT_EQ(sdk().chats.size(), 1U);
    EXPECT_EQ(sdk().chats[0].first, id);
  }
}

// Members shown alike in the box can be told apart, and the one chosen is
// the one the line reaches, under the name he goes by.
TEST_F(Chat, NamesakesAndGuestsHaveItemsOfTheirOwn) {
  sdk().AddUser(5, "Hal");
  sdk().AddUser(6, "Hal");
  sdk().AddUser(900002, "Ann").bFlagsHigh = kCGlobalUserFlagGuest;
  Refill();
  chat_->rebuildTargets();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"All Users=0", "Ann (ID 1234)=1234", "Bob=7", "Cy=8", "Hal (ID 5)=5",
                                                 "Hal (ID 6)=6", "Ann (guest, ID 900002)=900002"}));
  Choose(5);  // the second Hal
  Type("hi Hal");
  ASSERT_EQ(sdk().chats.size(), 1U);
  EXPECT_EQ(sdk().chats[0].first, 6U);
  EXPECT_EQ(sdk().chats[0].second, ChatHtmlToUser(kMe, "Ann", "Hal", "hi Hal").toStdString());
  EXPECT_EQ(chat_->textAry().last().toStdString(), "Ann==>Hal (ID 6): hi Hal");
  // The guest in my name: his lines show him as a guest.
  I_ChatFrame frame{};
  std::string html = ChatHtmlToAll(900002, "Ann", "it is me").toStdString();
  frame.text = html.data();
  frame.length = static_cast<int32_t>(html.size());
  frame.sender = 900002;
  // As the SDK lists him when the line arrives: beside me, an Ann too.
  frame.sender_listed = true;
  frame.sender_then = *sdk().User(900002);
  frame.sender_namesake = true;
  chat_->OnRcvChat(&frame);
  EXPECT_EQ(chat_->textAry().last().toStdString(), "Ann (guest, ID 900002): it is me");
}

TEST_F(Chat, BansFollowMyStatusWord) {
  Choose(2);
  // A private-chat ban, reported twice: disabled both times, target all.
  sdk().User(kMe)->dwStatus = ST_BANP2P;
  chat_->OnOwnStatusChanged(ST_BANP2P);
  chat_->OnOwnStatusChanged(ST_BANP2P);
  EXPECT_FALSE(chat_->comboBox()->isEnabled());
  EXPECT_EQ(chat_->comboBox()->currentIndex(), 0);
  EXPECT_EQ(chat_->megNub(), 0U);
  EXPECT_TRUE(chat_->beRed());
  Type("hi");
  EXPECT_EQ(sdk().chats.back().first, 0U);
  // A text ban, reported twice.
  sdk().User(kMe)->dwStatus = ST_BANP2P | ST_BANTEXT;
  chat_->OnOwnStatusChanged(ST_BANTEXT);
  chat_->OnOwnStatusChanged(ST_BANTEXT);
  EXPECT_FALSE(chat_->chatView()->isEnabled());
  EXPECT_FALSE(chat_->sendMesBtn()->isEnabled());
  // Other bits leave the controls alone.
  sdk().User(kMe)->dwStatus = 0;
  chat_->OnOwnStatusChanged(0x800);
  EXPECT_FALSE(chat_->chatView()->isEnabled());
  // Both lifted.
  chat_->OnOwnStatusChanged(ST_BANTEXT | ST_BANP2P);
  EXPECT_TRUE(chat_->chatView()->isEnabled());
  EXPECT_TRUE(chat_->sendMesBtn()->isEnabled());
  EXPECT_TRUE(chat_->comboBox()->isEnabled());
}

TEST_F(Chat, BannedAtLoad) {
  sdk().User(kMe)->dwStatus = ST_BANTEXT | ST_BANP2P;
  MeetingChat chat(&host_, [this]() -> const MemberRoll& { return users_; });
  chat.initChatArray();
  chat.initChatView();
  chat.initChat();
  EXPECT_FALSE(chat.comboBox()->isEnabled());
  EXPECT_FALSE(chat.chatView()->isEnabled());
  EXPECT_FALSE(chat.sendMesBtn()->isEnabled());
  EXPECT_EQ(chat.comboBox()->currentIndex(), 0);
}

// A line of mine the SDK says did not reach the room is marked under it;
// a click on it sends the same text to the same member again (and not
// while away, nor to one who left), and only its own row is marked.
TEST_F(Chat, ALineThatDidNotReachTheRoomIsMarkedAndAClickSendsItAgain) {
  struct Case {
    const char* name;
    int target;  // combo item: 0 all users, 2 Bob
    int fate;    // CGlobalChatFate
    const char* mark;
    bool marked;
  };
  const Case cases[] = {
      {"lost, to all", 0, static_cast<int>(CGlobalChatFate::kNotDelivered), MeetingChat::kLostMark, true},
      {"refused, to Bob", 2, static_cast<int>(CGlobalChatFate::kRefused), MeetingChat::kRefusedMark, true},
      {"kept for Bob, who is away", 2, static_cast<int>(CGlobalChatFate::kKept), "", false},
  };
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(c.target);
    sdk().chats.clear();
    Type("first");
    Type("second");
    ASSERT_EQ(sdk().chats.size(), 2U);
    const uint32_t first = 1;  // FakeSdk numbers lines by their place
    QListWidget* list = chat_->chatTableView();
    const int row = static_cast<int>(chat_->textAry().size()) - 2;
    // A fate of no line of mine, then the first line's.
    chat_->OnChatLineFate(99, c.fate);
    chat_->OnChatLineFate(first, c.fate);
    list = chat_->chatTableView();
    ASSERT_EQ(list->count(), chat_->textAry().size());
    auto* cell = qobject_cast<ZVMeetingChatCellView*>(list->itemWidget(list->item(row)));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->chatMark() != nullptr, c.marked);
    EXPECT_EQ(chat_->marks()[row], LibText(c.mark));
    EXPECT_TRUE(chat_->marks()[row + 1].isEmpty());
    if (c.marked) {
      EXPECT_EQ(cell->chatMark()->text(), LibText(c.mark));
      EXPECT_EQ(cell->chatMark()->palette().color(QPalette::WindowText), ZVMeetingChatCellView::markColour());
      EXPECT_GE(list->item(row)->sizeHint().height(), cell->chatLabel()->height() + cell->chatMark()->height());
      ZvSaveScreenshot(host_, "room_chat_line_not_delivered");
    }

    // Away: the click sends nothing and says why; the mark stays.
    chat_->setAway(true);
    const QRect at = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    EXPECT_EQ(sdk().chats.size(), 2U);
    if (c.marked) {
      EXPECT_EQ(chat_->textAry().last(), LibText(MeetingChat::kAwayNotice));
    }
    chat_->setAway(false);

    // Back: the click sends it again, as it was sent; a second click does
    // not send it a third time, nor does a click on a line not marked.
    list = chat_->chatTableView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
    list = chat_->chatTableView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row + 1)).center());
    if (!c.marked) {
      EXPECT_EQ(sdk().chats.size(), 2U);
      continue;
    }
    ASSERT_EQ(sdk().chats.size(), 3U);
    EXPECT_EQ(sdk().chats[2], sdk().chats[0]);
    EXPECT_EQ(chat_->textAry().last(), chat_->textAry()[row]);
    EXPECT_EQ(chat_->marks()[row], LibText(MeetingChat::kSentAgainMark));
    EXPECT_TRUE(chat_->marks().last().isEmpty());
  }
}

// Sending again checks the member as a line typed anew: one who left is
// refused with words, and the line stays marked to be sent once he is
// chosen again or the text typed anew.
TEST_F(Chat, ALineSentAgainToAMemberWhoLeftIsRefused) {
  Choose(2);
  Type("are you there, Bob?");
  const int row = static_cast<int>(chat_->textAry().size()) - 1;
  chat_->OnChatLineFate(1, static_cast<int>(CGlobalChatFate::kRefused));
  sdk().RemoveUser(7);
  chat_->sendAgain(row);
  EXPECT_EQ(sdk().chats.size(), 1U);
  EXPECT_EQ(chat_->textAry().last().toStdString(),
            "Not sent: Bob is no longer in the meeting. Choose the recipient again.");
  EXPECT_EQ(chat_->marks()[row], LibText(MeetingChat::kRefusedMark));
}

// The mark of a line of mine that has scrolled out of the pane is brought
// into view, also under a line taller than the pane; and a row shown only
// in part takes its first click: the line is sent again at once.
TEST_F(Chat, AMarkOnAnOlderLineShowsAndItsRowTakesTheFirstClick) {
  struct Row {
    const char* name;
    QString text;
  };
  const Row rows[] = {
      {"a line of one row", "lost in the link"},
      {"a line taller than the pane", QString("lost in the link ").repeated(120)},
  };
  host_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdk().chats.clear();
    Type(r.text);
    const int row = static_cast<int>(chat_->textAry().size()) - 1;
    for (int i = 0; i < 40; ++i) Receive("<span>line " + std::to_string(i) + "</span>");
    QListWidget* list = chat_->chatTableView();
    QCoreApplication::processEvents();
    QWidget* pane = list->viewport();
    ASSERT_LT(list->visualItemRect(list->item(row)).bottom(), 0) << "the line is still in view";

    chat_->OnChatLineFate(1, static_cast<int>(CGlobalChatFate::kNotDelivered));
    QCoreApplication::processEvents();
    auto* cell = qobject_cast<ZVMeetingChatCellView*>(list->itemWidget(list->item(row)));
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->chatMark(), nullptr);
    const QRect mark(cell->chatMark()->mapTo(pane, QPoint(0, 0)), cell->chatMark()->size());
    EXPECT_TRUE(pane->rect().contains(mark))
        << "the mark is at " << mark.top() << ".." << mark.bottom() << " of a pane " << pane->height() << " high";
    ZvSaveScreenshot(host_, std::string("room_chat_mark_in_view_") + (r.text.size() > 100 ? "tall" : "short"));

    // Half of the row above the pane: a click on what shows of it.
    QRect at = list->visualItemRect(list->item(row));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + at.top() + at.height() / 2);
    QCoreApplication::processEvents();
    at = list->visualItemRect(list->item(row));
    ASSERT_LT(at.top(), 0);
    ASSERT_GT(at.bottom(), 0);
    // Pressed and let go as a hand does, a tenth of a second apart, with
    // the pointer a pixel off between the two: near the pane's edge, where
    // what shows of the row is.
    const QPoint click(at.center().x(), at.bottom() / 2);
    QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, click);
    QTest::mouseMove(pane, click + QPoint(1, 0));
    QTest::qWait(100);
    QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, click + QPoint(1, 0));
    EXPECT_EQ(sdk().chats.size(), 2U) << "the first click did not send the line again";
    EXPECT_EQ(chat_->marks()[row], LibText(MeetingChat::kSentAgainMark));
    // What the click did shows, and stays: the line sent again, the newest,
    // is in view once the list has taken it, also past a double click's
    // time.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    list = chat_->chatTableView();
    const QRect sent = list->visualItemRect(list->item(list->count() - 1));
    EXPECT_TRUE(pane->rect().intersects(sent)) << "the line sent again is at " << sent.top() << ".." << sent.bottom()
                                               << " of a pane " << pane->height() << " high";
  }
}

// A line the SDK did not send at all (number 0) is marked at once.
TEST_F(Chat, ALineNotSentAtAllIsMarkedAtOnce) {
  sdk().refuse_chat = true;
  Type("into a closed link");
  EXPECT_EQ(chat_->marks().last(), LibText(MeetingChat::kLostMark));
}

}  // namespace

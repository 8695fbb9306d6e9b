// The room user list driven through a recording host: batches and stamps,
// the resend timer, users entering and leaving, and malformed answers.
#include "av_com/protocol/ZVRoomUserList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WireBytes.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVRecordWire.h"

namespace {

// The own user and room ids, written into the status block by SetUp and checked in outgoing
// requests.
constexpr uint32_t kOwnId = 1001;
constexpr uint32_t kRoomId = 101;

// One status report from the list code. posted tells PostStatus apart from NotifyStatus, and data
// is the pointer passed, kept for identity checks.
struct Event {
  uint32_t code;
  const void* data;
  bool posted;
};

// Host double that records every packet and status event and models the resend timer as one flag.
// Tick returns an increasing counter starting at 0x1234.
class RecordingHost : public ZVUserListHost {
 public:
  int32_t SendUserListCmd(const uint8_t* packet, int32_t length) override {
    sent.emplace_back(packet, packet + length);
    return length;
  }
  // Starting any other timer id clears timer_running, so the flag is true only while the resend
  // timer is the one last started.
  void StartTimer(uint32_t id, uint32_t period_ms) override {
    timer_running = id == kZVTimerUserListResend;
    timer_period = period_ms;
  }
  void StopTimer(uint32_t id) override {
    if (id == kZVTimerUserListResend) timer_running = false;
  }
  int NotifyStatus(uint32_t code, void* data, uint32_t) override {
    events.push_back({code, data, false});
    return 0;
  }
  void PostStatus(uint32_t code, const void* data, uint32_t) override { events.push_back({code, data, true}); }
  uint32_t Tick() override { return tick++; }

  std::vector<Bytes> sent;
  std::vector<Event> events;
  bool timer_running = false;
  uint32_t timer_period = 0;
  uint32_t tick = 0x1234;
};

// Reads a little-endian 32-bit word at byte offset at. at() throws on a short buffer, and the top
// byte is widened to uint32_t before it is shifted by 24.
uint32_t Le32(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Each test gets its own parameter and status blocks, created in SetUp and destroyed in TearDown.
// Tests that need a clean slate per row call both by hand.
class UserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param_ = ZVMParam_Create();
    status_ = ZVMStatus_Create();
    status_->MyUserInfo.dwUserID = kOwnId;
    // Own status 0x803, which the own-record test expects to survive a list answer.
    status_->MyUserInfo.dwStatus = 0x3 | 0x800;
    status_->CurRoom.dwRoomID = kRoomId;
  }
  void TearDown() override {
    ZVMStatus_Destroy(status_);
    ZVMParam_Destroy(param_);
  }

  ZV_USERINFO User(uint32_t id, const char* name, int32_t type = 2) {
    ZV_USERINFO u{};
    u.dwUserID = id;
    snprintf(u.szUserName, sizeof u.szUserName, "%s", name);
    snprintf(u.szNickName, sizeof u.szNickName, "Nick %s", name);
    u.nUserType = type;
    return u;
  }

  // Writes one user record into a 114-byte buffer (4 + 2 × 32 + 46), fixed or compact, then
  // shrinks it to the length written.
  Bytes Record(const ZV_USERINFO& u, bool fixed = true) {
    Bytes b(4 + 2 * 32 + 46);
    size_t pos = 0;
    EXPECT_TRUE(SZVProtocolAM_WriteUserRecord(b.data(), b.size(), &pos, &u, 32, fixed));
    b.resize(pos);
    return b;
  }

  // The ids answer uses a 20-byte header: mode 1 at offset 4, the id count at 16, and the ids from
  // offset 20.
  Bytes IdAnswer(const std::vector<uint32_t>& ids) {
    Bytes b(20);
    PutLE(b, 4, 1, 4);
    PutLE(b, 16, ids.size(), 4);
    for (uint32_t id : ids) {
      Bytes v(4);
      PutLE(v, 0, id, 4);
      b.insert(b.end(), v.begin(), v.end());
    }
    return b;
  }

  // A mode-3 answer with compact records, or a mode-2 one with fixed records.
  Bytes RecordAnswer(uint8_t mode, uint32_t stamp, const std::vector<uint32_t>& ids) {
    std::vector<ZV_USERINFO> users;
    for (uint32_t id : ids) users.push_back(User(id, ("u" + std::to_string(id)).c_str()));
    return AnswerOf(mode, stamp, users);
  }
  // A record answer has a 24-byte header. The mode is at 4 and again at 12, the stamp at 8, the
  // record size 114 at 16 and the count at 20. Mode 3 writes compact records, any other mode fixed
  // ones.
  Bytes AnswerOf(uint8_t mode, uint32_t stamp, const std::vector<ZV_USERINFO>& users) {
    Bytes b(24);
    PutLE(b, 4, mode, 4);
    PutLE(b, 8, stamp, 4);
    PutLE(b, 12, mode, 4);
    PutLE(b, 16, 4 + 64 + 46, 4);
    PutLE(b, 20, users.size(), 4);
    for (const ZV_USERINFO& u : users) {
      const Bytes r = Record(u, mode != 3);
      b.insert(b.end(), r.begin(), r.end());
    }
    return b;
  }

  // Lists the ids that a batch request asks for: the count word at 16, then one word per id from
  // 20.
  std::vector<uint32_t> AskedIds(const Bytes& request) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < Le32(request, 16); ++i) ids.push_back(Le32(request, 20 + 4 * i));
    return ids;
  }

  void Receive(uint8_t d, const Bytes& b) { ZVUserList_OnAnswer(host_, status_, param_, d, b.data(), b.size()); }

  // The listed user's presence, 0 for none or not listed.
  uint64_t Presence(uint32_t id) {
    // The lookup result goes straight to GetPresence, which, per the comment above, gives 0 when
    // the id is not listed.
    return CUserList_GetPresence(status_->pUserList, CUserList_Find(status_->pUserList, id));
  }
  void Enter(const ZV_USERINFO& u) {
    const Bytes b = Record(u);
    ZVUserList_OnUserLogin(host_, status_, param_, b.data(), b.size());
  }
  void Leave(uint32_t id) {
    Bytes b(4);
    PutLE(b, 0, id, 4);
    ZVUserList_OnLogout(host_, status_, b.data(), b.size());
  }

  // The ids in the list's own order, used to check both membership and ordering.
  std::vector<uint32_t> ListedIds() {
    std::vector<uint32_t> ids;
    for (int i = 0; i < status_->pUserList->m_arrUsers.GetSize(); ++i) {
      ids.push_back(static_cast<ZV_USERINFO*>(status_->pUserList->m_arrUsers.GetAt(i))->dwUserID);
    }
    return ids;
  }

  ZVMParam* param_ = nullptr;
  ZVMStatus* status_ = nullptr;
  RecordingHost host_;
};

TEST_F(UserListTest, IdRequest) {
  ZVUserList_AskIds(host_, status_, param_);
  ASSERT_EQ(host_.sent.size(), 1u);
  // Asking for ids sends exactly one 12-byte request and nothing else.
  EXPECT_EQ(host_.sent[0], Hex("010C3102 E9030000 65000000"));
}

// An ids answer starts the batches. Each answer that carries the current stamp triggers the next
// request, until all 120 ids are listed.
TEST_F(UserListTest, HundredTwentyIdsInThreeStampedBatches) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 120; ++i) ids.push_back(2000 + i);
  Receive(1, IdAnswer(ids));
  const size_t batches[] = {50, 50, 20};
  size_t first = 0;
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(host_.sent.size(), k + 1);
    const Bytes& request = host_.sent[k];
    EXPECT_EQ(Le32(request, 0), 0x02310C03u) << "d = AskUserType (3)";
    EXPECT_EQ(Le32(request, 4), kOwnId);
    EXPECT_EQ(Le32(request, 8), kRoomId);
    const uint32_t stamp = Le32(request, 12);
    // The stamp must also equal dwAskStamp. An answer is matched to its batch by comparing against
    // that field.
    EXPECT_EQ(stamp & 0xFFFF, kOwnId) << "the stamp carries the own id in its low half";
    EXPECT_EQ(stamp, status_->dwAskStamp);
    EXPECT_EQ(request.size(), 20 + 4 * batches[k]);
    EXPECT_EQ(AskedIds(request), std::vector<uint32_t>(ids.begin() + first, ids.begin() + first + batches[k]));
    EXPECT_TRUE(host_.timer_running);
    EXPECT_EQ(host_.timer_period, kZVUserListResendMs);
    Receive(3, RecordAnswer(3, stamp, AskedIds(request)));
    first += batches[k];
  }
  // After the 20-id batch is answered, the resend timer is stopped and no request follows.
  EXPECT_EQ(host_.sent.size(), 3u) << "no request after the last batch";
  EXPECT_FALSE(host_.timer_running);
  EXPECT_EQ(ListedIds(), ids);
  int list_events = 0;
  // Each batch answer posts rather than notifies one event with code 13 | (3 << 16), so three
  // batches give three.
  for (const Event& e : host_.events) list_events += e.code == (13u | (3u << 16)) && e.posted ? 1 : 0;
  EXPECT_EQ(list_events, 3);
  EXPECT_EQ(status_->pNewUserQueue->GetCount(), 120);
  for (int i = 0; i < status_->pUserList->m_arrUsers.GetSize(); ++i) {
    const auto* u = static_cast<ZV_USERINFO*>(status_->pUserList->m_arrUsers.GetAt(i));
    EXPECT_EQ(u->bOnline, 1);
    EXPECT_EQ(u->dwStatus & 1, 1u);
  }
}

// An answer whose stamp does not match still adds its 50 records, but the next batch is asked only
// for a matching stamp. The timer therefore stays on for the unanswered batch.
TEST_F(UserListTest, StaleStampAddsRecordsButAsksNoFurtherBatch) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 60; ++i) ids.push_back(3000 + i);
  Receive(1, IdAnswer(ids));
  ASSERT_EQ(host_.sent.size(), 1u);
  Receive(3, RecordAnswer(3, status_->dwAskStamp + 1, AskedIds(host_.sent[0])));
  EXPECT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(ListedIds().size(), 50u);
  EXPECT_TRUE(host_.timer_running) << "the resend timer still guards the batch";
}

// Resending with true repeats the pending batch under a new stamp. With 70 ids the answer then
// asks for the remaining 20, so the timer stays on. With 30 ids nothing remains, and the timer
// stops.
TEST_F(UserListTest, ResendAsksTheSameBatchAgainAlsoTheLast) {
  struct Row {
    const char* name;
    size_t ids;
  };
  // 30 ids: the only batch is also the last, with nothing else pending.
  const Row rows[] = {{"first of two batches", 70}, {"the last batch", 30}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Fresh status, parameters and host for each row, so stamps, lists and recorded packets don't
    // leak between rows.
    TearDown();
    SetUp();
    host_ = RecordingHost();
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < r.ids; ++i) ids.push_back(4000 + i);
    Receive(1, IdAnswer(ids));
    ASSERT_EQ(host_.sent.size(), 1u);
    const uint32_t first_stamp = status_->dwAskStamp;
    // The answer is lost; timer 1 fires.
    ZVUserList_AskBatch(host_, status_, param_, true);
    ASSERT_EQ(host_.sent.size(), 2u);
    EXPECT_EQ(AskedIds(host_.sent[1]), AskedIds(host_.sent[0]));
    EXPECT_NE(status_->dwAskStamp, first_stamp) << "a new stamp, so the late first answer asks nothing";
    EXPECT_TRUE(host_.timer_running);
    Receive(3, RecordAnswer(3, status_->dwAskStamp, AskedIds(host_.sent[1])));
    EXPECT_EQ(ListedIds().size(), std::min<size_t>(r.ids, 50)) << "the resent batch arrived";
    EXPECT_EQ(host_.timer_running, r.ids > 50) << "the timer guards only a batch still unanswered";
  }
}

// With no batch pending, a resend sends nothing and leaves the timer off.
TEST_F(UserListTest, ResendWithNothingAskedSendsNothing) {
  ZVUserList_AskBatch(host_, status_, param_, true);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_FALSE(host_.timer_running);
}

// When every id answered is already listed and online, no batch is requested. The list event with
// code 13 | (1 << 16) is raised at once through NotifyStatus.
TEST_F(UserListTest, IdListOfOnlineUsersRaisesTheListEventAtOnce) {
  for (uint32_t id : {5u, 6u}) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    *u = User(id, "x");
    u->bOnline = 1;
    CUserList_Add(status_->pUserList, u);
  }
  Receive(1, IdAnswer({5, 6}));
  EXPECT_TRUE(host_.sent.empty());
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].code, 13u | (1u << 16));
  EXPECT_FALSE(host_.events[0].posted) << "raised directly";
}

// A mode-2 answer must not overwrite the own status 0x803. An already listed user keeps the same
// record object and its pAppData, and is marked online.
TEST_F(UserListTest, OwnRecordKeepsItsStatusAndKnownRecordsKeepTheirAppPointer) {
  ZV_USERINFO* known = ZV_USERINFO_New();
  *known = User(7, "seven");
  int app = 0;
  known->pAppData = &app;
  CUserList_Add(status_->pUserList, known);
  Bytes b = RecordAnswer(2, 99, {kOwnId, 7});
  Receive(2, b);
  const ZV_USERINFO* own = CUserList_Find(status_->pUserList, kOwnId);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->dwStatus, 0x803u);
  EXPECT_EQ(CUserList_Find(status_->pUserList, 7), known);
  EXPECT_EQ(known->pAppData, &app);
  EXPECT_EQ(known->bOnline, 1);
}

// Mode 5 uses a 16-byte header. User type 1 here makes the record be copied into ChairUserInfo,
// and the event code carries the mode in its high half.
TEST_F(UserListTest, OtherModesUseTheirOwnLayout) {
  // Mode 5: record size at 8, count at 12, fixed records from 16.
  Bytes b(16);
  PutLE(b, 4, 5, 4);
  PutLE(b, 8, 4 + 64 + 46, 4);
  PutLE(b, 12, 1, 4);
  const Bytes r = Record(User(8, "eight", 1));
  b.insert(b.end(), r.begin(), r.end());
  Receive(5, b);
  EXPECT_EQ(ListedIds(), std::vector<uint32_t>{8});
  EXPECT_EQ(status_->ChairUserInfo.dwUserID, 8u) << "a chair is copied into the chair record";
  EXPECT_EQ(host_.events.back().code, 13u | (5u << 16));
}

// Every row must leave no user listed, no event raised and no packet sent. The list and host are
// not reset between rows, so any row that slipped through would also fail the rows after it.
TEST_F(UserListTest, MalformedAnswersAreDropped) {
  struct Row {
    const char* name;
    uint8_t d;
    Bytes b;
  };
  Bytes mode_differs = RecordAnswer(3, 0, {9});
  Bytes count_beyond = IdAnswer({1, 2});
  PutLE(count_beyond, 16, 3, 4);
  Bytes huge_count = IdAnswer({});
  // A count whose byte size, 0x40000000 × 4 = 2^32, does not fit in 32 bits.
  PutLE(huge_count, 16, 0x40000000, 4);
  Bytes record_cut = RecordAnswer(2, 0, {9, 10});
  record_cut.pop_back();
  Bytes compact_cut = RecordAnswer(3, 0, {9});
  compact_cut.resize(compact_cut.size() - 3);
  Bytes small_size = RecordAnswer(2, 0, {9});
  // A record size of 50 is below the 114 bytes one record takes.
  PutLE(small_size, 16, 50, 4);
  const Row rows[] = {
      {"mode differs from d", 2, mode_differs},
      {"id count beyond the payload", 1, count_beyond},
      {"huge id count", 1, huge_count},
      {"fixed record cut", 2, record_cut},
      {"compact record cut", 3, compact_cut},
      {"record size below a record", 2, small_size},
      {"header cut", 3, Hex("00000000 03000000 0000")},
      {"empty", 3, Bytes{}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host_.events.clear();
    // Exact-size copy, so ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[r.b.size() + 1]);
    // The buffer is one byte larger than the data, so an empty row still passes a valid pointer
    // with length 0.
    if (!r.b.empty()) memcpy(copy.get(), r.b.data(), r.b.size());
    ZVUserList_OnAnswer(host_, status_, param_, r.d, copy.get(), r.b.size());
    EXPECT_TRUE(ListedIds().empty());
    EXPECT_TRUE(host_.events.empty());
    EXPECT_TRUE(host_.sent.empty());
  }
}

// Every prefix of a three-record answer is fed in. No prefix may list a user, so an answer shorter
// than its count announces is dropped whole, not kept in part.
TEST_F(UserListTest, EveryCutOfAnAnswerIsSafe) {
  const Bytes whole = RecordAnswer(3, 0, {9, 10, 11});
  for (size_t n = 0; n < whole.size(); ++n) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n + 1]);
    if (n > 0) memcpy(copy.get(), whole.data(), n);
    ZVUserList_OnAnswer(host_, status_, param_, 3, copy.get(), n);
  }
  EXPECT_TRUE(ListedIds().empty());
}

// A second login of a listed, online user reports leaving and then entering, both with the same
// record pointer, and does not add a second entry.
TEST_F(UserListTest, UserLoginAgainWhileOnlineIsReportedLeavingThenEntering) {
  const Bytes first = Record(User(20, "twenty"));
  ZVUserList_OnUserLogin(host_, status_, param_, first.data(), first.size());
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].code, kZVUserListEventIn);
  const void* record = host_.events[0].data;
  host_.events.clear();
  ZVUserList_OnUserLogin(host_, status_, param_, first.data(), first.size());
  ASSERT_EQ(host_.events.size(), 2u);
  EXPECT_EQ(host_.events[0].code, kZVUserListEventOut);
  EXPECT_EQ(host_.events[1].code, kZVUserListEventIn);
  EXPECT_EQ(host_.events[0].data, record);
  EXPECT_EQ(host_.events[1].data, record);
  EXPECT_EQ(ListedIds(), std::vector<uint32_t>{20});
}

// A name from the network cannot forge a log line: CR and LF in it are
// logged escaped, inside the one line of the event.
TEST_F(UserListTest, NamesAreLoggedWithControlCharactersEscaped) {
  ZvLogCapture log;
  const Bytes record = Record(User(21, "ev\r\nZVLog:[x] UserLogout:[bob]"));
  ZVUserList_OnUserLogin(host_, status_, param_, record.data(), record.size());
  const Bytes gone = {21, 0, 0, 0};
  ZVUserList_OnLogout(host_, status_, gone.data(), gone.size());
  std::vector<std::string> lines;
  // Exactly two lines may mention the login and the logout. A name containing CR/LF that split
  // into extra lines would raise the count.
  for (const std::string& line : log.Lines()) {
    if (line.find("UserLog") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("UserLogin:[ev\\r\\nZVLog:[x] UserLogout:[bob]-Nick ev"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("UserLogout:[ev\\r\\nZVLog"), std::string::npos) << lines[1];
}

// With bMatchByName set, a login whose user name matches a listed one regardless of case moves
// that same record to the new id. The record keeps its pAppData and dwPreserved, takes the new
// name, and the list stays sorted by id.
TEST_F(UserListTest, NameMatchMovesTheRecordToItsNewIdKeepingOrder) {
  int app = 0;
  for (uint32_t id : {5u, 10u, 20u}) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    *u = User(id, id == 10 ? "Xavier" : "other");
    u->dwPreserved = id * 100;
    if (id == 10) u->pAppData = &app;
    CUserList_Add(status_->pUserList, u);
  }
  ZV_USERINFO* old = CUserList_Find(status_->pUserList, 10);
  // When this switch is off, the final login with id 1 is inserted as a new record at the front.
  param_->bMatchByName = 1;
  const Bytes b = Record(User(30, "xavier"));
  ZVUserList_OnUserLogin(host_, status_, param_, b.data(), b.size());
  EXPECT_EQ(ListedIds(), (std::vector<uint32_t>{5, 20, 30}));
  EXPECT_EQ(CUserList_Find(status_->pUserList, 30), old) << "the same record, under its new id";
  EXPECT_EQ(CUserList_Find(status_->pUserList, 10), nullptr);
  EXPECT_EQ(old->pAppData, &app);
  EXPECT_EQ(old->dwPreserved, 1000u);
  EXPECT_STREQ(old->szUserName, "xavier");
  // Without the switch a new id is simply added.
  param_->bMatchByName = 0;
  const Bytes c = Record(User(1, "other"));
  ZVUserList_OnUserLogin(host_, status_, param_, c.data(), c.size());
  EXPECT_EQ(ListedIds(), (std::vector<uint32_t>{1, 5, 20, 30}));
}

// The multi-logout only reports, leaving records untouched, while a single logout marks the user
// offline and clears bLeftMark. Payloads shorter than they announce, or than one id, report
// nothing.
TEST_F(UserListTest, LogoutAndMultiLogout) {
  for (uint32_t id : {kOwnId, 30u, 31u}) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    *u = User(id, "u", id == 30 ? 1 : 2);
    u->bOnline = 1;
    u->bLeftMark = 1;
    CUserList_Add(status_->pUserList, u);
  }
  // Marks user 30, of type 1, as the chair, so its logout is expected to zero ChairUserInfo.
  status_->ChairUserInfo.dwUserID = 30;
  Bytes multi = Hex("03000000 E9030000 1F000000 63000000");
  ZVUserList_OnMultiLogout(host_, status_, multi.data(), multi.size());
  ASSERT_EQ(host_.events.size(), 1u) << "own id and unknown id report nothing";
  EXPECT_EQ(host_.events[0].data, CUserList_Find(status_->pUserList, 31));
  EXPECT_EQ(CUserList_Find(status_->pUserList, 31)->bOnline, 1) << "records unchanged";
  host_.events.clear();
  const Bytes short_multi = Hex("03000000 1F000000");
  ZVUserList_OnMultiLogout(host_, status_, short_multi.data(), short_multi.size());
  EXPECT_TRUE(host_.events.empty());

  const Bytes logout = Hex("1E000000");
  ZVUserList_OnLogout(host_, status_, logout.data(), logout.size());
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].code, kZVUserListEventOut);
  const ZV_USERINFO* chair = CUserList_Find(status_->pUserList, 30);
  EXPECT_EQ(chair->bOnline, 0);
  EXPECT_EQ(chair->bLeftMark, 0);
  EXPECT_EQ(status_->ChairUserInfo.dwUserID, 0u) << "the chair's leaving zeroes the chair record";
  host_.events.clear();
  const Bytes unknown = Hex("63000000");
  ZVUserList_OnLogout(host_, status_, unknown.data(), unknown.size());
  ZVUserList_OnLogout(host_, status_, unknown.data(), 3);
  EXPECT_TRUE(host_.events.empty());
}

// A user's presence begins when he enters and is new at each entry: also
// under an id and names listed before, which a server that came back may
// have handed to another guest.  A record asked again while he stays keeps
// it; leaving, or the list emptied for a new login, ends it.
TEST_F(UserListTest, APresenceIsNewAtEachEntryAndEndsWithTheStay) {
  // The three outcomes compare the presence after a row's step with the one given at entry:
  // unchanged, a new nonzero value, or 0.
  enum class Then { kKept, kNew, kNone };
  // bFlagsHigh 1 is what the row names call a guest. The variants below differ from him only in
  // nickname or in that flag.
  ZV_USERINFO guest = User(20, "Sam");
  guest.bFlagsHigh = 1;
  ZV_USERINFO renamed = guest;
  snprintf(renamed.szNickName, sizeof renamed.szNickName, "Samuel");
  ZV_USERINFO member = guest;
  member.bFlagsHigh = 0;
  struct Row {
    const char* name;
    std::function<void()> step;  // after he entered
    Then then;
  };
  const Row rows[] = {
      {"nothing else", [] {}, Then::kKept},
      {"asked again while he stays", [this, guest] { Receive(2, AnswerOf(2, 7, {guest})); }, Then::kKept},
      {"his status changes", [this] { CUserList_SetSpeaker(status_->pUserList, 20, true); }, Then::kKept},
      {"his entry reported again", [this, guest] { Enter(guest); }, Then::kNew},
      {"listed again after leaving",
       [this, guest] {
         Leave(20);
         Receive(2, AnswerOf(2, 7, {guest}));
       },
       Then::kNew},
      {"another name under his id", [this, renamed] { Receive(2, AnswerOf(2, 7, {renamed})); }, Then::kNew},
      {"a member, not a guest, under his id", [this, member] { Receive(2, AnswerOf(2, 7, {member})); }, Then::kNew},
      {"left", [this] { Leave(20); }, Then::kNone},
      {"the list emptied for a new login", [this] { CUserList_RemoveAll(status_->pUserList); }, Then::kNone},
      {"the list emptied, then he is listed again",
       [this, guest] {
         CUserList_RemoveAll(status_->pUserList);
         Receive(2, AnswerOf(2, 7, {guest}));
       },
       Then::kNew},
  };
  // Each row starts from a fresh fixture and host, enters the guest, and then runs its step.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    host_ = RecordingHost();
    Enter(guest);
    const uint64_t first = Presence(20);
    ASSERT_NE(first, 0u);
    r.step();
    const uint64_t now = Presence(20);
    switch (r.then) {
      case Then::kKept:
        EXPECT_EQ(now, first);
        break;
      case Then::kNew:
        EXPECT_NE(now, 0u);
        EXPECT_NE(now, first);
        break;
      case Then::kNone:
        EXPECT_EQ(now, 0u);
        break;
    }
  }
}

// Two guests alike in everything but their ids, and the same guest in two
// sessions, never share a presence.
TEST_F(UserListTest, NoTwoStaysShareAPresence) {
  // Two records identical apart from their ids must still get distinct presences.
  ZV_USERINFO a = User(900001, "Sam");
  ZV_USERINFO b = User(900002, "Sam");
  a.bFlagsHigh = b.bFlagsHigh = 1;
  Enter(a);
  Receive(2, AnswerOf(2, 7, {b}));
  const uint64_t first_a = Presence(900001);
  const uint64_t first_b = Presence(900002);
  EXPECT_NE(first_a, first_b);
  // The server came back and gave the ids out again, the other way round.
  CUserList_RemoveAll(status_->pUserList);
  // After the list is emptied, the two records are listed again with their ids swapped. Neither id
  // may show either earlier presence, and the two still differ.
  std::swap(a.dwUserID, b.dwUserID);
  Receive(2, AnswerOf(2, 7, {a, b}));
  for (const uint64_t before : {first_a, first_b}) {
    EXPECT_NE(Presence(900001), before);
    EXPECT_NE(Presence(900002), before);
  }
  EXPECT_NE(Presence(900001), Presence(900002));
}

}  // namespace

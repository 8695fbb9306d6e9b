// In-room data through the session's own dispatch into the SDK core's
// handler: a record made by CGlobal_Create registers its 22 channels, and
// packets injected with SZVProtocolAM_DispatchTutorData reach the
// receivers, the room modes, the video configuration answer, the
// video-status queue and the facade's forward as the handler gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVChatWire.h"
#include "sdk/core/CGlobalChatSeen.h"
#include "sdk/core/CGlobalChatText.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalUserInfo.h"
#include "sdk/core/CGlobalTutor.h"

namespace {

// The facade's hand-offs, kept as copies.
class FakeFacade final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw* change) override {
    size_t records = 0;
    {
      std::scoped_lock lock(mutex);
      pages.emplace_back(change->type == kEWBPageChange ? change->page_name : "");
      records = pages.size();
    }
    if (on_board) on_board(records);
  }
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame* frame) override {
    std::scoped_lock lock(mutex);
    chats.push_back({std::string(frame->text, static_cast<size_t>(frame->length) + 1), frame->length, frame->sender,
                     frame->reserved});
  }
  void SendMsg_DownloadOK(const char*, void*, uint32_t, const char*) override {}
  uint8_t IsCastVideo(int32_t) override { return 0; }
  uint8_t SVideoIsPreview() override { return 0; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return false; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}

  struct Chat {
    std::string text_with_zero;
    int32_t length;
    uint32_t sender;
    int32_t reserved;
  };
  std::mutex mutex;
  std::vector<std::string> pages;
  // Called after each whiteboard record with the count so far.
  std::function<void(size_t)> on_board;
  std::vector<Chat> chats;
};

struct TutorCall {
  uint32_t source;
  uint32_t channel;
  uint32_t sub;
  uint32_t length;
};

int RecordForward(uint32_t source, uint32_t channel, uint32_t sub, const uint8_t*, uint32_t length, void*, void* user) {
  static_cast<std::vector<TutorCall>*>(user)->push_back({source, channel, sub, length});
  return 7;
}

class TutorDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ = CGlobal_Create(work_.path().c_str(), work_.Sub("tmp").c_str(), nullptr, &store_);
    ASSERT_NE(g_, nullptr);
    g_->facade = &facade_;
    CGlobal_SetTutorCallback(g_, &RecordForward, &calls_);
    CGlobal_RegisterTutorChannels(g_);
    SZVProtocolAM_SetLoginState(g_->protocol, kZVLoginStateServer);
    sink_ = std::make_unique<CoreRecordingSink>(g_);
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    g_->status->MyUserInfo.dwUserID = 10;
    g_->status->CurRoom.dwRoomID = 77;
  }
  void TearDown() override {
    sink_.reset();
    CGlobal_Destroy(g_);
  }

  // In-room data from source on channel with a sub-command, as the session
  // delivers it.
  void Inject(uint32_t source, uint8_t channel, uint8_t sub, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> payload = LeBytes().U32(source).b;
    payload.insert(payload.end(), data.begin(), data.end());
    SZVProtocolAM_DispatchTutorData(g_->protocol, static_cast<uint32_t>(channel) << 8 | sub, payload.data(),
                                    static_cast<uint32_t>(payload.size()), nullptr);
  }
  void AddUser(uint32_t id, int32_t type) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    u->dwUserID = id;
    u->nUserType = type;
    u->bOnline = 1;
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    CUserList_Add(g_->status->pUserList, u);
  }

  ProgramDir program_;
  ZvTempDir work_;
  ZVMemorySecretStore store_;
  ZvLogCapture log_;
  FakeFacade facade_;
  std::vector<TutorCall> calls_;
  CGlobal* g_ = nullptr;
  std::unique_ptr<CoreRecordingSink> sink_;
};

// With a facade to make its views the core takes video itself (its
// binding drops this stream, which nobody asked for); without one the
// packet reaches only the forward.
TEST_F(TutorDispatch, VideoDataIsTheCoresWithAFacadeAndOnlyTheForwardsWithout) {
  Inject(20, 2, 1, {1, 2, 3, 4, 5, 6});
  Inject(20, 80, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(calls_.empty());
  g_->facade = nullptr;
  Inject(20, 2, 1, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].source, 20u);
  EXPECT_EQ(calls_[0].channel, 2u);
  EXPECT_EQ(calls_[0].sub, 1u);
  EXPECT_EQ(calls_[0].length, 6u);
  EXPECT_EQ(g_->ewb_receiver, nullptr);
  EXPECT_EQ(g_->screen_receiver, nullptr);
  EXPECT_EQ(g_->html_receiver, nullptr);
  EXPECT_TRUE(sink_->Packets().empty());
  // A channel nobody registered reaches nothing.
  Inject(20, 21, 0, {1});
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(TutorDispatch, WithoutAForwardTheLengthComesBack) {
  const std::vector<uint8_t> data = {9, 9, 9};
  EXPECT_EQ(CGlobal_OnTutorData(20, 8, data.data(), 3, nullptr, g_), 7);
  EXPECT_EQ(CGlobal_OnTutorData(20, 2, data.data(), 3, nullptr, g_), 3) << "video taken by the core";
  CGlobal_SetTutorCallback(g_, nullptr, nullptr);
  EXPECT_EQ(CGlobal_OnTutorData(20, 8, data.data(), 3, nullptr, g_), 3);
}

TEST_F(TutorDispatch, ChatTextsBecomeFramesAndOverlongOnesAreDropped) {
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    bool frame;
  };
  const Row rows[] = {
      {"five-byte text", LeBytes().U32(0).U8(0).U32(5).Raw("hello", 5).b, true},
      {"text with its zero", LeBytes().U32(0).U8(0).U32(2).Raw("hi", 3).b, true},
      {"length beyond the packet", LeBytes().U32(0).U8(0).U32(6).Raw("hello", 5).b, false},
      {"huge length", LeBytes().U32(0).U8(0).U32(0xFFFFFFFF).Raw("hello", 5).b, false},
      {"kind byte not 0", LeBytes().U32(0).U8(1).U32(5).Raw("hello", 5).b, false},
      {"no length", LeBytes().U32(0).U8(0).b, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    facade_.chats.clear();
    Inject(31, 49, 0, r.data);
    ASSERT_EQ(facade_.chats.size(), r.frame ? 1u : 0u);
  }
  facade_.chats.clear();
  Inject(31, 49, 0, rows[0].data);
  ASSERT_EQ(facade_.chats.size(), 1u);
  EXPECT_EQ(facade_.chats[0].text_with_zero, std::string("hello", 6));
  EXPECT_EQ(facade_.chats[0].length, 5);
  EXPECT_EQ(facade_.chats[0].sender, 31u);
  EXPECT_EQ(facade_.chats[0].reserved, 0);
}

// A text past the bound reaches the facade cut at a character boundary and
// flagged; one at the bound whole and unflagged.
TEST_F(TutorDispatch, ChatTextsPastTheBoundAreCutAtACharacter) {
  const std::string ascii(kCGlobalChatMaxBytes + 100, 'a');
  // "é" is 2 bytes: with an odd lead the bound falls inside one.
  std::string accented = "x";
  while (accented.size() < kCGlobalChatMaxBytes + 10) accented += "\xC3\xA9";
  // "一" is 3 bytes, from byte 2 on: the bound (2 more than a multiple of 3)
  // falls after the second byte of one.
  static_assert(kCGlobalChatMaxBytes % 3 == 1);
  std::string cjk = "yz";
  while (cjk.size() < kCGlobalChatMaxBytes + 10) cjk += "\xE4\xB8\x80";
  struct Row {
    const char* name;
    std::string text;
    size_t kept;
    bool cut;
  };
  const Row rows[] = {
      {"at the bound", std::string(kCGlobalChatMaxBytes, 'a'), kCGlobalChatMaxBytes, false},
      {"one byte past", std::string(kCGlobalChatMaxBytes + 1, 'a'), kCGlobalChatMaxBytes, true},
      {"far past", ascii, kCGlobalChatMaxBytes, true},
      {"bound inside a 2-byte character", accented, kCGlobalChatMaxBytes - 1, true},
      {"bound inside a 3-byte character", cjk, kCGlobalChatMaxBytes - 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    facade_.chats.clear();
    Inject(31, 49, 0,
           LeBytes().U32(0).U8(0).U32(static_cast<uint32_t>(r.text.size())).Raw(r.text.data(), r.text.size()).b);
    ASSERT_EQ(facade_.chats.size(), 1u);
    const auto& chat = facade_.chats[0];
    EXPECT_EQ(chat.length, static_cast<int32_t>(r.kept));
    EXPECT_EQ(chat.text_with_zero, r.text.substr(0, r.kept) + std::string(1, '\0'));
    EXPECT_EQ(chat.reserved, r.cut ? kZVChatFrameCut : 0);
  }
}

// The room server brings a line again after a re-attach (or once a member
// who fell behind has caught up), with the number the room gave it: each
// number of a sender is shown once, until a room is entered anew by a login.
TEST_F(TutorDispatch, AChatLineBroughtAgainIsShownOnceByItsNumber) {
  const auto line = [](const std::string& text, std::optional<uint32_t> number) {
    std::vector<uint8_t> body =
        LeBytes().U32(0).U8(0).U32(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()).U8(0).b;
    if (number) ZVChat_AppendNumber(&body, *number);
    return body;
  };
  struct Row {
    const char* name;
    uint32_t sender;
    std::vector<uint8_t> data;
    bool shown;
  };
  const Row rows[] = {
      {"a line numbered 7", 31, line("one", 7), true},
      {"the same again", 31, line("one", 7), false},
      {"another number", 31, line("two", 8), true},
      {"number 7 from another sender", 32, line("three", 7), true},
      {"without a number", 31, line("four", std::nullopt), true},
      {"without a number again", 31, line("four", std::nullopt), true},
      {"the first again, later", 31, line("one", 7), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    facade_.chats.clear();
    Inject(r.sender, 49, 0, r.data);
    EXPECT_EQ(facade_.chats.size(), r.shown ? 1u : 0u);
  }
  // A room login: the numbers of the server before tell nothing.
  CGlobal_OnChatRoomEntered(g_);
  facade_.chats.clear();
  Inject(31, 49, 0, line("one", 7));
  EXPECT_EQ(facade_.chats.size(), 1u);
}

// Of each sender the newest numbers the server can bring again are kept, and
// past the bound of senders the one heard from longest ago goes.
TEST(ChatSeen, KeepsEachSendersNewestNumbersAndForgetsTheSenderHeardFromLongestAgo) {
  CGlobalChatSeen seen;
  for (uint32_t n = 1; n <= kZVChatResentPerSender + 1; ++n) ASSERT_TRUE(seen.First(5, n));
  EXPECT_TRUE(seen.First(5, 1)) << "the oldest number, past the newest that can come again";
  EXPECT_FALSE(seen.First(5, kZVChatResentPerSender + 1));
  EXPECT_FALSE(seen.First(5, 3));
  // Another sender's flood takes nothing of sender 5's.
  for (uint32_t n = 1000; n < 1000 + 4 * kZVChatResentPerSender; ++n) ASSERT_TRUE(seen.First(6, n));
  EXPECT_FALSE(seen.First(5, 3));
  for (uint32_t sender = 100; seen.Senders() < kCGlobalChatSeenSenders; ++sender) ASSERT_TRUE(seen.First(sender, 1));
  // One more sender makes 5 go, heard from before 6 and the others.
  ASSERT_TRUE(seen.First(1, 1));
  EXPECT_EQ(seen.Senders(), kCGlobalChatSeenSenders);
  EXPECT_FALSE(seen.First(6, 1000 + 4 * kZVChatResentPerSender - 1)) << "sender 6 was heard from after 5";
  EXPECT_TRUE(seen.First(5, 3)) << "sender 5 was heard from longest ago";
  seen.Forget();
  EXPECT_EQ(seen.Senders(), 0u);
}

TEST(ChatCutLength, CutsOnlyPastTheLimitAndNeverInsideACharacter) {
  struct Row {
    const char* name;
    std::string text;
    size_t limit;
    size_t want;
  };
  const Row rows[] = {
      {"shorter", "abc", 4, 3},
      {"equal", "abcd", 4, 4},
      {"ascii", "abcdef", 4, 4},
      {"before a lead byte", "abcd\xC3\xA9", 4, 4},
      {"inside 2 bytes", "abc\xC3\xA9", 4, 3},
      {"inside 3 bytes, 1 in", "abc\xE4\xB8\x80", 4, 3},
      {"inside 3 bytes, 2 in", "ab\xE4\xB8\x80", 4, 2},
      {"inside 4 bytes, 3 in", "a\xF0\x9F\x98\x80", 4, 1},
      {"only continuation bytes", "\x80\x80\x80\x80\x80\x80", 5, 2},
      {"limit 0", "abc", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_ChatCutLength(r.text.data(), r.text.size(), r.limit), r.want);
  }
}

TEST_F(TutorDispatch, VideoConfigurationRequestsOfTheRightShapeAreAnswered) {
  g_->VideoDriver = 1;
  g_->video_config.size = {352, 288};
  g_->video_config.quality = 5;
  g_->video_config.frame_rate = 15;
  g_->video_config.bandwidth = 300;
  g_->video_config.compression_style = 3;
  g_->video_config.key_frame_interval = 50;
  g_->video_config.encode_mode = 1;
  g_->VocCmpMode = 2;
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    std::optional<uint32_t> channel;
  };
  const Row rows[] = {
      {"single 255: the driver's channel", {0xFF}, 1},
      {"channel 0 and 255", LeBytes().U32(0).U8(0xFF).b, 0},
      {"channel 2", LeBytes().U32(2).U8(0xFF).b, std::nullopt},
      {"channel -1 of five bytes", LeBytes().U32(0xFFFFFFFF).U8(0xFF).b, 1},
      {"marker not 255", {0xFE}, std::nullopt},
      {"two bytes", {0xFF, 0xFF}, std::nullopt},
      {"six bytes", LeBytes().U32(0).U8(0xFF).U8(0).b, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sink_->Clear();
    CGlobal_OnTutorData(40, 35, r.data.data(), static_cast<uint32_t>(r.data.size()), nullptr, g_);
    if (!r.channel) {
      EXPECT_TRUE(sink_->Packets().empty());
      continue;
    }
    const std::vector<uint8_t> want = LeBytes()
                                          .U32s({0x02320000, 40, 10, 0x02342308, 10})
                                          .U32(*r.channel)
                                          .U8(3)
                                          .U16(352)
                                          .U16(288)
                                          .U8(5)
                                          .U8(15)
                                          .U16(300)
                                          .U8(2)
                                          .U8(static_cast<uint8_t>(g_->ImageCompressionStyle))
                                          .U8(static_cast<uint8_t>(g_->ImageQuality))
                                          .U8(static_cast<uint8_t>(g_->ImageFPS))
                                          .U16(static_cast<uint16_t>(g_->ScrBandWidth))
                                          .U8(50)
                                          .U8(1)
                                          .U8(g_->SendScrBlockByBlock)
                                          .U8(1)
                                          .U8(0)
                                          .b;
    EXPECT_EQ(sink_->Bytes(), std::vector<std::vector<uint8_t>>{want});
  }
}

TEST_F(TutorDispatch, PageNamesOfAnotherRoomTakeTheCurrentRoom) {
  struct Row {
    uint32_t room;
    const char* want;
  };
  const Row rows[] = {{77, "/77/page1.jpg"}, {78, "78/page1.jpg"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.room);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->CurRoom.dwRoomID = r.room;
    }
    facade_.pages.clear();
    Inject(20, 1, 0, ZVEWBPackPageChange(2, 900, "/77/page1.jpg"));
    ASSERT_EQ(facade_.pages.size(), 1u);
    EXPECT_EQ(facade_.pages[0], r.want);
  }
}

// A room's board comes as one status list, possibly of hundreds of
// thousands of records: once the room is being left (or the session
// destroyed), the records not yet applied are dropped and the receive
// worker is free for the leave.
TEST_F(TutorDispatch, AWhiteboardStatusListStopsWhenTheRoomIsLeft) {
  struct Row {
    const char* name;
    size_t leave_after;  // records; 0: never
    size_t applied;
  };
  const Row rows[] = {{"left after five records", 5, 5}, {"never left", 0, 40}};
  uint32_t sequence = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> list = LeBytes().U32(40).b;
    for (int i = 0; i < 40; ++i) {
      CZVEWBGraph_C g(kEWBFreehand, 3, ++sequence, 20, 0);
      g.points.Add(1);
      const std::vector<uint8_t> record = ZVEWBPackGraphRecord(g);
      const std::vector<uint8_t> length = LeBytes().U32(static_cast<uint32_t>(record.size())).b;
      list.insert(list.end(), length.begin(), length.end());
      list.insert(list.end(), record.begin(), record.end());
    }
    facade_.pages.clear();
    log_.Clear();
    facade_.on_board = [this, &r](size_t records) {
      if (records == r.leave_after) g_->protocol->leaving.store(1);
    };
    Inject(20, 1, 2, list);
    facade_.on_board = nullptr;
    g_->protocol->leaving.store(0);
    EXPECT_EQ(facade_.pages.size(), r.applied);
    EXPECT_EQ(log_.Contains("status list stopped after"), r.leave_after != 0);
  }
}

// The members named by the core's board refusal events.
int RecordRefusals(uint32_t code, void* data, uint32_t length, void* user, int32_t answer) {
  if ((code & 0xFFFF) == kCGlobalEventBoardRefused && data != nullptr && length == 4) {
    uint32_t member = 0;
    std::memcpy(&member, data, sizeof member);
    static_cast<std::vector<uint32_t>*>(user)->push_back(member);
  }
  return answer;
}

// A member's give-back of count strokes of 2,000 points from sequence
// first on, on page 0 of document 3.
std::vector<uint8_t> StrokeList(uint32_t member, uint32_t first, size_t count) {
  std::vector<uint8_t> list = LeBytes().U32(static_cast<uint32_t>(count)).b;
  for (size_t i = 0; i < count; ++i) {
    CZVEWBGraph_C g(kEWBFreehand, 3, first + static_cast<uint32_t>(i), member, 0);
    for (uint32_t p = 0; p < 2000; ++p) g.points.Add(p);
    const std::vector<uint8_t> record = ZVEWBPackGraphRecord(g);
    const std::vector<uint8_t> length = LeBytes().U32(static_cast<uint32_t>(record.size())).b;
    list.insert(list.end(), length.begin(), length.end());
    list.insert(list.end(), record.begin(), record.end());
  }
  list.resize(list.size() + 4);  // the closing word
  return list;
}

// A member whose graphs pass his share of the board the core keeps is
// named to the facade once, as a status event, however many more he sends;
// the records refused reach no view, and another member's graph is still
// kept.
TEST_F(TutorDispatch, AMemberPastHisShareOfTheBoardIsNamedOnce) {
  std::vector<uint32_t> told;
  CGlobal_SetProtocolStatusCallback(g_, &RecordRefusals, &told);
  // Strokes of 2,000 points: his share of bytes holds about a thousand.
  const ZVEWBBoardBudget::Bounds share;
  const size_t stroke_bytes = ZVEWBBoardBudget::BytesOf(2000, false, 0);
  const size_t fits = (share.member_bytes - ZVEWBBoardBudget::kPageBytes) / stroke_bytes;
  const auto list_of = StrokeList;
  Inject(20, 1, 2, list_of(20, 1, fits + 20));
  Inject(20, 1, 2, list_of(20, 5000, 20));
  EXPECT_EQ(told, (std::vector<uint32_t>{20}));
  EXPECT_EQ(facade_.pages.size(), fits);
  Inject(30, 1, 2, list_of(30, 1, 1));
  EXPECT_EQ(facade_.pages.size(), fits + 1);
  EXPECT_EQ(told, (std::vector<uint32_t>{20}));
  CGlobal_SetProtocolStatusCallback(g_, nullptr, nullptr);
}

// A guest who leaves the room and enters it again under his id holds one
// share of the board across his stays: what he drew in the first counts
// in the second, and he is named once.
TEST_F(TutorDispatch, AGuestsStaysInTheRoomAreOneShareOfTheBoard) {
  std::vector<uint32_t> told;
  CGlobal_SetProtocolStatusCallback(g_, &RecordRefusals, &told);
  AddUser(10, kZVUserTypeAttendee);
  AddUser(20, kZVUserTypeAttendee);
  ZV_USERINFO* guest = nullptr;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    CUserList* list = g_->status->pUserList;
    CUserList_BeginPresence(list, CUserList_Find(list, 10));
    guest = CUserList_Find(list, 20);
    guest->bFlagsHigh |= kCGlobalUserFlagGuest;
    CUserList_BeginPresence(list, guest);
  }
  const ZVEWBBoardBudget::Bounds share;
  const size_t fits = (share.member_bytes - ZVEWBBoardBudget::kPageBytes) / ZVEWBBoardBudget::BytesOf(2000, false, 0);
  Inject(20, 1, 2, StrokeList(20, 1, fits + 5));
  ASSERT_EQ(facade_.pages.size(), fits);
  ASSERT_EQ(told, (std::vector<uint32_t>{20}));
  {
    // He leaves, and enters again under his id.
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    CUserList_EndPresence(g_->status->pUserList, guest);
    CUserList_BeginPresence(g_->status->pUserList, guest);
  }
  Inject(20, 1, 2, StrokeList(20, 5000, 20));
  EXPECT_EQ(facade_.pages.size(), fits);
  EXPECT_EQ(told, (std::vector<uint32_t>{20}));
  CGlobal_SetProtocolStatusCallback(g_, nullptr, nullptr);
}

TEST_F(TutorDispatch, VoiceActivationIsObeyedOnlyFromThoseAllowed) {
  AddUser(2, kZVUserTypeAttendee);
  AddUser(1, kZVUserTypeChair);
  AddUser(15, kZVUserTypeSpecial);
  struct Row {
    const char* name;
    uint32_t source;
    std::vector<uint8_t> data;
    uint8_t want;
  };
  const Row rows[] = {
      {"attendee", 2, {1, 1}, 0}, {"unknown member", 99, {1, 1}, 0}, {"chair", 1, {1, 1}, 1}, {"server", 0, {1, 1}, 1},
      {"type 15", 15, {1, 1}, 1}, {"myself", 10, {1, 1}, 1},         {"short", 1, {1}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_->room.VoiceStimulated = 0;
    Inject(r.source, 43, 0, r.data);
    EXPECT_EQ(g_->room.VoiceStimulated.load(), r.want);
  }
  EXPECT_TRUE(log_.Contains("Other mode 1 [1] from user[2] without the right dropped"));
}

TEST_F(TutorDispatch, AVideoStatusWaitsForItsUserAndExpires) {
  std::vector<TutorCall> notices;
  const uint32_t start = ZVGetTickCount_C();
  Inject(55, 43, 0, LeBytes().U8(6).U32s({0x3, 1, 2}).b);
  Inject(66, 43, 0, LeBytes().U8(6).U32s({0x1, 0, 1}).b);
  Inject(55, 43, 0, LeBytes().U8(6).U32(1).b);  // short: dropped
  CGlobal_SetTutorCallback(g_, &RecordForward, &notices);
  CGlobal_UserVideoStatusAt(g_, start + 1000);
  EXPECT_TRUE(notices.empty());
  // User 55 enters 3 s later; the next firing applies his notice.
  AddUser(55, kZVUserTypeAttendee);
  CGlobal_UserVideoStatusAt(g_, start + 4000);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].source, 55u);
  EXPECT_EQ(notices[0].channel, kCGlobalEventTutorNotice);
  EXPECT_EQ(notices[0].sub, 0u);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
    const ZV_USERINFO* u = CUserList_Find(g_->status->pUserList, 55);
    EXPECT_EQ(u->dwVidCapStatus, 3u);
    EXPECT_EQ(u->nMainVidCap, 1);
    EXPECT_EQ(u->nCapCount, 2);
  }
  EXPECT_EQ(g_->video_status_queue->GetCount(), 1);
  CGlobal_UserVideoStatusAt(g_, start + 10000);
  EXPECT_EQ(g_->video_status_queue->GetCount(), 1);
  CGlobal_UserVideoStatusAt(g_, start + 20000);
  EXPECT_EQ(g_->video_status_queue->GetCount(), 0);
  EXPECT_EQ(notices.size(), 1u);
  CGlobal_SetTutorCallback(g_, &RecordForward, &calls_);  // notices dies here
}

TEST(CoreRecordTags, ChannelsAndWhiteboardSubCommands) {
  EXPECT_EQ(CGlobal_RecordTagOf(1, 0), CGlobal_RecordTag("EWBR"));
  EXPECT_EQ(CGlobal_RecordTagOf(1, 3), 0u);
  EXPECT_EQ(CGlobal_RecordTagOf(1, 4), 0u);
  EXPECT_EQ(CGlobal_RecordTagOf(1, 6), 0u);
  EXPECT_EQ(CGlobal_RecordTagOf(1, 7), CGlobal_RecordTag("EWBR"));
  EXPECT_EQ(CGlobal_RecordTagOf(49, 0), CGlobal_RecordTag("HTML"));
  EXPECT_EQ(CGlobal_RecordTagOf(5, 2), CGlobal_RecordTag("SCRN"));
  EXPECT_EQ(CGlobal_RecordTagOf(2, 0), 0u);
  EXPECT_EQ(CGlobal_RecordTag("EWBR"), 0x52425745u);
}

}  // namespace

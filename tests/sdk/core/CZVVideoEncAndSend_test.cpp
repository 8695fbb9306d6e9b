// The camera channel's sender against the recording sink behind the core's
// send door: group ids, bandwidth scaling, the viewer lists and the group
// operations they send, the TUT_VIDEOCAST words, the relay header of video
// packets, and H.264 from synthetic pictures that FFmpeg decodes.
#include "sdk/core/CZVVideoEncAndSend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreRoomFixture.h"
#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/vidcodec/CZVVideoEnc_C.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kMe = 0x12345;  // group id 0x10100 for channel 1

// ToRoom builds the expected room-wide packet as five little-endian words: the first keeps only
// the top byte of inner and ors in 0x00230000, then the fixed second word, then own, inner and own
// again, followed by the optional body. For example, ToRoom(kMe, kTutVideoCastStart, channel word
// 1) is what StartCast must send after its group packet.
std::vector<uint8_t> ToRoom(uint32_t own, uint32_t inner, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> p = LeBytes().U32s({(inner & 0xFF000000u) | 0x00230000u, 0xFFFFFFFD, own, inner, own}).b;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}
// Builds the expected group operation through the same ZVRoomCmd_GroupPacket builder, so tests
// compare whole packets, with member ids in the order given.
std::vector<uint8_t> Group(uint8_t command, uint32_t group, std::vector<uint32_t> ids) {
  return ZVRoomCmd_GroupPacket(command, group, ids.data(), static_cast<uint32_t>(ids.size()));
}
// Copies a dword array into a vector so EXPECT_EQ can compare it; Viewers and Sizes call it under
// viewer_lock.
std::vector<uint32_t> List(const CZOvaDWordArray_C& a) {
  std::vector<uint32_t> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(a.GetAt(i));
  return out;
}

// A room with me (kMe, attendee) and members 2 and 3, a registry with the
// H.264 encoder and the record's video configuration.
class SenderFixture : public ::testing::Test {
 protected:
  SenderFixture() {
    EXPECT_TRUE(reg_.ok());
    // codecs_ stores the address of each entry, so entries_ must not grow after this loop. The
    // recording test changes entries_[0].clsid in place, and the sender sees the change through
    // that pointer. The keys 3 and 0x10003 are the CmpMode values the log lines show.
    entries_ = {{3, CLSID_ZVVideoCodec2396}, {0x10003, CLSID_ZVVideoCodec2198}};
    for (auto& e : entries_) codecs_.Add(&e, static_cast<uint64_t>(e.codec_id));
    // The sender reaches the registry, the frame pool and the codec list through the shared
    // CGlobal, so these are set before any Make.
    g().registry = reg_.registry();
    g().frame_manager = reg_.frames();
    g().video_enc_codecs = &codecs_;
    room_.Me(kMe, kZVUserTypeAttendee);
    room_.User(2, kZVUserTypeAttendee);
    room_.User(3, kZVUserTypeAttendee);
    // SendProtocol 1 puts video on kVideoUdp; PacketGetsTheRelayHeader shows 0 choosing kDataTcp.
    g().param->SendProtocol = 1;
    SVIDCONFIG& c = g().video_config;
    // These values reappear in the encoder log as Mod[3], KF[30], VQ[40], VR[15] and BW[512];
    // style 3 matches codec 3's entry.
    c.compression_style = 3;
    c.quality = 40;
    c.key_frame_interval = 30;
    c.frame_rate = 15;
    c.encode_mode = 0;
    c.bandwidth = 512;
  }
  // The sender is destroyed while the registry and frame pool are still set. The globals are then
  // cleared so no later test sees this fixture's registry.
  ~SenderFixture() override {
    CZVVideoEncAndSend_Destroy(sender_);
    g().registry = nullptr;
    g().frame_manager = nullptr;
    g().video_enc_codecs = nullptr;
  }

  CGlobal& g() { return room_.g(); }
  // The fixture's own video_config goes in by pointer: QualityGoesInOnceAndResetTakesNewSettings
  // changes bandwidth after Make and expects the restart to use the new value. alt 1 asks for the
  // alternative H.264 codec first.
  CZVVideoEncAndSend* Make(int32_t channel = 1, int32_t alt = 0) {
    sender_ = CZVVideoEncAndSend_Create(&g(), channel, &g().video_config, 0, alt, 0, 0);
    EXPECT_NE(sender_, nullptr);
    return sender_;
  }
  std::vector<uint32_t> Viewers() {
    // The EndCast test takes this same lock before editing the lists directly.
    std::scoped_lock lock(sender_->viewer_lock);
    return List(sender_->viewer_ids);
  }
  std::vector<uint32_t> Sizes() {
    std::scoped_lock lock(sender_->viewer_lock);
    return List(sender_->viewer_sizes);
  }
  // The group operations and TUT_VIDEOCAST words sent, in order.
  Packets Commands() {
    Packets out;
    for (const CoreSentPacket& p : room_.sink.Packets()) {
      // Only command and data paths are kept, so video packets never appear in these lists and the
      // comparisons can be exact.
      if (p.path == CGlobalSendPath::kCmd || p.path == CGlobalSendPath::kData) out.push_back(p.bytes);
    }
    return out;
  }
  // Video packets sent so far on a path.
  Packets Video(CGlobalSendPath path) {
    Packets out;
    for (const CoreSentPacket& p : room_.sink.Packets()) {
      if (p.path == path) out.push_back(p.bytes);
    }
    return out;
  }
  void Feed(int w, int h, int index) {
    // MakePicture is deterministic in its arguments; the FFmpeg test relies on this to rebuild
    // each fed picture for comparison.
    std::vector<uint8_t> pic = vidtest::MakePicture(w, h, index);
    CZVVideoEncAndSend_InputFrame(sender_, pic.data(), w, h);
  }

  CoreRoom room_;
  VidRegistry reg_;
  std::vector<ZVCodecListEntry> entries_;
  CZOvaPtrArray_C codecs_;
  CZVVideoEncAndSend* sender_ = nullptr;
};

TEST(VideoEncAndSend, GroupIdsAndDataWords) {
  struct Row {
    const char* name;
    int32_t channel;
    uint32_t own;
    uint32_t group;
  };
  // The expected ids: channel 0 gives 0 even for id 1000; channel n lands in the second byte
  // (0x100, 0x200); bit 16 of the id carries through, so 0x12345 gives 0x10100 and 0x10001 gives
  // 0x10200.
  const Row rows[] = {
      {"id 1000, channel 0", 0, 1000, 0},
      {"id 1000, channel 1", 1, 1000, 0x100},
      {"id 0x12345, channel 1", 1, 0x12345, 0x10100},
      {"id 0x10001, channel 2 keeps bit 16", 2, 0x10001, 0x10200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CZVVideoEncAndSend_GroupId(r.channel, r.own), r.group);
  }
  // The channel fills the low byte: 0 gives 0x00, 1 gives 0x10, 0x55 gives 0x55. DataWord(1) is
  // the word every channel-1 video header below carries.
  EXPECT_EQ(CZVVideoEncAndSend_DataWord(0), 0x02040200u);
  EXPECT_EQ(CZVVideoEncAndSend_DataWord(1), 0x02040210u);
  EXPECT_EQ(CZVVideoEncAndSend_DataWord(0x55), 0x02040255u);  // 5 << 4 | 1 << 2 | 1
}

TEST(VideoEncAndSend, BandwidthScaling) {
  struct Row {
    const char* name;
    int32_t configured, asked, width, capture_width;
    uint8_t fixed;
    int32_t expected;
  };
  // Worked rows: 512 × 320 / 640 = 256, expected as 384. 300 × 160 / 1280 = 37, below 90, which is
  // three tenths of 300. 384 × 160 / 640 = 96 is raised only to 115, three tenths of 384, and not
  // to 384. 300 × 1280 / 640 = 600 is capped at 300. With capture width 0, the fixed flag set, or
  // an asked value, scaling is skipped.
  const Row rows[] = {
      {"capture width unknown", 512, 0, 320, 0, 0, 512},
      {"fixed bandwidth", 512, 0, 320, 640, 1, 512},
      {"asked bandwidth wins", 512, 200, 320, 640, 0, 200},
      {"half width, raised to 384", 512, 0, 320, 640, 0, 384},
      {"floor of three tenths", 300, 0, 160, 1280, 0, 90},
      {"no raise at 384 or below", 384, 0, 160, 640, 0, 115},
      {"never above the configured", 300, 0, 1280, 640, 0, 300},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CZVVideoEncAndSend_ScaleBandwidth(r.configured, r.asked, r.width, r.capture_width, r.fixed), r.expected);
  }
}

// The 320 x 240 cast after 640-wide pictures opens at 384 kbit/s; the next
// full-width picture restarts the encoder at 640 with 512.
TEST_F(SenderFixture, CastBelowCaptureWidthScalesAndRestarts) {
  Make();
  // Viewing at 640 × 480 and feeding a 640-wide picture gives the next StartCast the capture width
  // it scales against.
  ASSERT_TRUE(CZVVideoEncAndSend_UserViewVideo(sender_, 2, 640, 480, 0, 0));
  Feed(640, 480, 0);
  // 0xFFFFFFFF clears the viewers. Then, with no keep, EndCast closes the encoder, so StartCast
  // must open a new one and log its settings.
  CZVVideoEncAndSend_UserEndViewVideo(sender_, 0xFFFFFFFF);
  CZVVideoEncAndSend_EndCast(sender_, 0);
  ASSERT_EQ(sender_->encoder_open.load(), 0);
  ZvLogCapture log;
  EXPECT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  // This is the 512 → 256 → 384 case of BandwidthScaling.
  EXPECT_TRUE(log.Contains("nW[320] nH[240] VR[15] BW[384]")) << "scaled";
  // A picture wider than the open encoder restarts it at the picture's size. Width now equals
  // capture width, so bandwidth returns to the configured 512.
  Feed(640, 480, 1);
  EXPECT_TRUE(log.Contains("CZVVideoEncAndSend_ResetEncoder [320x240] ==> [640x480]"));
  EXPECT_TRUE(log.Contains("nW[640] nH[480] VR[15] BW[512]")) << "restarted at full width";
  EXPECT_EQ(sender_->encoder_open.load(), 1);
}

// The configured quality reaches the encoder manager unchanged, which lowers
// it for H.264 in paced modes itself; ResetEncoderSize restarts at the next
// picture with the new configuration.
TEST_F(SenderFixture, QualityGoesInOnceAndResetTakesNewSettings) {
  g().video_config.encode_mode = 1;
  Make();
  ZvLogCapture log;
  ASSERT_TRUE(CZVVideoEncAndSend_UserViewVideo(sender_, 2, 320, 240, 0, 0));
  // VQ[40] shows the configured quality passed through unchanged even with encode_mode 1.
  EXPECT_TRUE(log.Contains("StartEnc Mod[3] KF[30] VQ[40] nW[320]"));
  // Only the shared configuration changes here. ResetEncoderSize takes effect at the next Feed,
  // and the log's [0x240] shows the stored width cleared, so the picture's size forces the
  // restart.
  g().video_config.bandwidth = 256;
  CZVVideoEncAndSend_ResetEncoderSize(sender_);
  Feed(320, 240, 0);
  EXPECT_TRUE(log.Contains("CZVVideoEncAndSend_ResetEncoder [0x240] ==> [320x240]"));
  EXPECT_TRUE(log.Contains("nW[320] nH[240] VR[15] BW[256]"));
}

TEST_F(SenderFixture, AlternativeH264FallsBackOnceThenCodec3) {
  Make(1, 1);
  ZvLogCapture log;
  // With alt set, the sender tries codec 0x10003 first, falls back to 3, and clears alt_h264.
  ASSERT_TRUE(CZVVideoEncAndSend_UserViewVideo(sender_, 2, 320, 240, 0, 0));
  EXPECT_TRUE(log.Contains("CmpMode[10003]"));
  EXPECT_TRUE(log.Contains("CmpMode[3]"));
  EXPECT_EQ(sender_->alt_h264.load(), 0);
  // EndCast(0) closes the encoder, so viewer 3 opens a new one; this shows alt_h264 stays off.
  CZVVideoEncAndSend_EndCast(sender_, 0);
  log.Clear();
  ASSERT_TRUE(CZVVideoEncAndSend_UserViewVideo(sender_, 3, 320, 240, 0, 0));
  EXPECT_FALSE(log.Contains("CmpMode[10003]")) << "codec 3 used directly";
  EXPECT_TRUE(log.Contains("CmpMode[3]"));
}

TEST_F(SenderFixture, ViewersAreAddedReplacedAndRemoved) {
  Make();
  // This is GroupId(1, kMe).
  const uint32_t group = 0x10100;
  struct Row {
    const char* name;
    std::function<bool(CZVVideoEncAndSend*)> run;
    std::vector<uint32_t> viewers, sizes;
    Packets sent;
  };
  // The rows run in order on one sender, each starting from the lists the previous row left. Sizes
  // pack height above width: 144 << 16 | 176. A viewer asking 0 × 0 stores 0.
  const Row rows[] = {
      {"first viewer creates the group",
       [](CZVVideoEncAndSend* s) { return CZVVideoEncAndSend_UserViewVideo(s, 2, 320, 240, 176, 144); },
       {2},
       {144u << 16 | 176},
       {Group(CNT_CREATE_GROUP, group, {2})}},
      {"second viewer joins it",
       [](CZVVideoEncAndSend* s) { return CZVVideoEncAndSend_UserViewVideo(s, kMe, 320, 240, 0, 0); },
       {2, kMe},
       {144u << 16 | 176, 0},
       {Group(CNT_ADD_GROUP_MEMBER, group, {kMe})}},
      {"a known viewer's size is replaced",
       [](CZVVideoEncAndSend* s) { return CZVVideoEncAndSend_UserViewVideo(s, 2, 320, 240, 320, 240); },
       {2, kMe},
       {240u << 16 | 320, 0},
       {Group(CNT_ADD_GROUP_MEMBER, group, {2})}},
      {"viewer 2 leaves; me alone is removed too",
       [](CZVVideoEncAndSend* s) {
         // Removing 2 leaves only kMe, the sender's own user, so kMe goes too: one DEL for both
         // ids, then the group is deleted.
         CZVVideoEncAndSend_UserEndViewVideo(s, 2);
         return true;
       },
       {},
       {},
       {Group(CNT_DEL_GROUP_MEMBER, group, {2, kMe}), ZVRoomCmd_DeleteGroupPacket(group)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing the sink leaves only this row's packets in Commands.
    room_.sink.Clear();
    EXPECT_TRUE(r.run(sender_));
    EXPECT_EQ(Viewers(), r.viewers);
    EXPECT_EQ(Sizes(), r.sizes);
    EXPECT_EQ(Commands(), r.sent);
  }
  // With the last viewer gone, compression stops and HasViewers is false.
  EXPECT_EQ(sender_->compressing.load(), 0);
  EXPECT_FALSE(CZVVideoEncAndSend_HasViewers(sender_));
}

TEST_F(SenderFixture, GroupDiscussionRefusesViewers) {
  struct Row {
    const char* name;
    int32_t my_type;
    uint32_t my_group, my_bits, viewer;
    bool allowed;
  };
  const Row rows[] = {
      {"member of my group", kZVUserTypeAttendee, 7, 0, 2, true},
      {"member of another group", kZVUserTypeAttendee, 7, 0, 3, false},
      {"unknown member", kZVUserTypeAttendee, 7, 0, 99, false},
      {"no group, no cast bit", kZVUserTypeAttendee, 0, 0, 2, false},
      {"no group, cast bit", kZVUserTypeAttendee, 0, 0x8, 2, true},
      {"teacher without the cast bit", kZVUserTypeChair, 7, 0, 2, false},
      {"teacher with the cast bit", kZVUserTypeChair, 7, 0x8, 3, true},
  };
  // Members 2 and 3 sit in discussion groups 7 and 8 before Make; the rows change only my own user
  // info.
  CUserList_Find(room_.status()->pUserList, 2)->dwDiscussGroupID = 7;
  CUserList_Find(room_.status()->pUserList, 3)->dwDiscussGroupID = 8;
  g().room.GroupDiscussMode = 1;
  Make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZV_USERINFO& me = room_.status()->MyUserInfo;
    me.nUserType = r.my_type;
    me.dwDiscussGroupID = r.my_group;
    // The logged-in status stays set; my_bits adds 0x8, the bit the rows call the cast bit.
    me.dwStatus = kZVUserStatusLoggedIn | r.my_bits;
    EXPECT_EQ(CZVVideoEncAndSend_UserViewVideo(sender_, r.viewer, 320, 240, 0, 0), r.allowed);
    const std::vector<uint32_t> viewers = Viewers();
    // A refused viewer must also be absent from the list, not just rejected by the return value.
    EXPECT_EQ(std::find(viewers.begin(), viewers.end(), r.viewer) != viewers.end(), r.allowed);
    // Each row starts from an empty viewer list.
    CZVVideoEncAndSend_UserEndViewVideo(sender_, 0xFFFFFFFF);
  }
}

TEST_F(SenderFixture, StartCastGroupsTheRoomAndAnnounces) {
  Make();
  // Without viewers, StartCast lists members 2 and 3 and then kMe, creates the group for all
  // three, and announces the start with channel 1 as body.
  EXPECT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  EXPECT_EQ(Viewers(), (std::vector<uint32_t>{2, 3, kMe}));
  EXPECT_EQ(Commands(), (Packets{Group(CNT_CREATE_GROUP, 0x10100, {2, 3, kMe}),
                                 ToRoom(kMe, kTutVideoCastStart, LeBytes().U32(1).b)}));
  EXPECT_EQ(sender_->casting.load(), 1);
  EXPECT_EQ(sender_->compressing.load(), 1);
}

TEST_F(SenderFixture, EndCastKeepsOrStopsTheEncoder) {
  struct Row {
    const char* name;
    uint8_t keep;
    bool combined_first;
    bool encoder_stays;
    std::vector<uint32_t> viewers_after;
    Packets sent;
  };
  const uint32_t group = 0x10100;
  const std::vector<uint8_t> stop = ToRoom(kMe, kTutVideoCastStop, LeBytes().U32(1).b);
  // The encoder stays only when keep is 1 and no combined viewer is listed; then the list empties,
  // the group is deleted outright and group_created returns to 0. In every other row, DEL is sent
  // for the three members.
  const Row rows[] = {
      {"keep, no combined viewer", 1, false, true, {}, {stop, ZVRoomCmd_DeleteGroupPacket(group)}},
      {"no keep", 0, false, false, {2, 3, kMe}, {stop, Group(CNT_DEL_GROUP_MEMBER, group, {2, 3, kMe})}},
      {"keep, combined viewer first",
       1,
       true,
       false,
       {kVideoCombinedViewer},
       {stop, Group(CNT_DEL_GROUP_MEMBER, group, {2, 3, kMe})}},
      {"no keep, combined viewer last",
       0,
       false,
       false,
       {kVideoCombinedViewer},
       {stop, Group(CNT_DEL_GROUP_MEMBER, group, {2, 3, kMe})}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row makes its own sender in the same room and destroys it at the end.
    Make();
    ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
    {
      std::scoped_lock lock(sender_->viewer_lock);
      // The combined viewer is put straight into both lists, at the front or the end. The else
      // branch uses a viewers_after size of one to pick the last row.
      if (r.combined_first) {
        sender_->viewer_ids.InsertAt(0, kVideoCombinedViewer);
        sender_->viewer_sizes.InsertAt(0, 0);
      } else if (r.viewers_after.size() == 1) {
        sender_->viewer_ids.Add(kVideoCombinedViewer);
        sender_->viewer_sizes.Add(0);
      }
    }
    room_.sink.Clear();
    CZVVideoEncAndSend_EndCast(sender_, r.keep);
    EXPECT_EQ(sender_->encoder_open.load(), r.encoder_stays ? 1 : 0);
    EXPECT_EQ(sender_->casting.load(), 0);
    EXPECT_EQ(Viewers(), r.viewers_after);
    EXPECT_EQ(Commands(), r.sent);
    EXPECT_EQ(sender_->group_created.load(), r.encoder_stays ? 0 : 1);
    CZVVideoEncAndSend_Destroy(sender_);
    sender_ = nullptr;
  }
}

TEST_F(SenderFixture, CastAndViewChangeBothWays) {
  Make();
  ASSERT_TRUE(CZVVideoEncAndSend_UserViewVideo(sender_, 2, 320, 240, 0, 0));
  room_.sink.Clear();
  // The group already exists from viewer 2, so casting adds all three members with ADD rather than
  // CREATE; the three stored sizes are all 0.
  CZVVideoEncAndSend_CastAndViewChange(sender_, 1, 0);
  EXPECT_EQ(Commands(), (Packets{Group(CNT_ADD_GROUP_MEMBER, 0x10100, {2, 3, kMe}),
                                 ToRoom(kMe, kTutVideoCastStart, LeBytes().U32(1).b)}));
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{0, 0, 0}));

  room_.sink.Clear();
  // Back to viewing: ViewOnRequest carries channel 1 and the 77, and casting stops.
  CZVVideoEncAndSend_CastAndViewChange(sender_, 0, 77);
  EXPECT_EQ(Commands(), (Packets{ToRoom(kMe, kTutVideoViewOnRequest, LeBytes().U32s({1, 77}).b)}));
  EXPECT_EQ(sender_->casting.load(), 0);

  // With voice activation the viewers of the cast's start are named.
  g().room.VoiceStimulated = 1;
  ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  room_.sink.Clear();
  CZVVideoEncAndSend_CastAndViewChange(sender_, 0, 77);
  // The body is channel 1, then 3, matching the number of ids that follow: 2, 3 and kMe.
  EXPECT_EQ(Commands(), (Packets{ToRoom(kMe, kTutVideoVoiceViewers, LeBytes().U32s({1, 3, 2, 3, kMe}).b)}));
}

TEST_F(SenderFixture, RestoreLastStatusOnlyWhileCasting) {
  Make();
  // Not casting, so nothing is sent.
  CVideoSWnd::RestoreLastStatus(sender_, 2);
  EXPECT_TRUE(Commands().empty());
  ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  CZVVideoEncAndSend_UserEndViewVideo(sender_, 2);
  room_.sink.Clear();
  // Viewer 2 gets the cast start addressed to it alone, with the channel word, then is added back
  // to the group and appended after 3 and kMe.
  CVideoSWnd::RestoreLastStatus(sender_, 2);
  std::vector<uint8_t> to_user = UserCmdPacket(kMe, 2, kTutVideoCastStart);
  const std::vector<uint8_t> channel = LeBytes().U32(1).b;
  to_user.insert(to_user.end(), channel.begin(), channel.end());
  EXPECT_EQ(Commands(), (Packets{to_user, Group(CNT_ADD_GROUP_MEMBER, 0x10100, {2})}));
  EXPECT_EQ(Viewers(), (std::vector<uint32_t>{3, kMe, 2}));
}

// A packet of 1015 bytes from the encoder goes out as 1034, the relay
// header to the video group covering the placeholder byte.
TEST_F(SenderFixture, PacketGetsTheRelayHeader) {
  struct Row {
    const char* name;
    int32_t send_protocol;
    CGlobalSendPath path;
  };
  const Row rows[] = {{"reliable UDP", 1, CGlobalSendPath::kVideoUdp}, {"data TCP", 0, CGlobalSendPath::kDataTcp}};
  Make(1);
  // The group id is set directly, so no viewer or group commands are needed first.
  sender_->video_group_id = 0x10100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g().param->SendProtocol = r.send_protocol;
    room_.sink.Clear();
    // Room for the header comes first, then the 1015 encoded bytes, whose first byte is the
    // placeholder 1. Output: 1015 − 1 + 20 header bytes = 1034, with the codec byte 3 as byte 21.
    std::vector<uint8_t> buffer(kZVVideoHeaderOffset + 1015, 0xAB);
    buffer[kZVVideoHeaderOffset] = 1;
    buffer[kZVVideoHeaderOffset + 1] = 3;  // codec byte
    CZVVideoEncAndSend_SendPacket(sender_, buffer.data(), kZVVideoHeaderOffset, 1015);
    const Packets sent = Video(r.path);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 1034u);
    const std::vector<uint8_t> head =
        LeBytes().U32s({0x02230000, 0x10100, kMe, CZVVideoEncAndSend_DataWord(1), kMe}).U8(3).b;
    EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 21), head);
    // The final 0xAB shows the payload's tail arrives intact.
    EXPECT_EQ(sent[0].back(), 0xAB);
  }
  room_.sink.Clear();
  // A one-byte packet, and one given at offset 10, both send nothing.
  std::vector<uint8_t> tiny(kZVVideoHeaderOffset + 1, 1);
  CZVVideoEncAndSend_SendPacket(sender_, tiny.data(), kZVVideoHeaderOffset, 1);
  CZVVideoEncAndSend_SendPacket(sender_, tiny.data(), 10, 2);
  EXPECT_TRUE(room_.sink.Packets().empty());
}

// An encoder that remembers which frame it was given and its picture, and
// sends a short packet for each.
constexpr GUID kRecordingClsid = {0x5ee1f4a3, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 11}};
// frame is compared with the address handed in; picture is the pixels copied at Encode time.
struct Seen {
  const void* frame;
  std::vector<uint8_t> picture;
};
// The encoder thread writes and the test thread reads, so both go through mutex.
struct SeenLog {
  std::mutex mutex;
  std::vector<Seen> seen;
  size_t Count() {
    std::scoped_lock lock(mutex);
    return seen.size();
  }
};
// The factory below takes no test object, so the encoder reports into this global, which the test
// clears before use.
SeenLog g_seen;

class RecordingEncoder final : public ZVComponent<RecordingEncoder, IZVCodecInterface_C> {
 public:
  RecordingEncoder() : ZVComponent(CZVVideoCodec_C_GetComObjInfo(), {IID_IUnknown}) {}
  int32_t GetOption(int32_t) override { return 0; }
  int32_t SetOption(int32_t, intptr_t) override { return 0; }
  int32_t OpenEncoder(const void* param) override {
    const auto* p = static_cast<const ZVVideoCodecParam*>(param);
    // This is the I420 size: 320 × 240 gives 76800 luma + 38400 chroma = 115200 bytes read per
    // Encode.
    bytes_ = static_cast<size_t>(p->width) * static_cast<size_t>(p->height) * 3 / 2;
    return 1;
  }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return 0; }
  int32_t CloseDecoder() override { return 1; }
  // The frame is recorded before the output check. An output under 10 bytes gives 0; otherwise a
  // 10-byte packet starting with the key frame type.
  int32_t Encode(const ZVCodecEncodeArgs& args) override {
    {
      std::scoped_lock lock(g_seen.mutex);
      g_seen.seen.push_back({args.frame, std::vector<uint8_t>(args.frame->GetData(), args.frame->GetData() + bytes_)});
    }
    if (args.output_size < 10) return 0;
    std::memset(args.output, 0, 10);
    args.output[0] = kZVVideoKeyFrameType;
    return 10;
  }
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs&) override { return {}; }

 private:
  friend class ZVComponent<RecordingEncoder, IZVCodecInterface_C>;
  // Only the ZVComponent base can delete it.
  ~RecordingEncoder() = default;
  size_t bytes_ = 0;
};

ZVHRESULT CreateRecording(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new RecordingEncoder);
  return kZV_OK;
}

// The encoder's clock moves only when the test adds to this, once SetTickSource points it here.
std::atomic<uint32_t> g_enc_tick{50000};
uint32_t EncTick() { return g_enc_tick.load(); }

// A picture the camera view made in a frame of the pool goes to the
// encoder as that very frame; one the caller owns goes as a copy.  Either
// way the encoder reads the same pixels, in the order they came.
TEST_F(SenderFixture, AnOwnFrameIsEncodedItselfAndTheCallersBytesAsACopy) {
  // Codec 3's entry points at the recording encoder before Make, so StartCast opens a
  // RecordingEncoder.
  ASSERT_EQ(
      reg_.registry()->RegisterComponent(kRecordingClsid, CreateRecording, CZVVideoCodec_C_GetComObjInfo, nullptr), 1);
  entries_[0].clsid = kRecordingClsid;
  {
    std::scoped_lock lock(g_seen.mutex);
    g_seen.seen.clear();
  }
  Make(1);
  ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  CZVVideoEnc_SetTickSource(sender_->encoder, EncTick);
  struct Row {
    const char* name;
    bool own;
  };
  const Row rows[] = {{"own frame", true}, {"caller's bytes", false}, {"own frame again", true}};
  std::vector<const void*> handed;
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::vector<uint8_t> picture = vidtest::MakePicture(320, 240, static_cast<int>(i));
    pictures.push_back(picture);
    // The encoder takes the next frame once the frame interval has passed:
    // the clock moves before the frame comes, or the encoder may look at
    // the frame first and leave it.
    g_enc_tick += 1000;
    if (rows[i].own) {
      // Adopt takes over the returned reference. handed keeps only the address, which is compared,
      // not dereferenced.
      auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(reg_.frames()->GetVideoFrame(320, 240, kZVCspI420, 320, 160));
      ASSERT_TRUE(frame);
      std::memcpy(frame->GetData(), picture.data(), picture.size());
      handed.push_back(frame.get());
      CZVVideoEncAndSend_InputOwnFrame(sender_, frame.get());
    } else {
      // The caller's bytes have no address to compare; the row checks only that some frame
      // arrived.
      handed.push_back(nullptr);
      CZVVideoEncAndSend_InputFrame(sender_, picture.data(), 320, 240);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each row waits up to 30 s for its own frame before the next row, which is what makes the
    // order checkable.
    while (g_seen.Count() < i + 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(g_seen.Count(), i + 1);
  }
  std::scoped_lock lock(g_seen.mutex);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (rows[i].own) {
      EXPECT_EQ(g_seen.seen[i].frame, handed[i]) << "the frame itself, not a copy";
    } else {
      EXPECT_NE(g_seen.seen[i].frame, nullptr);
    }
    EXPECT_TRUE(g_seen.seen[i].picture == pictures[i]) << "the same pixels, in the order they came";
  }
}

// Synthetic pictures cast at 320 x 240 come out as H.264 that FFmpeg
// decodes at that size, close to the source.
TEST_F(SenderFixture, CastPicturesDecodeWithFfmpeg) {
  Make(1);
  ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender_, 320, 240), 1);
  // Pictures are fed every 20 ms until 12 video packets arrive or 60 s pass; fed counts them for
  // the comparison.
  const int kFrames = 12;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int fed = 0;
  while (Video(CGlobalSendPath::kVideoUdp).size() < static_cast<size_t>(kFrames) &&
         std::chrono::steady_clock::now() < deadline) {
    Feed(320, 240, fed);
    ++fed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Packets sent = Video(CGlobalSendPath::kVideoUdp);
  ASSERT_GE(sent.size(), static_cast<size_t>(kFrames));
  std::string stream;
  for (const auto& p : sent) {
    // The picture header and payload start after the relay header.
    const size_t behind = kZVGroupHeadSize;  // the codec byte follows the header
    ASSERT_GT(p.size(), behind + kZVVideoDataAt + kZVVideoTrailerSize);
    const ZVVideoPicture pic = ZVVideoReadPicture(p.data() + behind, p.size() - behind);
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
    // The payloads between kZVVideoDataAt and the trailer join into one raw H.264 stream.
    stream.append(reinterpret_cast<const char*>(p.data() + behind + kZVVideoDataAt),
                  p.size() - behind - kZVVideoDataAt - kZVVideoTrailerSize);
  }
  EXPECT_EQ(ZVVideoReadPicture(sent[0].data() + kZVGroupHeadSize, sent[0].size()).frame_type, kZVVideoKeyFrameType);
  ZvTempDir dir;
  const std::string in = dir.Sub("cast.h264");
  const std::string out = dir.Sub("cast.yuv");
  {
    std::ofstream f(in, std::ios::binary);
    f << stream;
  }
  int status = 0;
  // FFmpeg writes raw yuv420p frames; a nonzero status fails the test.
  vidtest::Run("ffmpeg -v error -y -f h264 -i " + in + " -f rawvideo -pix_fmt yuv420p " + out, &status);
  ASSERT_EQ(status, 0);
  const std::string yuv = ReadFile(out);
  // 320 × 240 × 3 / 2 = 115200 bytes per decoded picture.
  const size_t frame = 320 * 240 * 3 / 2;
  ASSERT_GE(yuv.size(), frame);
  // The last decoded picture is one of the fed ones: find its best match.
  const auto* last = reinterpret_cast<const uint8_t*>(yuv.data() + (yuv.size() / frame - 1) * frame);
  double best = 0;
  // Fed pictures and packets need not line up one to one, so every fed picture is scored, and the
  // best luma PSNR must exceed 30 dB.
  for (int i = 0; i < fed; ++i) {
    const std::vector<uint8_t> src = vidtest::MakePicture(320, 240, i);
    best = std::max(best, vidtest::LumaPsnr(src.data(), last, 320, 240));
  }
  EXPECT_GT(best, 30.0);
}

}  // namespace

// The camera channel's sender of an SDK core record on the local meeting
// server, watched by a raw room member: the video packets of channel 2
// reach him over reliable UDP and over the data TCP connection and FFmpeg
// decodes them at the cast size, close to the source; TUT_VIDEOCAST start
// and stop arrive on channel 8; a size change restarts the encoder with a
// key frame first; two records casting at once keep their own viewer
// groups, and one EndCast leaves the other's viewers in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "VidTestUtil.h"
#include "ZvLogCapture.h"
#include "ZvRawRoomMember.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/vidcodec/ZVVideoPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoEncAndSend.h"
#include "server/ZVMeetingServer.h"

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kDave = 1004;
// The camera channel cast; its group id is 0 for every id below 65536.
constexpr int32_t kChannel = 0;
constexpr uint32_t kWholeRoom = 0xFFFFFFFD;
constexpr uint32_t kGroupRelayWord = 0x02230000;

// A group relay of in-room data from a member as the room forwards it.
Bytes RoomData(uint32_t from, uint32_t group, uint32_t inner, const Bytes& body) {
  return Pkt(kGroupRelayWord).U32(group).U32(from).U32(inner).U32(from).Raw(body.data(), body.size()).b;
}

// One video packet as a viewer sees it: who sent it and the picture fields.
struct VideoPacket {
  uint32_t sender = 0;
  uint32_t group = 0;
  ZVVideoPicture picture;
  Bytes body;   // behind the relay header: picture fields, data, trailer
  Bytes coded;  // the H.264 bytes between picture fields and trailer
};

// A video packet of the channel, or nothing for any other packet.
std::optional<VideoPacket> ReadVideo(const Bytes& p) {
  constexpr size_t kMin = kZVGroupHeadSize + kZVVideoDataAt + kZVVideoTrailerSize;
  if (p.size() <= kMin || LE32(p, 0) != kGroupRelayWord || LE32(p, 12) != CZVVideoEncAndSend_DataWord(kChannel)) {
    return std::nullopt;
  }
  VideoPacket v;
  v.group = LE32(p, 4);
  v.sender = LE32(p, 8);
  if (LE32(p, 16) != v.sender) return std::nullopt;
  const uint8_t* body = p.data() + kZVGroupHeadSize;
  const size_t length = p.size() - kZVGroupHeadSize;
  v.picture = ZVVideoReadPicture(body, length);
  v.body.assign(body, body + length);
  v.coded.assign(body + kZVVideoDataAt, body + length - kZVVideoTrailerSize);
  return v;
}

// Joins the server's UDP fragments (packer frames '1': packet id, total,
// count, index) into session packets; single frames pass through.
class UdpJoiner {
 public:
  std::optional<Bytes> Add(const Bytes& d) {
    if (d.size() < 9 || LE16(d, 0) != 0xADCB || !ZVFrameCheckValid(d.data(), static_cast<int32_t>(d.size()))) {
      return std::nullopt;
    }
    if (d[4] == '0') return Bytes(d.begin() + 9, d.end());
    if (d[4] != '1' || d.size() < 19) return std::nullopt;
    const uint32_t id = LE32(d, 5);
    const uint32_t total = LE32(d, 9);
    const uint16_t count = LE16(d, 13);
    const uint16_t index = LE16(d, 15);
    Pending& p = pending_[id];
    if (p.pieces.empty()) p.pieces.resize(count);
    if (index >= p.pieces.size()) return std::nullopt;
    p.pieces[index] = Bytes(d.begin() + 19, d.end());
    if (++p.have < p.pieces.size()) return std::nullopt;
    Bytes joined;
    for (const Bytes& piece : p.pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    pending_.erase(id);
    if (joined.size() != total) return std::nullopt;
    return joined;
  }

 private:
  struct Pending {
    std::vector<Bytes> pieces;
    size_t have = 0;
  };
  std::map<uint32_t, Pending> pending_;
};

// The raw member's reads, on the test thread: video from the path the test
// names, TUT_VIDEOCAST words from the data connection.
class Viewer {
 public:
  explicit Viewer(ZvRawRoomMember& m) : m_(m) {}

  // The next video packet on that path, skipping all else; nothing after
  // the wait.
  std::optional<VideoPacket> NextVideo(ZVServerTransport path, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      std::optional<Bytes> packet;
      if (path == ZVServerTransport::kUdp) {
        auto datagram = m_.ReadUdp(left);
        if (!datagram) return std::nullopt;
        packet = joiner_.Add(*datagram);
      } else {
        packet = m_.data().Read(left);
        if (!packet) return std::nullopt;
      }
      if (!packet) continue;
      if (auto v = ReadVideo(*packet)) return v;
    }
  }

  // The next packet on the data connection whose relayed inner word is
  // word.
  std::optional<Bytes> NextCastWord(uint32_t word) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      auto p = m_.data().Read(left);
      if (!p) return std::nullopt;
      if (p->size() >= 16 && LE32(*p, 0) == kGroupRelayWord && LE32(*p, 12) == word) return p;
    }
  }

 private:
  ZvRawRoomMember& m_;
  UdpJoiner joiner_;
};

// The recording hook of a record: every packet handed to the recording,
// with its tag and stream channel.
class Recording {
 public:
  static int32_t Hook(int32_t operation, uint32_t tag, int32_t channel, const uint8_t* data, int32_t length, int32_t,
                      int32_t, void* user) {
    auto* self = static_cast<Recording*>(user);
    if (operation != 1) return 1;  // asked whether it records: it does
    std::scoped_lock lock(self->mutex_);
    self->records_.push_back({tag, channel, Bytes(data, data + length)});
    return length;
  }
  bool Holds(uint32_t tag, int32_t channel, const Bytes& bytes) {
    std::scoped_lock lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const Record& r) { return r.tag == tag && r.channel == channel && r.bytes == bytes; });
  }

 private:
  struct Record {
    uint32_t tag;
    int32_t channel;
    Bytes bytes;
  };
  std::mutex mutex_;
  std::vector<Record> records_;
};

// The camera view's side: feeds synthetic pictures at the current size
// every 20 ms on a thread of its own, as a capture queue does.
class Camera {
 public:
  Camera(CZVVideoEncAndSend* sender, int first_index, int width, int height)
      : sender_(sender), index_(first_index), width_(width), height_(height) {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int w = width_.load();
        const int h = height_.load();
        const std::vector<uint8_t> pic = vidtest::MakePicture(w, h, index_.load());
        CZVVideoEncAndSend_InputFrame(sender_, pic.data(), w, h);
        ++index_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Camera() { Stop(); }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  void Resize(int width, int height) {
    width_.store(width);
    height_.store(height);
  }
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  int Index() const { return index_.load(); }

 private:
  CZVVideoEncAndSend* sender_;
  std::atomic<int> index_;
  std::atomic<int> width_;
  std::atomic<int> height_;
  std::jthread thread_;
};

// The last picture FFmpeg decodes from a stream of w x h, matched against
// the pictures fed (indices first ... last): its best luma PSNR, or -1 when
// the stream does not decode at that size.
double DecodeAndMatch(const std::vector<VideoPacket>& packets, int w, int h, int first, int last) {
  ZvTempDir dir;
  const std::string in = dir.Sub("stream.h264");
  const std::string out = dir.Sub("stream.yuv");
  {
    std::ofstream f(in, std::ios::binary);
    for (const VideoPacket& p : packets) f.write(reinterpret_cast<const char*>(p.coded.data()), p.coded.size());
  }
  int status = 0;
  const std::string size = vidtest::Run(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0:s=x " +
          in,
      &status);
  if (status != 0 || size.rfind(std::to_string(w) + "x" + std::to_string(h), 0) != 0) {
    ADD_FAILURE() << "ffprobe says [" << size << "]";
    return -1;
  }
  vidtest::Run("ffmpeg -v error -y -f h264 -i " + in + " -f rawvideo -pix_fmt yuv420p " + out, &status);
  const std::string yuv = ReadFile(out);
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  if (status != 0 || yuv.size() < frame || yuv.size() % frame != 0) {
    ADD_FAILURE() << "ffmpeg status " << status << ", " << yuv.size() << " bytes";
    return -1;
  }
  const auto* decoded = reinterpret_cast<const uint8_t*>(yuv.data() + yuv.size() - frame);
  double best = 0;
  for (int i = first; i <= last; ++i) {
    const std::vector<uint8_t> src = vidtest::MakePicture(w, h, i);
    best = std::max(best, vidtest::LumaPsnr(src.data(), decoded, w, h));
  }
  return best;
}

class VideoSendOnServer : public ::testing::Test {
 protected:
  // A record of the demo fixture: logged in, in the Lobby, with the
  // program's components and codec tables as the facade sets them up.
  struct Member {
    ZvTempDir work;
    ZVMemorySecretStore store;
    CoreEvents events;
    Record g;
    CZVVideoEncAndSend* sender = nullptr;
    ~Member() { CZVVideoEncAndSend_Destroy(sender); }
  };

  void SetUp() override { ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{})); }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Enter(Member& m, const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(CreateMemberRecord(m.g, m.work, m.store, server_.MasterPort(), user, password));
    CGlobal_RegisterStaticComponents(m.g.get());
    m.g->codec_clsid[8] = CLSID_ZVVideoCodec2396;
    m.g->codec_clsid[9] = CLSID_ZVVideoCodec2198;
    m.g->codec_clsid[10] = CLSID_ZVVideoCodec2797;
    CGlobal_InitCodecTables(m.g.get());
    SVIDCONFIG& c = m.g->video_config;
    c.compression_style = 3;
    c.quality = 40;
    c.key_frame_interval = 30;
    c.frame_rate = 15;
    c.encode_mode = 0;
    c.bandwidth = 512;
    CGlobal_SetProtocolStatusCallback(m.g.get(), &CoreEvents::Forward, &m.events);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      m.g->param->bWantMemberList = 1;
    }
    ASSERT_NO_FATAL_FAILURE(CoreLoginServer(m.g.get(), m.events));
    ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(m.g.get(), m.events, kLobby));
  }

  // The raw member Dave in the Lobby, with his UDP address known to the
  // server and his data connection bound.
  void EnterDave() {
    ASSERT_TRUE(dave_.Enter(server_.MasterPort(), server_.RoomPort(0), kLobby));
    ASSERT_TRUE(dave_.ProbeUdp(server_.RoomPort(0)));
    ASSERT_TRUE(dave_.OpenData(server_.RoomPort(0)));
    ASSERT_TRUE(ZvWaitUntil([&] { return server_.HasDataConnection(kDave); }));
  }

  static bool Lists(CGlobal* g, uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }
  static void SetSendProtocol(CGlobal* g, int32_t protocol) {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    g->param->SendProtocol = protocol;
  }
  static CZVVideoEncAndSend* MakeSender(Member& m) {
    m.sender = CZVVideoEncAndSend_Create(m.g.get(), kChannel, &m.g->video_config, 0, 0, 0, 0);
    EXPECT_NE(m.sender, nullptr);
    return m.sender;
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  ZvRawRoomMember dave_{kDave, "dave", "dave123"};
};

// Cast over each path: the start word, 320 x 240 pictures decoded from
// what Dave receives (each also recorded at Alice's), a change to 176 x 144 that opens with a key frame and
// decodes alone, and the stop word.
TEST_F(VideoSendOnServer, CastReachesARawMemberOverUdpAndTcp) {
  struct Row {
    const char* name;
    int32_t send_protocol;
    ZVServerTransport path;
  };
  const Row rows[] = {{"reliable UDP", 1, ZVServerTransport::kUdp}, {"data TCP", 0, ZVServerTransport::kTcp}};
  ProgramDir program;
  Member alice;
  Enter(alice, "alice", "alice123");
  EnterDave();
  ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice.g.get(), kDave); }));
  Recording recording;
  CGlobal_SetRecordHook(alice.g.get(), &Recording::Hook, &recording);
  Viewer viewer(dave_);
  const Bytes channel_field = {static_cast<uint8_t>(kChannel), 0, 0, 0};

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetSendProtocol(alice.g.get(), r.send_protocol);
    CZVVideoEncAndSend* sender = MakeSender(alice);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(CZVVideoEncAndSend_StartCast(sender, 320, 240), 1);
    const auto start = viewer.NextCastWord(kTutVideoCastStart);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(*start, RoomData(kAlice, kWholeRoom, kTutVideoCastStart, channel_field));
    EXPECT_TRUE(ZvWaitUntil([&] {
      const auto members = server_.GroupMembers(kLobby, 0, kAlice);
      return std::find(members.begin(), members.end(), kDave) != members.end();
    }));

    Camera camera(sender, 0, 320, 240);
    std::vector<VideoPacket> large;
    while (large.size() < 12) {
      auto v = viewer.NextVideo(r.path);
      ASSERT_TRUE(v.has_value()) << "after " << large.size() << " packets";
      EXPECT_EQ(v->sender, kAlice);
      EXPECT_EQ(v->group, CZVVideoEncAndSend_GroupId(kChannel, kAlice));
      EXPECT_EQ(v->picture.codec, 3);
      ASSERT_EQ(v->picture.width, 320);
      ASSERT_EQ(v->picture.height, 240);
      large.push_back(std::move(*v));
    }

    // Packets of the old size may still be on their way; the first of the
    // new size opens a key frame.  Decoding waits until all is read, so
    // nothing piles up unread meanwhile.
    const int first_small = camera.Index();
    camera.Resize(176, 144);
    std::vector<VideoPacket> small;
    while (small.size() < 8) {
      auto v = viewer.NextVideo(r.path);
      ASSERT_TRUE(v.has_value()) << "after " << small.size() << " packets of the new size";
      if (small.empty() && v->picture.width == 320) continue;
      ASSERT_EQ(v->picture.width, 176);
      ASSERT_EQ(v->picture.height, 144);
      small.push_back(std::move(*v));
    }
    camera.Stop();

    EXPECT_EQ(large.front().picture.frame_type, kZVVideoKeyFrameType);
    EXPECT_EQ(small.front().picture.frame_type, kZVVideoKeyFrameType);
    EXPECT_TRUE(ZvWaitUntil([&] {
      return std::all_of(large.begin(), large.end(),
                         [&](const VideoPacket& p) { return recording.Holds(kVideoRecordTag, kChannel, p.body); });
    }));
    EXPECT_GT(DecodeAndMatch(large, 320, 240, 0, first_small), 30.0);
    // The new size decodes on its own.
    EXPECT_GT(DecodeAndMatch(small, 176, 144, first_small, camera.Index()), 30.0);

    CZVVideoEncAndSend_EndCast(sender, 0);
    const auto stop = viewer.NextCastWord(kTutVideoCastStop);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(*stop, RoomData(kAlice, kWholeRoom, kTutVideoCastStop, channel_field));
    EXPECT_TRUE(ZvWaitUntil([&] { return server_.GroupMembers(kLobby, 0, kAlice).empty(); }));
    CZVVideoEncAndSend_Destroy(sender);
    alice.sender = nullptr;
  }
}

// Alice and Bob cast channel 0 at once: both streams share group id 0, yet
// each reaches Dave from its own sender and decodes to its own pictures.
// Alice's EndCast empties her group only; Bob's stream goes on.
TEST_F(VideoSendOnServer, TwoCastersKeepTheirOwnViewers) {
  ProgramDir program;
  Member alice;
  Member bob;
  Enter(alice, "alice", "alice123");
  Enter(bob, "bob", "bob123");
  EnterDave();
  ASSERT_TRUE(ZvWaitUntil([&] {
    return Lists(alice.g.get(), kDave) && Lists(alice.g.get(), kBob) && Lists(bob.g.get(), kDave) &&
           Lists(bob.g.get(), kAlice);
  }));
  for (Member* m : {&alice, &bob}) {
    SetSendProtocol(m->g.get(), 1);
    ASSERT_NE(MakeSender(*m), nullptr);
    ASSERT_EQ(CZVVideoEncAndSend_StartCast(m->sender, 320, 240), 1);
  }
  const uint32_t group = CZVVideoEncAndSend_GroupId(kChannel, kAlice);
  ASSERT_EQ(group, CZVVideoEncAndSend_GroupId(kChannel, kBob));
  const std::vector<uint32_t> room = {kAlice, kBob, kDave};
  EXPECT_TRUE(ZvWaitUntil([&] {
    return server_.GroupMembers(kLobby, group, kAlice) == room && server_.GroupMembers(kLobby, group, kBob) == room;
  }));

  // Bob's pictures are numbered from 1000, so the two sources differ.
  Camera alice_camera(alice.sender, 0, 320, 240);
  Camera bob_camera(bob.sender, 1000, 320, 240);
  Viewer viewer(dave_);
  std::map<uint32_t, std::vector<VideoPacket>> by_sender;
  while (by_sender[kAlice].size() < 10 || by_sender[kBob].size() < 10) {
    auto v = viewer.NextVideo(ZVServerTransport::kUdp);
    ASSERT_TRUE(v.has_value()) << by_sender[kAlice].size() << " from Alice, " << by_sender[kBob].size() << " from Bob";
    ASSERT_TRUE(v->sender == kAlice || v->sender == kBob) << v->sender;
    by_sender[v->sender].push_back(std::move(*v));
  }

  // Her camera goes on meanwhile, as a capture queue does.
  CZVVideoEncAndSend_EndCast(alice.sender, 0);
  EXPECT_TRUE(ZvWaitUntil([&] { return server_.GroupMembers(kLobby, group, kAlice).empty(); }));
  EXPECT_EQ(server_.GroupMembers(kLobby, group, kBob), room);

  // Bob's stream keeps reaching Dave.  Decoding waits until all is read,
  // so nothing piles up unread meanwhile.
  const size_t before = by_sender[kBob].size();
  while (by_sender[kBob].size() < before + 10) {
    auto v = viewer.NextVideo(ZVServerTransport::kUdp);
    ASSERT_TRUE(v.has_value()) << by_sender[kBob].size() - before << " more from Bob";
    by_sender[v->sender].push_back(std::move(*v));
  }
  alice_camera.Stop();
  bob_camera.Stop();
  EXPECT_GT(DecodeAndMatch(by_sender[kAlice], 320, 240, 0, alice_camera.Index()), 30.0);
  EXPECT_GT(DecodeAndMatch(by_sender[kBob], 320, 240, 1000, bob_camera.Index()), 30.0);
  CZVVideoEncAndSend_EndCast(bob.sender, 0);
  EXPECT_TRUE(ZvWaitUntil([&] { return server_.GroupMembers(kLobby, group, kBob).empty(); }));
}

}  // namespace

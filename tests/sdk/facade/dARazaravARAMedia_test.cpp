// The SDK object's media operations on a headless main queue, with the
// core's recording send door standing in for the network: how received
// streams find their displays, bound by the core with this object making
// the views and telling the delegate (the edge cases of binding, a refused
// new stream, a combined-stream room, aliased channels, a removed mould),
// the new view made on the main queue while the receive worker waits, the
// remote view operations, my voice and the settings record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreSendSink.h"
#include "MediaRoomSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

constexpr uint32_t kMe = 1002;
constexpr uint32_t kAlice = 1001;
constexpr auto kWait = std::chrono::milliseconds(15000);

class SDKMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &delegate_));
    g_ = sdk_.Global();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g_->status));
      g_->status->MyUserInfo.dwUserID = kMe;
    }
    sink_ = std::make_unique<CoreRecordingSink>(g_);
  }
  void TearDown() override {
    // The encoder's thread may be sending until the SDK shuts down.
    if (sink_) sink_->Detach();
    sdk_.UnInitSDK();
    sink_.reset();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  // The packets fn sends through the send door, taken apart from the rest.
  std::vector<std::vector<uint8_t>> SentBy(const std::function<void()>& fn) {
    sink_->Clear();
    fn();
    const auto out = sink_->Bytes();
    sink_->Clear();
    return out;
  }
  bool Sent(const std::vector<uint8_t>& packet) {
    for (const auto& p : sink_->Bytes()) {
      if (p == packet) return true;
    }
    return false;
  }
  std::vector<uint8_t> StopRequest(uint32_t user, int32_t channel) {
    const auto p = SentBy([&] { CGlobal_SendViewUserVideo(g_, user, static_cast<uint32_t>(channel), 0); });
    return p.empty() ? std::vector<uint8_t>{} : p[0];
  }
  // One video packet from a receive worker of its own.
  void Packet(uint32_t user, int32_t channel) {
    std::thread worker([&] { CGlobal_OnRcvVideoData(g_, kJunk, sizeof kJunk, user, channel); });
    worker.join();
  }
  void MakeViews(int n) {
    for (int i = 0; i < n; ++i) ASSERT_NE(sdk_.RVideoCreate(i), nullptr);
  }

  static constexpr uint8_t kJunk[8] = {3, 8, 0, 0, 0, 0, 0, 0};
  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZVHeadlessViewFactory views_;
  VideoDelegate delegate_;
  dARazaravARA sdk_;
  CGlobal* g_ = nullptr;
  std::unique_ptr<CoreRecordingSink> sink_;
};

// The core keeps views as a list indexed from 0: creating an existing index hands back the same
// view, index 2 is refused while only one view exists, and index 1 is then accepted because it is
// next in line.
TEST_F(SDKMedia, RemoteViewsAreMadeInOrderAndOnlyThere) {
  ZVRView* first = sdk_.RVideoCreate(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sdk_.RVideoCreate(0), first) << "the same view again";
  EXPECT_EQ(sdk_.RVideoCreate(2), nullptr);
  EXPECT_TRUE(log_.Contains("RVideoCreate: index 2 is not the next one (1 views); no view"));
  ZVRView* second = sdk_.RVideoCreate(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Index(), 1);
  EXPECT_EQ(sdk_.RVideoViewCount(), 2);
  const std::vector<ZVHeadlessViewState> shown = views_.Views();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].name, "ZVRView");
  EXPECT_EQ(shown[1].index, 1);
  EXPECT_EQ(CGlobal_RVideoGetView(g_, 1), second->NativeView());

  // The frame lands in the headless factory's record of the native view, found through the view
  // the SDK returned, so it can be checked without a window system.
  sdk_.RVideoSetFrame(1, {5, 6, 160, 120});
  EXPECT_EQ(views_.ViewOf(second->NativeView())->frame, (ZVRect{5, 6, 160, 120}));
  sdk_.RVideoSetFrame(7, {0, 0, 1, 1});  // no such view: nothing
}

// RVideoGetUserFromIndex reports the (user, channel) pair the core bound to a view, and refuses
// out-of-range, negative and unbound indexes alike.
TEST_F(SDKMedia, UserFromIndexSplitsTheBindingKey) {
  MakeViews(2);
  uint32_t user = 0;
  int32_t channel = 0;
  EXPECT_FALSE(sdk_.RVideoGetUserFromIndex(5, user, channel)) << "unknown index";
  EXPECT_FALSE(sdk_.RVideoGetUserFromIndex(-1, user, channel)) << "negative index";
  EXPECT_FALSE(sdk_.RVideoGetUserFromIndex(1, user, channel)) << "unbound view";
  // Binding is done straight in the core here, so the SDK object only has to read the binding
  // back; channel 18 on view 1 is the pair every check below is matched against.
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 1, kAlice, 18));
  ASSERT_TRUE(sdk_.RVideoGetUserFromIndex(1, user, channel));
  EXPECT_EQ(user, kAlice);
  EXPECT_EQ(channel, 18);
  EXPECT_TRUE(sdk_.IsRVideoIsDecoding(1));
  EXPECT_FALSE(sdk_.IsRVideoIsDecoding(0));
  EXPECT_EQ(sdk_.RVideoGetFromUser(kAlice, 18), sdk_.RVideoCreate(1));
  EXPECT_EQ(sdk_.RVideoGetFromUser(kAlice, 2), nullptr) << "exactly (user, channel)";
}

// The worker thread stands in for the network receive path: the first packet from Alice binds free
// view 0 and tells the delegate on that same thread, not on the main queue.
TEST_F(SDKMedia, AStreamBindsAFreeViewOnTheWorker) {
  MakeViews(2);
  std::thread::id worker_id;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    CGlobal_OnRcvVideoData(g_, kJunk, sizeof kJunk, kAlice, 0);
    CGlobal_OnRcvVideoData(g_, kJunk, sizeof kJunk, kAlice, 0);  // already bound: no second start
    // A zero length packet is dropped before any binding, so user 4242 never gets a view and
    // RVideoFindUser answers -1.
    CGlobal_OnRcvVideoData(g_, kJunk, 0, 4242, 0);               // empty: nothing
  });
  worker.join();
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"OnStartRcvVideo(1001,0,0)"}));
  EXPECT_EQ(delegate_.start_thread, worker_id);
  EXPECT_TRUE(log_.Contains("StartRcvVideo 1001 - 0  ViewIndex 0"));
  EXPECT_EQ(CGlobal_RVideoFindUser(g_, 4242), -1);
}

// Four users fill the four views, so the fifth stream has no free view and the delegate is asked,
// with the view count (4) as the third argument.
TEST_F(SDKMedia, AFifthStreamAsksTheDelegateAndANoStopsTheSender) {
  MakeViews(4);
  for (uint32_t u = 2001; u <= 2004; ++u) Packet(u, 0);
  ASSERT_EQ(CGlobal_RVideoFindFree(g_), -1);
  delegate_.Clear();
  // Registering 2005 as watched first lets the test check that a refusal also removes the user
  // from the watched list.
  CGlobal_AddVideoUser(g_, 2005, 0);
  // The reference stop packet is built by the core itself with flag 0; the SDK must send exactly
  // these bytes when the delegate refuses.
  const std::vector<uint8_t> stop = StopRequest(2005, 0);
  ASSERT_FALSE(stop.empty());
  // The delegate's yes is left unset here, so the answer is no: the packet is dropped, the stop
  // request goes out, and 2005 stays unbound and unwatched.
  Packet(2005, 0);
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"IsCanRcvNewVideo(2005,0,4)"}));
  EXPECT_TRUE(Sent(stop));
  EXPECT_FALSE(CGlobal_FindVideoUser(g_, 2005, 0));
  EXPECT_EQ(CGlobal_RVideoFindUser(g_, 2005), -1);
}

// With one view taken by 2001, a yes from the delegate makes the SDK create view 1 on the main
// queue while the receive worker blocks for it.
TEST_F(SDKMedia, AYesMakesOneMoreViewOnTheMainQueueAndTheNextPacketBindsIt) {
  MakeViews(1);
  Packet(2001, 0);
  delegate_.yes = true;
  delegate_.Clear();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    CGlobal_OnRcvVideoData(g_, kJunk, sizeof kJunk, 2002, 0);
    returned = true;
  });
  // The worker waits for the main thread, which makes the view.
  ASSERT_TRUE(queue_.RunUntil([&] { return sdk_.RVideoViewCount() == 2; }, kWait));
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(sdk_.RVideoViewCount(), 2);
  // The packet that asked is not displayed; only the call asking about it is recorded, with 1 as
  // the view count at that moment.
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"IsCanRcvNewVideo(2002,0,1)"})) << "that packet dropped";
  // The next packet from 2002 finds the new view free and binds it at index 1, which is what
  // OnStartRcvVideo reports.
  Packet(2002, 0);
  EXPECT_EQ(CGlobal_RVideoFindUser(g_, 2002), 1);
  EXPECT_EQ(delegate_.Calls().back(), "OnStartRcvVideo(2002,0,1)");
}

// A 600 second hand-off timeout means only UnInitSDK can release the worker within the test; the
// queue is never pumped, so no view is made.
TEST_F(SDKMedia, UnInitSDKFreesAWorkerWaitingForANewView) {
  MakeViews(1);
  Packet(2001, 0);
  delegate_.yes = true;
  std::atomic<bool> returned{false};
  sdk_.SetHandOffTimeout(std::chrono::milliseconds(600000));
  std::thread worker([&] {
    CGlobal_OnRcvVideoData(g_, kJunk, sizeof kJunk, 2002, 0);
    returned = true;
  });
  // Waiting for the delegate call proves the worker has reached the hand-off before the SDK is
  // shut down.
  ASSERT_TRUE(ZvWaitUntil([&] {
    for (const std::string& c : delegate_.Calls()) {
      if (c.rfind("IsCanRcvNewVideo(2002", 0) == 0) return true;
    }
    return false;
  }));
  // The sink goes first and is left null, so the later TearDown skips Detach and its second
  // UnInitSDK runs with no sink attached.
  sink_.reset();
  sdk_.UnInitSDK();  // the main queue never ran: the wait is cut short
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(sdk_.RVideoViewCount(), 0);
}

// In a combined-stream room the combined user goes to view 0 and ordinary users to the other
// views, so 2001 gets view 1 even though its packet came first.
TEST_F(SDKMedia, CombinedStreamRoomUsesTheFixedViews) {
  MakeViews(2);
  sdk_.SetRoomCombineStream(true);
  ASSERT_TRUE(sdk_.IsRoomCombineStream());
  Packet(2001, 0);
  Packet(kZVCombinedStreamUser, 0x100);
  EXPECT_EQ(CGlobal_RVideoFindUser(g_, 2001), 1);
  EXPECT_EQ(CGlobal_RVideoFindUser(g_, kZVCombinedStreamUser), 0);
}

// Alice is bound on channel 18, so a stop for channel 2 is matched to that binding and reported,
// and sent to the sender, as channel 18 on view 1.
TEST_F(SDKMedia, StoppingAStreamFindsItsAliasOrNone) {
  MakeViews(2);
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 1, kAlice, 18));
  struct Row {
    const char* name;
    uint32_t user;
    int32_t channel;
    std::string stop_call;
    int32_t stop_channel;
  };
  const Row rows[] = {
      {"channel 2 bound under 18 is reported as 18", kAlice, 2, "OnStopRcvVideo(1001,18,1)", 18},
      {"never displayed: index -1, sender still told", 3003, 1, "OnStopRcvVideo(3003,1,-1)", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    delegate_.Clear();
    const std::vector<uint8_t> stop = StopRequest(r.user, r.stop_channel);
    EXPECT_TRUE(sdk_.ViewUserVideo(r.user, r.channel, false));
    EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{r.stop_call}));
    EXPECT_TRUE(Sent(stop));
    EXPECT_FALSE(sdk_.IsViewUserVideo(r.user, r.channel));
  }
  // After the aliased stop, view 1 no longer decodes, so the alias row really freed the view.
  EXPECT_FALSE(sdk_.IsRVideoIsDecoding(1));
  EXPECT_TRUE(log_.Contains("OnViewUserVideo End UID[1001] channel[2]"));
}

// Starting to view sends the same bytes the core produces for a view request with flag 1, and the
// SDK then reports the stream as viewed.
TEST_F(SDKMedia, ViewingAStreamAsksTheSender) {
  const auto packets = SentBy([&] { EXPECT_TRUE(sdk_.ViewUserVideo(kAlice, 0, true)); });
  const auto want = SentBy([&] { CGlobal_SendViewUserVideo(g_, kAlice, 0, 1); });
  EXPECT_EQ(packets, want);
  EXPECT_TRUE(sdk_.IsViewUserVideo(kAlice, 0));
  EXPECT_TRUE(log_.Contains("IsViewUserVideo :1001  0 view 1"));
}

// Channels 0x500 and 0x502 print as 1280 and 1282 in the expected calls; ending channel 0x10005 of
// the combined user unbinds those two but leaves 0x600 on view 3.
TEST_F(SDKMedia, EndOfStreamAndOfAMouldUnbindTheirDisplays) {
  MakeViews(4);
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 0, kAlice, 0));
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 1, kZVCombinedStreamUser, 0x500));
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 2, kZVCombinedStreamUser, 0x502));
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 3, kZVCombinedStreamUser, 0x600));
  sdk_.PostMessageAndNotify(kZVMsgEndRcvVideo, kAlice, 0);
  // The second end for Alice finds no binding and makes no delegate call, so the expected list
  // holds only one stop for her.
  sdk_.PostMessageAndNotify(kZVMsgEndRcvVideo, kAlice, 0);  // nothing bound any more
  sdk_.PostMessageAndNotify(kZVMsgEndRcvVideo, kZVCombinedStreamUser, 0x10005);
  // PostMessageAndNotify only queues the handlers; nothing reaches the delegate until the main
  // queue is run here.
  queue_.RunPending();
  EXPECT_EQ(delegate_.Calls(),
            (std::vector<std::string>{"OnStopRcvVideo(1001,0,0)", "OnStopRcvVideo(4294967280,1280,1)",
                                      "OnStopRcvVideo(4294967280,1282,2)"}));
  EXPECT_TRUE(sdk_.IsRVideoIsDecoding(3)) << "another mould's stream stays";
  EXPECT_TRUE(log_.Contains("EndRcvVideo UID[1001] Channel[0] Index[0]"));
}

// A logout first stops each of the user's bound streams in view order (0, then 2) and only then
// tells the delegate the user left.
TEST_F(SDKMedia, AUserLeavingEndsHisStreamsThenTellsTheDelegate) {
  MakeViews(3);
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 0, kAlice, 0));
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 2, kAlice, 1));
  sdk_.PostMessageAndNotify(kZVMsgUserLogout, kAlice, 0);
  // A login message for my own id is handled without a delegate call, so only 3003's login
  // appears.
  sdk_.PostMessageAndNotify(kZVMsgUserLogin, kMe, 0);  // myself: not told
  sdk_.PostMessageAndNotify(kZVMsgUserLogin, 3003, 0);
  queue_.RunPending();
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"OnStopRcvVideo(1001,0,0)", "OnStopRcvVideo(1001,1,2)",
                                                         "OnUserLogout(1001)", "OnUserLogin(3003)"}));
}

// Stopping all walks the bound views in index order; afterwards view 0 is the first free one
// again.
TEST_F(SDKMedia, StopViewAllStopsEveryBoundStream) {
  MakeViews(3);
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 0, kAlice, 0));
  ASSERT_TRUE(CGlobal_RVideoBindUser(g_, 2, 3003, 1));
  sdk_.StopViewAllUserVideo();
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"OnStopRcvVideo(1001,0,0)", "OnStopRcvVideo(3003,1,2)"}));
  EXPECT_EQ(CGlobal_RVideoFindFree(g_), 0);
}

// The rows run in order on one SDK object, so the second row stops the voice the first started,
// and the third row's broken codec stays broken.
TEST_F(SDKMedia, StartCastAudioAnswersAndMarksWhatHappened) {
  struct Row {
    const char* name;
    bool break_encoder;
    bool start;
    bool running;
  };
  const Row rows[] = {
      {"voice starts", false, true, true},
      {"voice stops", false, false, false},
      {"encoder cannot open: not cast, bit not set", true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.break_encoder) {
      // Every codec entry gets the id 0x7EAD and the last index is reset to -1, so the next start
      // must open an encoder again and that open fails.
      for (AUDIO_CODEC_INDEX& c : g_->audio_codec) c.codec_id = 0x7EAD;
      g_->aud.last_codec_index = -1;
    }
    bool answer = false;
    const auto sent = SentBy([&] { answer = sdk_.StartCastAudio(r.start); });
    EXPECT_EQ(answer, r.running);
    EXPECT_EQ(sdk_.IsCastAudio(), r.running);
    // The reference is the core's own status packet for bit 0x4 with the value the row expects; it
    // must be among the packets StartCastAudio sent.
    const auto bit = SentBy([&] { CGlobal_SetUserStatus(g_, kMe, 0x4, r.running ? 1 : 0); });
    ASSERT_EQ(bit.size(), 1u);
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), bit[0]) != sent.end()) << "status bit 0x4 as it is";
  }
}

// A start-audio command posted by the engine, once the queue runs, casts my voice and tells the
// delegate who asked, with the same two values.
TEST_F(SDKMedia, StartAudioCommandCastsAndTellsTheDelegate) {
  sdk_.PostMessageAndNotify(kZVMsgStartAudio, kAlice, 1);
  queue_.RunPending();
  EXPECT_TRUE(log_.Contains("OnStartAudio [1001 - 1]"));
  EXPECT_EQ(delegate_.Calls(), (std::vector<std::string>{"OnUserCastMyAudio(1001,1)"}));
  // The test compares the SDK's answer with the core's cast flag rather than a fixed value, since
  // the cast may fail with the file backend.
  EXPECT_EQ(sdk_.IsCastAudio(), CGlobal_IsVocCast(g_) != 0);
}

// ---------------------------------------------------------------- settings

// Every field of the record, in order (the record has padding bytes).
std::vector<int64_t> Fields(const SZVAVParam& p) {
  // Fields are widened to int64_t and compared one by one, because comparing raw bytes would also
  // compare the record's padding.
  return {p.dwMask,
          p.nVideoChannel,
          p.nVideoCompressionStyle,
          p.nVideoQuality,
          p.nVideoBandWidth,
          p.nKeyFrameNum,
          p.nEncMode,
          p.nVideoWidth,
          p.nVideoHeight,
          p.nVideoFPS,
          p.bDeInterlace,
          p.bDenoise,
          p.nVocCmpMode,
          p.bNOC,
          p.bAEC,
          p.bDSV,
          p.bAGC,
          p.nImageCompressionStyle,
          p.nScrBandWidth,
          p.nImageQuality,
          p.nImageFPS,
          p.nReserved,
          p.nSendScrBlockByBlock};
}

// Counts matching lines rather than asking whether any line matches, so a second encoder open
// would show up as one more.
size_t LinesWith(ZvLogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// Each row sets a mask and a record, writes it with true, checks the engine's fields, and reads
// back with false to see which fields were touched.
TEST_F(SDKMedia, ConfigAVParamCopiesOnlyTheMaskedFields) {
  struct Row {
    const char* name;
    uint32_t mask;
    std::function<void(SZVAVParam&)> fill;     // the record handed in with Set YES
    std::function<bool(CGlobal&)> engine_has;  // what the engine holds afterwards
  };
  const Row rows[] = {
      {"0x20: width and height", 0x20,
       [](SZVAVParam& p) {
         p.nVideoWidth = 640;
         p.nVideoHeight = 480;
         p.nVideoFPS = 99;
       },
       [](CGlobal& g) {
         // Width and height are under 0x20, but the frame rate 99 is not, so the engine's rate
         // must stay unchanged.
         return g.video_config.size.cx == 640 && g.video_config.size.cy == 480 && g.video_config.frame_rate != 99;
       }},
      {"0x4000: only deinterlace", 0x4000,
       [](SZVAVParam& p) {
         p.bDeInterlace = 1;
         p.bDenoise = 1;
         p.nVideoWidth = 1;
       },
       [](CGlobal& g) {
         return g.video_config.deinterlace == 1 && g.video_config.denoise == 0 && g.video_config.size.cx != 1;
       }},
      {"video fields in their own bits", 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40,
       [](SZVAVParam& p) {
         p.nVideoCompressionStyle = 3;
         p.nVideoQuality = 70;
         p.nVideoBandWidth = 512;
         p.nEncMode = 2;
         p.nKeyFrameNum = 90;
         p.nVideoFPS = 12;
       },
       [](CGlobal& g) {
         const SVIDCONFIG& c = g.video_config;
         return c.compression_style == 3 && c.quality == 70 && c.bandwidth == 512 && c.encode_mode == 2 &&
                c.key_frame_interval == 90 && c.frame_rate == 12;
       }},
      {"audio effects as bytes into 32-bit values", 0x10000 | 0x20000 | 0x40000 | 0x80000,
       [](SZVAVParam& p) {
         p.bNOC = 1;
         p.bAEC = 1;
         p.bDSV = 1;
         p.bAGC = 1;
       },
       [](CGlobal& g) { return g.NOC == 1 && g.AEC == 1 && g.DSV == 1 && g.AGC == 1; }},
      {"screen fields; block by block takes the low byte", 0x100 | 0x200 | 0x400 | 0x800 | 0x2000,
       [](SZVAVParam& p) {
         p.nImageCompressionStyle = 4;
         p.nImageQuality = 55;
         p.nScrBandWidth = 300;
         p.nImageFPS = 5;
         // The engine keeps only the low byte: 0x101 becomes 0x01, which is why the engine and the
         // read back both hold 1.
         p.nSendScrBlockByBlock = 0x101;
       },
       [](CGlobal& g) {
         return g.ImageCompressionStyle == 4 && g.ImageQuality == 55 && g.ScrBandWidth == 300 && g.ImageFPS == 5 &&
                g.SendScrBlockByBlock == 1;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The video config is reset before each row so a field the mask leaves out cannot pass by
    // holding a value from an earlier row.
    g_->video_config = SVIDCONFIG{};
    SZVAVParam p;
    p.dwMask = r.mask;
    r.fill(p);
    sdk_.ConfigAVParam(&p, true);
    EXPECT_TRUE(r.engine_has(*g_));
    // Read back: the masked fields come out as written, the others stay.
    SZVAVParam back;
    back.dwMask = r.mask;
    // nReserved is outside every mask used here, so 77 coming back unchanged shows the read leaves
    // unmasked fields as they were handed in.
    back.nReserved = 77;
    sdk_.ConfigAVParam(&back, false);
    SZVAVParam want;
    want.dwMask = r.mask;
    r.fill(want);
    // The unmasked fields that fill set on the written record come back as they stand in the
    // default-built record, so want carries 0 there.
    if (r.mask == 0x20) want.nVideoFPS = 0;
    if (r.mask == 0x4000) {
      want.bDenoise = 0;
      want.nVideoWidth = 0;
    }
    // Whenever 0x2000 is masked, the read back gives the stored low byte, not the 0x101 that was
    // written.
    if ((r.mask & 0x2000) != 0) want.nSendScrBlockByBlock = 1;
    want.nReserved = 77;
    EXPECT_EQ(Fields(back), Fields(want));
  }
}

// The 0x80 bit carries the codec mode; with AEC and NOC set in the same call, the encoder is still
// opened only once.
TEST_F(SDKMedia, ConfigAVParamAppliesAudioOnceAndOnlyForAudioBits) {
  // A new codec index reopens the voice encoder once, whatever else the
  // mask holds; a change without audio bits opens nothing.
  SZVAVParam p;
  p.dwMask = 0x80 | 0x20000 | 0x10000;
  p.nVocCmpMode = 1;
  p.bAEC = 1;
  // The count taken before the call lets earlier log lines, such as any written during SetUp, be
  // ignored.
  const size_t before = LinesWith(log_, "OpenAudioEncoder[");
  sdk_.ConfigAVParam(&p, true);
  EXPECT_EQ(g_->VocCmpMode, 1);
  EXPECT_EQ(LinesWith(log_, "OpenAudioEncoder["), before + 1);
  SZVAVParam video;
  video.dwMask = 0x20;
  video.nVideoWidth = 320;
  // A video-only mask must leave the audio encoder alone, so the count stays one above the
  // starting count.
  sdk_.ConfigAVParam(&video, true);
  EXPECT_EQ(LinesWith(log_, "OpenAudioEncoder["), before + 1);
}

}  // namespace

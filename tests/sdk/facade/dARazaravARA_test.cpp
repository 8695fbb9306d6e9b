// The SDK object on a headless main queue: which handler each message
// reaches and whether its sender waits, the hand-off's bound and its end at
// UnInitSDK, the start-up steps and the delegate slot.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "CoreTestSupport.h"
#include "FacadeTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

// Fifteen seconds bounds every wait on the main queue in these tests, so a handler that never runs
// fails the test instead of hanging it.
constexpr auto kLongWait = std::chrono::milliseconds(15000);

// The SDK object with its platform, not started: enough for the hand-off.
struct HandOff {
  // Each HandOff sets up its own queue, notification centre and secret store, so nothing queued in
  // one row or test reaches another; RegistMsgNotify comes after SetPlatform so that the
  // registration has the centre to register with.
  HandOff() {
    sdk.SetPlatform(&queue, &center, &store);
    sdk.RegistMsgNotify();
  }
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  RecordingSDK sdk;
};

// A delegate that answers yes to new video.
class YesDelegate : public dARazaravARADelegate {
 public:
  ~YesDelegate() override { DetachFromSDK(); }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return true; }
};

// Each row raises one message from a separate thread and checks two things: the single call it
// produces, and whether the sender was still inside its call when the handler ran.
TEST(SDKHandOff, EachMessageReachesItsHandlerAndWaitsWhenItMust) {
  I_GraphDraw record_data;
  record_data.type = 5;
  record_data.page = 2;
  // The handler's text "EWBGraphDraw(5,2)" is built from the record's type and page, set just
  // above.
  I_GraphDraw* const record = &record_data;
  I_SCREEN_DEC_FRAME* const frame = reinterpret_cast<I_SCREEN_DEC_FRAME*>(0x2000);
  char chat_text[] = "hello";
  // The length field 5 matches "hello", and 1002 is the member the expected call names.
  I_ChatFrame chat{0, chat_text, 5, 1002};
  const char path[] = "/tmp/zv/101/7_3_1.jpg";
  struct Row {
    const char* name;
    std::function<void(HandOff&)> raise;  // on an engine thread
    std::string call;
    bool waits;
  };
  const Row rows[] = {
      {"a re-login starts", [](HandOff& h) { h.sdk.PostMessageAndNotify(1001, 1, 0); }, "OnReconnecting(1)", false},
      {"the room link is lost", [](HandOff& h) { h.sdk.PostMessageAndNotify(1010, 0, 0); }, "OnLinkDown()", false},
      {"the room link is back", [](HandOff& h) { h.sdk.PostMessageAndNotify(1011, 0, 0); }, "OnLinkBack()", false},
      {"a member's board records refused", [](HandOff& h) { h.sdk.PostMessageAndNotify(2031, 1002, 0); },
       "OnBoardRecordsRefused(1002)", false},
      {"a re-login failed, the next waits", [](HandOff& h) { h.sdk.PostMessageAndNotify(1003, 4000, 1000); },
       "OnReconnectWait(4000,1000)", false},
      {"master login result", [](HandOff& h) { h.sdk.PostMessageAndNotify(1004, 3, 0); }, "ResLoginMaster(3)", false},
      {"room login result", [](HandOff& h) { h.sdk.PostMessageAndNotify(1005, 9, 0); }, "ResLoginRoom(9)", false},
      {"room list", [](HandOff& h) { h.sdk.PostMessageAndNotify(1006, 0, 0); }, "OnShowRoomListView()", false},
      {"room entered", [](HandOff& h) { h.sdk.PostMessageAndNotify(1007, 0, 0); }, "OnLoginRoomOKAndInitMainView()",
       false},
      {"user in", [](HandOff& h) { h.sdk.PostMessageAndNotify(1008, 1002, 0); }, "OnUserLogin(1002)", false},
      {"user out", [](HandOff& h) { h.sdk.PostMessageAndNotify(1009, 1002, 0); }, "OnUserLogout(1002)", false},
      // What can be copied is queued, and the sender goes on.
      {"whiteboard record, copied", [&](HandOff& h) { h.sdk.SendMsg_EWBData(record); }, "EWBGraphDraw(5,2)", false},
      {"page rotation", [](HandOff& h) { h.sdk.PostMessageAndNotify(2004, 2, 1); }, "EWBSetRotaType(2)", false},
      {"screen frame", [&](HandOff& h) { h.sdk.SendMsg_ScreenData(frame); },
       "ScreenDrawData(" + RecordingSDK::Ptr(frame) + ")", true},
      {"download done, path copied", [&](HandOff& h) { h.sdk.SendMsg_DownloadOK(path, &h.sdk, 4, "x"); },
       std::string("OnDownloadOneFileOK(") + path + ")", false},
      {"new remote view", [](HandOff& h) { h.sdk.SendMessageAndNotify(2007, 0, 0); }, "OnCreateRVideoView()", true},
      {"chat, text copied", [&](HandOff& h) { h.sdk.SendMsg_ChatData(&chat); }, "OnRcvChatData(1002,hello)", false},
      {"camera command", [](HandOff& h) { h.sdk.PostMessageAndNotify(2009, 0, 1); }, "OnStartVideo(0,1)", false},
      {"admin mode from a channel", [](HandOff& h) { h.sdk.PostMessageAndNotify(2010, 1, 0); }, "OnAdminModeChanged()",
       false},
      {"admin mode from a room status word", [](HandOff& h) { h.sdk.SendMessageAndNotify(2010, 0, 0); },
       "OnAdminModeChanged()", false},
      {"speak-free mode", [](HandOff& h) { h.sdk.SendMessageAndNotify(2011, 0, 0); }, "OnSpeakFreeModeChanged()",
       false},
      {"group discussion", [](HandOff& h) { h.sdk.PostMessageAndNotify(2012, 0, 0); }, "OnGroupDiscussModeChanged()",
       false},
      {"combined stream ended", [](HandOff& h) { h.sdk.SendMessageAndNotify(2013, 0xFFFFFFF0, 0x10003); },
       "OnEndRcvVideo(4294967280,65539)", false},
      {"my status, low byte of the flag", [](HandOff& h) { h.sdk.PostMessageAndNotify(2014, 0x800, 0x101); },
       "OnStatusChanged(2048,1)", false},
      {"speaker, low byte", [](HandOff& h) { h.sdk.PostMessageAndNotify(2017, 0, 0x100); }, "OnSetAsSpeaker(0)", false},
      {"kicked out", [](HandOff& h) { h.sdk.PostMessageAndNotify(2018, 0, 7); }, "OnLogoutServer(0,7)", false},
      {"voice request", [](HandOff& h) { h.sdk.PostMessageAndNotify(2019, 1002, 1); }, "OnStartAudio(1002,1)", false},
      {"second stream", [](HandOff& h) { h.sdk.PostMessageAndNotify(2020, 1002, 17); }, "OnViewUserVideo(1002,17)",
       false},
      {"member status", [](HandOff& h) { h.sdk.PostMessageAndNotify(2027, 1002, 0x20); },
       "OnUserStatusChanged(1002,32)", false},
      {"device interrupted, from the notification", [](HandOff& h) { h.center.Post(kZVDevInterruptNotification, 0); },
       "OnDeviceInterrupted(0)", false},
  };
  // A fresh HandOff per row keeps each row's queue and recorded calls apart.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HandOff h;
    std::atomic<bool> returned{false};
    // This starts true, so a waiting row whose hook never fires still fails its EXPECT_FALSE.
    std::atomic<bool> returned_before{true};
    // The hook saves whether the engine thread had already come back at the moment a handler is
    // recorded.
    h.sdk.on_call = [&] { returned_before.store(returned.load()); };
    std::thread engine([&] {
      r.raise(h);
      returned.store(true);
    });
    if (r.waits) {
      // The sender is still inside the call when the handler runs.
      ASSERT_TRUE(h.queue.RunUntil([&] { return h.sdk.Count() > 0; }, kLongWait));
      engine.join();
      EXPECT_FALSE(returned_before.load());
    } else {
      // The sender returns although the main thread has not run.
      engine.join();
      // A count of zero after the join proves the sender returned before any handler ran, and that
      // nothing ran on the engine thread itself.
      EXPECT_EQ(h.sdk.Count(), 0u);
      // Only now does the main queue run, and it must produce exactly the row's one call.
      h.queue.RunPending();
    }
    EXPECT_EQ(h.sdk.Calls(), std::vector<std::string>{r.call});
  }
}

TEST(SDKHandOff, NumbersOutsideTheTableHaveNoEffect) {
  HandOff h;
  // None of these numbers has a row in the table, and 0 and 9999 lie outside every range used
  // above; each one is posted with both parameters set to 1.
  for (int32_t number : {2015, 2021, 2022, 2023, 2024, 2025, 2026, 2030, 0, 9999}) {
    h.sdk.PostMessageAndNotify(number, 1, 1);
  }
  h.queue.RunPending();
  EXPECT_TRUE(h.sdk.Calls().empty());
  // The data view also stays at 0, so an unknown number changes no state at all.
  EXPECT_EQ(h.sdk.DataViewShowType(), 0);
}

TEST(SDKHandOff, DataViewFollowsTheMessages) {
  HandOff h;
  // A whiteboard message of another kind switches to the whiteboard only.
  h.sdk.On_ZV_MSG_CB(CMsgObj{2004, 5, 2, 0});
  // The whiteboard row above uses the same number 2004 with type 2, which calls EWBSetRotaType;
  // here type 5 only switches the view.
  EXPECT_EQ(h.sdk.DataViewShowType(), kZVDataViewWhiteboard);
  EXPECT_TRUE(h.sdk.Calls().empty());
  // With 2016, parameter 1 leaves the view on the whiteboard and parameter 2 switches it to the
  // screen; the 2005 message after that leaves the screen view as it is.
  h.sdk.On_ZV_MSG_CB(CMsgObj{2016, 1, 0, 0});
  EXPECT_EQ(h.sdk.DataViewShowType(), kZVDataViewWhiteboard);
  h.sdk.On_ZV_MSG_CB(CMsgObj{2016, 2, 0, 0});
  EXPECT_EQ(h.sdk.DataViewShowType(), kZVDataViewScreen);
  h.sdk.On_ZV_MSG_CB(CMsgObj{2005, 0, 0, 0});
  EXPECT_EQ(h.sdk.DataViewShowType(), kZVDataViewScreen);
}

TEST(SDKHandOff, AWaitingMessageOnTheMainThreadRunsAtOnce) {
  HandOff h;
  // The test thread is the one that runs the headless queue, so the call runs its handler before
  // it returns, with no RunPending pass.
  h.sdk.SendMessageAndNotify(2011, 0, 0);
  EXPECT_EQ(h.sdk.Calls(), std::vector<std::string>{"OnSpeakFreeModeChanged()"});
}

TEST(SDKHandOff, AWaitingMessageNotTakenUpInTimeIsDroppedForGood) {
  ZvLogCapture log;
  HandOff h;
  // Twenty milliseconds is also the figure the expected log line quotes.
  h.sdk.SetHandOffTimeout(std::chrono::milliseconds(20));
  std::thread engine([&] { h.sdk.SendMessageAndNotify(2007, 0, 0); });
  engine.join();  // returns although the main thread never ran
  // Running the queue after the timeout shows that the dropped message does not run late.
  h.queue.RunPending();
  EXPECT_TRUE(h.sdk.Calls().empty());
  EXPECT_TRUE(log.Contains("Message 2007 not taken up by the main thread within 20 ms, dropped"));
}

// A member floods the room with chat while the window takes nothing up:
// the engine thread that receives it never waits, the window gets the
// queue's bound of lines and one count of the rest.
TEST(SDKHandOff, AFloodOfChatNeverHoldsTheReceivingThread) {
  // Thirty thousand lines is far more than the queue's bound, so most of them must be counted as
  // dropped rather than delivered.
  constexpr int kLines = 30000;
  HandOff h;
  // Long enough that a waiting hand-off would hold the sender for good.
  h.sdk.SetHandOffTimeout(std::chrono::milliseconds(600000));
  std::atomic<int> sent{0};
  std::thread engine([&] {
    // A new string is used for each line; the count in sent advances only after its
    // SendMsg_ChatData call has returned.
    for (int i = 0; i < kLines; ++i) {
      std::string text = "line " + std::to_string(i);
      I_ChatFrame chat{0, text.data(), static_cast<int32_t>(text.size()), 1002};
      h.sdk.SendMsg_ChatData(&chat);
      sent.store(i + 1);
    }
  });
  // Allows up to 120 s for all lines to go out; a sender that blocks stops the count before the
  // end.
  const bool done = ZvWaitUntil([&] { return sent.load() == kLines; }, 120000);
  if (!done) h.queue.CancelWaiters();  // frees a waiting sender, so it can be joined
  engine.join();
  ASSERT_TRUE(done) << "the sender waited for the main thread after " << sent.load() << " lines";
  // The window should receive kZVHandOffMaxItems lines plus a single call that reports how many
  // were dropped.
  const size_t want = kZVHandOffMaxItems + 1;
  ASSERT_TRUE(h.queue.RunUntil([&] { return h.sdk.Count() >= want; }, kLongWait));
  h.queue.RunPending();
  const std::vector<std::string> calls = h.sdk.Calls();
  ASSERT_EQ(calls.size(), want);
  EXPECT_EQ(calls.front(), "OnRcvChatData(1002,line 0)");
  EXPECT_EQ(calls[kZVHandOffMaxItems - 1], "OnRcvChatData(1002,line 999)");
  EXPECT_EQ(calls.back(), "OnRcvChatDropped(" + std::to_string(kLines - kZVHandOffMaxItems) + ")");
}

// At quit the main loop has stopped: whatever is queued is dropped and no
// engine thread waits any more, so leaving the room ends at once.
TEST(SDKHandOff, StoppingTheHandOffsDropsTheQueueAndFreesWaiters) {
  HandOff h;
  // Ten minutes, so a sender that still waited after StopHandOffs would make ZvWaitUntil fail
  // rather than pass by timing out.
  h.sdk.SetHandOffTimeout(std::chrono::milliseconds(600000));
  I_GraphDraw record;
  record.type = 5;
  std::thread engine([&] {
    // The main queue never runs here, so the copied records pile up in the hand-off queue.
    for (int i = 0; i < 5000; ++i) h.sdk.SendMsg_EWBData(&record);
  });
  engine.join();
  EXPECT_GT(h.sdk.QueuedHandOffs(), 0u);
  // StopHandOffs empties the queue at once, with no queue pass needed.
  h.sdk.StopHandOffs();
  EXPECT_EQ(h.sdk.QueuedHandOffs(), 0u);
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    h.sdk.SendMessageAndNotify(2007, 0, 0);  // would wait for the main thread
    // A copied message sent after the stop must not be queued either; the empty call list checked
    // below confirms that.
    h.sdk.SendMsg_EWBData(&record);
    returned.store(true);
  });
  const bool freed = ZvWaitUntil([&] { return returned.load(); }, 60000);
  // If the thread is still stuck, the waiters are cancelled so that the join below can finish.
  if (!freed) h.queue.CancelWaiters();
  waiting.join();
  EXPECT_TRUE(freed);
  h.queue.RunPending();
  EXPECT_TRUE(h.sdk.Calls().empty());
}

TEST(SDKHandOff, PayloadsOfOtherKindsAreIgnored) {
  ZvLogCapture log;
  HandOff h;
  // The centre gets an integer instead of a message object, and the device notification gets a
  // string instead of an integer; neither one reaches a handler.
  h.center.Post(kZVMsgNotification, 1004);
  h.center.Post(kZVDevInterruptNotification, std::string("0"));
  h.queue.RunPending();
  EXPECT_TRUE(h.sdk.Calls().empty());
  EXPECT_TRUE(log.Contains("ZOVANTI_MSG_IOS without a message, ignored"));
}

TEST(SDKDelegate, ADelegateDestroyedWhileSetClearsTheSlot) {
  HandOff h;
  auto yes = std::make_unique<YesDelegate>();
  h.sdk.SetDelegate(yes.get());
  bool answer = false;
  // The question is asked from another thread, the way an engine thread would ask it.
  std::thread worker([&] { answer = h.sdk.IsCanRcvNewVideo(1002, 0, 1); });
  worker.join();
  EXPECT_TRUE(answer);
  // Destroying the delegate runs DetachFromSDK in its destructor, which empties the slot; after
  // that the SDK answers no.
  yes.reset();
  std::thread later([&] { answer = h.sdk.IsCanRcvNewVideo(1002, 0, 1); });
  later.join();
  EXPECT_FALSE(answer);
  // A delegate that says nothing refuses new video.
  dARazaravARADelegate quiet;
  h.sdk.SetDelegate(&quiet);
  // The base class's default IsCanRcvNewVideo answers no.
  EXPECT_FALSE(h.sdk.IsCanRcvNewVideo(1002, 0, 1));
}

TEST(SDKDelegate, AnSDKGoneFirstLeavesTheDelegateFree) {
  // The delegate is declared first, so it outlives the HandOff in the inner block.
  YesDelegate yes;
  {
    HandOff h;
    h.sdk.SetDelegate(&yes);
  }
  yes.DetachFromSDK();  // nothing left to clear; no use of the gone object
  SUCCEED();
}

// ---------------------------------------------------------------- started

class SDKStarted : public ::testing::Test {
 protected:
  // The file audio backend is chosen before anything starts, and TearDown restores the default
  // settings so that later tests do not inherit this choice.
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_);
  }
  void TearDown() override {
    // UnInitSDK runs even in tests that never started the SDK or already shut it down.
    sdk_.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }

  // Members are destroyed in reverse order, so sdk_ goes first, before its queue, centre and
  // store; log_ is declared first, so it is the last to go.
  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  RecordingSDK sdk_;
};

TEST_F(SDKStarted, InitSDKStartsOnceAndKeepsTheFirstDelegateAndRecord) {
  YesDelegate first;
  YesDelegate second;
  // Starting the SDK binds the record's facade to this object and writes the work directory into
  // the log.
  ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, &first));
  CGlobal* g = sdk_.Global();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->facade, static_cast<IZVSDKFacade*>(&sdk_));
  EXPECT_TRUE(log_.Contains("WorkDir[" + home_.ConfigDir() + "]"));
  {
    // The session lock is held while the parameter and status records are read.
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    EXPECT_EQ(g->param->ServerType, 1);
    EXPECT_EQ(g->param->HID, static_cast<uint32_t>(CGlobal_GetHID()));
    EXPECT_EQ(g->status->MyUserInfo.UserTypeEx, 58);
  }
  EXPECT_EQ(g->codec_clsid[8], CLSID_ZVVideoCodec2396);
  EXPECT_EQ(g->codec_clsid[9], CLSID_ZVVideoCodec2198);
  EXPECT_EQ(g->codec_clsid[10], CLSID_ZVVideoCodec2797);
  EXPECT_EQ(g->aud.device_clsid, CLSID_ZVOSXAudioDevice);
  EXPECT_NE(sdk_.MainMsg(), nullptr);

  // A second InitSDK fails and returns the same record; the worker checks below show that the
  // first delegate keeps the slot.
  EXPECT_FALSE(sdk_.InitSDK(kZVAppTypeDesktop, &second));
  EXPECT_TRUE(log_.Contains("zVMeeting SDK is Inited!"));
  EXPECT_EQ(sdk_.Global(), g);
  std::thread worker([&] { EXPECT_TRUE(sdk_.IsCanRcvNewVideo(1, 0, 0)); });
  worker.join();
  // Detaching the second delegate, which was never installed, leaves the first one in the slot.
  second.DetachFromSDK();
  std::thread again([&] { EXPECT_TRUE(sdk_.IsCanRcvNewVideo(1, 0, 0)); });
  again.join();
}

TEST_F(SDKStarted, UnInitSDKCutsAWaitShortAndQueuedMessagesDoNothing) {
  ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
  // The message is left unrun on purpose; the empty call list at the end shows that UnInitSDK
  // discarded it.
  sdk_.PostMessageAndNotify(1004, 0, 0);  // queued, not yet run
  std::atomic<bool> returned{false};
  std::thread engine([&] {
    sdk_.SendMessageAndNotify(2013, 1002, 1);
    returned.store(true);
  });
  // UnInitSDK frees the waiting thread whether it is waiting already or
  // comes to wait afterwards; in neither case does its message run.
  sdk_.UnInitSDK();
  engine.join();
  // The engine thread returned even though the queue never ran its handler.
  EXPECT_TRUE(returned.load());
  queue_.RunPending();
  EXPECT_TRUE(sdk_.Calls().empty());
  EXPECT_FALSE(sdk_.IsInited());
}

TEST(SDKObject, TheProcessWideObjectIsOne) {
  // Both calls return the same object; after clearCurrentSDK the object reports that it is not
  // started.
  EXPECT_EQ(&dARazaravARA::getCurrentSDK(), &dARazaravARA::getCurrentSDK());
  dARazaravARA::clearCurrentSDK();
  EXPECT_FALSE(dARazaravARA::getCurrentSDK().IsInited());
}

}  // namespace

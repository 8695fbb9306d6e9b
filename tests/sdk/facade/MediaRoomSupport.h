// Helpers for the SDK object's media tests: a delegate that writes down the
// video events (and the thread of the stream starts), and Bob's SDK object
// in the Lobby of the local meeting server beside Alice's core record.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvWait.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "server/ZVMeetingServer.h"

// Writes down the video events with the thread they came on.
class VideoDelegate : public dARazaravARADelegate {
 public:
  ~VideoDelegate() override { DetachFromSDK(); }
  bool IsCanRcvNewVideo(uint32_t user, int32_t channel, int32_t count) override {
    Add("IsCanRcvNewVideo(" + N(user) + "," + N(channel) + "," + N(count) + ")");
    return yes.load();
  }
  void OnStartRcvVideo(uint32_t user, int32_t channel, int32_t index) override {
    start_thread = std::this_thread::get_id();
    Add("OnStartRcvVideo(" + N(user) + "," + N(channel) + "," + N(index) + ")");
  }
  void OnStopRcvVideo(uint32_t user, int32_t channel, int32_t index) override {
    Add("OnStopRcvVideo(" + N(user) + "," + N(channel) + "," + N(index) + ")");
  }
  void OnLoginRoomOK() override { Add("OnLoginRoomOK()"); }
  void OnUserLogout(uint32_t user) override { Add("OnUserLogout(" + N(user) + ")"); }
  void OnUserLogin(uint32_t user) override { Add("OnUserLogin(" + N(user) + ")"); }
  void OnUserCastMyAudio(uint32_t user, uint8_t cast) override {
    Add("OnUserCastMyAudio(" + N(user) + "," + N(cast) + ")");
  }
  std::vector<std::string> Calls() {
    std::scoped_lock lock(mutex);
    return calls;
  }
  void Clear() {
    std::scoped_lock lock(mutex);
    calls.clear();
  }
  std::atomic<bool> yes{false};
  std::thread::id start_thread;

 private:
  template <class T>
  static std::string N(T v) {
    return std::to_string(v);
  }
  void Add(std::string c) {
    std::scoped_lock lock(mutex);
    calls.push_back(std::move(c));
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Runs a headless main queue until done holds; a Qt test adds its own
// overload for its queue.
inline bool RunQueueUntil(HeadlessMainQueue& queue, const std::function<bool()>& done,
                          std::chrono::milliseconds timeout) {
  return queue.RunUntil(done, timeout);
}

// Bob's SDK object on the local meeting server: its settings folder says
// "a direct link", the login string goes through the core, and Bob enters
// the room named in it.  Alice is a core record of the video room helpers.
template <class Queue = HeadlessMainQueue>
class MediaRoomBob {
 public:
  explicit MediaRoomBob(ZVMeetingServer& server) : server_(server) {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    ZVSetAudioBackendSettings(audio);
    std::filesystem::create_directories(home_.ConfigDir());
    chmod(home_.ConfigDir().c_str(), 0700);
    WriteFile(home_.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
  }
  ~MediaRoomBob() {
    sdk.UnInitSDK();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  MediaRoomBob(const MediaRoomBob&) = delete;
  MediaRoomBob& operator=(const MediaRoomBob&) = delete;

  // Starts the object with the view factory and logs Bob into the room;
  // true once the server lists him there.  address: the server's.
  bool Enter(IZVViewFactory* views, uint32_t room, const char* address = "127.0.0.1") {
    sdk.SetPlatform(&queue, &center, &store, views);
    if (!sdk.InitSDK(kZVAppTypeDesktop, &delegate)) return false;
    ZVLoginString s;
    s.Add("SrvIP", address).Add("SrvTCPPort", server_.MasterPort()).Add("UserName", "bob");
    s.Add("Password", "bob123").Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", room);
    if (CGlobal_AnalyseParam(sdk.Global(), s.Text().c_str(), '&', 0) != 1) return false;
    CGlobal_LoginServer(sdk.Global());
    return Pump([&] {
      const auto members = server_.RoomMembers(room);
      return std::find(members.begin(), members.end(), 1002u) != members.end();
    });
  }
  // Runs the main queue until done holds.  done may turn true on another
  // thread without anything posted, so the queue is run in short turns.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (RunQueueUntil(queue, done, std::chrono::milliseconds(50))) return true;
    }
    return done();
  }
  // Runs the main queue until Bob's user list shows the user online.
  bool Sees(uint32_t user_id) {
    return Pump([&] {
      std::scoped_lock lock(ZVMStatus_SessionLock(sdk.Global()->status));
      const ZV_USERINFO* u = CUserList_Find(sdk.Global()->status->pUserList, user_id);
      return u != nullptr && u->bOnline != 0;
    });
  }

  ZVMeetingServer& server_;
  TempHome home_;
  Queue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  VideoDelegate delegate;
  dARazaravARA sdk;
};

// Shared mechanics of the SDK core's tests against the local meeting
// server: an owned record, the protocol events a record reports, a
// member's netcfg.dat, stored password and record, the server login and
// the room entry, and the log lines a test counts or a failing test
// prints.  Called on the test's thread; the event recorder is also called
// on the protocol threads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/platform/ZVMemorySecretStore.h"

struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

// The protocol events of one record, by code without the sub-code; waits
// end after timeout_ms.
class CoreEvents {
 public:
  explicit CoreEvents(int timeout_ms = 15000) : timeout_ms_(timeout_ms) {}

  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<CoreEvents*>(user);
    std::scoped_lock lock(self->mutex_);
    self->codes_.push_back(code & 0xFFFF);
    return answer;
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    codes_.clear();
  }
  size_t Count(uint32_t event) {
    std::scoped_lock lock(mutex_);
    return static_cast<size_t>(std::count(codes_.begin(), codes_.end(), event));
  }
  // Events of every code.
  size_t Total() {
    std::scoped_lock lock(mutex_);
    return codes_.size();
  }
  // Until the event came count times.
  bool WaitFor(uint32_t event, size_t count = 1) {
    return ZvWaitUntil([&] { return Count(event) >= count; }, timeout_ms_);
  }

 private:
  const int timeout_ms_;
  std::mutex mutex_;
  std::vector<uint32_t> codes_;
};

// netcfg.dat of a member of the demo fixture on the local server; extra
// lines go at the end of [NETWORK].
inline std::string MemberNetConfig(int port, const std::string& user, const std::string& extra = "") {
  return "[NETWORK]\nServerListenIP=127.0.0.1\nServerListenPort=" + std::to_string(port) + "\nUsername=" + user +
         "\nServerUTF8=1\nHttpTunnel=0\n" + extra;
}

// The password as the settings keep it (base64) in the record's store.
inline ZVSecretStatus StoreMemberPassword(ZVMemorySecretStore& store, const std::string& password) {
  char block[128] = {};
  const size_t n = ZVBase64_Encode(password.data(), password.size(), block, sizeof block);
  return store.Write(kCGlobalSecretPassword, std::string(block, n));
}

// A member's record in its work folder, with its netcfg.dat for the server
// and its password stored.  Fatal failures end only this call: wrap it in
// ASSERT_NO_FATAL_FAILURE.
inline void CreateMemberRecord(Record& g, const ZvTempDir& work, ZVMemorySecretStore& store, int port,
                               const std::string& user, const std::string& password) {
  WriteFile(work.Sub("netcfg.dat"), MemberNetConfig(port, user));
  ASSERT_EQ(StoreMemberPassword(store, password), ZVSecretStatus::kOk);
  g.reset(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store));
  ASSERT_NE(g, nullptr);
}

// The record logs in to the server and has the room list.  Fatal failures
// end only this call: wrap it in ASSERT_NO_FATAL_FAILURE.
inline void CoreLoginServer(CGlobal* g, CoreEvents& events) {
  ASSERT_EQ(SZVProtocolAM_LoginServer(g->protocol), 1);
  ASSERT_TRUE(events.WaitFor(kZVEventRoomList));
}

// The logged-in record enters the listed room; count is its count-th room
// entry.  Fatal failures end only this call: wrap it in
// ASSERT_NO_FATAL_FAILURE.
inline void CoreEnterRoom(CGlobal* g, CoreEvents& events, uint32_t room_id, size_t count = 1) {
  ZV_SROOM room{};
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    ASSERT_EQ(g->status->nResult, 0);
    const ZV_SROOM* listed = CRoomList_Find(g->status->pRoomList, room_id);
    ASSERT_NE(listed, nullptr);
    room = *listed;
  }
  LoginRoom(g->protocol, &room);
  ASSERT_TRUE(events.WaitFor(kZVEventUserListDone, count));
}

// The log lines that hold the text.
inline size_t LogLinesWith(ZvLogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// The last count log lines as a failure, for a test that has failed.
inline void ReportLogTail(ZvLogCapture& log, size_t count) {
  const auto lines = log.Lines();
  std::string tail;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
  ADD_FAILURE() << "last log lines:\n" << tail;
}

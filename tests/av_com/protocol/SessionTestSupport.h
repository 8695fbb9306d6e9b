// Helpers for the protocol object's tests: a registry with the socket
// manager, a fake owner that answers status events as the SDK core would,
// a recorder of in-room data, and bounded waits.
#pragma once

#include <thread>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZvRawPeer.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/protocol/SZVProtocolAM.h"

// Waits up to timeout_ms for pred; generous deadlines, no fixed sleeps.
inline bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline bool WaitForLine(ZvLogCapture& log, const std::string& text, int timeout_ms = 15000) {
  return WaitUntil([&] { return log.Contains(text); }, timeout_ms);
}

inline ZVComPtr<ZVComManagerInterface> MakeRegistry() {
  const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn()};
  return ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 2));
}

// The SDK core's side of the status events: records each event with its
// data and the thread it came on, and answers with a value per code.
class FakeOwner {
 public:
  struct Event {
    uint32_t code;
    Bytes data;
    bool had_data;
    std::thread::id thread;
  };

  static int Callback(uint32_t code, void* data, uint32_t length, void* user) {
    auto* self = static_cast<FakeOwner*>(user);
    Event e{code, {}, data != nullptr, std::this_thread::get_id()};
    if (data != nullptr) e.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    std::scoped_lock lock(self->mutex_);
    self->events_.push_back(std::move(e));
    self->cond_.notify_all();
    // Event 1000 (update information): 1 = go on; 1003: yes, use the server.
    if ((code & 0xFFFF) == 1000 || (code & 0xFFFF) == 1003) return 1;
    return 0;
  }

  void Attach(SZVProtocolAM* am) { SZVProtocolAM_SetStatusCallback(am, &FakeOwner::Callback, this); }

  std::vector<Event> Events() {
    std::scoped_lock lock(mutex_);
    return events_;
  }
  // The events with this code.
  std::vector<Event> With(uint32_t code) {
    std::vector<Event> out;
    for (const Event& e : Events()) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }
  bool WaitFor(uint32_t code, size_t count = 1, int timeout_ms = 15000) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      size_t n = 0;
      for (const Event& e : events_) n += e.code == code ? 1 : 0;
      return n >= count;
    });
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Event> events_;
};

// In-room data handlers that record what they get.
class TutorRecorder {
 public:
  struct Data {
    int tag;  // which registration
    uint32_t source;
    uint32_t channel;
    Bytes bytes;
    void* socket;
    std::thread::id thread;
  };
  struct Registration {
    TutorRecorder* self;
    int tag;
  };

  static int Callback(uint32_t source, uint32_t channel, const uint8_t* data, uint32_t length, void* socket,
                      void* user) {
    auto* reg = static_cast<Registration*>(user);
    Data d{reg->tag, source, channel, Bytes(data, data + length), socket, std::this_thread::get_id()};
    std::scoped_lock lock(reg->self->mutex_);
    reg->self->got_.push_back(std::move(d));
    reg->self->cond_.notify_all();
    return 0;
  }

  // A user pointer for a registration with this tag (lives as long as the
  // recorder).
  void* User(int tag) {
    std::scoped_lock lock(mutex_);
    regs_.push_back(std::make_unique<Registration>(Registration{this, tag}));
    return regs_.back().get();
  }
  std::vector<Data> Got() {
    std::scoped_lock lock(mutex_);
    return got_;
  }
  bool WaitCount(size_t count, int timeout_ms = 15000) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got_.size() >= count; });
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    got_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Data> got_;
  std::vector<std::unique_ptr<Registration>> regs_;
};

// Owns a protocol object for one test.
struct ProtocolHolder {
  ProtocolHolder() : registry(MakeRegistry()), am(SZVProtocolAM_Create(registry.get())) {}
  ~ProtocolHolder() { Destroy(); }
  void Destroy() {
    SZVProtocolAM_Destroy(am);
    am = nullptr;
  }
  ZVComPtr<ZVComManagerInterface> registry;
  SZVProtocolAM* am;
};

// Helpers shared by the call-manager tests: reaching the stand-in library's
// control function, a status recorder, a fake endpoint and a registry with
// the frame manager.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZvFrameComEnv.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/endpoint/IZVCallManager.h"
#include "av_com/endpoint/ZVCallLibrary.h"
#include "av_com/endpoint/ZVEPCallGlue.h"
#include "av_com/video/ZVAVFrameInterface.h"
#include "tools/callstubs/ZVCallStandInControl.h"

namespace zvcalltest {

// Generous: the machine running the suite may be heavily loaded.
inline constexpr auto kWait = std::chrono::seconds(15);

// A registry with the shared frame manager, as the SDK core sets it up.
using ComEnv = ZvFrameComEnv;

// The control function of a stand-in library that a manager has loaded.
// The extra reference (RTLD_NOLOAD) is dropped at once, so the manager's
// stop still unloads the library.
class StandIn {
 public:
  // Builds the library's path with ZVCallLibraryPath and looks it up with RTLD_NOLOAD, which
  // returns a handle only if the library is already loaded. So a StandIn made before the manager
  // loads the library stays empty. The dlclose here drops only the reference this constructor
  // took.
  explicit StandIn(const char* name) {
    char path[4096];
    if (!ZVCallLibraryPath(name, path, sizeof(path))) return;
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    control_ = reinterpret_cast<ZvStandInControlFn>(dlsym(handle, "ZvStandInControl"));
    dlclose(handle);
  }
  // False when the path could not be built, the library was not loaded yet, or the library has no
  // ZvStandInControl symbol.
  bool ok() const { return control_ != nullptr; }
  // Note the argument order: n comes second here but fourth in the call. So Do("x", 3, "a")
  // becomes control_("x", "a", nullptr, 3, nullptr, 0). Without a control function it returns -100
  // and calls nothing.
  int32_t Do(const char* op, int32_t n = 0, const char* a = nullptr, const char* b = nullptr) {
    return control_ != nullptr ? control_(op, a, b, n, nullptr, 0) : -100;
  }
  // Shorthand for the "count" operation with what as the first text. For example, Count("x") calls
  // control_("count", "x", nullptr, 0, nullptr, 0).
  int32_t Count(const char* what) { return Do("count", 0, what); }
  // Here n is the last parameter, unlike in Do. The result is whatever the control function wrote
  // into the 1024-byte buffer, up to its first zero byte. It is an empty string when no control
  // function was found, because out starts empty.
  std::string Text(const char* op, const char* a = nullptr, const char* b = nullptr, int32_t n = 0) {
    char out[1024] = "";
    if (control_ != nullptr) control_(op, a, b, n, out, sizeof(out));
    return out;
  }

 private:
  // Stays null unless the constructor found the symbol in an already loaded library.
  ZvStandInControlFn control_ = nullptr;
};

// Waits until pred holds under the lock, up to kWait.
template <class Pred>
bool WaitFor(std::mutex& mutex, std::condition_variable& cv, Pred pred) {
  // wait_for with a predicate checks pred before the first wait and after each wake, always under
  // the lock, and returns pred's last value. It returns true at once if pred already holds. pred
  // must only read state that mutex guards.
  std::unique_lock lock(mutex);
  return cv.wait_for(lock, kWait, pred);
}

// For conditions nothing signals (a stand-in's counters): checks every few
// milliseconds, up to kWait.
template <class Pred>
bool PollUntil(Pred pred) {
  // pred runs without any lock on the calling thread. The deadline is checked only after pred has
  // failed, so the last check happens at most about 2 ms before timing out.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Records the statuses a manager passes on.
struct StatusLog {
  // The arguments of one connection-status callback; the texts are copied so they outlive the
  // callback.
  struct Entry {
    int32_t status;
    std::string text1, text2, token;
    int32_t kind;
  };
  // Guards every vector below; cv is notified after each addition.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Entry> entries;
  // Copies of each media buffer in arrival order; video_content holds one entry per element of
  // video, at the same index.
  std::vector<std::vector<uint8_t>> audio, video;
  std::vector<int32_t> video_content;

  // user is the pointer given in Attach. The three texts are copied into std::strings under the
  // lock, and then every waiter is woken.
  static void OnStatus(IZVCallManager*, void*, int32_t status, const char* t1, const char* t2, const char* token,
                       int32_t kind, void* user) {
    auto* self = static_cast<StatusLog*>(user);
    std::scoped_lock lock(self->mutex);
    self->entries.push_back({status, t1, t2, token, kind});
    self->cv.notify_all();
  }
  // Finds its StatusLog through record->user rather than through a separate user argument; it
  // records only the frame bytes and record->content.
  static void OnVideo(IZVCallManager*, int32_t, const uint8_t* data, int32_t length, int32_t, int32_t, int32_t, int32_t,
                      const ZVCallMediaRecord* record) {
    auto* self = static_cast<StatusLog*>(record->user);
    std::scoped_lock lock(self->mutex);
    self->video.emplace_back(data, data + length);
    self->video_content.push_back(record->content);
    self->cv.notify_all();
  }
  // Like OnVideo: the StatusLog comes from record->user, and only the bytes are kept.
  static void OnAudio(IZVCallManager*, int32_t, const uint8_t* data, int32_t length, uint32_t, int32_t,
                      const ZVCallMediaRecord* record) {
    auto* self = static_cast<StatusLog*>(record->user);
    std::scoped_lock lock(self->mutex);
    self->audio.emplace_back(data, data + length);
    self->cv.notify_all();
  }
  // Must run before the manager reports anything, since statuses and media delivered before the
  // callbacks are set never reach this log.
  void Attach(IZVCallManager* manager) {
    manager->SetConnectionStatusCallback(&OnStatus, this);
    manager->SetVideoDataCallback(&OnVideo, this);
    manager->SetAudioDataCallback(&OnAudio, this);
  }
  // Counts occurrences, so nth selects a repeat. With statuses {5, 7, 5}, WaitStatus(5, 2) returns
  // true at once, while WaitStatus(7, 2) waits up to kWait and returns false.
  bool WaitStatus(int32_t status, size_t nth = 1) {
    return WaitFor(mutex, cv, [&] {
      size_t seen = 0;
      for (const Entry& e : entries) seen += e.status == status;
      return seen >= nth;
    });
  }
  // An immediate check that never waits.
  bool Has(int32_t status) {
    std::scoped_lock lock(mutex);
    for (const Entry& e : entries) {
      if (e.status == status) return true;
    }
    return false;
  }
  // Searches from the newest entry. When none matches it returns a value-initialised Entry: status
  // 0, empty texts and kind 0.
  Entry Last(int32_t status) {
    std::scoped_lock lock(mutex);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->status == status) return *it;
    }
    return {};
  }
  // A copy of the status codes in arrival order, for comparing whole sequences.
  std::vector<int32_t> Statuses() {
    std::scoped_lock lock(mutex);
    std::vector<int32_t> out;
    for (const Entry& e : entries) out.push_back(e.status);
    return out;
  }
};

// A fake endpoint: keeps the call records and records every event and
// in-room data delivery.
class FakeHost final : public ZVEPCallHost {
 public:
  // One NotifyCall; a null nickname is stored as an empty string.
  struct Call {
    uint32_t peer_id;
    int32_t code, direction;
    uint32_t address;
    std::string nickname;
    int32_t kind;
  };
  // An event code with a copy of the bytes passed to NotifyStatus.
  struct Event {
    int32_t code;
    std::vector<uint8_t> data;
  };
  // The payload after DispatchTutorData has split its leading 4-byte source word off.
  struct Tutor {
    uint32_t channel_word;
    uint32_t source;
    std::vector<uint8_t> data;
  };
  struct Disconnect {
    uint32_t peer_id;
    int32_t reason;
    bool notify;
  };

  // The registry is not owned; Registry() hands it back unchanged.
  explicit FakeHost(ZVComManagerInterface* registry) : registry_(registry) {}
  // When set, DisconnectConnectionByID also hangs the call up through this glue; when null, a
  // disconnect only changes the records.
  ZVEPCallGlue* glue = nullptr;

  ZVComManagerInterface* Registry() override { return registry_; }
  int32_t GetState() override {
    std::scoped_lock lock(mutex);
    return state;
  }
  void SetState(int32_t s) override {
    std::scoped_lock lock(mutex);
    state = s;
  }
  // Records are keyed by peer_id, so a second record for the same peer replaces the first.
  void AddCallRecord(const ZVEPCallRecord& record) override {
    std::scoped_lock lock(mutex);
    records[record.peer_id] = record;
    cv.notify_all();
  }
  // out is left untouched when the peer has no record.
  bool FindCallRecord(uint32_t peer_id, ZVEPCallRecord* out) override {
    std::scoped_lock lock(mutex);
    auto it = records.find(peer_id);
    if (it == records.end()) return false;
    *out = it->second;
    return true;
  }
  // An unknown peer_id is ignored.
  void SetCallRecordState(uint32_t peer_id, int32_t call_state) override {
    std::scoped_lock lock(mutex);
    auto it = records.find(peer_id);
    if (it != records.end()) it->second.call_state = call_state;
  }
  // A peer_id of 0 returns every record, in ascending peer_id order because records is a std::map.
  std::vector<ZVEPCallRecord> CallRecords(uint32_t peer_id) override {
    std::scoped_lock lock(mutex);
    std::vector<ZVEPCallRecord> out;
    for (const auto& [id, r] : records) {
      if (peer_id == 0 || id == peer_id) out.push_back(r);
    }
    return out;
  }
  // As the endpoint does: out of the list, hang the call up, event 1016.
  void DisconnectConnectionByID(uint32_t peer_id, int32_t reason, bool notify) override {
    // The record is copied out under the lock, because the hang-up below needs its kind and token
    // after the map entry is erased.
    ZVEPCallRecord record;
    {
      std::scoped_lock lock(mutex);
      auto it = records.find(peer_id);
      // An unknown peer returns without adding to disconnects and without any hang-up.
      if (it == records.end()) return;
      record = it->second;
      records.erase(it);
      disconnects.push_back({peer_id, reason, notify});
      // The host state goes back to 0 only when the last record is removed.
      if (records.empty()) state = 0;
      cv.notify_all();
    }
    // Runs after the scope has released mutex. std::mutex is not recursive, so any call from the
    // hang-up back into a locked method of this host would otherwise block.
    if (glue != nullptr) (void)ZV_EP_CallManagerHangUp(glue, record.kind, record.token);
  }
  int32_t GetConnectionCount() override {
    std::scoped_lock lock(mutex);
    return static_cast<int32_t>(records.size());
  }
  // Reads in_server_room without taking the mutex, unlike the other accessors.
  bool IsUserInServerRoom() override { return in_server_room; }
  void EnterPeerSession() override {
    std::scoped_lock lock(mutex);
    ++peer_sessions;
  }
  uint32_t OwnHID() override { return 0x5A5A1234; }
  // utf8 is ignored; the nickname is stored as given.
  void NotifyCall(uint32_t peer_id, int32_t code, int32_t direction, uint32_t address, const char* nickname,
                  int32_t utf8, int32_t kind) override {
    std::scoped_lock lock(mutex);
    calls.push_back({peer_id, code, direction, address, nickname != nullptr ? nickname : "", kind});
    cv.notify_all();
  }
  // Copies length bytes from data and always returns 0.
  int32_t NotifyStatus(int32_t code, const uint8_t* data, int32_t length) override {
    std::scoped_lock lock(mutex);
    events.push_back({code, std::vector<uint8_t>(data, data + length)});
    cv.notify_all();
    return 0;
  }
  // The first 4 bytes are the source word, copied in host byte order, and the rest is the data. A
  // 10-byte payload gives a source from bytes 0-3 and 6 data bytes. Payloads shorter than 4 bytes
  // are dropped.
  void DispatchTutorData(uint32_t channel_word, const uint8_t* payload, int32_t length) override {
    if (length < 4) return;
    uint32_t source;
    memcpy(&source, payload, 4);
    OnTutorData(channel_word, source, payload + 4, length - 4);
  }
  void OnTutorData(uint32_t channel_word, uint32_t source, const uint8_t* data, int32_t length) override {
    std::scoped_lock lock(mutex);
    tutors.push_back({channel_word, source, std::vector<uint8_t>(data, data + length)});
    cv.notify_all();
  }
  // Only counted; no frame is produced.
  void InjectKeyFrameRequest() override {
    std::scoped_lock lock(mutex);
    ++key_frame_requests;
  }
  // tick is atomic, so a test can advance it while the manager's threads read it.
  uint32_t Tick() override { return tick.load(); }

  // Same as WaitFor, but on this host's own mutex and cv.
  template <class Pred>
  bool Wait(Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kWait, [&] { return pred(); });
  }
  // Also matches events recorded before the call, so call Clear first to wait for a new one.
  bool WaitEvent(int32_t code) {
    return Wait([&] {
      for (const Event& e : events) {
        if (e.code == code) return true;
      }
      return false;
    });
  }
  std::vector<Event> EventsOf(int32_t code) {
    std::scoped_lock lock(mutex);
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }
  // Compares channel_word >> 8 with channel, so the low byte is ignored; channel_word 0x0305
  // matches channel 3.
  std::vector<Tutor> TutorsOn(uint32_t channel) {
    std::scoped_lock lock(mutex);
    std::vector<Tutor> out;
    for (const Tutor& t : tutors) {
      if ((t.channel_word >> 8) == channel) out.push_back(t);
    }
    return out;
  }
  // Leaves records, state and the counters as they are; only the four logs are emptied.
  void Clear() {
    std::scoped_lock lock(mutex);
    calls.clear();
    events.clear();
    tutors.clear();
    disconnects.clear();
  }

  // Guards the fields below, except in_server_room, which IsUserInServerRoom reads without it, and
  // tick, which is atomic.
  std::mutex mutex;
  std::condition_variable cv;
  int32_t state = 0;
  std::map<uint32_t, ZVEPCallRecord> records;
  std::vector<Call> calls;
  std::vector<Event> events;
  std::vector<Tutor> tutors;
  std::vector<Disconnect> disconnects;
  int32_t peer_sessions = 0;
  int32_t key_frame_requests = 0;
  bool in_server_room = false;
  std::atomic<uint32_t> tick{100000};

 private:
  ZVComManagerInterface* registry_;
};

// Reads the bytes as host-order 32-bit words and drops 1-3 trailing bytes, so 10 bytes give 2
// words. memcpy avoids any alignment requirement on data.
inline std::vector<int32_t> Words(const std::vector<uint8_t>& data) {
  std::vector<int32_t> out(data.size() / 4);
  if (!out.empty()) memcpy(out.data(), data.data(), out.size() * 4);
  return out;
}

}  // namespace zvcalltest

// Status events and in-room data channels of the protocol object.
#include "av_com/protocol/ZVSessionEvents.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/SZVProtocolAM.h"

namespace {

// Moves the oldest event out under the lock, so its data buffer now belongs to the caller, who
// must delete[] it; false on an empty queue.
bool TakeEvent(SZVProtocolAM* am, ZVQueuedStatusEvent* event) {
  std::scoped_lock lock(am->event_lock);
  if (am->event_queue.empty()) return false;
  *event = am->event_queue.front();
  am->event_queue.pop_front();
  return true;
}

void EventThreadMain(std::stop_token st, SZVProtocolAM* am) {
  // The stop request sets the signal, so a thread blocked in the wait below wakes and sees the
  // stop.
  std::stop_callback wake(st, [am] { am->event_signal.Set(); });
  // Ends on a stop request or once running drops to 0, whichever comes first.
  while (!st.stop_requested() && am->running.load() != 0) {
    ZVQueuedStatusEvent event{};
    if (!TakeEvent(am, &event)) {
      // Looked at again after every wake-up; the counting signal is not
      // reset, so an event queued meanwhile is not stranded.  Every event
      // queued and the stop set it: no time-out is needed.
      (void)am->event_signal.Wait(kZVWaitForever);
      continue;
    }
    // The data is valid only during this call: it is freed right after the callback returns.
    SZVProtocolAM_NotifyStatus(am, event.code, event.data, event.length);
    delete[] event.data;
  }
}

}  // namespace

int SZVProtocolAM_StartEventThread(SZVProtocolAM* am) {
  return ZVStartThread(&am->m_hThreadUINotifyMessage, [am](std::stop_token st) { EventThreadMain(st, am); }) ? 1 : 0;
}

void SZVProtocolAM_StopEventThread(SZVProtocolAM* am) {
  // Joined fully: the queue below is freed only once the thread has ended.
  ZVStopThread(&am->m_hThreadUINotifyMessage);
  // Events still queued after the join are freed here without ever reaching the callback.
  std::deque<ZVQueuedStatusEvent> left;
  {
    std::scoped_lock lock(am->event_lock);
    left.swap(am->event_queue);
  }
  for (ZVQueuedStatusEvent& event : left) delete[] event.data;
}

void SZVProtocolAM_SetStatusCallback(SZVProtocolAM* am, SZVProtocolAM_StatusCallback callback, void* user) {
  if (am == nullptr || am->status == nullptr) return;
  // Callback and user are written together under the session lock, so a notifier never reads a new
  // callback with an old user.
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  am->status->pStatusCallback = callback;
  am->status->pCallbackUser = user;
}

int SZVProtocolAM_NotifyStatus(SZVProtocolAM* am, uint32_t code, const void* data, uint32_t length) {
  if (am == nullptr || am->status == nullptr) return 0;
  SZVProtocolAM_StatusCallback callback = nullptr;
  void* user = nullptr;
  {
    // Both are copied under the lock and the callback runs after it is released, so the session
    // lock is not held while the owner's code runs.
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    callback = am->status->pStatusCallback;
    user = am->status->pCallbackUser;
  }
  // With no callback set, the event is dropped and 0 is returned.
  if (callback == nullptr) return 0;
  // The owner gets the bytes as the session received them and must not
  // write to them.
  return callback(code, const_cast<void*>(data), length, user);
}

int SZVProtocolAM_PostStatus(SZVProtocolAM* am, uint32_t code, const void* data, uint32_t length) {
  if (am == nullptr) return 0;
  ZVQueuedStatusEvent event{code, nullptr, 0};
  // The bytes are copied, so the caller's buffer may go once this returns; null data or a length
  // of 0 queues an event with null data and length 0.
  if (data != nullptr && length > 0) {
    event.data = new (std::nothrow) uint8_t[length];
    // When the copy cannot be allocated, the event is logged and dropped, not queued.
    if (event.data == nullptr) {
      ZVLog_Printf(0, "SZVProtocolAM_PostStatus: no memory for event %u (%u bytes)", code, length);
      return 0;
    }
    std::memcpy(event.data, data, length);
    event.length = length;
  }
  {
    std::scoped_lock lock(am->event_lock);
    am->event_queue.push_back(event);
  }
  am->event_signal.Set();
  return 0;
}

void SZVProtocolAM_RegisterTutorCallback(SZVProtocolAM* am, int32_t owner_key, int32_t channel,
                                         SZVProtocolAM_TutorCallback callback, void* user) {
  if (am == nullptr) return;
  std::scoped_lock lock(am->tutor_lock);
  // An existing owner_key and channel pair is updated in place, so each pair has at most one
  // entry.
  for (ZVTutorEntry& entry : am->tutor_handlers) {
    if (entry.owner_key == owner_key && entry.channel == channel) {
      entry.callback = callback;
      entry.user = user;
      return;
    }
  }
  am->tutor_handlers.push_back(ZVTutorEntry{owner_key, channel, callback, user});
}

void SZVProtocolAM_UnregisterTutorCallback(SZVProtocolAM* am, int32_t owner_key, int32_t channel) {
  if (am == nullptr) return;
  std::scoped_lock lock(am->tutor_lock);
  // Only the first match is erased, which is enough because registration keeps the pairs unique.
  for (auto it = am->tutor_handlers.begin(); it != am->tutor_handlers.end(); ++it) {
    if (it->owner_key == owner_key && it->channel == channel) {
      am->tutor_handlers.erase(it);
      return;
    }
  }
}

void SZVProtocolAM_OnTutorData(SZVProtocolAM* am, uint32_t channel_word, uint32_t source_id, const uint8_t* data,
                               uint32_t length, void* socket) {
  if (am == nullptr) return;
  // Data arriving while the login state is idle is ignored.
  if (SZVProtocolAM_GetLoginState(am) == kZVLoginStateIdle) return;
  // Bits 8 to 15 give the channel and bits 0 to 7 the sub-command; for a channel_word of 0x0312,
  // channel is 3 and sub_command is 0x12.
  const int32_t channel = static_cast<int32_t>((channel_word >> 8) & 0xFF);
  const uint32_t sub_command = channel_word & 0xFF;
  // Copied under the lock and called outside it, so a handler may register
  // further handlers.
  ZVTutorEntry matched[64];
  // Handlers beyond the 64 that fit in the array go here, so every matching handler is still
  // called.
  std::vector<ZVTutorEntry> more;
  size_t count = 0;
  {
    std::scoped_lock lock(am->tutor_lock);
    for (const ZVTutorEntry& entry : am->tutor_handlers) {
      if (entry.channel != channel || entry.callback == nullptr) continue;
      if (count < std::size(matched)) {
        matched[count++] = entry;
      } else {
        more.push_back(entry);
      }
    }
  }
  // Repacks the two parts: channel 3 with sub-command 0x12 gives a value of 0x00120003.
  const uint32_t value = static_cast<uint32_t>(channel) | (sub_command << 16);
  for (size_t i = 0; i < count; ++i) matched[i].callback(source_id, value, data, length, socket, matched[i].user);
  for (const ZVTutorEntry& entry : more) entry.callback(source_id, value, data, length, socket, entry.user);
}

void SZVProtocolAM_DispatchTutorData(SZVProtocolAM* am, uint32_t channel_word, const uint8_t* payload, uint32_t length,
                                     void* socket) {
  // The first 4 bytes carry the source id, so anything shorter is logged and dropped.
  if (am == nullptr || payload == nullptr || length < 4) {
    ZVLog_Printf(0, "SZVProtocolAM_DispatchTutorData: %u bytes, no source id", length);
    return;
  }
  ZVByteReader reader(payload, length);
  const uint32_t source_id = reader.GetU32();
  // Exactly 4 bytes reach the handlers as a payload of length 0.
  SZVProtocolAM_OnTutorData(am, channel_word, source_id, payload + 4, length - 4, socket);
}

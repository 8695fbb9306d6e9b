/*
 * Keeps the list of wanted video streams, each entry with its own generation, and binds each
 * received video packet to a remote video. A packet goes from CGlobal_OnRcvVideoPacket through the
 * gate (channel, wanted test, width limit) to CGlobal_OnRcvVideoData, which finds or binds a
 * remote video under bind_lock and then decodes. The list, its generation counter and the end
 * marks share users_lock. The facade is always called with neither lock held. An end's mark is
 * noted when the end is raised and taken when it is applied, so CGlobal_EndRcvVideo leaves bound a
 * stream that was added again in between.
 */
#include "sdk/core/CGlobalVideoRcv.h"

#include <algorithm>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/IZVSDKFacade.h"

namespace {

// User 7 on channel 2 gives 0x0000000200000007; the wildcard -1 fills the high half with
// 0xFFFFFFFF.
uint64_t VideoEntry(uint32_t user_id, int32_t channel) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(channel)) << 32) | user_id;
}

// Whether generation a was given after generation b.
bool NewerGeneration(uint32_t a, uint32_t b) {
  // This is the distance from b forward to a, inside the 31-bit ring. For example a=1 after
  // b=0x7FFFFFFF gives (1-0x7FFFFFFF)&mask = 2, so a is newer. Equal generations give 0 and are
  // not newer.
  const uint32_t ahead = (a - b) & kCGlobalVideoGenerationMask;
  return ahead != 0 && ahead <= kCGlobalVideoGenerationMask / 2;
}

// The user must match exactly. An asked wildcard matches any listed channel, and a listed wildcard
// matches any asked channel.
bool Matches(uint64_t entry, uint32_t user_id, int32_t channel) {
  if (static_cast<uint32_t>(entry) != user_id) return false;
  const auto listed = static_cast<int32_t>(entry >> 32);
  return channel == kCGlobalAnyVideoChannel || listed == channel || listed == kCGlobalAnyVideoChannel;
}

CGlobalVideoRcvState* State(CGlobal* g) { return g != nullptr ? g->video_rcv.get() : nullptr; }

void LogShort(const char* what, uint32_t source_id, uint32_t length) {
  ZVLog_Printf(0, "CGlobal: %s from user[%u] of %u bytes dropped", what, source_id, length);
}

void TellStopped(CGlobal* g, uint32_t user_id, int32_t channel, int32_t index) {
  if (g->facade != nullptr) g->facade->OnStopRcvVideo(user_id, channel, index);
}

// Unbinds the remote video bound to (user, channel), when one is; its
// index (the channel may have become its +16 or +32 alias), or -1.
int32_t UnbindStream(CGlobal* g, uint32_t user_id, int32_t& channel) {
  // Finding and unbinding happen in one hold of bind_lock, so a receive worker cannot bind this
  // index between the two steps.
  std::scoped_lock bind(g->video_rcv->bind_lock);
  // The caller's channel is passed by address, so whatever the find writes there reaches the
  // caller's TellStopped.
  const int32_t index = CGlobal_RVideoFindIndex(g, user_id, &channel);
  if (index >= 0) CGlobal_RVideoUnbind(g, index);
  return index;
}

}  // namespace

// ---------------------------------------------------------------- the list

bool CGlobal_FindVideoUser(CGlobal* g, uint32_t user_id, int32_t channel) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return false;
  std::scoped_lock lock(s->users_lock);
  return std::any_of(s->users.begin(), s->users.end(),
                     [&](const CGlobalVideoUser& e) { return Matches(e.key, user_id, channel); });
}

void CGlobal_AddVideoUser(CGlobal* g, uint32_t user_id, int32_t channel) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return;
  {
    std::scoped_lock lock(s->users_lock);
    // A duplicate adds nothing and takes no generation. So does a channel already covered by a
    // listed wildcard, or a wildcard asked while any entry of the user exists.
    if (std::any_of(s->users.begin(), s->users.end(),
                    [&](const CGlobalVideoUser& e) { return Matches(e.key, user_id, channel); })) {
      return;
    }
    // Only an appended entry takes a new generation. An entry added again after an end was raised
    // is therefore newer than that end's mark.
    s->generation = (s->generation + 1) & kCGlobalVideoGenerationMask;
    s->users.push_back(CGlobalVideoUser{VideoEntry(user_id, channel), s->generation});
  }
  ZVLog_Printf(0, "AddVideoUser [%u-%d]", user_id, channel);
}

uint32_t CGlobal_DelVideoUser(CGlobal* g, uint32_t user_id, int32_t channel) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return 0;
  ZVLog_Printf(0, "DelVideoUser [%u-%d]", user_id, channel);
  std::scoped_lock lock(s->users_lock);
  std::vector<CGlobalVideoUser>& list = s->users;
  // The wildcard erases every entry of the user, whatever its channel.
  if (channel == kCGlobalAnyVideoChannel) {
    std::erase_if(list, [&](const CGlobalVideoUser& e) { return static_cast<uint32_t>(e.key) == user_id; });
    // A removal gives no new generation; the current one is returned as the mark for the end that
    // follows.
    return s->generation;
  }
  const uint64_t wanted = VideoEntry(user_id, channel);
  // Otherwise only the exact key is removed, searching from the end. A listed wildcard entry
  // survives the removal of a concrete channel.
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].key == wanted) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return s->generation;
}

uint32_t CGlobal_VideoGenerationMark(CGlobal* g) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return 0;
  std::scoped_lock lock(s->users_lock);
  return s->generation;
}

void CGlobal_NoteEndRcvVideo(CGlobal* g, uint32_t user_id, uint32_t channel, uint32_t mark) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return;
  std::scoped_lock lock(s->users_lock);
  // Indexing the map creates the stream's deque on its first note. The channel keeps its flag
  // bits, so a mould end is noted under the flagged channel, the same key CGlobal_EndRcvVideo
  // looks up.
  std::deque<uint32_t>& marks = s->end_marks[VideoEntry(user_id, static_cast<int32_t>(channel))];
  // An older end then takes a newer mark: it unbinds, as an end without a
  // note does.
  if (marks.size() >= kCGlobalVideoEndMarks) marks.pop_front();
  marks.push_back(mark);
}

void CGlobal_RemoveAllVideoUser(CGlobal* g) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return;
  std::scoped_lock lock(s->users_lock);
  // The generation counter is not reset here, so generations given later are still never repeated.
  s->users.clear();
  s->end_marks.clear();
}

std::vector<uint64_t> CGlobal_VideoUsers(CGlobal* g) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return {};
  std::scoped_lock lock(s->users_lock);
  std::vector<uint64_t> keys;
  keys.reserve(s->users.size());
  for (const CGlobalVideoUser& e : s->users) keys.push_back(e.key);
  return keys;
}

// ---------------------------------------------------------------- receiving

void CGlobal_OnRcvVideoPacket(CGlobal* g, uint32_t source_id, uint16_t sub, const uint8_t* data, uint32_t length) {
  const std::optional<CGlobalVideoPayload> passed = CGlobal_RcvVideoGate(g, source_id, sub, data, length);
  if (!passed) return;
  CGlobal_OnRcvVideoData(g, passed->payload.data(), static_cast<uint32_t>(passed->payload.size()), source_id,
                         passed->channel);
}

std::optional<CGlobalVideoPayload> CGlobal_RcvVideoGate(CGlobal* g, uint32_t source_id, uint16_t sub,
                                                        const uint8_t* data, uint32_t length) {
  if (State(g) == nullptr) return std::nullopt;
  // A null buffer counts as empty, so the length tests below, or the empty test of
  // CGlobal_OnRcvVideoData, stop it.
  if (data == nullptr) length = 0;
  auto drop = [&](const char* what) -> std::optional<CGlobalVideoPayload> {
    LogShort(what, source_id, length);
    return std::nullopt;
  };
  int32_t channel = 0;
  uint64_t header = 0;
  if (source_id == kRVideoCombinedUser) {
    if (length < 3) return drop("combined stream video header");
    // The one big-endian field of the stream (its sender writes the high
    // byte first); the little-endian reader has no form for it.
    channel = (data[0] << 8) | data[1];
  } else {
    // Sub-command bits 4-7 become channel bits 0-3, bits 2-3 become bits 4-5, and bit 0 becomes
    // bit 6. For example sub 0x25 gives 2 + 0x10 + 0x40 = channel 82.
    channel = ((sub >> 4) & 0xF) | ((sub << 2) & 0x30) | ((sub << 6) & 0x40);
  }
  // Unwanted streams are dropped without a log line, before the rest of the header is checked.
  if (!CGlobal_FindVideoUser(g, source_id, channel)) return std::nullopt;
  if (source_id == kRVideoCombinedUser) {
    // If byte 2 is zero, the header is 3 bytes. Otherwise byte 3 counts 13-byte entries after a
    // 4-byte head, so byte 3 = 2 gives a 30-byte header.
    if (data[2] == 0) {
      header = 3;
    } else {
      if (length < 4) return drop("combined stream video header");
      header = static_cast<uint64_t>(data[3]) * 13 + 4;
    }
    if (header > length) return drop("combined stream video header");
  }
  const std::span<const uint8_t> payload(data + header, length - header);
  const std::optional<uint16_t> width = CGlobal_IsCanRcvVideoCheckSize(g, payload);
  if (!width) return drop("video packet without its width");
  if (*width != 0) {
    // Too wide for this client: the stream is refused at its sender.
    const int32_t limit = g->RcvVideoMaxSizeWidth;
    // The stream leaves the list before its sender is asked to stop, so packets still arriving
    // fail the wanted test.
    CGlobal_DelVideoUser(g, source_id, channel);
    CGlobal_SendViewUserVideo(g, source_id, static_cast<uint32_t>(channel), 0);
    ZVLog_Printf(0, "Rcv Video Max Size limited [%d %d]", limit, static_cast<int16_t>(*width));
    CGlobal_SendMonVideoNotice(g, source_id, static_cast<uint32_t>(channel), 0, 1);
    return std::nullopt;
  }
  return CGlobalVideoPayload{channel, payload};
}

std::optional<uint16_t> CGlobal_IsCanRcvVideoCheckSize(CGlobal* g, std::span<const uint8_t> payload) {
  const int32_t limit = g->RcvVideoMaxSizeWidth;
  // A limit of 0 turns the check off, even for payloads too short to hold a width.
  if (limit == 0) return 0;
  if (payload.size() < 3) return std::nullopt;
  // The width is read as signed, so a value with its high bit set is negative and never above a
  // positive limit. With a limit of 640, a width of 1280 is returned as 1280.
  const auto width = static_cast<int16_t>(ZVByteReader::U16At(payload.data(), payload.size(), 1));
  return width > limit ? static_cast<uint16_t>(width) : 0;
}

void CGlobal_OnRcvVideoData(CGlobal* g, const uint8_t* data, uint32_t length, uint32_t source_id, int32_t channel) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr || data == nullptr || length == 0) return;
  int32_t index = -1;
  bool started = false;
  {
    std::unique_lock bind(s->bind_lock);
    index = CGlobal_RVideoFindIndex(g, source_id, &channel);
    // In a combined-stream room the found index is ignored.
    if (CGlobal_IsRoomCombineStream(g)) {
      index = source_id == kRVideoCombinedUser ? 0 : 1;
    } else if (index < 0) {
      // Finding a free remote video and binding it happen in one hold of bind_lock, so two workers
      // never take the same free index.
      index = CGlobal_RVideoFindFree(g);
      if (index < 0) {
        // The facade may wait for the main thread: nothing is held then.
        bind.unlock();
        const int32_t count = CGlobal_RVideoCount(g);
        IZVSDKFacade* facade = g->facade;
        if (facade != nullptr && facade->IsCanRcvNewVideo(source_id, channel, count)) {
          // This packet is dropped; the next finds the new remote video free.
          // A wait cut short drops it just the same.
          facade->CreateRVideoView();
        } else {
          // The stream is refused: it leaves the list and its sender is asked to stop, so later
          // packets fail the gate.
          CGlobal_DelVideoUser(g, source_id, channel);
          CGlobal_SendViewUserVideo(g, source_id, static_cast<uint32_t>(channel), 0);
        }
        return;
      }
    }
    // Only an index that is not decoding gets bound. Packets of a stream that is already bound go
    // straight to the decoder, and started stays false.
    if (!CGlobal_RVideoIsDecoding(g, index)) {
      if (!CGlobal_RVideoBindUser(g, index, source_id, channel)) {
        ZVLog_Printf(0, "StartRcvVideo %u - %d  ViewIndex %d cannot bind; packet dropped", source_id, channel, index);
        return;
      }
      started = true;
    }
  }
  // The facade hears of the start outside bind_lock, before the first packet is decoded.
  if (started) {
    ZVLog_Printf(0, "StartRcvVideo %u - %d  ViewIndex %d", source_id, channel, index);
    if (g->facade != nullptr) g->facade->OnStartRcvVideo(source_id, channel, index);
  }
  CGlobal_RVideoOnRcvData(g, index, data, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------- viewing

void CGlobal_ViewUserVideo(CGlobal* g, uint32_t user_id, int32_t channel, bool view) {
  if (State(g) == nullptr) return;
  // Stopping leaves the list first, so later packets fail the gate instead of binding the stream
  // again.
  if (!view) {
    CGlobal_DelVideoUser(g, user_id, channel);
    ZVLog_Printf(0, "OnViewUserVideo End UID[%u] channel[%u]", user_id, static_cast<uint32_t>(channel));
    const int32_t index = UnbindStream(g, user_id, channel);
    TellStopped(g, user_id, channel, index);
    CGlobal_SendViewUserVideo(g, user_id, static_cast<uint32_t>(channel), 0);
  } else {
    // Starting joins the list before the sender is asked, so the first packets pass the gate.
    CGlobal_AddVideoUser(g, user_id, channel);
    ZVLog_Printf(0, "OnViewUserVideo Start UID[%u] channel[%u]", user_id, static_cast<uint32_t>(channel));
    CGlobal_SendViewUserVideo(g, user_id, static_cast<uint32_t>(channel), 1);
  }
}

void CGlobal_StopViewAllUserVideo(CGlobal* g) {
  // The count is read once at the start.
  const int32_t count = CGlobal_RVideoCount(g);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t user_id = 0;
    int32_t channel = 0;
    if (CGlobal_RVideoGetUserFromIndex(g, i, &user_id, &channel) && user_id != 0) {
      CGlobal_ViewUserVideo(g, user_id, channel, false);
    }
  }
}

namespace {

// The oldest note of the stream's ends, taken out, or nullopt.
std::optional<uint32_t> TakeEndMark(CGlobalVideoRcvState* s, uint32_t user_id, uint32_t channel) {
  std::scoped_lock lock(s->users_lock);
  const auto it = s->end_marks.find(VideoEntry(user_id, static_cast<int32_t>(channel)));
  if (it == s->end_marks.end()) return std::nullopt;
  // The front is the oldest note. An emptied deque is erased, so the map holds only streams with
  // ends still pending.
  const uint32_t mark = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) s->end_marks.erase(it);
  return mark;
}

// Whether the list took (user, channel) in again after the mark.
bool WantedAgainSince(CGlobalVideoRcvState* s, uint32_t user_id, int32_t channel, uint32_t mark) {
  const uint64_t key = VideoEntry(user_id, channel);
  std::scoped_lock lock(s->users_lock);
  // Only the exact key counts here, not a wildcard entry, and only with a generation newer than
  // the mark.
  return std::any_of(s->users.begin(), s->users.end(),
                     [&](const CGlobalVideoUser& e) { return e.key == key && NewerGeneration(e.generation, mark); });
}

}  // namespace

void CGlobal_EndRcvVideo(CGlobal* g, uint32_t user_id, uint32_t channel) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr) return;
  // The note is taken once, under the channel as raised, and serves every stream named below.
  const std::optional<uint32_t> raised_mark = TakeEndMark(s, user_id, channel);
  std::vector<int32_t> channels;
  // A mould end names the combined user's streams: channel 0x10005 gives channels 0x500, 0x501 and
  // 0x502.
  if ((channel & kCGlobalEndRcvMouldFlag) != 0) {
    user_id = kRVideoCombinedUser;
    for (int32_t stream = 0; stream < kCGlobalMouldStreams; ++stream) {
      channels.push_back(static_cast<int32_t>((channel & 0xFF) << 8) | stream);
    }
  } else {
    channels.push_back(static_cast<int32_t>(channel));
  }
  for (int32_t ch : channels) {
    if (raised_mark && WantedAgainSince(s, user_id, ch, *raised_mark)) {
      ZVLog_Printf(0, "EndRcvVideo UID[%u] Channel[%d]: started again since, left bound", user_id, ch);
      continue;
    }
    const int32_t index = UnbindStream(g, user_id, ch);
    // A stream bound to no remote video ends without a facade notice.
    if (index < 0) continue;
    ZVLog_Printf(0, "EndRcvVideo UID[%u] Channel[%d] Index[%d]", user_id, ch, index);
    TellStopped(g, user_id, ch, index);
  }
}

void CGlobal_StopUserRVideo(CGlobal* g, uint32_t user_id) {
  CGlobalVideoRcvState* s = State(g);
  if (s == nullptr || user_id == 0) return;
  // Each pass unbinds one remote video and tells the facade outside bind_lock; the loop repeats
  // until the user is found on none.
  for (;;) {
    int32_t index = -1;
    int32_t channel = 0;
    {
      std::scoped_lock bind(s->bind_lock);
      index = CGlobal_RVideoFindUser(g, user_id);
      if (index < 0) return;
      uint32_t bound_user = 0;
      (void)CGlobal_RVideoGetUserFromIndex(g, index, &bound_user, &channel);
      CGlobal_RVideoUnbind(g, index);
    }
    TellStopped(g, user_id, channel, index);
  }
}

void CGlobal_StopAllRVideo(CGlobal* g) {
  if (State(g) == nullptr) return;
  // The list is emptied first, so packets arriving while the remote videos stop fail the gate.
  CGlobal_RemoveAllVideoUser(g);
  CGlobal_RVideoStopAll(g);
}

void CGlobal_SetRoomCombineStream(CGlobal* g, bool on) {
  if (CGlobalVideoRcvState* s = State(g)) s->combine_stream.store(on ? 1 : 0);
}

bool CGlobal_IsRoomCombineStream(CGlobal* g) {
  CGlobalVideoRcvState* s = State(g);
  return s != nullptr && s->combine_stream.load() != 0;
}

int32_t CGlobal_RVideoCount(CGlobal* g) {
  // Returns 0 when the record, its remote video array or the array's lock is missing.
  if (g == nullptr || g->remote_videos == nullptr || g->remote_video_lock == nullptr) return 0;
  std::scoped_lock lock(*g->remote_video_lock);
  return g->remote_videos->GetSize();
}

// Readers for a raw room member's connection (ZvRawRoomMember.h), for the
// tests of what the meeting server sends members it cannot send to at
// once: ZvRoomEar reads all that comes on a thread of its own, as a client
// does, and notes the chat lines (with the room's number and when each
// came), the whiteboard records and the users told gone; ZvSlowReader
// takes 64 kB every 2 s and no more, from a receive buffer kept small.
// The owner sends on the connection meanwhile; each object stops and joins
// its thread when it goes.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZvRawPeer.h"
#include "ZvRoomRecords.h"
#include "av_com/protocol/ZVChatWire.h"

// A relayed chat line as a member reads it: its text and the room's number.
struct ZvChatLine {
  std::string text;
  std::optional<uint32_t> number;
};

// The chat line a packet carries (a relay: 20 bytes of header before the
// body), or nothing.
inline std::optional<ZvChatLine> ZvChatOf(const Bytes& p) {
  if (p.size() < 20 || LE32(p, 12) != kZvChatWord) return std::nullopt;
  const uint8_t* body = p.data() + 20;
  const size_t size = p.size() - 20;
  const size_t proper = ZVChat_BodySize(body, size);
  if (proper < 10) return std::nullopt;
  return ZvChatLine{std::string(reinterpret_cast<const char*>(body + 9), proper - 10), ZVChat_Number(body, size)};
}

class ZvRoomEar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ZvRoomEar(RawTcp& connection)
      : thread_([this, &connection](const std::stop_token& stop) { Run(connection, stop); }) {}

  // When the first copy of a line holding the text came (a client's line
  // is its HTML), waited for up to timeout_ms.
  std::optional<Clock::time_point> Came(const std::string& text, int timeout_ms) {
    std::optional<Clock::time_point> at;
    Wait(
        [&] {
          for (const auto& [line, when] : lines_) {
            if (line.text.find(text) != std::string::npos) {
              at = when;
              return true;
            }
          }
          return false;
        },
        timeout_ms);
    return at;
  }
  bool ToldGone(uint32_t id, int timeout_ms) {
    return Wait([&] { return gone_.count(id) != 0; }, timeout_ms);
  }
  std::vector<ZvChatLine> Lines() {
    std::scoped_lock lock(mutex_);
    std::vector<ZvChatLine> out;
    for (const auto& [line, when] : lines_) out.push_back(line);
    return out;
  }
  // The whiteboard records relayed to the room, in the order they came.
  std::vector<Bytes> Board() {
    std::scoped_lock lock(mutex_);
    return board_;
  }

 private:
  template <class Pred>
  bool Wait(Pred pred, int timeout_ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      {
        std::scoped_lock lock(mutex_);
        if (pred()) return true;
      }
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void Run(RawTcp& c, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const std::optional<Bytes> p = c.Read(200);
      if (!p) {
        // A connection that ended reads nothing at once: no spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const Clock::time_point now = Clock::now();
      std::scoped_lock lock(mutex_);
      if (std::optional<ZvChatLine> line = ZvChatOf(*p)) {
        lines_.emplace_back(std::move(*line), now);
      } else if (p->size() >= 20 && LE32(*p, 12) == kZvBoardWord) {
        board_.emplace_back(p->begin() + 20, p->end());
      } else if (p->size() >= 8 && LE32(*p, 0) == ZvSessionWord(0x05)) {
        gone_.insert(LE32(*p, 4));
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<ZvChatLine, Clock::time_point>> lines_;
  std::vector<Bytes> board_;
  std::set<uint32_t> gone_;
  std::jthread thread_;  // last: it uses the members above
};

// The socket's receive buffer at 64 kB: a reader this slow leaves the rest
// with the server.
inline void ZvSmallReceiveBuffer(RawTcp& c) {
  const int size = 64 * 1024;
  setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

class ZvSlowReader {
 public:
  explicit ZvSlowReader(RawTcp& connection)
      : thread_([this, &connection](const std::stop_token& stop) {
          std::vector<uint8_t> buffer(64 * 1024);
          while (!stop.stop_requested()) {
            size_t taken = 0;
            while (taken < buffer.size()) {
              const ssize_t n = recv(connection.Fd(), buffer.data() + taken, buffer.size() - taken, MSG_DONTWAIT);
              if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed_.store(true);
                return;
              }
              if (n < 0) break;
              taken += static_cast<size_t>(n);
            }
            for (int i = 0; i < 20 && !stop.stop_requested(); ++i) {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
          }
        }) {}
  // Whether the server closed (or cut) the connection.
  bool Closed() const { return closed_.load(); }

 private:
  std::atomic<bool> closed_{false};
  std::jthread thread_;
};

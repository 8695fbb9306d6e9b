// What both call library stand-ins keep for the tests that drive them: the
// counts of the calls they saw, read back by name through the control
// surface, and the bounded copy of a text into a caller's buffer.  Used
// under the stand-in's own state lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct StandInCounters {
  int32_t audio = 0, video = 0, hangup = 0, accept = 0, refuse = 0, keyframe = 0, reg = 0, unreg = 0, calls = 0,
          indication = 0;

  // The count of this name; -1 for a name the stand-in does not count.
  int32_t Get(std::string_view name) const {
    if (name == "audio") return audio;
    if (name == "video") return video;
    if (name == "hangup") return hangup;
    if (name == "accept") return accept;
    if (name == "refuse") return refuse;
    if (name == "keyframe") return keyframe;
    if (name == "register") return reg;
    if (name == "unregister") return unreg;
    if (name == "calls") return calls;
    return -1;
  }
};

// text into out, cut to size - 1 bytes and always terminated.
inline void StandInCopy(char* out, int32_t size, const std::string& text) {
  if (out == nullptr || size <= 0) return;
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

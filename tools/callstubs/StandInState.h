// What both call library stand-ins keep for the tests that drive them: the
// counts of the calls they saw, read back by name through the control
// surface, the bounded copy of a text into a caller's buffer, and the
// control operations both answer alike.  Used under the stand-in's own
// state lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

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
    if (name == "indication") return indication;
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

// A setting of the far side's behaviour that the control surface sets by
// name: a number or a flag from n, a text from a.
struct StandInSetting {
  std::string_view name;
  std::variant<int32_t*, uint8_t*, bool*, std::string*> field;
};

// A recorded text that "text" copies out by name.
struct StandInText {
  std::string_view name;
  const std::string* text;
};

// The control operations both stand-ins answer alike (ZVCallStandInControl.h):
// the settings, "token", "count" (the counters, and "dtmf" for the digits
// received) and "text" (an unknown name copies an empty text).  The
// operation's answer, or nullopt for an op that is none of them.
inline std::optional<int32_t> StandInControlCommon(std::string_view op, const std::string& a, int32_t n, char* out,
                                                   int32_t out_size, const std::string& token,
                                                   const StandInCounters& counters, const std::string& dtmf,
                                                   std::initializer_list<StandInSetting> settings,
                                                   std::initializer_list<StandInText> texts) {
  for (const StandInSetting& s : settings) {
    if (op != s.name) continue;
    std::visit(
        [&](auto* field) {
          using T = std::remove_pointer_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            *field = a;
          } else if constexpr (std::is_same_v<T, bool>) {
            *field = n != 0;
          } else {
            *field = static_cast<T>(n);
          }
        },
        s.field);
    return 1;
  }
  if (op == "token") {
    StandInCopy(out, out_size, token);
    return 1;
  }
  if (op == "count") return a == "dtmf" ? static_cast<int32_t>(dtmf.size()) : counters.Get(a);
  if (op != "text") return std::nullopt;
  const std::string* text = a == "dtmf" ? &dtmf : nullptr;
  for (const StandInText& t : texts) {
    if (a == t.name) text = t.text;
  }
  StandInCopy(out, out_size, text != nullptr ? *text : std::string());
  return 1;
}

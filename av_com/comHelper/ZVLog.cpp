#include "av_com/comHelper/ZVLog.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kTextSize = 4096;
constexpr size_t kLineSize = 4096;

std::atomic<ZVLogConsoleHook> g_hook{nullptr};
std::atomic<bool> g_verbose{false};

void WriteLine(const char* line, size_t length) {
  if (ZVLogConsoleHook hook = g_hook.load(std::memory_order_acquire)) {
    hook(line, length);
    return;
  }
  // One write per line keeps lines of different threads whole.
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(STDOUT_FILENO, line + done, length - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

void ZVLog_SetConsoleHook(ZVLogConsoleHook hook) { g_hook.store(hook, std::memory_order_release); }

void ZVLog_SetVerbose(bool verbose) { g_verbose.store(verbose, std::memory_order_relaxed); }

bool ZVLog_IsVerbose() { return g_verbose.load(std::memory_order_relaxed); }

void ZVLog_OutputLine(int /*level*/, const char* text) {
  if (text == nullptr) return;
  const size_t text_len = strnlen(text, kTextSize + 1);
  if (text_len == 0 || text_len > kTextSize) return;

  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char line[kLineSize];
  const int prefix = snprintf(line, sizeof(line), "ZVLog:[%.4d/%.2d/%.2d %.2d:%.2d:%.2d] ", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (prefix <= 0) return;
  const size_t prefix_len = static_cast<size_t>(prefix);
  // Room for the line's characters: everything but the prefix and CR LF.
  const size_t body_room = kLineSize - prefix_len - 2;

  size_t start = 0;
  while (start < text_len) {
    const char* nl = static_cast<const char*>(memchr(text + start, '\n', text_len - start));
    const size_t end = nl != nullptr ? static_cast<size_t>(nl - text) : text_len;
    size_t body = end - start;
    if (body > body_room) body = body_room;  // an over-long line is cut
    memcpy(line + prefix_len, text + start, body);
    line[prefix_len + body] = '\r';
    line[prefix_len + body + 1] = '\n';
    WriteLine(line, prefix_len + body + 2);
    start = end + 1;
  }
}

int ZVLog_Printf(int /*unused*/, const char* format, ...) {
  if (format == nullptr) return 0;
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return 0;
  ZVLog_OutputLine(0, text);
  return 0;
}

std::string ZVLog_Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool ZVLog_IsSecretKey(std::string_view key) {
  return EndsWithNoCase(key, "password") || EndsWithNoCase(key, "pwd") || EndsWithNoCase(key, "pass") ||
         EndsWithNoCase(key, "passwd");
}

std::string ZVLog_MaskPairs(std::string_view text, char separator, ZVLogSecretKey is_secret) {
  if (is_secret == nullptr) is_secret = &ZVLog_IsSecretKey;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && is_secret(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out.append(eq + 1 < pair.size() ? "[set]" : "[empty]");
    } else {
      out.append(pair);
    }
    if (end == text.size()) break;
    out.push_back(separator);
    pos = end + 1;
  }
  return out;
}

std::string ZVLog_MaskLoginString(std::string_view text, char separator) {
  return ZVLog_MaskPairs(text, separator, &ZVLog_IsSecretKey);
}

namespace {

bool JsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of a JSON string whose opening quote is at open: the index of its
// closing quote, or npos when the text ends first.  Its content with the
// simple escapes and ASCII \u escapes decoded goes to decoded (other
// characters as they stand: a key is compared by its ASCII ending).
size_t StringEnd(std::string_view text, size_t open, std::string* decoded) {
  decoded->clear();
  size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i;
    if (c != '\\') {
      decoded->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::string_view::npos;
    const char e = text[i + 1];
    if (e == 'u' && i + 5 < text.size()) {
      int value = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = HexValue(text[k]);
        if (h < 0) hex = false;
        value = value * 16 + (h < 0 ? 0 : h);
      }
      if (hex) {
        decoded->push_back(value < 0x80 ? static_cast<char>(value) : '?');
        i += 6;
        continue;
      }
    }
    switch (e) {
      case 'b':
        decoded->push_back('\b');
        break;
      case 'f':
        decoded->push_back('\f');
        break;
      case 'n':
        decoded->push_back('\n');
        break;
      case 'r':
        decoded->push_back('\r');
        break;
      case 't':
        decoded->push_back('\t');
        break;
      default:
        decoded->push_back(e);
    }
    i += 2;
  }
  return std::string_view::npos;
}

// A decoded string as the content of a JSON string again.
std::string JsonQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// ---- A strict check of a whole JSON text, one pass, no recursion ----

bool SkipJsonString(std::string_view t, size_t* at) {
  size_t i = *at + 1;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return false;
    const char e = t[i + 1];
    if (e == 'u') {
      if (i + 5 >= t.size()) return false;
      for (size_t k = i + 2; k < i + 6; ++k) {
        if (HexValue(t[k]) < 0) return false;
      }
      i += 6;
    } else if (e != 0 && std::strchr("\"\\/bfnrt", e) != nullptr) {
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool SkipJsonNumber(std::string_view t, size_t* at) {
  size_t i = *at;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !Digit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && Digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !Digit(t[i])) return false;
    while (i < t.size() && Digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !Digit(t[i])) return false;
    while (i < t.size() && Digit(t[i])) ++i;
  }
  *at = i;
  return true;
}

bool SkipJsonWord(std::string_view t, size_t* at) {
  for (const std::string_view word : {"true", "false", "null"}) {
    if (t.substr(*at, word.size()) == word) {
      *at += word.size();
      return true;
    }
  }
  return false;
}

}  // namespace

bool ZVLog_IsJson(std::string_view t) {
  // What comes next: a value, a value or ']' (just after '['), a member
  // name or '}' (just after '{'), a member name (after ','), or what
  // follows a value.
  enum class Next { kValue, kValueOrClose, kNameOrClose, kName, kAfterValue };
  std::string open;  // the containers entered, innermost last
  Next next = Next::kValue;
  size_t i = 0;
  while (true) {
    while (i < t.size() && JsonSpace(t[i])) ++i;
    if (next == Next::kAfterValue && open.empty()) return i == t.size();
    if (i >= t.size()) return false;
    const char c = t[i];
    switch (next) {
      case Next::kValueOrClose:
        if (c == ']') {
          open.pop_back();
          ++i;
          next = Next::kAfterValue;
          break;
        }
        [[fallthrough]];
      case Next::kValue:
        if (c == '{' || c == '[') {
          open.push_back(c);
          ++i;
          next = c == '{' ? Next::kNameOrClose : Next::kValueOrClose;
          break;
        }
        if (!(c == '"'                 ? SkipJsonString(t, &i)
              : (c == '-' || Digit(c)) ? SkipJsonNumber(t, &i)
                                       : SkipJsonWord(t, &i))) {
          return false;
        }
        next = Next::kAfterValue;
        break;
      case Next::kNameOrClose:
        if (c == '}') {
          open.pop_back();
          ++i;
          next = Next::kAfterValue;
          break;
        }
        [[fallthrough]];
      case Next::kName:
        if (c != '"' || !SkipJsonString(t, &i)) return false;
        while (i < t.size() && JsonSpace(t[i])) ++i;
        if (i >= t.size() || t[i] != ':') return false;
        ++i;
        next = Next::kValue;
        break;
      case Next::kAfterValue:
        if (c == ',') {
          next = open.back() == '{' ? Next::kName : Next::kValue;
        } else if (c == (open.back() == '{' ? '}' : ']')) {
          open.pop_back();
        } else {
          return false;
        }
        ++i;
        break;
    }
  }
}

namespace {

// ZVLog_MaskJsonPairs; with pairs_in_strings, a string that is not a
// member's name and holds key=value pairs has them masked too, within that
// string alone (a login string or an address carried as a value).
std::string MaskMembers(std::string_view text, ZVLogSecretKey is_secret, bool pairs_in_strings) {
  if (is_secret == nullptr) is_secret = &ZVLog_IsSecretKey;
  std::string out;
  out.reserve(text.size());
  std::string key;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      // Everything up to the next quote as it stands.
      const size_t next = text.find('"', i);
      const size_t stop = next == std::string_view::npos ? text.size() : next;
      out.append(text.substr(i, stop - i));
      i = stop;
      continue;
    }
    const size_t close = StringEnd(text, i, &key);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // A member's name is a string followed by a colon.
    size_t colon = close + 1;
    while (colon < text.size() && JsonSpace(text[colon])) ++colon;
    const bool name = colon < text.size() && text[colon] == ':';
    std::string masked;
    if (!name && pairs_in_strings && key.find('=') != std::string::npos) {
      masked = ZVLog_MaskPairs(key, '&', is_secret);
    }
    if (!masked.empty() && masked != key) {
      out += JsonQuoted(masked);
    } else {
      out.append(text.substr(i, close + 1 - i));
    }
    i = close + 1;
    if (!name || !is_secret(key)) continue;
    size_t value = colon + 1;
    while (value < text.size() && JsonSpace(text[value])) ++value;
    out.append(text.substr(i, value - i));
    if (value >= text.size()) break;
    if (text[value] == '"') {
      std::string content;
      const size_t value_end = StringEnd(text, value, &content);
      out.append(content.empty() && value_end != std::string_view::npos ? "\"[empty]\"" : "\"[set]\"");
      if (value_end == std::string_view::npos) return out;  // cut inside the secret
      i = value_end + 1;
    } else if (text[value] == '{' || text[value] == '[') {
      // A container, masked whole: skipped to its matching end (to the
      // text's end when it was cut inside).
      out.append("\"[set]\"");
      size_t depth = 0;
      size_t at = value;
      std::string ignored;
      while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
          const size_t end = StringEnd(text, at, &ignored);
          if (end == std::string_view::npos) return out;
          at = end + 1;
          continue;
        }
        ++at;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) break;
      }
      if (depth != 0) return out;
      i = at;
    } else {
      size_t end = value;
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && !JsonSpace(text[end])) {
        ++end;
      }
      const std::string_view bare = text.substr(value, end - value);
      out.append(bare == "null" ? "\"[empty]\"" : "\"[set]\"");
      i = end;
    }
  }
  return out;
}

}  // namespace

std::string ZVLog_MaskJsonPairs(std::string_view text, ZVLogSecretKey is_secret) {
  return MaskMembers(text, is_secret, false);
}

std::string ZVLog_MaskSecrets(std::string_view text, ZVLogSecretKey is_secret) {
  if (is_secret == nullptr) is_secret = &ZVLog_IsSecretKey;
  // In a JSON text an '&' or '=' inside a string is a character of that
  // string: the key=value rule read across the text would take a value
  // from "pass=" in one string through the quotes, names and values that
  // follow to the next '&', and what it swallowed could no longer be
  // recognised as a secret member.
  if (ZVLog_IsJson(text)) return MaskMembers(text, is_secret, true);
  // Anything else (a login string, a cut or broken answer, a page): its
  // quotes prove nothing, so both rules run over the whole text, members
  // first: the key=value rule only replaces what follows a secret key's
  // '=', so it cannot bring back what the member rule took.  Members are
  // looked for twice, the second time as if the text began inside a
  // string (a text cut at its start); each pass only replaces values.
  std::string members = MaskMembers(text, is_secret, false);
  members.insert(members.begin(), '"');
  members = MaskMembers(members, is_secret, false);
  return ZVLog_MaskPairs(std::string_view(members).substr(1), '&', is_secret);
}

std::string ZVLog_MaskedText(std::string_view text) { return ZVLog_Escape(ZVLog_MaskSecrets(text)); }

std::string ZVLog_CutForLog(std::string masked, size_t max_chars) {
  if (masked.size() <= max_chars) return masked;
  // An escape (a backslash and one more character, or "x" and two hex
  // digits) is never split: the cut comes before one that would not fit.
  size_t cut = 0;
  while (cut < max_chars) {
    size_t length = 1;
    if (masked[cut] == '\\') length = cut + 1 < masked.size() && masked[cut + 1] == 'x' ? 4 : 2;
    if (cut + length > max_chars) break;
    cut += length;
  }
  return "(" + std::to_string(masked.size()) + " bytes, not logged whole) " + masked.substr(0, cut);
}

std::string ZVLog_LoggedText(std::string_view text) { return ZVLog_CutForLog(ZVLog_MaskedText(text), kZVLogTextChars); }

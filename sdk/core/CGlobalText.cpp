#include "sdk/core/CGlobalText.h"

std::optional<std::string> CGlobal_ReplaceString(std::string_view text, std::string_view pattern,
                                                 std::string_view replacement, size_t limit) {
  if (pattern.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Searching on from behind each replacement (rather than from its start)
  // keeps a replacement that contains the pattern from looping forever.
  for (size_t hit = text.find(pattern); hit != std::string_view::npos; hit = text.find(pattern, from)) {
    out.append(text.substr(from, hit - from));
    out.append(replacement);
    if (out.size() > limit) return std::nullopt;
    from = hit + pattern.size();
  }
  out.append(text.substr(from));
  if (out.size() > limit) return std::nullopt;
  return out;
}

void CGlobal_StrUpper(char* text, int length) {
  if (text == nullptr) return;
  for (int i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

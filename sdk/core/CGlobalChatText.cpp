#include "sdk/core/CGlobalChatText.h"

#include <cstdint>

size_t CGlobal_ChatCutLength(const char* text, size_t length, size_t limit) {
  if (length <= limit || text == nullptr) return length;
  // The byte at the cut starts the part left out: while it is a
  // continuation byte (10xxxxxx) the character it belongs to began before
  // the cut, and goes too.  A UTF-8 character has at most 3 of them.
  size_t cut = limit;
  for (int n = 0; n < 3 && cut > 0; ++n) {
    const auto byte = static_cast<uint8_t>(text[cut]);
    if ((byte & 0xC0) != 0x80) break;
    --cut;
  }
  return cut;
}

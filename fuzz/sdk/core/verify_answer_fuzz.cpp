// The reader of the verification answers (both steps) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/core/CGlobalDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const CGlobalVerifyAnswer read = CGlobal_ReadVerifyAnswer(data[0] % 2, text);
  // The addresses are pieces of the text between its markers.
  if (read.page.size() + read.service.size() > text.size()) __builtin_trap();
  return 0;
}

// Base64 and percent decoding of outside text: output stays inside the
// buffer given, whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t room = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Exactly the room asked for, so a write past it is caught.
  std::vector<uint8_t> out(room);
  const size_t decoded = ZVBase64_Decode(text.data(), text.size(), out.data(), out.size());
  if (decoded > room) abort();
  if (room > 0) {
    std::vector<char> url(room);
    const std::string terminated = text.substr(0, text.find('\0'));
    const int n = ZVURLDecode_C(terminated.c_str(), url.data(), static_cast<int>(url.size()));
    if (n < 0 || static_cast<size_t>(n) > room) abort();
  }
  return 0;
}

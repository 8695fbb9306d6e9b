// The HTTP client's reading of an answer head: the status code and the
// Content-Length line, and the URL split of a request, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "av_com/net/ZVHttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string head = text.substr(0, text.find('\0'));
  const int32_t code = GetHttpResCode(head.c_str());
  (void)code;
  const int64_t length = ZVHttpClient_ContentLength(head);
  if (length < -1 || length > (int64_t{1} << 41)) abort();
  ZVHttpUrl url;
  if (ZVHttpClient_SplitUrl(head.c_str(), &url)) {
    // A request line built from the parts cannot be injected.
    for (char c : url.path) {
      if (c == '\r' || c == '\n' || c == ' ') abort();
    }
    if (url.port <= 0 || url.port > 65535) abort();
  }
  return 0;
}

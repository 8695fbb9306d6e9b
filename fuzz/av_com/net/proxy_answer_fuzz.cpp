// Proxy and HTTP answers as they come from the network: the SOCKS5 reply
// reader, the status of an answer header, URL splitting and the HTTP
// client's status code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "av_com/net/ZVHttpClient.h"
#include "av_com/net/ZVProxyHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVSocks5Reply reply;
  size_t at = 0;
  // Fed in the pieces the reader asks for, as the handshake does.
  while (at < size && reply.Missing() > 0) at += reply.Feed(data + at, size - at);
  (void)reply.BoundIPv4();
  (void)reply.BoundPort();
  (void)ZVProxy_HttpStatus(reinterpret_cast<const char*>(data), size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)GetHttpResCode(text.c_str());
  ZVHttpUrl url;
  (void)ZVHttpClient_SplitUrl(text.c_str(), &url);
  return 0;
}

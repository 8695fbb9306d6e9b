// The HTTP side of the local web API server: reading a request head out of
// the bytes received so far, within a fixed bound, and writing the HTTP/1.0
// answer that is closed after its body.
//
// Plain functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ZVWebApiHttpHead {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request target as sent ("/api", "/manifest.plist?x=1")
  // The value of Content-Length, -1 without one.
  int64_t content_length = -1;
  // Bytes of the head, blank line included: the body starts here.
  size_t head_length = 0;
};

enum class ZVWebApiHeadResult {
  kNeedMore,  // no blank line yet, and still within the bound
  kDone,
  kBad,      // a malformed request line or Content-Length
  kTooLong,  // no blank line within max_head bytes
};

// Looks for a whole head at the start of received.  The request line is
// METHOD SP TARGET SP HTTP/x.y; lines end with CR LF or LF; Content-Length
// (name in any case) must be decimal digits, and a second one must agree.
ZVWebApiHeadResult ZVWebApiHttp_ParseHead(std::string_view received, size_t max_head, ZVWebApiHttpHead* head);

// "HTTP/1.0 <status> <reason>", Content-Type, Content-Length and the body.
std::string ZVWebApiHttp_Answer(int status, std::string_view content_type, std::string_view body);

// The reason phrase of a status ("OK" for 200).
const char* ZVWebApiHttp_Reason(int status);

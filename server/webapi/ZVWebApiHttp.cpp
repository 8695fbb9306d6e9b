/*
 * Finds where a request head ends in the bytes received so far, parses the request line and any
 * Content-Length out of it, and builds HTTP/1.0 answers. ParseHead is called again as bytes
 * arrive: it answers kNeedMore until a blank line shows within max_head bytes, and only then fills
 * head. The head_length it sets tells the caller where the body starts. Answer takes its phrase
 * from Reason and always asks for the connection to close.
 */
#include "server/webapi/ZVWebApiHttp.h"

#include <strings.h>

namespace {

// Far beyond any body the server accepts; keeps the arithmetic small.
constexpr int64_t kLengthLimit = int64_t{1} << 40;

// Spaces and tabs are trimmed, then only digits may remain: " 42 " gives 42, while "", "4 2" or
// "-1" fail. The limit is checked after each digit, which keeps v far from int64 overflow.
bool ParseLength(std::string_view text, int64_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return false;
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > kLengthLimit) return false;
  }
  *out = v;
  return true;
}

// For "GET /api HTTP/1.1", the method runs to the first space and the target to the next one. The
// rest must be 8 bytes starting "HTTP/", with its digits unchecked. An empty method or target
// fails, as does a method with any byte other than A to Z.
bool ParseRequestLine(std::string_view line, ZVWebApiHttpHead* head) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view version = line.substr(second + 1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/") return false;
  head->method.assign(line.substr(0, first));
  head->target.assign(line.substr(first + 1, second - first - 1));
  for (const char c : head->method) {
    if (c < 'A' || c > 'Z') return false;
  }
  return head->target.find(' ') == std::string::npos;
}

}  // namespace

ZVWebApiHeadResult ZVWebApiHttp_ParseHead(std::string_view received, size_t max_head, ZVWebApiHttpHead* head) {
  // The end of the head: the first empty line.
  size_t line_start = 0;
  size_t head_end = std::string_view::npos;
  // Scans at most max_head bytes for a line that is empty or holds only CR. For "GET /
  // HTTP/1.0\r\n\r\n", the LF at index 17 ends a one-byte line, so head_end is 18.
  for (size_t i = 0; i < received.size() && i < max_head; ++i) {
    if (received[i] != '\n') continue;
    const size_t length = i - line_start;
    if (length == 0 || (length == 1 && received[line_start] == '\r')) {
      head_end = i + 1;
      break;
    }
    line_start = i + 1;
  }
  if (head_end == std::string_view::npos) {
    // With no blank line, it is kTooLong once max_head bytes have come, otherwise it waits for
    // more.
    return received.size() >= max_head ? ZVWebApiHeadResult::kTooLong : ZVWebApiHeadResult::kNeedMore;
  }
  *head = ZVWebApiHttpHead{};
  head->head_length = head_end;
  size_t at = 0;
  bool first_line = true;
  // The head is whole here, so each find meets an LF before head_end, and the blank line ends the
  // loop.
  while (at < head_end) {
    size_t end = received.find('\n', at);
    std::string_view line = received.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (first_line) {
      if (!ParseRequestLine(line, head)) return ZVWebApiHeadResult::kBad;
      first_line = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return ZVWebApiHeadResult::kBad;
    const std::string name(line.substr(0, colon));
    // Other headers are only required to have a colon; their values are not read.
    if (strcasecmp(name.c_str(), "content-length") != 0) continue;
    int64_t length = 0;
    if (!ParseLength(line.substr(colon + 1), &length)) return ZVWebApiHeadResult::kBad;
    // A repeated Content-Length must carry the same value.
    if (head->content_length >= 0 && head->content_length != length) return ZVWebApiHeadResult::kBad;
    head->content_length = length;
  }
  // If the blank line came first, there is no request line, so a head of just "\r\n" is kBad.
  return first_line ? ZVWebApiHeadResult::kBad : ZVWebApiHeadResult::kDone;
}

const char* ZVWebApiHttp_Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Any unlisted status gets the phrase "Status".
      return "Status";
  }
}

// Status 404, type text/plain and body "x" give "HTTP/1.0 404 Not Found", the Content-Type line,
// "Content-Length: 1", "Connection: close", a blank line, then "x"; the length counts body bytes.
std::string ZVWebApiHttp_Answer(int status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + ZVWebApiHttp_Reason(status) + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// The reading side of the TCP stream: 8-byte length headers, frame bodies,
// and the HTTP opening lines of the tunnel, cut out of whatever chunks the
// socket happens to receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Receives what the reader finds.  Each call returns whether the reader
// should go on with the rest of the chunk (false once the socket closed or
// failed inside the call, so nothing is parsed for a dead connection).
class ZVTcpFrameSink {
 public:
  // One whole body of length 1..0xFFFFF; valid only during the call.
  virtual bool OnFrameBody(const uint8_t* body, int32_t length) = 0;
  // The end of an HTTP header (blank line).  text holds its first bytes (at
  // most kHttpTextMax); answer_required is set for an opening from a client
  // ("GET ", "CONN") and clear for an answer ("HTTP").
  virtual bool OnHttpHeader(const char* text, int32_t text_length, bool answer_required) = 0;

 protected:
  ~ZVTcpFrameSink() = default;
};

class ZVTcpFrameReader {
 public:
  static constexpr int32_t kHeaderSize = 8;
  static constexpr uint32_t kMaxBody = 0xFFFFF;
  static constexpr int32_t kHttpTextMax = 56;

  // Back to the header phase with nothing buffered (new connection).
  void Reset();

  // Consumes the chunk, calling the sink for each complete element.  Returns
  // false when the sink asked to stop (the rest is dropped).
  bool Feed(const uint8_t* data, size_t size, ZVTcpFrameSink& sink);

  bool InHeaderPhase() const { return phase_ == Phase::kHeader; }
  bool InHttpLineMode() const { return phase_ == Phase::kHttpLine; }
  // Bytes of the HTTP header being read, or of the last one once it ended
  // (its first 8 and its line breaks included; stops counting at
  // UINT32_MAX).  Nothing of it is buffered beyond kHttpTextMax, so a
  // server that will not wait forever for the blank line checks this.
  uint32_t HttpHeaderBytes() const { return http_bytes_; }

 private:
  enum class Phase { kHeader, kBody, kHttpLine };

  // Handles a complete 8-byte header in header_.
  void OnHeader();

  Phase phase_ = Phase::kHeader;
  uint8_t header_[kHeaderSize] = {};
  int32_t header_have_ = 0;
  uint32_t body_length_ = 0;
  std::vector<uint8_t> body_;  // bytes of a body that spans chunks
  char http_text_[kHttpTextMax] = {};
  int32_t http_text_length_ = 0;
  int32_t http_line_chars_ = 0;
  uint32_t http_bytes_ = 0;
  bool http_answer_required_ = false;
};

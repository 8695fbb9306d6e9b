#include "av_com/net/ZVTcpFrameReader.h"

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVFrameCheck.h"

void ZVTcpFrameReader::Reset() {
  phase_ = Phase::kHeader;
  header_have_ = 0;
  body_length_ = 0;
  body_.clear();
  http_text_length_ = 0;
  http_line_chars_ = 0;
  http_bytes_ = 0;
  http_answer_required_ = false;
}

void ZVTcpFrameReader::OnHeader() {
  header_have_ = 0;
  if (ZVByteReader(header_, 2).GetU16() == kZVFrameMagic) {
    const uint32_t length = ZVByteReader(header_ + 4, 4).GetU32();
    // Any other length with the magic is not a frame we can take: stay in
    // the header phase and look at the next 8 bytes.
    if (length >= 1 && length <= kMaxBody) {
      body_length_ = length;
      body_.clear();
      phase_ = Phase::kBody;
    }
    return;
  }
  const bool get = std::memcmp(header_, "GET ", 4) == 0;
  const bool conn = std::memcmp(header_, "CONN", 4) == 0;
  const bool http = std::memcmp(header_, "HTTP", 4) == 0;
  if (get || conn || http) {
    phase_ = Phase::kHttpLine;
    http_answer_required_ = get || conn;
    std::memcpy(http_text_, header_, kHeaderSize);
    http_text_length_ = kHeaderSize;
    http_line_chars_ = kHeaderSize;
    http_bytes_ = kHeaderSize;
  }
  // Anything else (a proxy keep-alive block among them) is skipped.
}

bool ZVTcpFrameReader::Feed(const uint8_t* data, size_t size, ZVTcpFrameSink& sink) {
  size_t at = 0;
  while (at < size) {
    switch (phase_) {
      case Phase::kHeader: {
        const size_t take = std::min(size - at, static_cast<size_t>(kHeaderSize - header_have_));
        std::memcpy(header_ + header_have_, data + at, take);
        header_have_ += static_cast<int32_t>(take);
        at += take;
        if (header_have_ == kHeaderSize) OnHeader();
        break;
      }
      case Phase::kBody: {
        const size_t want = body_length_ - body_.size();
        const size_t take = std::min(size - at, want);
        if (body_.empty() && take == body_length_) {
          // The whole body is in this chunk: hand it over in place.
          phase_ = Phase::kHeader;
          at += take;
          if (!sink.OnFrameBody(data + at - take, static_cast<int32_t>(take))) return false;
          break;
        }
        body_.insert(body_.end(), data + at, data + at + take);
        at += take;
        if (body_.size() == body_length_) {
          phase_ = Phase::kHeader;
          // Moved out first: the sink may reset or feed this reader again.
          std::vector<uint8_t> body;
          body.swap(body_);
          const bool go_on = sink.OnFrameBody(body.data(), static_cast<int32_t>(body.size()));
          if (body_.empty()) {
            body.clear();
            body_.swap(body);  // keep the capacity for the next long body
          }
          if (!go_on) return false;
        }
        break;
      }
      case Phase::kHttpLine: {
        const uint8_t c = data[at++];
        if (http_bytes_ < UINT32_MAX) ++http_bytes_;
        if (c == '\r') break;
        if (c == '\n') {
          if (http_line_chars_ == 0) {
            phase_ = Phase::kHeader;
            header_have_ = 0;
            if (!sink.OnHttpHeader(http_text_, http_text_length_, http_answer_required_)) return false;
            break;
          }
          http_line_chars_ = 0;
        } else if (http_line_chars_ < 255) {
          ++http_line_chars_;  // only "none" versus "some" matters
        }
        // The stored text keeps the line breaks, so a status can be read
        // from it; what does not fit is read on and dropped.
        if (http_text_length_ < kHttpTextMax) http_text_[http_text_length_++] = static_cast<char>(c);
        break;
      }
    }
  }
  return true;
}

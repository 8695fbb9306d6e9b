/*
 * Checks that the TCP frame reader cuts a byte stream into frame bodies and HTTP headers however
 * the bytes are fed, passing each piece to a sink. Each test calls Feed on a fresh
 * ZVTcpFrameReader with a sink that records what it is handed. The reader keeps partial input
 * between Feed calls, so one frame may arrive over several calls. A sink's false answer ends the
 * Feed call that raised it.
 */
#include "av_com/net/ZVTcpFrameReader.h"

#include <gtest/gtest.h>

#include <string>

#include "NetTestSupport.h"

namespace {

// Records each body, header text and answer flag in arrival order and always returns true, so the
// reader keeps going.
struct Collect final : ZVTcpFrameSink {
  bool OnFrameBody(const uint8_t* body, int32_t length) override {
    bodies.emplace_back(body, body + length);
    return true;
  }
  bool OnHttpHeader(const char* text, int32_t length, bool answer_required) override {
    headers.emplace_back(text, static_cast<size_t>(length));
    answers.push_back(answer_required);
    return true;
  }
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<std::string> headers;
  std::vector<bool> answers;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TcpFrameReader, CutsFramesAtEverySplitOfTheStream) {
  const auto frame = ReadNetFixture("tcp_single_hello.bin");
  // The fixture's first 8 bytes are the frame header; the rest is the body that every way of
  // cutting the stream must yield.
  const auto body = std::vector<uint8_t>(frame.begin() + 8, frame.end());
  const auto stream = Join({frame, frame, frame});
  // Splits run from 0 to the full length inclusive, so at each end one of the two Feed calls is
  // empty, and the other splits fall inside every header and body of the three frames.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    ZVTcpFrameReader reader;
    Collect sink;
    reader.Feed(stream.data(), split, sink);
    reader.Feed(stream.data() + split, stream.size() - split, sink);
    ASSERT_EQ(sink.bodies.size(), 3u);
    for (const auto& b : sink.bodies) EXPECT_EQ(b, body);
  }
  ZVTcpFrameReader reader;
  Collect sink;
  // One byte per call, so the reader must carry each partial header and body across calls.
  for (uint8_t byte : stream) reader.Feed(&byte, 1, sink);
  EXPECT_EQ(sink.bodies.size(), 3u);
}

TEST(TcpFrameReader, SkipsHeadersThatAreNotFrames) {
  const auto frame = ReadNetFixture("tcp_single_hello.bin");
  struct Row {
    const char* name;
    std::vector<uint8_t> before;
  };
  const Row rows[] = {
      {"length 0", {0xCB, 0xAD, 1, 2, 0, 0, 0, 0}},
      {"length 0x100000", {0xCB, 0xAD, 1, 2, 0, 0, 0x10, 0}},
      {"junk", Bytes("garbage!")},
      {"keep-alive", {'C', 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVTcpFrameReader reader;
    Collect sink;
    const auto stream = Join({r.before, frame});
    reader.Feed(stream.data(), stream.size(), sink);
    EXPECT_EQ(sink.bodies.size(), 1u);
    // After skipping the bad header and delivering the frame, the reader is waiting for a header
    // again.
    EXPECT_TRUE(reader.InHeaderPhase());
  }
}

TEST(TcpFrameReader, ReadsHttpHeadersToTheBlankLine) {
  const auto frame = ReadNetFixture("tcp_single_hello.bin");
  const std::string long_header =
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n";
  struct Row {
    const char* name;
    std::string text;
    bool answer_required;
    std::string stored;
  };
  // The blank line is not stored and CRLF becomes LF. The last row keeps its 42-byte status line,
  // a newline, then 13 bytes of the next line, 56 bytes in all, yet HttpHeaderBytes still counts
  // the whole header.
  const Row rows[] = {
      {"answer", "HTTP/1.0 200 OK\r\n\r\n", false, "HTTP/1.0 200 OK\n"},
      {"tunnel request", "GET HTTP://a:1/ HTTP/1.1\r\nhost: a:1/\r\n\r\n", true,
       "GET HTTP://a:1/ HTTP/1.1\nhost: a:1/\n"},
      {"connect", "CONNECT a:1/ HTTP/1.0\n\n", true, "CONNECT a:1/ HTTP/1.0\n"},
      {"longer than 56 bytes", long_header, false, long_header.substr(0, 42) + "\n" + long_header.substr(44, 13)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVTcpFrameReader reader;
    Collect sink;
    const auto stream = Join({Bytes(r.text), frame});
    reader.Feed(stream.data(), stream.size(), sink);
    ASSERT_EQ(sink.headers.size(), 1u);
    EXPECT_EQ(sink.headers[0], r.stored);
    EXPECT_EQ(sink.answers[0], r.answer_required);
    EXPECT_EQ(reader.HttpHeaderBytes(), r.text.size()) << "every byte of the header counted, none of the frame";
    EXPECT_EQ(sink.bodies.size(), 1u) << "frames follow the header";
  }
}

TEST(TcpFrameReader, StopsWhenTheSinkSaysSo) {
  const auto frame = ReadNetFixture("tcp_single_hello.bin");
  struct StopAtFirst final : ZVTcpFrameSink {
    bool OnFrameBody(const uint8_t*, int32_t) override {
      ++n;
      return false;
    }
    bool OnHttpHeader(const char*, int32_t, bool) override { return true; }
    int n = 0;
  } sink;
  ZVTcpFrameReader reader;
  const auto stream = Join({frame, frame});
  // The sink refuses the first body, so Feed returns false and the second frame in the same buffer
  // never reaches the sink.
  EXPECT_FALSE(reader.Feed(stream.data(), stream.size(), sink));
  EXPECT_EQ(sink.n, 1);
}

}  // namespace

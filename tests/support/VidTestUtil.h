// Pictures, files and FFmpeg tool runs shared by the video codec tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vidtest {

// A deterministic moving picture (planar 4:2:0): a diagonal gradient with a
// bright square that moves a few pixels per frame, so inter prediction has
// something to do and each frame differs.
inline std::vector<uint8_t> MakePicture(int w, int h, int index) {
  // Holds a w by h luma plane and two quarter-size chroma planes, so 64x48 gives 3072 + 768 + 768
  // = 4608 bytes; w and h are expected to be even.
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = pic.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  // The modulus keeps the 24-pixel square inside the picture: for w = 64 and index 50, sx = 150 %
  // 40 = 30, so the square spans columns 30 to 53. Pictures 24 pixels or narrower fall back to
  // modulus 1, which pins the square at 0.
  const int sx = (index * 3) % (w > 24 ? w - 24 : 1);
  const int sy = (index * 2) % (h > 24 ? h - 24 : 1);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // At index 0 the gradient runs from 40 at the top-left corner to just under 200 at the
      // bottom-right, since r + c never reaches w + h.
      int val = 40 + ((r + c + index) * 160) / (w + h);
      if (c >= sx && c < sx + 24 && r >= sy && r < sy + 24) val = 220;
      y[r * w + c] = static_cast<uint8_t>(val);
    }
  }
  for (int r = 0; r < h / 2; ++r) {
    for (int c = 0; c < w / 2; ++c) {
      // Chroma does not depend on index: U ramps from 96 towards 160 across each row, and V falls
      // from 160 towards 96 down the rows.
      u[r * (w / 2) + c] = static_cast<uint8_t>(96 + (c * 64) / (w / 2));
      v[r * (w / 2) + c] = static_cast<uint8_t>(160 - (r * 64) / (h / 2));
    }
  }
  return pic;
}

// PSNR of the luma planes of two pictures of w x h.
inline double LumaPsnr(const uint8_t* a, const uint8_t* b, int w, int h) {
  double se = 0;
  for (int i = 0; i < w * h; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  // Identical planes would divide by zero below, so they get a fixed high score instead.
  if (se == 0) return 99.0;
  double mse = se / (static_cast<double>(w) * h);
  // For example, an MSE of 1 gives 10 * log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Runs a shell command; returns its standard output, and its exit status in
// *status.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // The pclose result is a wait status rather than a bare exit code, but it is 0 exactly when the
  // command exited with 0.
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

inline bool ToolPresent(const char* name) {
  int status = 0;
  // command -v exits nonzero when the name is unknown to the shell; its output is discarded, so
  // only the status matters.
  Run(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration. A file that cannot be
  // opened yields an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF output; blank lines are dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A minimal AVI file of one video stream, for the MPEG-4 part 2 variants
// that have no raw stream format of their own.
class AviWriter {
 public:
  AviWriter(int w, int h, int fps, const char fourcc[4]) : w_(w), h_(h), fps_(fps) { memcpy(fourcc_, fourcc, 4); }
  void Add(const uint8_t* data, size_t size, bool key) {
    frames_.push_back({std::vector<uint8_t>(data, data + size), key});
  }

  // Chunks are built inside out, because each parent chunk needs its child's final size. movi
  // comes first, since the index records offsets into it.
  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> movi;
    Tag(movi, "movi");
    std::vector<uint8_t> idx;
    for (const auto& f : frames_) {
      // Offsets count from the "movi" tag itself, so the first frame's offset is 4.
      uint32_t offset = static_cast<uint32_t>(movi.size());
      Tag(movi, "00dc");
      U32(movi, static_cast<uint32_t>(f.data.size()));
      movi.insert(movi.end(), f.data.begin(), f.data.end());
      // RIFF chunks start on even offsets: odd-sized data gets one pad byte, which the size field
      // does not count.
      if (f.data.size() & 1) movi.push_back(0);
      Tag(idx, "00dc");
      // 0x10 is the keyframe flag of an index entry.
      U32(idx, f.key ? 0x10 : 0);
      U32(idx, offset);
      U32(idx, static_cast<uint32_t>(f.data.size()));
    }
    std::vector<uint8_t> avih;
    // Microseconds per frame, so 25 fps gives 40000; fps must be positive.
    U32(avih, 1000000 / fps_);
    U32(avih, 0);
    U32(avih, 0);
    U32(avih, 0x10);  // has index
    U32(avih, static_cast<uint32_t>(frames_.size()));
    U32(avih, 0);
    U32(avih, 1);
    U32(avih, 0);
    U32(avih, static_cast<uint32_t>(w_));
    U32(avih, static_cast<uint32_t>(h_));
    for (int i = 0; i < 4; ++i) U32(avih, 0);
    std::vector<uint8_t> strh;
    Tag(strh, "vids");
    strh.insert(strh.end(), fourcc_, fourcc_ + 4);
    for (int i = 0; i < 3; ++i) U32(strh, 0);  // flags, priority+language, initial frames
    // Scale 1 and rate fps give a frame rate of rate / scale = fps.
    U32(strh, 1);
    U32(strh, static_cast<uint32_t>(fps_));
    U32(strh, 0);
    U32(strh, static_cast<uint32_t>(frames_.size()));
    U32(strh, 0);
    U32(strh, 0xFFFFFFFF);
    U32(strh, 0);
    U16(strh, 0);
    U16(strh, 0);
    U16(strh, static_cast<uint16_t>(w_));
    U16(strh, static_cast<uint16_t>(h_));
    std::vector<uint8_t> strf;
    // A 40-byte bitmap header with one plane and 12 bits per pixel, matching 4:2:0; the image size
    // is w * h * 3 / 2.
    U32(strf, 40);
    U32(strf, static_cast<uint32_t>(w_));
    U32(strf, static_cast<uint32_t>(h_));
    U16(strf, 1);
    U16(strf, 12);
    strf.insert(strf.end(), fourcc_, fourcc_ + 4);
    U32(strf, static_cast<uint32_t>(w_ * h_ * 3 / 2));
    for (int i = 0; i < 4; ++i) U32(strf, 0);
    std::vector<uint8_t> strl;
    Tag(strl, "strl");
    Chunk(strl, "strh", strh);
    Chunk(strl, "strf", strf);
    std::vector<uint8_t> hdrl;
    Tag(hdrl, "hdrl");
    Chunk(hdrl, "avih", avih);
    Chunk(hdrl, "LIST", strl);
    std::vector<uint8_t> body;
    Tag(body, "AVI ");
    Chunk(body, "LIST", hdrl);
    Chunk(body, "LIST", movi);
    Chunk(body, "idx1", idx);
    std::vector<uint8_t> file;
    Chunk(file, "RIFF", body);
    return file;
  }

 private:
  struct Frame {
    std::vector<uint8_t> data;
    bool key;
  };
  static void Tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }
  // Writes the value least significant byte first, as RIFF requires.
  static void U32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  static void U16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  static void Chunk(std::vector<uint8_t>& v, const char* t, const std::vector<uint8_t>& data) {
    Tag(v, t);
    U32(v, static_cast<uint32_t>(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    if (data.size() & 1) v.push_back(0);
  }

  int w_, h_, fps_;
  char fourcc_[4];
  std::vector<Frame> frames_;
};

}  // namespace vidtest

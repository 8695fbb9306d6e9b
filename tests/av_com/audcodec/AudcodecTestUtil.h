// Helpers shared by the audio codec tests: fixtures and command-line tools.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zvtest {

inline std::string DataPath(const std::string& name) {
  return std::string(ZV_TEST_DATA_DIR) + "/av_com/audcodec/data/" + name;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> ReadFixture(const std::string& name) { return ReadFile(DataPath(name)); }

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Runs a shell command; true when it exited 0.  Output goes to the test log.
inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTool(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null 2>&1"); }

// Raw little-endian 16-bit samples.
inline std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b(samples.size() * 2);
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// Normalised correlation of a and b when b is delayed by lag samples.
inline double CorrelationAt(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t j = i + static_cast<size_t>(lag);
    if (j >= b.size()) break;
    ab += double(a[i]) * b[j];
    aa += double(a[i]) * a[i];
    bb += double(b[j]) * b[j];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best correlation over lags 0..max_lag (coders delay their output).
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_lag) {
  double best = -1;
  for (int lag = 0; lag <= max_lag; ++lag) best = std::max(best, CorrelationAt(a, b, lag));
  return best;
}

// The offset k (0..max_offset) at which b[k + i] == a[i] for every sample a
// and b share, or -1: tools may drop leading samples, never change them.
inline int ExactOffset(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_offset,
                       size_t min_overlap) {
  for (int k = 0; k <= max_offset; ++k) {
    if (b.size() < static_cast<size_t>(k)) break;
    const size_t n = std::min(a.size(), b.size() - static_cast<size_t>(k));
    if (n < min_overlap) continue;
    if (std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin() + k)) return k;
  }
  return -1;
}

}  // namespace zvtest

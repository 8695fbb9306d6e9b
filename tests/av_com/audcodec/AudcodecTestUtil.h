// Helpers shared by the audio codec tests: fixtures and command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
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
inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTool(const std::string& tool) { return Run("command -v " + tool + " >/dev/null 2>&1"); }

}  // namespace zvtest

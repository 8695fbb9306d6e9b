// The main of a fuzz harness in the test build: runs the harness's
// LLVMFuzzerTestOneInput once on the empty input and once on every file of
// the seed folder given as the only argument, in name order, so a seed
// that once found a fault stays a regression case and the harness keeps
// compiling with the rest of the project.  A fault ends the program under
// the sanitizers; a missing or empty folder runs the empty input only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the harnesses that prepare something once; libFuzzer calls it
// before the first input, and so does this main.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::filesystem::path> seeds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  }
  std::sort(seeds.begin(), seeds.end());

  // The harness may keep the pointer it is given for no longer than the
  // call, so a valid one is passed even for no bytes.
  const uint8_t nothing = 0;
  LLVMFuzzerTestOneInput(&nothing, 0);
  for (const auto& path : seeds) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      fprintf(stderr, "fuzz seeds: cannot read %s\n", path.c_str());
      return 1;
    }
    printf("fuzz seeds: %s (%zu bytes)\n", path.filename().c_str(), bytes.size());
    fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  printf("fuzz seeds: %zu seeds and the empty input ran from %s\n", seeds.size(), argv[1]);
  return 0;
}

// The recorder's input records: every kind the SDK core offers (media,
// screen packets that are split by region, whiteboard records that may
// change the page, web texts, control kinds) with arbitrary payloads, into
// one recording per input in a temporary folder.  Records: kind selector
// (1 byte), channel (1 byte), length (2 bytes), payload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVCRecord_C.h"

namespace {

void QuietLog(const char*, size_t) {}

const ZVRecordKind kKinds[] = {ZVKind("VIDO"), ZVKind("VOIC"), ZVKind("SCRN"), ZVKind("EWBR"),
                               ZVKind("WEBR"), ZVKind("DCHG"), ZVKind("VDIF"), ZVKind("QESN"),
                               ZVKind("SEWB"), ZVKind("HTML"), ZVKind("PGDT"), ZVKind("XXXX")};

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zv_recorder_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&QuietLog);
  const std::string path = Folder() + "/r.zvr";
  unlink(path.c_str());
  uint32_t now = 1000;
  CZVCRecord_C recorder([&now] { return now; });
  if (recorder.Open(path) != 1) abort();
  while (size >= 4) {
    const ZVRecordKind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const uint8_t channel = data[1];
    const size_t length = std::min<size_t>(static_cast<size_t>(data[2] | (data[3] << 8)), size - 4);
    now += data[0] >> 4;
    recorder.WriteData(kind, channel, data + 4, static_cast<uint32_t>(length));
    data += 4 + length;
    size -= 4 + length;
  }
  if (recorder.Close() != 1) abort();
  unlink(path.c_str());
  return 0;
}

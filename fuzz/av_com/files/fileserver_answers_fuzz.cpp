// Feeds raw bytes to every reader of file-server answers, and to the two
// readers of remote names (local path, page name); the first byte picks
// the reader, the rest is the input.  Every byte a reader hands back
// is touched so that a view past the packet would show.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/files/ZVFileSrvWire.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"

namespace {
void Quiet(const char*, size_t) {}

uint32_t Sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&Quiet);
  if (size < 1) return 0;
  // A copy of exactly the packet's size, so a read past it is caught.
  std::vector<uint8_t> packet(data + 1, data + size);
  const uint8_t* p = packet.empty() ? nullptr : packet.data();
  const size_t n = packet.size();
  volatile uint32_t sink = 0;
  switch (data[0] % 8) {
    case 0: {
      ZVFileLoginAck ack;
      if (ZVFileSrv_ReadLoginAck(p, n, &ack)) sink = ack.session_id + ack.keep_alive_ms;
      break;
    }
    case 1: {
      ZVFileCreateAnswer a;
      if (ZVFileSrv_ReadCreateAnswer(p, n, &a)) sink = a.result + a.file_id;
      break;
    }
    case 2: {
      ZVFileConvertAnswer a;
      if (ZVFileSrv_ReadConvertAnswer(p, n, &a)) sink = a.converted + a.page_count;
      break;
    }
    case 3: {
      ZVFileOpenAnswer a;
      if (ZVFileSrv_ReadOpenAnswer(p, n, &a)) {
        sink = a.result + a.handle;
        if (a.redirect != nullptr) {
          sink = sink + Sum(a.redirect, kZVFileSrvRecordSize);
          ZV_FILESRVINFO record;
          if (ZVFileSrv_ReadServerRecord(a.redirect, kZVFileSrvRecordSize, &record)) {
            sink = sink + static_cast<uint32_t>(strlen(record.szAddress) + strlen(record.szNames));
          }
        }
      }
      break;
    }
    case 4: {
      ZVFileReadAnswer a;
      if (ZVFileSrv_ReadReadAnswer(p, n, &a) && a.success != 0) sink = Sum(a.bytes, a.length);
      break;
    }
    case 5: {
      std::string relative;
      const std::string_view name(reinterpret_cast<const char*>(p), n);
      if (ZVDownload_RelativePath(name, &relative)) {
        // A taken name is never absolute and has no empty, "." or ".."
        // component, and holds no NUL.
        if (relative.empty() || relative.find('\0') != std::string::npos) __builtin_trap();
        size_t start = 0;
        for (;;) {
          const size_t end = relative.find('/', start);
          const std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (part.empty() || part == "." || part == "..") __builtin_trap();
          if (end == std::string::npos) break;
          start = end + 1;
        }
        sink = static_cast<uint32_t>(relative.size());
      }
      break;
    }
    case 6: {
      int32_t count = 0;
      int32_t index = 0;
      if (ZVDownload_ParsePageName(std::string_view(reinterpret_cast<const char*>(p), n), &count, &index)) {
        if (count < 0 || count > kZVDownloadMaxPages) __builtin_trap();
        sink = static_cast<uint32_t>(count + index);
      }
      break;
    }
    default: {
      ZV_FILESRVINFO record;
      if (ZVFileSrv_ReadServerRecord(p, n, &record)) {
        sink = static_cast<uint32_t>(strlen(record.szAddress) + strlen(record.szNames));
      }
      break;
    }
  }
  (void)sink;
  return 0;
}

// Progress of a document transfer, for a progress bar.
#pragma once

#include <cstdint>

struct ZVFileProgress {
  const char* remote_name = "";  // valid only during the call
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;
  // Upload: pages of the converted document once the server has told them
  // (pages_done equals pages_total when the conversion is finished).
  // Download: files of the current batch finished and in all.
  int32_t pages_done = 0;
  int32_t pages_total = 0;
};

// Runs on the transfer's worker thread.
using ZVFileProgressCallback = void (*)(const ZVFileProgress* progress, void* user);

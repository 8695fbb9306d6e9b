/*
 * Keeps one process-wide copy of the back-end settings behind a mutex, handing it out by value,
 * and builds a back end from settings: the file back end for kFile, PortAudio for any other kind.
 */
#include "av_com/auddev/ZVAudioBackend.h"

#include <mutex>

#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/auddev/ZVPortAudioBackend.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {
struct SharedSettings {
  ZVMutex lock;
  ZVAudioBackendSettings value ZV_GUARDED_BY(lock);
};
// A function-local static, so the mutex and settings exist on first use whatever the order of
// static initialisation.
SharedSettings& Shared() {
  static SharedSettings s;
  return s;
}
}  // namespace

void ZVSetAudioBackendSettings(const ZVAudioBackendSettings& settings) {
  SharedSettings& shared = Shared();
  std::scoped_lock lock(shared.lock);
  shared.value = settings;
}

ZVAudioBackendSettings ZVGetAudioBackendSettings() {
  SharedSettings& shared = Shared();
  std::scoped_lock lock(shared.lock);
  return shared.value;
}

std::unique_ptr<ZVAudioBackend> ZVCreateAudioBackend(const ZVAudioBackendSettings& settings) {
  if (settings.kind == ZVAudioBackendKind::kFile) return std::make_unique<ZVFileAudioBackend>(settings);
  return std::make_unique<ZVPortAudioBackend>();
}

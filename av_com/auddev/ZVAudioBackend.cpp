#include "av_com/auddev/ZVAudioBackend.h"

#include <mutex>

#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/auddev/ZVPortAudioBackend.h"

namespace {
std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
ZVAudioBackendSettings& Settings() {
  static ZVAudioBackendSettings s;
  return s;
}
}  // namespace

void ZVSetAudioBackendSettings(const ZVAudioBackendSettings& settings) {
  std::scoped_lock lock(SettingsMutex());
  Settings() = settings;
}

ZVAudioBackendSettings ZVGetAudioBackendSettings() {
  std::scoped_lock lock(SettingsMutex());
  return Settings();
}

std::unique_ptr<ZVAudioBackend> ZVCreateAudioBackend(const ZVAudioBackendSettings& settings) {
  if (settings.kind == ZVAudioBackendKind::kFile) return std::make_unique<ZVFileAudioBackend>(settings);
  return std::make_unique<ZVPortAudioBackend>();
}

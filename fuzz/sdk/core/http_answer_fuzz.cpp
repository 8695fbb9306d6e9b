// What the SDK core reads out of HTTP answers: the version of an update
// manifest and the check of a DB-call answer, and the re-stamping of a raw
// signed request, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/core/CGlobalHttp.h"
#include "sdk/core/CGlobalWebApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)CGlobal_ManifestVersion(text);
  const int32_t db = CGlobal_DBCallAnswer(nullptr, size > 0 ? 1000u + data[0] % 10 : 1006u, text.c_str(),
                                          static_cast<uint32_t>(text.size()));
  if (db != 0 && db != -1) abort();
  const size_t half = text.size() / 2;
  std::string param = text.substr(0, half), sign = text.substr(half);
  if (CGlobal_UMXRestamp(&param, &sign, "20260102030405") &&
      param.find("timestamp=20260102030405") == std::string::npos) {
    abort();
  }
  return 0;
}

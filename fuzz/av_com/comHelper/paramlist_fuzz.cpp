// Name=value line parser.  Input: separator byte, then the line.  The line
// is handed over in an exact-size heap copy without a terminating NUL, so
// reading past the given length shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "av_com/comHelper/ZVParamList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char separator = static_cast<char>(data[0]);
  const size_t n = size - 1;
  std::unique_ptr<char[]> text(new char[n == 0 ? 1 : n]);
  if (n > 0) memcpy(text.get(), data + 1, n);
  ZVParamList* list = ZVParamList_Create(text.get(), n, separator);
  if (list == nullptr) abort();
  if (list->count < 0 || list->count > kZVParamListMaxPairs) abort();
  const size_t copy_len = strnlen(text.get(), n);
  for (int k = 0; k < list->count; ++k) {
    const char* name = list->names[k];
    const char* value = list->values[k];
    if (name < list->text || name > list->text + copy_len) abort();
    if (value < list->text || value > list->text + copy_len) abort();
    if (!ZVParamList_HasKey(list, name)) abort();
    if (ZVParamList_GetString(list, name) == nullptr) abort();
    (void)ZVParamList_GetInt(list, name);
  }
  ZVParamList_Destroy(list);
  return 0;
}

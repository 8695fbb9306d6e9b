/*
 * Heap records carrying one packet's bytes, whose data is freed on destroy only while the
 * owns-data flag is set.
 */
#include "av_com/comHelper/ZVDataBuffer.h"

#include <cstring>
#include <new>

namespace {

void FreeOwnedData(ZVDataBuffer* record) {
  // data is nulled either way, so a later free cannot touch it twice.
  if (record->owns_data != 0) delete[] record->data;
  record->data = nullptr;
}

}  // namespace

ZVDataBuffer* ZVDataBuffer_Create() {
  auto* record = new (std::nothrow) ZVDataBuffer{};
  if (record != nullptr) record->owns_data = 1;
  return record;
}

int ZVDataBuffer_SetData(ZVDataBuffer* record, const uint8_t* bytes, int32_t size) {
  if (record == nullptr) return 0;
  FreeOwnedData(record);
  // The new copy is always the record's own, whatever the flag was.
  record->owns_data = 1;
  record->size = size;
  // size stays as given, even negative, with no data.
  if (size <= 0) return 1;
  if (bytes == nullptr) {
    record->size = 0;
    return 0;
  }
  record->data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (record->data == nullptr) {
    record->size = 0;
    return 0;
  }
  std::memcpy(record->data, bytes, static_cast<size_t>(size));
  return 1;
}

void ZVDataBuffer_Destroy(ZVDataBuffer* record) {
  if (record == nullptr) return;
  FreeOwnedData(record);
  delete record;
}

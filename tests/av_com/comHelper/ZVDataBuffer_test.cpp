/*
 * Checks ZVDataBuffer. Create gives a zeroed record that owns its data. SetData stores a private
 * copy, or no bytes at all, depending on the size. Destroy frees the data only when owns_data is
 * set, and it accepts null.
 */
#include "av_com/comHelper/ZVDataBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZVDataBuffer, CreatedZeroedAndOwningItsData) {
  ZVDataBuffer* record = ZVDataBuffer_Create();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->owns_data, 1);
  EXPECT_EQ(record->data, nullptr);
  EXPECT_EQ(record->size, 0);
  EXPECT_EQ(record->source_socket, nullptr);
  EXPECT_EQ(record->remote_address, 0u);
  EXPECT_EQ(record->remote_port, 0);
  EXPECT_EQ(record->socket_kind, 0);
  ZVDataBuffer_Destroy(record);
}

TEST(ZVDataBuffer, SetDataKeepsACopyOrNothingForEmptySizes) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  struct Row {
    const char* name;
    const uint8_t* bytes;
    int32_t size;
    int result;
    bool has_data;
    int32_t stored_size;
  };
  // Null bytes with size 0 and any negative size succeed but keep no bytes; a negative size is
  // stored as given. A positive size with null bytes is refused, yet data still ends up null and
  // size 0.
  const Row rows[] = {
      {"five bytes", bytes, 5, 1, true, 5},
      {"close notice", nullptr, 0, 1, false, 0},
      {"negative size", bytes, -3, 1, false, -3},
      {"size without bytes", nullptr, 4, 0, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVDataBuffer* record = ZVDataBuffer_Create();
    // A prior copy is stored first, so rows that keep no bytes also show that data is reset rather
    // than left from before.
    ASSERT_EQ(ZVDataBuffer_SetData(record, bytes, 2), 1);  // replaced below
    EXPECT_EQ(ZVDataBuffer_SetData(record, r.bytes, r.size), r.result);
    EXPECT_EQ(record->data != nullptr, r.has_data);
    EXPECT_EQ(record->size, r.stored_size);
    if (r.has_data) {
      // The stored pointer differs from the caller's array, which shows that a copy was made.
      EXPECT_NE(record->data, bytes);
      EXPECT_EQ(std::memcmp(record->data, bytes, sizeof(bytes)), 0);
    }
    ZVDataBuffer_Destroy(record);
  }
}

TEST(ZVDataBuffer, DestroyLeavesForeignDataAlone) {
  uint8_t foreign[4] = {9, 9, 9, 9};
  ZVDataBuffer* record = ZVDataBuffer_Create();
  // With owns_data cleared, Destroy must not free data that lives on the stack.
  record->owns_data = 0;
  record->data = foreign;
  record->size = 4;
  ZVDataBuffer_Destroy(record);  // freeing foreign would trip the sanitizer
  EXPECT_EQ(foreign[0], 9);
  ZVDataBuffer_Destroy(nullptr);
}

}  // namespace

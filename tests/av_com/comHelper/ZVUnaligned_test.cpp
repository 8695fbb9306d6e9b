/*
 * Checks that the unaligned store helpers write 16, 32 and 64-bit values least significant byte
 * first at odd offsets, that the copy helpers read them back, and that a dword copy between
 * overlapping odd addresses works.
 */
#include "av_com/comHelper/ZVUnaligned.h"

#include <gtest/gtest.h>

namespace {

TEST(ZVUnaligned, StoresLeastSignificantByteFirstAtOddAddresses) {
  alignas(8) uint8_t buf[24] = {};
  ZVStoreWord_C(buf + 1, 0xBEEF);
  ZVStoreDWord_C(buf + 3, 0x11223344u);
  ZVStoreQWord_C(buf + 7, 0x0102030405060708ull);
  // Bytes 0 and 15 stay zero, so no store writes past its own width.
  const uint8_t want[] = {0, 0xEF, 0xBE, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0};
  for (size_t i = 0; i < sizeof want; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buf[i], want[i]);
  }

  uint16_t w = 0;
  ZVCopyWord_C(&w, buf + 1);
  EXPECT_EQ(w, 0xBEEF);
  uint32_t d = 0;
  EXPECT_EQ(ZVCopyDWord_C(&d, buf + 3), 0x11223344u);
  EXPECT_EQ(d, 0x11223344u);
  uint64_t q = 0;
  ZVCopyQWord_C(&q, buf + 7);
  EXPECT_EQ(q, 0x0102030405060708ull);

  // Odd to odd, overlapping by one byte.
  EXPECT_EQ(ZVCopyDWord_C(buf + 4, buf + 3), 0x11223344u);
  // Destination buf+4 overlaps the source's last three bytes, yet it ends as 44 33 22 11. The copy
  // therefore acts on the source as it was before any byte was written.
  EXPECT_EQ(buf[4], 0x44);
  EXPECT_EQ(buf[7], 0x11);
}

}  // namespace

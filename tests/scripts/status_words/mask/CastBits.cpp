// Several status bits at once, by their values.
#include <cstdint>

const uint32_t kStatusCastBits = 0x4 | 0x8 | 0x40;

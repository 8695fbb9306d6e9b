// Growable array of 64-bit values.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaArray.h"

class CZOvaLLArray_C : public CZOvaArray<uint64_t> {};

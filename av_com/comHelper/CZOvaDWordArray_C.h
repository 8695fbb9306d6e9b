// Growable array of 32-bit values.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaArray.h"

class CZOvaDWordArray_C : public CZOvaArray<uint32_t> {};

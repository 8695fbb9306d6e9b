// The codec components of this folder as rows for the SDK core, which
// registers them with the registry's RegisterBuiltIn at start-up.
#pragma once

#include <cstddef>

#include "av_com/comHelper/CZVComManager_C.h"

// Speex, G.723.1, iLBC, LZMA and PCM, in that order (the first four in the
// order the SDK core registers them among its own classes).
inline constexpr size_t kZVAudCodecComponentCount = 5;
const ZVComBuiltInProvider* ZVAudCodecComponents();

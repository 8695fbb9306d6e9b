// "zVAudio Resample filter": converts buffer frames of 16-bit PCM between
// sample rates and between mono and stereo, one new frame per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// The filter's 40-byte parameter record, passed by pointer with its size.
struct ZVResampleParam {
  uint32_t size;  // 40
  int32_t out_channels;
  int32_t in_channels;
  int32_t out_rate;
  int32_t in_rate;
  uint32_t in_pcm_flag;
  uint32_t out_pcm_flag;  // given to the frames the filter makes
  uint32_t extra_size;
  const void* extra;  // copied when both it and extra_size are set
};
static_assert(sizeof(ZVResampleParam) == 40);
static_assert(offsetof(ZVResampleParam, extra) == 32);

// GetFilterType of the resample filter.
inline constexpr int32_t kZVFilterTypeAudioResample = 30;

ZVHRESULT CZVResampleFilter_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVResampleFilter_C_GetComObjInfo();

// The registry's built-in row (built-in 7) for ZVInitComManager_C.
ZVComBuiltInProvider CZVResampleFilter_C_BuiltIn();

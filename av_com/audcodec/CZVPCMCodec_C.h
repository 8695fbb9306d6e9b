// "PCM Codec": the codec of voice codec id 4, which sends the samples
// themselves: one 480-byte block of the open record's PCM format per frame.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

// Family 5864 like the other speech codecs; the audio codec list maps codec
// id 4 to it.
inline constexpr GUID CLSID_ZVPCMCodec = {0x79B13EA1, 0x83FB, 0x5864, {0x01, 0x01, 0x01, 0x01, 0xC5, 0x34, 0x55, 0x55}};
inline constexpr int32_t kZVVoiceCodecPCM = 4;

ZVHRESULT CZVPCMCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVPCMCodec_C_GetComObjInfo();

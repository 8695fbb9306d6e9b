// "zVSpeex Codec": Speex through libspeex; the open record's PCM rate picks
// narrowband (8000 Hz), wideband (16000) or ultra-wideband (32000).
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

ZVHRESULT CZVSpeexCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVSpeexCodec_C_GetComObjInfo();

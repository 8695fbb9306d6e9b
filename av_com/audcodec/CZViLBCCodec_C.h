// "iLBC Codec": iLBC in its 30 ms mode (240 samples of 8000 Hz mono PCM,
// 50-byte frames).  Decoding goes through libavcodec.  No library on this
// platform encodes iLBC, so OpenEncoder fails and iLBC cannot be chosen
// for sending; receiving works.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

ZVHRESULT CZViLBCCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZViLBCCodec_C_GetComObjInfo();

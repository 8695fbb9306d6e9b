// "G723.1 Codec": ITU-T G.723.1 at 6.3 kbit/s through libavcodec; 240
// samples of 8000 Hz mono PCM per 24-byte frame.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

ZVHRESULT CZVG7231Codec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVG7231Codec_C_GetComObjInfo();

/*
 * Gives the SDK core its table of the five audio codec components, one row per class pairing the
 * class id with its create and info functions.
 */
#include "av_com/audcodec/ZVAudCodecComponents.h"

#include "av_com/audcodec/CZVG7231Codec_C.h"
#include "av_com/audcodec/CZVLZMACodec_C.h"
#include "av_com/audcodec/CZVPCMCodec_C.h"
#include "av_com/audcodec/CZVSpeexCodec_C.h"
#include "av_com/audcodec/CZViLBCCodec_C.h"

const ZVComBuiltInProvider* ZVAudCodecComponents() {
  // The static table is built once on the first call, so the returned pointer stays valid for the
  // whole program and holds kZVAudCodecComponentCount rows.
  static const ZVComBuiltInProvider kRows[kZVAudCodecComponentCount] = {
      {CLSID_ZVSpeexCodec, CZVSpeexCodec_C_CreateInstance, CZVSpeexCodec_C_GetComObjInfo},
      {CLSID_ZVG7231Codec, CZVG7231Codec_C_CreateInstance, CZVG7231Codec_C_GetComObjInfo},
      {CLSID_ZViLBCCodec, CZViLBCCodec_C_CreateInstance, CZViLBCCodec_C_GetComObjInfo},
      {CLSID_ZVLZMACodec, CZVLZMACodec_C_CreateInstance, CZVLZMACodec_C_GetComObjInfo},
      {CLSID_ZVPCMCodec, CZVPCMCodec_C_CreateInstance, CZVPCMCodec_C_GetComObjInfo},
  };
  return kRows;
}

// "LZMA Codec": a data codec that only unpacks buffers in the LZMA SDK's
// in-memory format (used for screen rectangles).
#pragma once

#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// Layout of a packed buffer: filter byte (0 none, 1 x86 branch converter),
// 5 bytes of LZMA properties, 8-byte little-endian unpacked size, stream.
inline constexpr int32_t kZVLZMAHeaderSize = 14;

ZVHRESULT CZVLZMACodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVLZMACodec_C_GetComObjInfo();

// The unpacking itself, without the component around it: the number of bytes
// written to output, or 0 for short input, an unpacked size above
// output_size, a filter byte above 1, bad properties or a corrupt stream.
// A null output asks for the unpacked size from the header.
int32_t ZVLZMAUnpack(const uint8_t* data, int32_t length, uint8_t* output, int32_t output_size);

// The codec list that maps a codec id to the class identifier of the codec
// component, one format for the video channels, the screen decoder and the
// voice channel.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVComBase.h"

// One entry of a codec list: {codec id, class identifier}, 20 bytes, kept in
// a CZOvaPtrArray_C with the codec id as key.
struct ZVCodecListEntry {
  int32_t codec_id;
  GUID clsid;
};
static_assert(sizeof(ZVCodecListEntry) == 20);

// The class identifier of the first entry with that codec id; false when
// the list has none.
inline bool CZVVideoDec_GetCodecGuid(const CZOvaPtrArray_C* list, int32_t codec_id, GUID* clsid) {
  if (list == nullptr || clsid == nullptr) return false;
  for (int i = 0; i < list->GetSize(); ++i) {
    const auto* entry = static_cast<const ZVCodecListEntry*>(list->GetAt(i));
    if (entry != nullptr && entry->codec_id == codec_id) {
      *clsid = entry->clsid;
      return true;
    }
  }
  return false;
}

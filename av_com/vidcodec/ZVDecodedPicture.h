// A picture frame over a buffer the decoder shares (XAVDec_SharePicture):
// what the video codec component hands out for a decoded picture that
// already lies packed in the decoder's own buffer, so it reaches the
// decode-and-display chain without a copy.  It answers as a frame of the
// frame manager does (the AV frame's identifiers, a packed planar 4:2:0
// picture of its size), and gives the buffer back at its last release.
//
// Any thread may AddRef and Release; the fields are not locked, as a
// manager's frames are not: the holder writes them before passing the
// frame on.  The picture's bytes are only read.
#pragma once

#include <cstdint>

#include "av_com/video/ZVAVFrameInterface.h"

// A frame holding the shared buffer (and one reference for the caller), or
// null when the buffer cannot be wrapped (it is then given back).  csp is
// the colour space the frame reports; the picture is width x height.
IZVAVFrameInterface_C* ZVDecodedPicture_Wrap(void* buffer, uint8_t* data, int32_t width, int32_t height, uint32_t csp);

// The driver's headless remote video (--views headless): a renderer row
// whose surfaces draw nothing, as a null display does, so a benchmark
// measures a call without the window system's drawing.  Each display's
// pictures are looked at on the GUI thread only until the synthetic
// camera's pattern shows in one ("event picture <frame>", the frame the
// remote video's view sits in, as PictureWatcher names it); later pictures
// are not even copied into the renderer's record.  When a display that showed the
// pattern closes, "event view-hidden <frame>".
//
// The row is handed to the application before the SDK comes up; its
// surfaces are made and fed on the decode threads, the checks run on the
// GUI thread.  A QApplication outlives every surface.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"

ZVComBuiltInProvider DriverHeadlessVideoRender();

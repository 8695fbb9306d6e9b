// The renderer's surfaces over Qt: the factory that makes an
// OpenGLShadeView per display, and the renderer's registration row that
// carries it.
//
// Every surface operation posts a queued call to the GUI thread and returns
// at once (never a blocking hand-off: the decode thread must not wait for
// the GUI).  Making the view is posted on the parent widget itself, so the
// call is dropped with the parent when that is deleted first; the later work
// is posted on the application object and finds the view through a guarded
// pointer, so it does nothing once the view is gone.  av_com sits below the
// platform layer, so this posts with Qt itself rather than through the
// main queue.
//
// A QApplication must exist before a surface is made and outlive it; the
// parent handed to Open is a QWidget* (or null) that lives at least until
// Open has returned.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/video/ZVRenderSurface.h"

// The process's one Qt surface factory (stateless, lives for the process).
IZVRenderSurfaceFactory& ZVQtRenderSurfaceFactory();

// The "iOS OpenGL Video Render" row whose renderers draw with Qt, for
// CGlobal_SetRendererComponent in the desktop application.
ZVComBuiltInProvider ZVQtVideoRender_BuiltIn();

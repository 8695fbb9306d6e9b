// The "iOS OpenGL Video Render" component: the render interface over a
// display record and a render surface (ZVRenderSurface.h).  The surface
// factory comes with the registration row: the window system's part (Qt,
// av_com/video/qt) hands a row whose create function passes its factory;
// the row without one (CZVGLVideoRender_C_BuiltIn) serves headless
// programs, where every Open fails.
//
// Create functions may be called from any thread.  The factory must outlive
// every renderer made with it.
#pragma once

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/video/IZVVideoRenderInterface_C.h"
#include "av_com/video/ZVRenderSurface.h"

// A renderer whose displays are made by factory (null: Open always fails).
ZVHRESULT CZVGLVideoRender_C_CreateWithSurfaces(ZVComManagerInterface* registry, IZVRenderSurfaceFactory* factory,
                                                void** out);
// The registry's create function without a factory.
ZVHRESULT CZVGLVideoRender_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVGLVideoRender_C_GetComObjInfo();
// The row without a factory, for CGlobal_SetRendererComponent in programs
// without windows.
ZVComBuiltInProvider CZVGLVideoRender_C_BuiltIn();

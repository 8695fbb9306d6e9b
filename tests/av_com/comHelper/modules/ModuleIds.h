// Class identifiers registered by the test component library.
#pragma once

#include "av_com/comHelper/ZVComBase.h"

inline constexpr GUID CLSID_ModuleFirst = {0x0D0E0001, 0x0001, 0x0002, {9, 8, 7, 6, 5, 4, 3, 2}};
inline constexpr GUID CLSID_ModuleSecond = {0x0D0E0002, 0x0001, 0x0002, {9, 8, 7, 6, 5, 4, 3, 2}};

// Every class identifier the system uses, the display name, category and
// version of each class, and the identifiers that the odd components answer
// in QueryInterface.  All share the leading part 79B13EA1-83FB; the third
// word names the family: 5698 memory and network, 7865 framework objects,
// 49FD audio and video filters, 5864 codecs, devices and renderers, 6600
// call managers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"  // CLSID_ZVComManager

namespace zv_clsid_detail {
// The system's identifiers differ only in the family word and the last 8 bytes.
constexpr GUID Make(uint16_t family, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                    uint8_t b7) {
  return GUID{0x79B13EA1, 0x83FB, family, {b0, b1, b2, b3, b4, b5, b6, b7}};
}
}  // namespace zv_clsid_detail

// Framework objects (family 7865).
inline constexpr GUID CLSID_ZVAVFrameManager =
    zv_clsid_detail::Make(0x7865, 0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x12, 0x56);
inline constexpr GUID CLSID_ZVAVFilterChannel =
    zv_clsid_detail::Make(0x7865, 0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x32, 0x98);
inline constexpr GUID CLSID_ZVAVFrame = zv_clsid_detail::Make(0x7865, 0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x10, 0x50);

// Memory and network (family 5698).
inline constexpr GUID CLSID_ZVSocketManager =
    zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x12, 0x34);
inline constexpr GUID CLSID_ZVSocketPacker =
    zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x22, 0x35);
inline constexpr GUID CLSID_ZVListenSocket =
    zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x33, 0x44);
inline constexpr GUID CLSID_ZVTCPSocket = zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x44, 0x55);
inline constexpr GUID CLSID_ZVUDPSocket = zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x55, 0x66);
inline constexpr GUID CLSID_ZVRAWSocket = zv_clsid_detail::Make(0x5698, 0x87, 0x89, 0x23, 0x49, 0x34, 0x58, 0x55, 0x77);
inline constexpr GUID CLSID_ZVMemAllocator =
    zv_clsid_detail::Make(0x5698, 0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x22);
inline constexpr GUID CLSID_ZVMemCell = zv_clsid_detail::Make(0x5698, 0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x11);
inline constexpr GUID CLSID_ZVRingBuffer =
    zv_clsid_detail::Make(0x5698, 0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x09, 0x81);

// Audio and video filters (family 49FD).
inline constexpr GUID CLSID_ZVColorSpace =
    zv_clsid_detail::Make(0x49FD, 0xA0, 0xD0, 0x3F, 0x10, 0xC4, 0x47, 0x00, 0x00);
inline constexpr GUID CLSID_ZVDeInterlace =
    zv_clsid_detail::Make(0x49FD, 0xA0, 0xD0, 0x3F, 0x10, 0xC4, 0x47, 0x99, 0x99);
inline constexpr GUID CLSID_ZVAudioResample =
    zv_clsid_detail::Make(0x49FD, 0x02, 0x02, 0x02, 0x02, 0xC5, 0x34, 0xAA, 0xAA);
inline constexpr GUID CLSID_ZVAudioMixer =
    zv_clsid_detail::Make(0x49FD, 0x02, 0x02, 0x02, 0x02, 0xC5, 0x34, 0xCC, 0xAC);
inline constexpr GUID CLSID_ZVSpeexAEC = zv_clsid_detail::Make(0x49FD, 0x02, 0x02, 0x02, 0x02, 0xC5, 0x34, 0xBB, 0xBB);

// Codecs, devices and renderers (family 5864).
inline constexpr GUID CLSID_ZVOSXAudioDevice =
    zv_clsid_detail::Make(0x5864, 0xCD, 0xEF, 0x78, 0x89, 0xC5, 0x84, 0x11, 0x22);
inline constexpr GUID CLSID_ZVSpeexCodec =
    zv_clsid_detail::Make(0x5864, 0x01, 0x01, 0x01, 0x01, 0xC5, 0x34, 0x11, 0x11);
inline constexpr GUID CLSID_ZVG7231Codec =
    zv_clsid_detail::Make(0x5864, 0x01, 0x01, 0x01, 0x01, 0xC5, 0x34, 0x33, 0x33);
inline constexpr GUID CLSID_ZViLBCCodec = zv_clsid_detail::Make(0x5864, 0x01, 0x01, 0x01, 0x01, 0xC5, 0x34, 0x44, 0x44);
// One video codec class registered under four identifiers (in this order).
inline constexpr GUID CLSID_ZVVideoCodec2393 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x23, 0x93);
inline constexpr GUID CLSID_ZVVideoCodec2797 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x27, 0x97);
inline constexpr GUID CLSID_ZVVideoCodec2396 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x23, 0x96);
inline constexpr GUID CLSID_ZVVideoCodec2494 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x24, 0x94);
// Answered by the video codec's QueryInterface, never registered.
inline constexpr GUID IID_ZVVideoCodec2595 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x25, 0x95);
inline constexpr GUID CLSID_ZVOpenGLRender =
    zv_clsid_detail::Make(0x5864, 0x78, 0x64, 0x3A, 0xC3, 0xC5, 0x84, 0x11, 0x22);
inline constexpr GUID CLSID_ZVLZMACodec = zv_clsid_detail::Make(0x5864, 0x41, 0x65, 0x87, 0x95, 0xB2, 0xC8, 0x00, 0x03);

// Call managers (family 6600).
inline constexpr GUID CLSID_ZVH323CallManager =
    zv_clsid_detail::Make(0x6600, 0x12, 0x34, 0x23, 0x01, 0x01, 0x01, 0x01, 0x01);
inline constexpr GUID CLSID_ZVSipCallManager =
    zv_clsid_detail::Make(0x6600, 0x12, 0x34, 0x23, 0x01, 0x01, 0x01, 0x01, 0x02);

// Asked for by callers although no component answers them: CreateInstance
// yields kZV_NOT_REGISTERED and each caller goes on without the object.
inline constexpr GUID CLSID_ZVVideoResizer =
    zv_clsid_detail::Make(0x49FD, 0xA0, 0xD0, 0x3F, 0x10, 0xC4, 0x47, 0xAA, 0xAA);
inline constexpr GUID CLSID_ZVAudioDevice1111 =
    zv_clsid_detail::Make(0x5864, 0xAB, 0xCD, 0x78, 0x89, 0xC5, 0x84, 0x11, 0x11);
// A failed device of this class is retried as CLSID_ZVAudioDevice1111.
inline constexpr GUID CLSID_ZVAudioDevice1133 =
    zv_clsid_detail::Make(0x5864, 0xAB, 0xCD, 0x78, 0x89, 0xC5, 0x84, 0x11, 0x33);
inline constexpr GUID CLSID_ZVAudioCodec1212 =
    zv_clsid_detail::Make(0x5864, 0x01, 0x01, 0x01, 0x01, 0xC5, 0x34, 0x12, 0x12);
inline constexpr GUID CLSID_ZVVideoCodec2198 =
    zv_clsid_detail::Make(0x5864, 0x35, 0x45, 0x3A, 0xC3, 0xC5, 0x84, 0x21, 0x98);

// What a class's descriptor carries besides its size.
struct ZVComClassInfo {
  GUID clsid;
  const char* name;
  uint32_t category;
  uint32_t version;
};

// Every component class of the system; the video codec's four identifiers
// share one name.
inline constexpr ZVComClassInfo kZVComClassTable[] = {
    {CLSID_ZVComManager, "ZV Com manager", kZVCatGeneral, 1},
    {CLSID_ZVAVFrameManager, "ZV AVFrame manager", kZVCatGeneral, 1},
    {CLSID_ZVSocketManager, "ZV socket manager", kZVCatNetwork, 1},
    {CLSID_ZVSocketPacker, "ZV socket Packer", kZVCatNetwork, 1},
    {CLSID_ZVMemAllocator, "ZV MemAllocator", kZVCatGeneral, 1},
    {CLSID_ZVRingBuffer, "Ring buffer", kZVCatGeneral, 1},
    {CLSID_ZVColorSpace, "zVVideo ColorSpace", kZVCatVideoFilter, 1},
    {CLSID_ZVAudioResample, "zVAudio Resample filter", kZVCatAudioFilter, 1},
    {CLSID_ZVAVFilterChannel, "AVFilter channel", kZVCatGeneral, 1},
    {CLSID_ZVAudioMixer, "zVAudio Mixer", kZVCatAudioFilter, 1},
    {CLSID_ZVDeInterlace, "zVVideo DeInterlace", kZVCatVideoFilter, 1},
    {CLSID_ZVOSXAudioDevice, "OSX AudioDevice", kZVCatAudioDevice, 1},
    {CLSID_ZVSpeexCodec, "zVSpeex Codec", kZVCatAudioCodec, 1},
    {CLSID_ZVG7231Codec, "G723.1 Codec", kZVCatAudioCodec, 1},
    {CLSID_ZViLBCCodec, "iLBC Codec", kZVCatAudioCodec, 1},
    {CLSID_ZVSpeexAEC, "zVSpeex AEC filter", kZVCatGeneral, 1},
    {CLSID_ZVVideoCodec2393, "zVVideo Mp42/H263/H264 Codec", kZVCatVideoCodec, 1},
    {CLSID_ZVVideoCodec2797, "zVVideo Mp42/H263/H264 Codec", kZVCatVideoCodec, 1},
    {CLSID_ZVVideoCodec2396, "zVVideo Mp42/H263/H264 Codec", kZVCatVideoCodec, 1},
    {CLSID_ZVVideoCodec2494, "zVVideo Mp42/H263/H264 Codec", kZVCatVideoCodec, 1},
    {CLSID_ZVOpenGLRender, "iOS OpenGL Video Render", kZVCatVideoRenderer, 1},
    {CLSID_ZVLZMACodec, "LZMA Codec", kZVCatDataCodec, 2},
    {CLSID_ZVMemCell, "ZV Mem Cell", kZVCatGeneral, 1},
    {CLSID_ZVListenSocket, "ZV Listen socket", kZVCatNetwork, 1},
    {CLSID_ZVTCPSocket, "ZV TCP socket", kZVCatNetwork, 1},
    {CLSID_ZVUDPSocket, "ZV UDP/Multicast socket", kZVCatNetwork, 1},
    {CLSID_ZVRAWSocket, "ZV RAW socket", kZVCatNetwork, 1},
    {CLSID_ZVAVFrame, "ZV AVFrame", kZVCatGeneral, 1},
    {CLSID_ZVH323CallManager, "H323 Call Manager", kZVCatGeneral, 1},
    {CLSID_ZVSipCallManager, "Sip Call Manager", kZVCatGeneral, 1},
};

// The table's row for a class identifier, or null.
const ZVComClassInfo* ZVFindComClass(const GUID& clsid);

// Fills a class's descriptor from the table; false for an unknown class
// (the descriptor is then left alone).
bool ZVFillComObjInfoFromTable(ZV_COM_OBJ_INFO_* info, const GUID& clsid);

// The descriptor of a class of the table, filled once, before any object
// exists: creation may run on several threads at a time, and none of them
// may rewrite a descriptor others read.
template <const GUID& kClsid>
const ZV_COM_OBJ_INFO_* ZVComObjInfoOf() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i{};
    ZVFillComObjInfoFromTable(&i, kClsid);
    return i;
  }();
  return &info;
}

// Identifiers answered by QueryInterface.  Every component answers
// {IID_IUnknown, its own class identifier}, except those below; hand the
// list to ZVComponent in this order.
//
// "iLBC Codec" answers the "G723.1 Codec" identifier in place of its own.
inline constexpr GUID kZVAnswered_iLBCCodec[] = {IID_IUnknown, CLSID_ZVG7231Codec};
// "ZV TCP socket" answers the "ZV Listen socket" identifier in place of its own.
inline constexpr GUID kZVAnswered_TCPSocket[] = {IID_IUnknown, CLSID_ZVListenSocket};
// The video codec answers 2393, 2494, 2595 and 2797 of its family, not 2396
// although it is also registered under that one.
inline constexpr GUID kZVAnswered_VideoCodec[] = {IID_IUnknown, CLSID_ZVVideoCodec2393, CLSID_ZVVideoCodec2494,
                                                  IID_ZVVideoCodec2595, CLSID_ZVVideoCodec2797};
// The registry answers its own identifier and the null identifier, not the
// base interface.
inline constexpr GUID kZVAnswered_ComManager[] = {CLSID_ZVComManager, GUID_NULL};
// Answer with a new object rather than themselves (their own QueryInterface):
// "ZV MemAllocator" gives a new memory cell for IID_IUnknown and
// CLSID_ZVMemCell; "ZV socket manager" gives itself for IID_IUnknown and its
// own identifier and a new socket for the listen, TCP and UDP identifiers.

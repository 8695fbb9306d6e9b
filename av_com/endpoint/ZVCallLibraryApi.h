// The function surface of the two external call libraries, "libzvsip.so"
// and "libzVH323Dll.so", as the call managers look it up by name.  The
// libraries export these names with C linkage; the types here are the ones
// both sides are built against.
#pragma once

#include <cstdint>

#include "av_com/endpoint/IZVCallManager.h"

class IZVAVFrameInterface_C;

extern "C" {

// ---- SIP library ------------------------------------------------------------

// Status: (token, event type, number text, address text, user).
typedef void (*ZVSipStatusCb)(const char* token, int32_t event, const char* number, const char* address, void* user);
// Video: (token, value A, content flag, video packet, length, value B,
// value C, user).  The packet starts with the codec byte, 16-bit width and
// 16-bit height.
typedef void (*ZVSipVideoCb)(const char* token, int32_t value_a, int32_t content, const uint8_t* data, int32_t length,
                             int32_t value_b, int32_t value_c, void* user);
// Audio: (token, PCM format flag, data, length, user).
typedef void (*ZVSipAudioCb)(const char* token, uint32_t codec_flag, const uint8_t* data, int32_t length, void* user);

typedef int32_t (*ZVSipSetComInterfaceFn)(void* registry, void* frame_manager);
typedef int32_t (*ZVSipSetCallBackFn)(ZVSipStatusCb status, ZVSipVideoCb video, ZVSipAudioCb audio, void* user);
typedef int32_t (*ZVSipInitFn)();
typedef int32_t (*ZVSipStartFn)();
typedef void (*ZVSipStopFn)();
// out_token has room for 128 bytes; non-zero when the call was placed.
typedef int32_t (*ZVSipCallFn)(char* out_token, const char* number, const char* server, uint8_t by_address,
                               int32_t one);
typedef uint8_t (*ZVSipAcceptFn)(const char* token);
typedef int32_t (*ZVSipRefuseFn)(const char* token);
typedef void (*ZVSipHangUpFn)(const char* token);
typedef void (*ZVSipSendDtmfFn)(const char* token, int32_t tone);
typedef int32_t (*ZVSipSendAudioDataFn)(const char* token, IZVAVFrameInterface_C* frame);
typedef void (*ZVSipAskKeyFrameFn)(const char* token);
typedef int32_t (*ZVSipSendVideoDataFn)(const char* token, IZVAVFrameInterface_C* frame, int32_t content,
                                        uint8_t* out_key_frame_request);
typedef int32_t (*ZVSipAddRegisterServerFn)(const char* server, const char* user_name, const char* number,
                                            const char* password, int32_t flag);
typedef void (*ZVSipRemoveRegisterServerFn)(const char* server);
// Outs not wanted are null; codec has room for 128 bytes.
typedef int32_t (*ZVSipGetRemoteSupportVideoInfoFn)(const char* token, int32_t* profile, int32_t* level, int32_t* width,
                                                    int32_t* height, int32_t* bitrate, char* codec);
typedef void (*ZVSipSetLocalSupportVideoInfoFn)(int32_t width, int32_t height, int32_t value);
typedef void (*ZVSipEnableFn)(int32_t flag);
typedef uint8_t (*ZVSipIsRemoteAskKeyFrameFn)(const char* token);
typedef void (*ZVSipSetProtocolTypeFn)(int32_t type);

// ---- H.323 library ----------------------------------------------------------

// Status: (value, status, text 1, text 2, token, user).
typedef void (*ZVH323StatusCb)(int32_t value, int32_t status, const char* text1, const char* text2, const char* token,
                               void* user);
// Video: (value, coded picture, length, codec id of the video packet, width,
// height, record).  record->user is the user given to SetVideoCallback.
typedef void (*ZVH323VideoCb)(int32_t value, const uint8_t* data, int32_t length, int32_t codec_id, int32_t width,
                              int32_t height, const ZVCallMediaRecord* record);
// Audio: (value, data, length, PCM format flag, record).
typedef void (*ZVH323AudioCb)(int32_t value, const uint8_t* data, int32_t length, uint32_t codec_flag,
                              const ZVCallMediaRecord* record);

typedef void* (*ZVH323CreateEndpointFn)(void* registry);
typedef void (*ZVH323DestroyEndpointFn)(void* endpoint);
typedef uint8_t (*ZVH323InitEndpointFn)(void* endpoint, uint8_t flag);
typedef void (*ZVH323SetRemoteDeviceTypeFn)(int32_t type);
typedef void (*ZVH323SetBindIPFn)(void* endpoint, const char* address);
// out_token has room for 128 bytes; non-zero when placed.
typedef uint8_t (*ZVH323Call2Fn)(void* endpoint, const char* destination, char* out_token, uint8_t by_address);
typedef uint8_t (*ZVH323CallFn)(void* endpoint, const char* destination, char* out_token);
typedef void (*ZVH323TokenFn)(void* endpoint, const char* token);
typedef int32_t (*ZVH323TokenResultFn)(void* endpoint, const char* token);
typedef uint8_t (*ZVH323TokenByteFn)(void* endpoint, const char* token);
typedef void (*ZVH323AddRawDataFn)(void* endpoint, const char* token, IZVAVFrameInterface_C* frame, int32_t a,
                                   int32_t b);
typedef void (*ZVH323AddRawData2Fn)(void* endpoint, const char* token, IZVAVFrameInterface_C* frame, int32_t one,
                                    int32_t video_type, uint8_t* out_key_frame_request);
typedef void (*ZVH323SetStatusCallbackFn)(void* endpoint, ZVH323StatusCb callback, void* user);
typedef void (*ZVH323SetVideoCallbackFn)(void* endpoint, ZVH323VideoCb callback, void* user);
typedef void (*ZVH323SetAudioCallbackFn)(void* endpoint, ZVH323AudioCb callback, void* user);
typedef void (*ZVH323SetFormatFn)(void* endpoint, int32_t width, int32_t height, int32_t value, int32_t bandwidth,
                                  int32_t fps);
typedef void (*ZVH323SetValueFn)(void* endpoint, int32_t value);
typedef void (*ZVH323GetSendVideoSizeFn)(void* endpoint, const char* token, int32_t* width, int32_t* height,
                                         int32_t video_type);
typedef void (*ZVH323SendUserInputFn)(void* endpoint, const char* token, char tone);
typedef uint8_t (*ZVH323GetRemoteMaxRxVideoSizeFn)(void* endpoint, const char* token, int32_t* width, int32_t* height,
                                                   int32_t* max_bitrate, int32_t video_type);
typedef const char* (*ZVH323GetCurVideoCodecFn)(void* endpoint, const char* token, int32_t video_type);
typedef int32_t (*ZVH323StartGatekeeperFn)(void* endpoint, const char* server, const char* number,
                                           const char* user_name, const char* password);
typedef void (*ZVH323RemoveGatekeeperFn)(void* endpoint);

}  // extern "C"

// Every name each library is asked for, in lookup order.
inline constexpr int kZVSipFunctionCount = 21;
inline constexpr const char* kZVSipFunctionNames[kZVSipFunctionCount] = {
    "SipSetComInterface",
    "SipSetCallBack",
    "SipInit",
    "SipStart",
    "SipStop",
    "SipCall",
    "SipAccept",
    "SipRefuse",
    "SipHangUp",
    "SipSendDtmf",
    "SipSendAudioData",
    "SipAskKeyFrame",
    "SipSendVideoData",
    "SipAddRegisterServer",
    "SipRemoveRegisterServer",
    "SipGetRemoteSupportVideoInfo",
    "SipSetLocalSupportVideoInfo",
    "SipEnableH264",
    "SipEnableH263",
    "SipIsRemoteAskKeyFrame",
    "SipSetProtocolType",
};

inline constexpr int kZVH323FunctionCount = 39;
inline constexpr const char* kZVH323FunctionNames[kZVH323FunctionCount] = {
    "CreateH323Endpoint",
    "DestroyH323Endpoint",
    "InitH323Endpoint",
    "SetRemoteDeviceType",
    "SetH323EndpointBindIP",
    "Call2",
    "Call",
    "HangUp",
    "AnswerCall",
    "Refuse",
    "AddRawData",
    "AddRawData_2",
    "SetVideoCallback",
    "SetAudioCallback",
    "SetH323StatusCallback",
    "SetVideoFromat2",
    "SetH239VideoFromat",
    "SetMaxBandwidth",
    "EnableH263",
    "EnableH264",
    "EnableH239",
    "GetSendVideoSize",
    "SendUserInput",
    "StartH239Send",
    "SendH239SendIndication",
    "StopH239Send",
    "IsH239Sending",
    "IsRemoteSupportH239",
    "GetRemoteMaxRxVideoSize",
    "IsRemoteWantKeyFrame",
    "GetCurVideoCodec",
    "AskForKeyFrame",
    "StartGatekeeper",
    "RemoveGatekeeper",
    "SetVideoFromat",
    "EnableH261",
    "GetLastClearedCallReason",
    "StopRcvH239FromRemote",
    "SetVerifyMediaFormatCallback",
};

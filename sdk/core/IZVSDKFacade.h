// What the SDK core calls in the facade that made its record: the hand-offs
// of whiteboard, screen, chat and download results to the main thread, the
// two questions about the local camera, and the remote video requests and
// notices.  The facade implements this
// class and puts itself into the record's facade field right after
// CGlobal_Create; the core includes no facade header.
//
// Threads: the four hand-offs run on engine threads (receive workers, the
// screen decoder's worker, the download thread) and return only after the
// main thread has used what they carry, which is valid only during the call.
// The questions run on the receive workers; the remote video calls say
// their threads.  The core holds none of its locks while it calls here.
#pragma once

#include <cstdint>

#include "sdk/core/CGlobalUserInfo.h"

struct I_GraphDraw;
struct I_SCREEN_DEC_FRAME;

// One chat text as the chat receiver hands it on: the text is a
// zero-terminated copy owned by the receiver during the call.
//
// After the four fields of the chat record, the sender as the room listed
// him when the line arrived: the line reaches a window later (a hand-off
// queue, a busy main thread), and by then he may have left, or a server
// that came back may have given his id to another guest.  Whoever copies a
// frame on keeps these fields with it.
struct I_ChatFrame {
  int32_t reserved;  // flags: kZVChatFrameCut, else 0
  char* text;
  int32_t length;
  uint32_t sender;  // user id
  // Whether the sender was listed then; his record then; whether another
  // listed member had his display name then.
  bool sender_listed = false;
  CGlobalUserInfo sender_then{};
  bool sender_namesake = false;
};

// In I_ChatFrame::reserved: the received text was longer than the core's
// bound (kCGlobalChatMaxBytes, CGlobalChatText.h) and the frame holds only
// its first part.  Whoever copies a frame on keeps this field with it.
inline constexpr int32_t kZVChatFrameCut = 0x1;

class IZVSDKFacade {
 public:
  // Facade message 2004: a whiteboard change record.
  virtual void SendMsg_EWBData(I_GraphDraw* change) = 0;
  // Facade message 2005: a decoded screen frame.
  virtual void SendMsg_ScreenData(I_SCREEN_DEC_FRAME* frame) = 0;
  // Facade message 2008: a chat frame.
  virtual void SendMsg_ChatData(I_ChatFrame* frame) = 0;
  // Facade message 2006: a document file has been downloaded.  The arguments
  // are those of the download manager's done callback (local path, the user
  // given with CGlobal_SetDownloadCallback, file type, text); see
  // CGlobal_FacadeDownloadOK for the plain function to register.
  virtual void SendMsg_DownloadOK(const char* local_path, void* user, uint32_t type, const char* text) = 0;
  // Whether the local camera is cast (the facade answers for channel 0
  // whatever channel is asked), and whether its preview runs.
  virtual uint8_t IsCastVideo(int32_t channel) = 0;
  virtual uint8_t SVideoIsPreview() = 0;

  // Remote video (CGlobalVideoRcv.h): the core binds received streams to
  // remote videos itself and asks the facade only these.
  // Whether the application takes a new stream now that every one of the
  // count remote videos is bound (receive worker).
  virtual bool IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) = 0;
  // Makes one more remote view and its remote video (CGlobal_RVideoCreate)
  // on the main thread (facade message 2007); returns when it is made or
  // the wait was cut short (receive worker).
  virtual void CreateRVideoView() = 0;
  // A stream was just bound to the remote video at index (receive worker).
  virtual void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t index) = 0;
  // A stream's remote video was unbound; index -1 when none was bound
  // (the thread that stopped it).
  virtual void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t index) = 0;

 protected:
  ~IZVSDKFacade() = default;  // the facade's lifetime is its own
};

// The download manager's done callback over the hook class: user is the
// IZVSDKFacade.  The facade passes it to CGlobal_SetDownloadCallback.
void CGlobal_FacadeDownloadOK(const char* local_path, void* user, uint32_t type, const char* text);

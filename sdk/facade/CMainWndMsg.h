// The session event translator between the SDK core and the SDK object: it
// registers the room's data channels, sets the codec classes and makes the
// audio device, takes every status event and in-room data packet the core
// forwards, turns them into facade messages for the SDK object (numbers in
// CMsgObj.h), tells the core which video streams start and end (the
// core's video user list, CGlobalVideoRcv.h), applies room status words to
// the room flags and answers other members' other-mode requests.  Received
// video never comes here: the core binds and decodes it.  It never calls
// the delegate itself.
//
// Threads: the forwards run on whichever engine thread raised the event
// (receive workers, login threads, the status-event thread), several at a
// time; room status words also come from the main thread (room entry).
// Room flags are the record's atomics; the session's records are the
// core's, read and written only through its functions (copies,
// CGlobalRecords.h), so no lock of the session is taken here.
//
// Who keeps what: the core applies the session's status events to the
// users, rooms and members' bits itself, and this translator turns the
// event, or the core's notice of what changed, into messages.  In-room data
// is shared out: the core's dispatcher (CGlobalTutor.h) decodes what it
// owns and forwards every packet but video here, and this translator
// decodes 14 channels (1, 8, 10, 13, 14, 15, 17, 18, 20, 37, 38, 39, 43,
// 247).  It keeps the room flags (CGlobalRoomFlags in the record): the
// modes of channels 20, 37 and 39, the flags of channel 43's records and
// the room status words.  The core writes VoiceStimulated from channel 43,
// the flags of the modes and rights it sends itself and SpeakFreeMode at
// each room entry.
//
// Input from the network is checked before it is read: a packet too short
// for what its channel, operation or event reads is dropped with one log
// line.  Commands that change room modes or rights locally are obeyed only
// from senders the core's sender test accepts (CGlobal_IsModeSenderAllowed);
// a caster's move of a video stream to another channel (channel 14,
// sub-command 6) only for a stream of his this client views.
//
// Before a call: the record exists; initWithGlobal ran on the main thread
// before the session starts.  The record outlives this object's last
// forward (CGlobal_Destroy joins the threads that call in).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct CGlobal;
struct CGlobalUserStatusNotice;

// What the translator needs of the SDK object (the back pointer
// m_pMainController).  Any thread.
class IZVMainController {
 public:
  // A message for the main thread; the sender waits (Send) or not (Post).
  virtual void SendMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) = 0;
  virtual void PostMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) = 0;
  // Channel 8 sub-command 3: switch my camera between casting and viewers.
  virtual void SVideoCastAndViewChange(uint32_t user_id, uint8_t to_cast) = 0;
  // Channel 14 sub-command 1: a user views my camera at this size.
  virtual void SVideoUserViewVideo(uint32_t user_id, uint16_t ask_width, uint16_t ask_height) = 0;
  // A member asked for the room state: my camera's share of the answer.
  virtual void VideoRestoreLastStatus(uint32_t user_id) = 0;

 protected:
  ~IZVMainController() = default;
};

// The combined stream of the server's mixing unit, as a source id.
inline constexpr uint32_t kZVCombinedStreamUser = 0xFFFFFFF0;
// The device type this client reports as its extended user type.
inline constexpr int32_t kZVDeviceTypeDesktop = 58;
// The room-state answer's command words (RestoreLastStatus).
inline constexpr uint32_t kZVCmdAdminMode = 0x2341402;
inline constexpr uint32_t kZVCmdSpeakFree = 0x2342700;
inline constexpr uint32_t kZVCmdClassStarted = 0x2342501;

class CMainWndMsg {
 public:
  // A translator without the start-up steps (tests feed the forwards
  // directly).  Both pointers must outlive it.
  CMainWndMsg(CGlobal* global, IZVMainController* controller);
  ~CMainWndMsg() = default;
  CMainWndMsg(const CMainWndMsg&) = delete;
  CMainWndMsg& operator=(const CMainWndMsg&) = delete;

  // Main thread, once after CGlobal_Create: installs both forwards,
  // registers the data channels, writes the codec classes and builds the
  // codec tables, makes the voice channel and the audio device, and sets
  // the extended user type.
  static std::unique_ptr<CMainWndMsg> initWithGlobal(CGlobal* global, IZVMainController* controller);

  // Makes the audio device again ("OSX AudioDevice").  Main thread.
  int CreateAudioDev();

  // ---- Forwards (engine threads) ----

  // The core's value unchanged, except 1 for event 1000.
  uint32_t OnProtocolStatusCB(uint32_t code, const void* data, uint32_t length, uint32_t core_value);
  // Returns 1.
  int OnTutorCB(uint32_t source_id, uint16_t channel, uint16_t sub_command, const uint8_t* data, uint32_t length,
                void* socket);

  // ---- Room state ----

  void RcvOtherMode(const uint8_t* data, uint32_t length, uint32_t user_id, uint16_t sub_command);
  void RestoreLastStatus(uint32_t user_id, uint8_t sub_command);
  void RcvDetectLinkRoomStatus(uint32_t word);
  // Applies a room status word to the room flags; sub_command is not read.
  // Any thread; on the main thread its mode messages run at once.
  void ResetClassStatus(uint32_t word, uint32_t sub_command);
  // The core's notice of members' status bits it applied: my change, then
  // each changed member, become messages.
  void RcvUserStatus(const CGlobalUserStatusNotice& notice);
  void OnRcvCommon(uint32_t sub_code, const uint8_t* data, uint32_t length);
  void RcvTchFileServerList(uint32_t source_id, const uint8_t* data, uint32_t length);

  static int32_t GetDeviceType() { return kZVDeviceTypeDesktop; }

  // "Ver<version> [<machine> ]": the version answer's text.
  static std::string VersionText();

  CGlobal* Global() const { return m_pGlobal; }

 private:
  // A status event as the core raises it: the event and its sub code (the
  // code's low and high halves), and its data (bytes: null, length 0, when
  // there is none).
  struct StatusEvent {
    uint32_t event;
    uint32_t sub_code;
    const void* data;
    const uint8_t* bytes;
    uint32_t length;
  };
  // OnProtocolStatusCB's handlers, one per group of events, on the engine
  // thread that raised the event.
  void OnMemberEvent(const StatusEvent& ev);
  void OnRoomEntryEvent(const StatusEvent& ev);
  void OnStatusWordEvent(const StatusEvent& ev);
  void OnKickoutEvent(const StatusEvent& ev);
  void OnChatEvent(const StatusEvent& ev);
  void OnBoardRefusedEvent(const StatusEvent& ev);
  void OnConnectionEvent(const StatusEvent& ev);
  void OnLoginEvent(const StatusEvent& ev);
  // An in-room data packet as the core forwards it, for a channel's row.
  struct TutorPacket {
    uint32_t source_id;
    uint16_t sub;
    const uint8_t* data;  // length bytes; null only when length is 0
    uint32_t length;
  };
  // One row of the in-room data table: the channel, its name and what it
  // does.
  struct ChannelRow {
    uint16_t channel;
    const char* name;
    void (CMainWndMsg::*handle)(const TutorPacket& packet);
  };
  // The row of a channel, or null for a channel that needs nothing here.
  static const ChannelRow* FindChannelRow(uint16_t channel);
  // The rows' handlers, on the engine thread that raised the packet.
  void OnWhiteboardChannel(const TutorPacket& packet);
  void OnVideoCastChannel(const TutorPacket& packet);
  void OnDataViewChannel(const TutorPacket& packet);
  void OnDataView17Channel(const TutorPacket& packet);
  void OnDataView18Channel(const TutorPacket& packet);
  void OnVoiceCastChannel(const TutorPacket& packet);
  void OnMonVideoChannel(const TutorPacket& packet);
  void OnCameraChannel(const TutorPacket& packet);
  void OnAdminModeChannel(const TutorPacket& packet);
  void OnClassStartedChannel(const TutorPacket& packet);
  void OnSpeakerChannel(const TutorPacket& packet);
  void OnSpeakFreeChannel(const TutorPacket& packet);
  void OnOtherModeChannel(const TutorPacket& packet);
  void OnFileServersChannel(const TutorPacket& packet);

  void OnVideoCast(uint32_t source_id, uint16_t sub_command, const uint8_t* data, uint32_t length);
  void OnMonitorVideo(uint32_t source_id, uint16_t sub_command, const uint8_t* data, uint32_t length);
  void OnMouldStream(uint32_t sub_code, const uint8_t* data, uint32_t length);
  // Whether a sender may change room modes or my devices here; logs a
  // refusal.  Speakers pass too when speaker_passes.
  bool SenderMayCommand(uint32_t source_id, bool speaker_passes, const char* what);
  void ApplyRoomStatusWord(uint32_t word, bool from_link_detection);
  void SendVersion(uint32_t user_id);
  int32_t ResultCode();
  uint32_t MyUserID();

  CGlobal* const m_pGlobal;
  IZVMainController* const m_pMainController;
  // 1 from a room login result until 1007 has been posted.
  std::atomic<uint8_t> m_bInitMainView{0};
};

// The plain callbacks installed on the core (user: the CMainWndMsg).
int CMainWndMsg_StatusCallback(uint32_t code, void* data, uint32_t length, void* user, int32_t core_value);
int CMainWndMsg_TutorCallback(uint32_t source_id, uint32_t channel, uint32_t sub_command, const uint8_t* data,
                              uint32_t length, void* socket, void* user);

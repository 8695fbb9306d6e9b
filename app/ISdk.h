// What the windows use of the SDK object, as an interface so tests can put
// a fake (tests/app/FakeSdk.h) in its place.  The operations keep the SDK
// object's names and meanings (sdk/facade/dARazaravARA.h); later windows
// add the ones they need.
//
// GUI thread only, as the SDK object's operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sdk/facade/ZVSDKRecords.h"

class dARazaravARADelegate;
class ZVEWBView;
class ZVLoginString;
class ZVRView;
class ZVScreenView;
class ZVSVideoView;
struct ZVRect;
struct ZVSDK_Room;
struct ZVSDK_User;
struct SZVAVParam;
struct ZVImage;

class ISdk {
 public:
  virtual ~ISdk() = default;

  [[nodiscard]] virtual bool InitSDK(int32_t app_type, dARazaravARADelegate* delegate) = 0;
  virtual void UnInitSDK() = 0;
  // At quit, before the windows close: nothing queued for the windows is
  // shown any more and no engine thread waits for them.
  virtual void StopHandOffs() {}
  [[nodiscard]] virtual bool IsInited() const = 0;
  virtual void SetDelegate(dARazaravARADelegate* delegate) = 0;

  // The room join: the default master list written first, the login, the
  // leave, the master's room list.
  [[nodiscard]] virtual bool AddDefaultMasters(ZVLoginString& text) = 0;
  [[nodiscard]] virtual bool LoginServer(std::string_view text) = 0;
  // server_utf8 false: the SDK converts the string to GB 18030 first.
  [[nodiscard]] virtual bool LoginServer(std::string_view text, bool server_utf8) = 0;
  virtual void LogoutServer() = 0;
  virtual void GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) = 0;
  // Whether the configured servers use UTF-8 and its long name fields.
  [[nodiscard]] virtual bool IsServerUTF8() = 0;
  // The room's views, made before the meeting room window fetches them.
  virtual ZVRView* RVideoCreate(int32_t index) = 0;
  virtual ZVEWBView* EWBViewCreate() = 0;
  virtual ZVScreenView* ScreenViewCreate() = 0;
  // The main window: the own user's record (an IP build's title).
  virtual std::optional<ZVSDK_UserInfo> GetMeInfo() = 0;
  // The meeting room window's video area: the current room, the views'
  // frames, the camera view and its preview, the combined-stream flag.
  virtual std::optional<ZVSDK_RoomInfo> GetCurRoomInfo() = 0;
  virtual void ScreenViewSetFrame(const ZVRect& frame) = 0;
  virtual void EWBViewSetFrame(const ZVRect& frame) = 0;
  virtual ZVSVideoView* SVideoCreate() = 0;
  virtual void SVideoSetFrame(const ZVRect& frame) = 0;
  virtual void SVideoPreview(bool preview) = 0;
  // Whether my camera's preview runs: false without a camera, or with one
  // that would not open.
  [[nodiscard]] virtual bool SVideoIsPreview() = 0;
  virtual void RVideoSetFrame(int32_t index, const ZVRect& frame) = 0;
  [[nodiscard]] virtual bool IsRoomCombineStream() const = 0;
  // Ends every remote video the SDK receives (their views hide); the
  // room's casts announce them anew.
  virtual void StopAllRVideo() = 0;
  // The room's members: copies of the session's records, so they stay
  // readable after a member left; nullopt for an unknown id.
  virtual std::optional<ZVSDK_UserInfo> GetUserInfo(uint32_t user_id) = 0;
  virtual void GetAllUserInfo(std::vector<ZVSDK_User>& users) = 0;
  // The room's modes and the members' media and rights, as the SDK object
  // answers them; the control calls are checked by the core, which drops a
  // refused one.
  virtual bool IsAdminMode() = 0;
  virtual bool IsSpeakFreeMode() = 0;
  virtual bool IsMeSpeaker() = 0;
  virtual bool IsViewUserVideo(uint32_t user_id, int32_t channel) = 0;
  virtual bool IsCastUserVideo(uint32_t user_id, int32_t channel) = 0;
  virtual bool IsCastUserAudio(uint32_t user_id) = 0;
  virtual bool IsCastAudio() = 0;
  // My cast voice waits for the floor (half mode, another member heard).
  virtual bool IsMyVoiceHeld() = 0;
  virtual bool IsCastVideo(int32_t channel) = 0;
  virtual bool IsUserSpeaker(uint32_t user_id) = 0;
  virtual bool StartCastAudio(bool start) = 0;
  virtual bool StartCastVideo(bool start, int32_t channel) = 0;
  virtual bool CastUserAudio(uint32_t user_id, bool cast) = 0;
  virtual bool CastUserVideo(uint32_t user_id, int32_t channel, bool cast) = 0;
  virtual bool ViewUserVideo(uint32_t user_id, int32_t channel, bool view) = 0;
  virtual bool SetUserSpeaker(uint32_t user_id, bool set) = 0;
  virtual bool SetUserPower(uint32_t user_id, uint32_t power, bool set) = 0;
  virtual bool KickOutUser(uint32_t user_id, uint32_t limit_time) = 0;
  // The room window's chat (text as UTF-8), modes, pen and options.  A
  // chat line's number, which OnChatLineFate names should the line not
  // reach the room (0: nothing was sent).
  virtual uint32_t SendChatData(std::string_view text) = 0;
  virtual uint32_t SendChatDataToUser(std::string_view text, uint32_t user_id) = 0;
  virtual bool SetAdminMode(bool on) = 0;
  virtual bool SetSpeakFreeMode(bool on) = 0;
  virtual uint32_t GetMicVolume() = 0;
  virtual void EWBSetCanDraw(bool can_draw) = 0;
  virtual void EWBUndo() = 0;
  // Whether a whiteboard act reaches the room now (not while reconnecting).
  virtual bool EWBCanReachRoom() = 0;
  // Whether the shown page holds drawings of mine from before a return of
  // the meeting service, which an undo no longer takes, and none since.
  virtual bool EWBOnlyOwnBeforeReturn() = 0;
  virtual void EWBSetLine(float width) = 0;
  virtual void EWBSetColor(double red, double green, double blue, double alpha) = 0;
  virtual void EWBSetBackImage(std::shared_ptr<const ZVImage> image) = 0;
  virtual void ConfigAVParam(SZVAVParam* param, bool set) = 0;
};

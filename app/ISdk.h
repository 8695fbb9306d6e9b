// What the windows use of the SDK object, as an interface so tests can put
// a fake (tests/app/FakeSdk.h) in its place.  The operations keep the SDK
// object's names and meanings (sdk/facade/dARazaravARA.h); later windows
// add the ones they need.
//
// GUI thread only, as the SDK object's operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class dARazaravARADelegate;
class ZVEWBView;
class ZVLoginString;
class ZVRView;
class ZVScreenView;
struct ZVSDK_Room;
struct SZVAVParam;
struct ZVImage;

class ISdk {
 public:
  virtual ~ISdk() = default;

  [[nodiscard]] virtual bool InitSDK(int32_t app_type, dARazaravARADelegate* delegate) = 0;
  virtual void UnInitSDK() = 0;
  [[nodiscard]] virtual bool IsInited() const = 0;
  virtual void SetDelegate(dARazaravARADelegate* delegate) = 0;

  // The room join: the default master list written first, the login, the
  // leave, the master's room list.
  [[nodiscard]] virtual bool AddDefaultMasters(ZVLoginString& text) = 0;
  [[nodiscard]] virtual bool LoginServer(std::string_view text) = 0;
  virtual void LogoutServer() = 0;
  virtual void GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) = 0;
  // The room's views, made before the meeting room window fetches them.
  virtual ZVRView* RVideoCreate(int32_t index) = 0;
  virtual ZVEWBView* EWBViewCreate() = 0;
  virtual ZVScreenView* ScreenViewCreate() = 0;
  // The room window's chat (text as UTF-8), modes, pen and options.
  virtual void SendChatData(std::string_view text) = 0;
  virtual void SendChatDataToUser(std::string_view text, uint32_t user_id) = 0;
  virtual bool SetAdminMode(bool on) = 0;
  virtual bool SetSpeakFreeMode(bool on) = 0;
  virtual uint32_t GetMicVolume() = 0;
  virtual void EWBSetCanDraw(bool can_draw) = 0;
  virtual void EWBUndo() = 0;
  virtual void EWBSetLine(float width) = 0;
  virtual void EWBSetColor(double red, double green, double blue, double alpha) = 0;
  virtual void EWBSetBackImage(std::shared_ptr<const ZVImage> image) = 0;
  virtual void ConfigAVParam(SZVAVParam* param, bool set) = 0;
};

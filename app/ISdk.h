// What the windows use of the SDK object, as an interface so tests can put
// a fake (tests/app/FakeSdk.h) in its place.  The operations keep the SDK
// object's names and meanings (sdk/facade/dARazaravARA.h); later windows
// add the ones they need.
//
// GUI thread only, as the SDK object's operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "av_com/protocol/ZVSessionRecords.h"

class dARazaravARADelegate;
class ZVEWBView;
class ZVLoginString;
class ZVRView;
class ZVScreenView;
struct ZVSDK_Room;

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
  // The main window: an IP build's joins (the list's string converted to
  // GB 18030 when server_utf8 is false) and the own user's record.
  [[nodiscard]] virtual bool LoginServer(std::string_view text, bool server_utf8) = 0;
  virtual std::optional<ZV_USERINFO> GetMeInfo() = 0;
};

// The real SDK object behind the windows' interfaces ISdk and IWebApi.
//
// Threads as the SDK object's operations; the object must outlive these.
#pragma once

#include "app/ISdk.h"
#include "app/IWebApi.h"

// Only declared here; the .cpp includes the facade header, so code that includes this header does
// not pull it in.
class dARazaravARA;

// Every override forwards to sdk_. A copy refers to the same SDK object, and assignment is
// unavailable because the member is a reference.
class SdkSeam final : public ISdk {
 public:
  // explicit stops a dARazaravARA reference from turning into an SdkSeam by implicit conversion.
  explicit SdkSeam(dARazaravARA& sdk) : sdk_(sdk) {}

  // Callers must use the results of these [[nodiscard]] calls; the other bool results, such as the
  // casting commands, can be dropped without a warning.
  [[nodiscard]] bool InitSDK(int32_t app_type, dARazaravARADelegate* delegate) override;
  void UnInitSDK() override;
  void StopHandOffs() override;
  // Const here, yet the call goes through a non-const reference, so the SDK object itself is not
  // limited to const operations.
  [[nodiscard]] bool IsInited() const override;
  void SetDelegate(dARazaravARADelegate* delegate) override;
  [[nodiscard]] bool AddDefaultMasters(ZVLoginString& text) override;
  [[nodiscard]] bool LoginServer(std::string_view text) override;
  // The extra flag is passed on unchanged; JoinService calls only the one-argument form.
  [[nodiscard]] bool LoginServer(std::string_view text, bool server_utf8) override;
  [[nodiscard]] bool IsServerUTF8() override;
  void LogoutServer() override;
  void GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) override;
  ZVRView* RVideoCreate(int32_t index) override;
  ZVEWBView* EWBViewCreate() override;
  ZVScreenView* ScreenViewCreate() override;
  std::optional<ZVSDK_UserInfo> GetMeInfo() override;
  std::optional<ZVSDK_RoomInfo> GetCurRoomInfo() override;
  void ScreenViewSetFrame(const ZVRect& frame) override;
  void EWBViewSetFrame(const ZVRect& frame) override;
  ZVSVideoView* SVideoCreate() override;
  void SVideoSetFrame(const ZVRect& frame) override;
  void SVideoPreview(bool preview) override;
  // Declared bool, though the .cpp compares the SDK's answer with zero to get it.
  bool SVideoIsPreview() override;
  void RVideoSetFrame(int32_t index, const ZVRect& frame) override;
  [[nodiscard]] bool IsRoomCombineStream() const override;
  void StopAllRVideo() override;
  std::optional<ZVSDK_UserInfo> GetUserInfo(uint32_t user_id) override;
  void GetAllUserInfo(std::vector<ZVSDK_User>& users) override;
  bool IsAdminMode() override;
  bool IsSpeakFreeMode() override;
  bool IsMeSpeaker() override;
  bool IsViewUserVideo(uint32_t user_id, int32_t channel) override;
  bool IsCastUserVideo(uint32_t user_id, int32_t channel) override;
  bool IsCastUserAudio(uint32_t user_id) override;
  bool IsCastAudio() override;
  bool IsMyVoiceHeld() override;
  // Like SVideoIsPreview, the bool comes from comparing the SDK's answer for the channel with
  // zero.
  bool IsCastVideo(int32_t channel) override;
  bool IsUserSpeaker(uint32_t user_id) override;
  bool StartCastAudio(bool start) override;
  bool StartCastVideo(bool start, int32_t channel) override;
  bool CastUserAudio(uint32_t user_id, bool cast) override;
  bool CastUserVideo(uint32_t user_id, int32_t channel, bool cast) override;
  bool ViewUserVideo(uint32_t user_id, int32_t channel, bool view) override;
  bool SetUserSpeaker(uint32_t user_id, bool set) override;
  bool SetUserPower(uint32_t user_id, uint32_t power, bool set) override;
  bool KickOutUser(uint32_t user_id, uint32_t limit_time) override;
  uint32_t SendChatData(std::string_view text) override;
  uint32_t SendChatDataToUser(std::string_view text, uint32_t user_id) override;
  bool SetAdminMode(bool on) override;
  bool SetSpeakFreeMode(bool on) override;
  uint32_t GetMicVolume() override;
  void EWBSetCanDraw(bool can_draw) override;
  void EWBUndo() override;
  bool EWBCanReachRoom() override;
  bool EWBOnlyOwnBeforeReturn() override;
  void EWBSetLine(float width) override;
  void EWBSetColor(double red, double green, double blue, double alpha) override;
  // Taken by value so that the .cpp can move the pointer on to the SDK object.
  void EWBSetBackImage(std::shared_ptr<const ZVImage> image) override;
  void ConfigAVParam(SZVAVParam* param, bool set) override;

 private:
  dARazaravARA& sdk_;
};

// Forwards IWebApi's two web-service calls to the same kind of SDK object; it holds no state of
// its own.
class WebApiSeam final : public IWebApi {
 public:
  explicit WebApiSeam(dARazaravARA& sdk) : sdk_(sdk) {}

  void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) override;
  void Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) override;

 private:
  dARazaravARA& sdk_;
};

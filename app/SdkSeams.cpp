/*
 * Implements ISdk and IWebApi by handing each call to one referenced dARazaravARA object with the
 * same arguments and returning its result. No state is held besides that reference, so call order,
 * threading and lifetime rules are those of the SDK object's own operations. The calls change
 * nothing on the way except three: two results are compared with zero, and the background image
 * pointer is moved on rather than copied. Both LoginServer overloads are forwarded separately, so
 * the one-argument form leaves the server's text encoding to the SDK object.
 */
#include "app/SdkSeams.h"

#include <utility>

#include "sdk/facade/dARazaravARA.h"

// JoinService::Start calls InitSDK through ISdk once and, when it returns false, calls SetDelegate
// so that this run's delegate is the one the SDK object uses.
bool SdkSeam::InitSDK(int32_t app_type, dARazaravARADelegate* delegate) { return sdk_.InitSDK(app_type, delegate); }

void SdkSeam::UnInitSDK() { sdk_.UnInitSDK(); }

void SdkSeam::StopHandOffs() { sdk_.StopHandOffs(); }

bool SdkSeam::IsInited() const { return sdk_.IsInited(); }

void SdkSeam::SetDelegate(dARazaravARADelegate* delegate) { sdk_.SetDelegate(delegate); }

// JoinService treats false as no configured master and still hands the string to Send, which
// refuses to log in when the text is empty.
bool SdkSeam::AddDefaultMasters(ZVLoginString& text) { return sdk_.AddDefaultMasters(text); }

// JoinService::Send uses this one-argument form with the whole login string; the two-argument form
// passes server_utf8 on exactly as given.
bool SdkSeam::LoginServer(std::string_view text) { return sdk_.LoginServer(text); }

bool SdkSeam::LoginServer(std::string_view text, bool server_utf8) { return sdk_.LoginServer(text, server_utf8); }

// JoinService asks this before shortening a guest name, because CGlobal_LoginNameMaxBytes takes
// the answer to size the name field.
bool SdkSeam::IsServerUTF8() { return sdk_.IsServerUTF8(); }

void SdkSeam::LogoutServer() { sdk_.LogoutServer(); }

void SdkSeam::GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) { sdk_.GetAllRoomInfo(rooms); }

ZVRView* SdkSeam::RVideoCreate(int32_t index) { return sdk_.RVideoCreate(index); }

ZVEWBView* SdkSeam::EWBViewCreate() { return sdk_.EWBViewCreate(); }

ZVScreenView* SdkSeam::ScreenViewCreate() { return sdk_.ScreenViewCreate(); }

std::optional<ZVSDK_RoomInfo> SdkSeam::GetCurRoomInfo() { return sdk_.GetCurRoomInfo(); }

void SdkSeam::ScreenViewSetFrame(const ZVRect& frame) { sdk_.ScreenViewSetFrame(frame); }

void SdkSeam::EWBViewSetFrame(const ZVRect& frame) { sdk_.EWBViewSetFrame(frame); }

ZVSVideoView* SdkSeam::SVideoCreate() { return sdk_.SVideoCreate(); }

void SdkSeam::SVideoSetFrame(const ZVRect& frame) { sdk_.SVideoSetFrame(frame); }

void SdkSeam::SVideoPreview(bool preview) { sdk_.SVideoPreview(preview); }

// The SDK's answer is compared with zero, so any nonzero value reads as true.
bool SdkSeam::SVideoIsPreview() { return sdk_.SVideoIsPreview() != 0; }

void SdkSeam::RVideoSetFrame(int32_t index, const ZVRect& frame) { sdk_.RVideoSetFrame(index, frame); }

bool SdkSeam::IsRoomCombineStream() const { return sdk_.IsRoomCombineStream(); }

void SdkSeam::StopAllRVideo() { sdk_.StopAllRVideo(); }

std::optional<ZVSDK_UserInfo> SdkSeam::GetMeInfo() { return sdk_.GetMeInfo(); }

std::optional<ZVSDK_UserInfo> SdkSeam::GetUserInfo(uint32_t user_id) { return sdk_.GetUserInfo(user_id); }

void SdkSeam::GetAllUserInfo(std::vector<ZVSDK_User>& users) { sdk_.GetAllUserInfo(users); }

bool SdkSeam::IsAdminMode() { return sdk_.IsAdminMode(); }

bool SdkSeam::IsSpeakFreeMode() { return sdk_.IsSpeakFreeMode(); }

bool SdkSeam::IsMeSpeaker() { return sdk_.IsMeSpeaker(); }

bool SdkSeam::IsViewUserVideo(uint32_t user_id, int32_t channel) { return sdk_.IsViewUserVideo(user_id, channel); }

bool SdkSeam::IsCastUserVideo(uint32_t user_id, int32_t channel) { return sdk_.IsCastUserVideo(user_id, channel); }

bool SdkSeam::IsCastUserAudio(uint32_t user_id) { return sdk_.IsCastUserAudio(user_id); }

bool SdkSeam::IsCastAudio() { return sdk_.IsCastAudio(); }
bool SdkSeam::IsMyVoiceHeld() { return sdk_.IsMyVoiceHeld(); }

// Same zero comparison as SVideoIsPreview: any nonzero answer for the channel reads as true.
bool SdkSeam::IsCastVideo(int32_t channel) { return sdk_.IsCastVideo(channel) != 0; }

bool SdkSeam::IsUserSpeaker(uint32_t user_id) { return sdk_.IsUserSpeaker(user_id); }

bool SdkSeam::StartCastAudio(bool start) { return sdk_.StartCastAudio(start); }

bool SdkSeam::StartCastVideo(bool start, int32_t channel) { return sdk_.StartCastVideo(start, channel); }

bool SdkSeam::CastUserAudio(uint32_t user_id, bool cast) { return sdk_.CastUserAudio(user_id, cast); }

bool SdkSeam::CastUserVideo(uint32_t user_id, int32_t channel, bool cast) {
  return sdk_.CastUserVideo(user_id, channel, cast);
}

bool SdkSeam::ViewUserVideo(uint32_t user_id, int32_t channel, bool view) {
  return sdk_.ViewUserVideo(user_id, channel, view);
}

bool SdkSeam::SetUserSpeaker(uint32_t user_id, bool set) { return sdk_.SetUserSpeaker(user_id, set); }

bool SdkSeam::SetUserPower(uint32_t user_id, uint32_t power, bool set) {
  return sdk_.SetUserPower(user_id, power, set);
}

bool SdkSeam::KickOutUser(uint32_t user_id, uint32_t limit_time) { return sdk_.KickOutUser(user_id, limit_time); }
// The uint32_t result comes back unchanged; what its values mean is up to the SDK object.
uint32_t SdkSeam::SendChatData(std::string_view text) { return sdk_.SendChatData(text); }

uint32_t SdkSeam::SendChatDataToUser(std::string_view text, uint32_t user_id) {
  return sdk_.SendChatDataToUser(text, user_id);
}

bool SdkSeam::SetAdminMode(bool on) { return sdk_.SetAdminMode(on); }

bool SdkSeam::SetSpeakFreeMode(bool on) { return sdk_.SetSpeakFreeMode(on); }

uint32_t SdkSeam::GetMicVolume() { return sdk_.GetMicVolume(); }

void SdkSeam::EWBSetCanDraw(bool can_draw) { sdk_.EWBSetCanDraw(can_draw); }

void SdkSeam::EWBUndo() { sdk_.EWBUndo(); }
bool SdkSeam::EWBCanReachRoom() { return sdk_.EWBCanReachRoom(); }
bool SdkSeam::EWBOnlyOwnBeforeReturn() { return sdk_.EWBOnlyOwnBeforeReturn(); }

void SdkSeam::EWBSetLine(float width) { sdk_.EWBSetLine(width); }

void SdkSeam::EWBSetColor(double red, double green, double blue, double alpha) {
  sdk_.EWBSetColor(red, green, blue, alpha);
}

// Moving the shared pointer hands it on without a second reference-count increment.
void SdkSeam::EWBSetBackImage(std::shared_ptr<const ZVImage> image) { sdk_.EWBSetBackImage(std::move(image)); }

void SdkSeam::ConfigAVParam(SZVAVParam* param, bool set) { sdk_.ConfigAVParam(param, set); }

// WebApiSeam holds the same kind of reference and passes the text and the delegate on untouched.
void WebApiSeam::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI(text, delegate);
}

// The argument list goes on by const reference, so it is not copied here.
void WebApiSeam::Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) {
  sdk_.Command(number, args, delegate);
}

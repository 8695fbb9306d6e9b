#include "app/SdkSeams.h"

#include <utility>

#include "sdk/facade/dARazaravARA.h"

bool SdkSeam::InitSDK(int32_t app_type, dARazaravARADelegate* delegate) { return sdk_.InitSDK(app_type, delegate); }

void SdkSeam::UnInitSDK() { sdk_.UnInitSDK(); }

bool SdkSeam::IsInited() const { return sdk_.IsInited(); }

void SdkSeam::SetDelegate(dARazaravARADelegate* delegate) { sdk_.SetDelegate(delegate); }

bool SdkSeam::AddDefaultMasters(ZVLoginString& text) { return sdk_.AddDefaultMasters(text); }

bool SdkSeam::LoginServer(std::string_view text) { return sdk_.LoginServer(text); }

void SdkSeam::LogoutServer() { sdk_.LogoutServer(); }

void SdkSeam::GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) { sdk_.GetAllRoomInfo(rooms); }

ZVRView* SdkSeam::RVideoCreate(int32_t index) { return sdk_.RVideoCreate(index); }

ZVEWBView* SdkSeam::EWBViewCreate() { return sdk_.EWBViewCreate(); }

ZVScreenView* SdkSeam::ScreenViewCreate() { return sdk_.ScreenViewCreate(); }

void SdkSeam::SendChatData(std::string_view text) { sdk_.SendChatData(text); }

void SdkSeam::SendChatDataToUser(std::string_view text, uint32_t user_id) { sdk_.SendChatDataToUser(text, user_id); }

bool SdkSeam::SetAdminMode(bool on) { return sdk_.SetAdminMode(on); }

bool SdkSeam::SetSpeakFreeMode(bool on) { return sdk_.SetSpeakFreeMode(on); }

uint32_t SdkSeam::GetMicVolume() { return sdk_.GetMicVolume(); }

void SdkSeam::EWBSetCanDraw(bool can_draw) { sdk_.EWBSetCanDraw(can_draw); }

void SdkSeam::EWBUndo() { sdk_.EWBUndo(); }

void SdkSeam::EWBSetLine(float width) { sdk_.EWBSetLine(width); }

void SdkSeam::EWBSetColor(double red, double green, double blue, double alpha) {
  sdk_.EWBSetColor(red, green, blue, alpha);
}

void SdkSeam::EWBSetBackImage(std::shared_ptr<const ZVImage> image) { sdk_.EWBSetBackImage(std::move(image)); }

void SdkSeam::ConfigAVParam(SZVAVParam* param, bool set) { sdk_.ConfigAVParam(param, set); }

void WebApiSeam::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI(text, delegate);
}

void WebApiSeam::Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) {
  sdk_.Command(number, args, delegate);
}

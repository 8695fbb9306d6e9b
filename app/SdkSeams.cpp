#include "app/SdkSeams.h"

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

bool SdkSeam::LoginServer(std::string_view text, bool server_utf8) { return sdk_.LoginServer(text, server_utf8); }

std::optional<ZV_USERINFO> SdkSeam::GetMeInfo() { return sdk_.GetMeInfo(); }

void WebApiSeam::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI(text, delegate);
}

void WebApiSeam::Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) {
  sdk_.Command(number, args, delegate);
}

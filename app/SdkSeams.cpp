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

std::optional<ZV_SROOM> SdkSeam::GetCurRoomInfo() { return sdk_.GetCurRoomInfo(); }

void SdkSeam::ScreenViewSetFrame(const ZVRect& frame) { sdk_.ScreenViewSetFrame(frame); }

void SdkSeam::EWBViewSetFrame(const ZVRect& frame) { sdk_.EWBViewSetFrame(frame); }

ZVSVideoView* SdkSeam::SVideoCreate() { return sdk_.SVideoCreate(); }

void SdkSeam::SVideoSetFrame(const ZVRect& frame) { sdk_.SVideoSetFrame(frame); }

void SdkSeam::SVideoPreview(bool preview) { sdk_.SVideoPreview(preview); }

void SdkSeam::RVideoSetFrame(int32_t index, const ZVRect& frame) { sdk_.RVideoSetFrame(index, frame); }

bool SdkSeam::IsRoomCombineStream() const { return sdk_.IsRoomCombineStream(); }

void WebApiSeam::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI(text, delegate);
}

void WebApiSeam::Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) {
  sdk_.Command(number, args, delegate);
}

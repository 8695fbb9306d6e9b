#include "app/SdkSeams.h"

#include "sdk/facade/dARazaravARA.h"

bool SdkSeam::InitSDK(int32_t app_type, dARazaravARADelegate* delegate) { return sdk_.InitSDK(app_type, delegate); }

void SdkSeam::UnInitSDK() { sdk_.UnInitSDK(); }

bool SdkSeam::IsInited() const { return sdk_.IsInited(); }

void SdkSeam::SetDelegate(dARazaravARADelegate* delegate) { sdk_.SetDelegate(delegate); }

void WebApiSeam::UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI(text, delegate);
}

void WebApiSeam::UMXWebServicesAPI_UserLogin(const char* username, const char* password,
                                             zVUMXWebServicesDelegate* delegate) {
  sdk_.UMXWebServicesAPI_UserLogin(username, password, delegate);
}

// What the windows use of the web API object, as an interface so tests can
// put a fake (tests/app/FakeWebApi.h) in its place.  The commands keep the
// web API object's names (sdk/facade/zVUMXWebServices.h); later windows
// add the ones they need.  Answers go to the delegate passed with each
// request, on the web API's thread.
//
// Any thread, as the web API object's methods.
#pragma once

#include <string>

class zVUMXWebServicesDelegate;

class IWebApi {
 public:
  virtual ~IWebApi() = default;

  // A request text "cmd=N&name=value...".
  virtual void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) = 0;
  virtual void UMXWebServicesAPI_UserLogin(const char* username, const char* password,
                                           zVUMXWebServicesDelegate* delegate) = 0;
};

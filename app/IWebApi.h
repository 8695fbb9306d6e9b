// What the windows use of the web API object, as an interface so tests can
// put a fake (tests/app/FakeWebApi.h) in its place.  Every command by its
// name comes from zVUMXWebServicesCommands (sdk/facade/zVUMXWebServices.h)
// and reaches Command; the SDK object sends it, the fake records it.
// Answers go to the delegate passed with each request, on the web API's
// thread.
//
// Any thread, as the web API object's methods.
#pragma once

#include <string>

#include "sdk/facade/zVUMXWebServices.h"

class IWebApi : public zVUMXWebServicesCommands {
 public:
  // A request text "cmd=N&name=value...".
  virtual void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) = 0;
};

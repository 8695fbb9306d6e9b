// What the windows use of the SDK object, as an interface so tests can put
// a fake (tests/app/FakeSdk.h) in its place.  The operations keep the SDK
// object's names and meanings (sdk/facade/dARazaravARA.h); later windows
// add the ones they need.
//
// GUI thread only, as the SDK object's operations.
#pragma once

#include <cstdint>
#include <string_view>

class dARazaravARADelegate;

class ISdk {
 public:
  virtual ~ISdk() = default;

  [[nodiscard]] virtual bool InitSDK(int32_t app_type, dARazaravARADelegate* delegate) = 0;
  virtual void UnInitSDK() = 0;
  [[nodiscard]] virtual bool IsInited() const = 0;
  virtual void SetDelegate(dARazaravARADelegate* delegate) = 0;
};

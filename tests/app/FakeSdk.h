// A stand-in for the SDK object behind ISdk: it writes down every call in
// order ("InitSDK(2)", "SetDelegate", "UnInitSDK") with the delegate it was
// given, and fires the delegate's callbacks when a test asks, on the
// calling (GUI) thread as the SDK object delivers them.
#pragma once

#include <string>
#include <vector>

#include "app/ISdk.h"
#include "sdk/facade/dARazaravARADelegate.h"

class FakeSdk final : public ISdk {
 public:
  bool InitSDK(int32_t app_type, dARazaravARADelegate* d) override {
    calls.push_back("InitSDK(" + std::to_string(app_type) + ")");
    // As the SDK object: a second start changes nothing.
    if (inited) return false;
    inited = init_result;
    if (inited) delegate = d;
    return inited;
  }
  void UnInitSDK() override {
    calls.push_back("UnInitSDK");
    inited = false;
    delegate = nullptr;
  }
  bool IsInited() const override { return inited; }
  void SetDelegate(dARazaravARADelegate* d) override {
    calls.push_back("SetDelegate");
    delegate = d;
  }

  // The callbacks, to the delegate set now.
  void FireLoginError(int32_t code) {
    if (delegate != nullptr) delegate->OnLoginError(code);
  }
  void FireLoginRoomOK() {
    if (delegate != nullptr) delegate->OnLoginRoomOK();
  }
  void FireRoomList() {
    if (delegate != nullptr) delegate->OnRoomList();
  }

  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  std::vector<std::string> calls;
  dARazaravARADelegate* delegate = nullptr;
  bool inited = false;
  // What InitSDK answers the first time.
  bool init_result = true;
};

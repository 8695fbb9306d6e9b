// A stand-in for the SDK object behind ISdk: it writes down every call in
// order ("InitSDK(2)", "SetDelegate", "UnInitSDK", "LoginServer",
// "RVideoCreate(0)" ...) with the delegate it was given, keeps the login
// strings, answers with a scripted master list and room list, and fires the delegate's callbacks when a test asks, on
// the calling (GUI) thread as the SDK object delivers them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ISdk.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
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

  // As the SDK object's: SrvIP, MasterIP_0, MasterIP_1 from masters.
  bool AddDefaultMasters(ZVLoginString& text) override {
    calls.push_back("AddDefaultMasters");
    if (masters.empty() || masters[0].empty()) return false;
    text.Add("SrvIP", masters[0]);
    for (size_t i = 1; i < masters.size(); ++i) text.Add("MasterIP_" + std::to_string(i - 1), masters[i]);
    return true;
  }
  bool LoginServer(std::string_view text) override {
    calls.push_back("LoginServer");
    logins.emplace_back(text);
    return login_result;
  }
  void LogoutServer() override { calls.push_back("LogoutServer"); }
  void GetAllRoomInfo(std::vector<ZVSDK_Room>& out) override {
    calls.push_back("GetAllRoomInfo");
    out.insert(out.end(), rooms.begin(), rooms.end());
  }
  ZVRView* RVideoCreate(int32_t index) override {
    calls.push_back("RVideoCreate(" + std::to_string(index) + ")");
    return nullptr;
  }
  ZVEWBView* EWBViewCreate() override {
    calls.push_back("EWBViewCreate");
    return nullptr;
  }
  ZVScreenView* ScreenViewCreate() override {
    calls.push_back("ScreenViewCreate");
    return nullptr;
  }
  bool LoginServer(std::string_view text, bool server_utf8) override {
    calls.push_back(server_utf8 ? "LoginServer(UTF8)" : "LoginServer(GB18030)");
    logins.emplace_back(text);
    return login_result;
  }
  std::optional<ZV_USERINFO> GetMeInfo() override {
    calls.push_back("GetMeInfo");
    return me;
  }
  void AddRoom(uint32_t id) {
    ZVSDK_Room room;
    room.pRoom.dwRoomID = id;
    rooms.push_back(room);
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
  // The default master list; empty: none configured.
  std::vector<std::string> masters{"m1.example.net", "m2.example.net", "m3.example.net"};
  bool login_result = true;
  std::vector<std::string> logins;
  std::vector<ZVSDK_Room> rooms;
  // The own user's record GetMeInfo answers.
  std::optional<ZV_USERINFO> me;
};

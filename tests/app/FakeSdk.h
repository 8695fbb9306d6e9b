// A stand-in for the SDK object behind ISdk: it writes down every call in
// order ("InitSDK(2)", "SetDelegate", "UnInitSDK", "LoginServer",
// "RVideoCreate(0)" ...) with the delegate it was given, keeps the login
// strings, answers with a scripted master list and room list, and fires the delegate's callbacks when a test asks, on
// the calling (GUI) thread as the SDK object delivers them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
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
  // Chat texts kept in chats (user 0: the whole room); the pen in
  // pen_color / pen_width; every ConfigAVParam record in av_params.
  void SendChatData(std::string_view text) override {
    calls.push_back("SendChatData");
    chats.emplace_back(0, std::string(text));
  }
  void SendChatDataToUser(std::string_view text, uint32_t user_id) override {
    calls.push_back("SendChatDataToUser(" + std::to_string(user_id) + ")");
    chats.emplace_back(user_id, std::string(text));
  }
  bool SetAdminMode(bool on) override {
    calls.push_back(std::string("SetAdminMode(") + (on ? "1" : "0") + ")");
    return true;
  }
  bool SetSpeakFreeMode(bool on) override {
    calls.push_back(std::string("SetSpeakFreeMode(") + (on ? "1" : "0") + ")");
    return true;
  }
  uint32_t GetMicVolume() override { return 0; }
  void EWBSetCanDraw(bool can_draw) override {
    calls.push_back(std::string("EWBSetCanDraw(") + (can_draw ? "1" : "0") + ")");
  }
  void EWBUndo() override { calls.push_back("EWBUndo"); }
  void EWBSetLine(float width) override {
    calls.push_back("EWBSetLine");
    pen_width = width;
  }
  void EWBSetColor(double red, double green, double blue, double alpha) override {
    calls.push_back("EWBSetColor");
    pen_color = {red, green, blue, alpha};
  }
  void EWBSetBackImage(std::shared_ptr<const ZVImage> image) override {
    calls.push_back("EWBSetBackImage");
    back_image = std::move(image);
  }
  void ConfigAVParam(SZVAVParam* param, bool set) override {
    calls.push_back(std::string("ConfigAVParam(") + (set ? "1" : "0") + ")");
    if (param != nullptr) av_params.push_back(*param);
    if (param != nullptr && on_config_av) on_config_av(*param);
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
  std::vector<std::pair<uint32_t, std::string>> chats;
  std::vector<double> pen_color;
  float pen_width = 0;
  std::shared_ptr<const ZVImage> back_image;
  std::vector<SZVAVParam> av_params;
  // Called with each ConfigAVParam record, when set.
  std::function<void(const SZVAVParam&)> on_config_av;
};

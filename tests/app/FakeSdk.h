// A stand-in for the SDK object behind ISdk: it writes down every call in
// order ("InitSDK(2)", "SetDelegate", "UnInitSDK", "LoginServer",
// "RVideoCreate(0)" ...) with the delegate it was given, keeps the login
// strings, answers with a scripted master list and room list, and fires the delegate's callbacks when a test asks, on
// the calling (GUI) thread as the SDK object delivers them.  The views are
// the facade's view objects over plain widgets (the Qt view factory, no
// core record), made on first use as the SDK object makes them; a
// QApplication must exist before the first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ISdk.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/dARazaravARADelegate.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/qt/QtMainQueue.h"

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
  // As the SDK object's: the view at the index, a new one for the next
  // index, null beyond.
  ZVRView* RVideoCreate(int32_t index) override {
    calls.push_back("RVideoCreate(" + std::to_string(index) + ")");
    if (index < 0 || static_cast<size_t>(index) > remote_views.size()) return nullptr;
    if (static_cast<size_t>(index) == remote_views.size()) {
      remote_views.push_back(
          std::make_unique<ZVRView>(view_factory.CreateRVideoView(index), ZVRect{0, 0, 300, 200}, nullptr, index));
    }
    return remote_views[static_cast<size_t>(index)].get();
  }
  ZVEWBView* EWBViewCreate() override {
    calls.push_back("EWBViewCreate");
    if (!ewb_view) ewb_view = std::make_unique<ZVEWBView>(view_factory, ZVRect{0, 0, 300, 200}, nullptr);
    return ewb_view.get();
  }
  ZVScreenView* ScreenViewCreate() override {
    calls.push_back("ScreenViewCreate");
    if (!screen_view) {
      screen_view = std::make_unique<ZVScreenView>(view_factory.CreateImageView("ZVScreenView"), ZVRect{0, 0, 300, 200},
                                                   nullptr, view_queue);
    }
    return screen_view.get();
  }
  std::optional<ZV_SROOM> GetCurRoomInfo() override {
    calls.push_back("GetCurRoomInfo");
    return current_room;
  }
  void ScreenViewSetFrame(const ZVRect& frame) override {
    calls.push_back("ScreenViewSetFrame");
    if (screen_view) screen_view->setFrame(frame);
  }
  void EWBViewSetFrame(const ZVRect& frame) override {
    calls.push_back("EWBViewSetFrame");
    if (ewb_view) ewb_view->setFrame(frame);
  }
  // The camera view without a camera session: the preview is only written
  // down.
  ZVSVideoView* SVideoCreate() override {
    calls.push_back("SVideoCreate");
    if (!camera_view) {
      camera_view = std::make_unique<ZVSVideoView>(view_factory.CreateImageView("ZVSVideoView"),
                                                   std::make_unique<ZVSyntheticCameraSource>(), ZVRect{0, 0, 300, 200},
                                                   nullptr, 0, nullptr);
    }
    return camera_view.get();
  }
  void SVideoSetFrame(const ZVRect& frame) override {
    calls.push_back("SVideoSetFrame");
    if (camera_view) camera_view->setFrame(frame);
  }
  void SVideoPreview(bool preview) override {
    calls.push_back(std::string("SVideoPreview(") + (preview ? "1" : "0") + ")");
    previewing = preview;
  }
  void RVideoSetFrame(int32_t index, const ZVRect& frame) override {
    calls.push_back("RVideoSetFrame(" + std::to_string(index) + ")");
    if (index >= 0 && static_cast<size_t>(index) < remote_views.size()) {
      remote_views[static_cast<size_t>(index)]->setFrame(frame);
    }
  }
  bool IsRoomCombineStream() const override { return combine_stream; }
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
  // The room window's SDK: the current room, the combined stream, the
  // preview, and the views, which live as long as the fake.
  std::optional<ZV_SROOM> current_room;
  bool combine_stream = false;
  bool previewing = false;
  ZVQtViewFactory view_factory;
  QtMainQueue view_queue;
  std::vector<std::unique_ptr<ZVRView>> remote_views;
  std::unique_ptr<ZVEWBView> ewb_view;
  std::unique_ptr<ZVScreenView> screen_view;
  std::unique_ptr<ZVSVideoView> camera_view;
};

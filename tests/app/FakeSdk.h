// A stand-in for the SDK object behind ISdk: it writes down every call in
// order ("InitSDK(2)", "SetDelegate", "UnInitSDK", "LoginServer",
// "RVideoCreate(0)" ...) with the delegate it was given, keeps the login
// strings, answers with a scripted master list and room list, and fires the delegate's callbacks when a test asks, on
// the calling (GUI) thread as the SDK object delivers them.  The views are
// the facade's view objects over plain widgets (the Qt view factory, no
// core record), made on first use as the SDK object makes them; a
// QApplication must exist before the first.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
  // Written down as "LoginServer(ServerUTF8=NO)" or "=YES".
  bool LoginServer(std::string_view text, bool server_utf8) override {
    calls.push_back(server_utf8 ? "LoginServer(ServerUTF8=YES)" : "LoginServer(ServerUTF8=NO)");
    logins.emplace_back(text);
    return login_result;
  }
  void LogoutServer() override { calls.push_back("LogoutServer"); }
  bool IsServerUTF8() override { return server_utf8; }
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
  std::optional<ZVSDK_RoomInfo> GetCurRoomInfo() override {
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
  // Not recorded in calls: the room window asks it every second.
  bool SVideoIsPreview() override { return previewing && has_camera; }
  void RVideoSetFrame(int32_t index, const ZVRect& frame) override {
    calls.push_back("RVideoSetFrame(" + std::to_string(index) + ")");
    if (index >= 0 && static_cast<size_t>(index) < remote_views.size()) {
      remote_views[static_cast<size_t>(index)]->setFrame(frame);
    }
  }
  bool IsRoomCombineStream() const override { return combine_stream; }
  void StopAllRVideo() override { calls.push_back("StopAllRVideo"); }
  // The members: copies of users; my record is the one with me_id.
  // A test of the main window sets me directly.
  std::optional<ZVSDK_UserInfo> GetMeInfo() override { return me ? me : GetUserInfo(me_id); }
  std::optional<ZVSDK_UserInfo> GetUserInfo(uint32_t user_id) override {
    for (const ZVSDK_UserInfo& u : users) {
      if (u.dwUserID == user_id) return u;
    }
    return std::nullopt;
  }
  void GetAllUserInfo(std::vector<ZVSDK_User>& out) override {
    out.reserve(out.size() + users.size());
    for (const ZVSDK_UserInfo& u : users) out.push_back(ZVSDK_User{u});
  }
  // The questions answer from the sets below and are not written down.
  bool IsAdminMode() override { return admin_mode; }
  bool IsSpeakFreeMode() override { return speak_free; }
  bool IsMeSpeaker() override { return speakers.count(me_id) != 0; }
  // Counted: the SDK object writes a log line for each.
  bool IsViewUserVideo(uint32_t user_id, int32_t channel) override {
    ++view_questions;
    return viewing.count({user_id, channel}) != 0;
  }
  bool IsCastUserVideo(uint32_t user_id, int32_t channel) override {
    return video_casting.count({user_id, channel}) != 0;
  }
  bool IsCastUserAudio(uint32_t user_id) override { return audio_casting.count(user_id) != 0; }
  bool IsCastAudio() override { return audio_casting.count(me_id) != 0; }
  bool IsMyVoiceHeld() override { return voice_held; }
  bool IsCastVideo(int32_t channel) override { return video_casting.count({me_id, channel}) != 0; }
  bool IsUserSpeaker(uint32_t user_id) override { return speakers.count(user_id) != 0; }
  // The controls are written down as "Name(arg,arg)" with flags as 0 or 1.
  bool StartCastAudio(bool start) override { return Control("StartCastAudio", {start}); }
  bool StartCastVideo(bool start, int32_t channel) override { return Control("StartCastVideo", {start, channel}); }
  bool CastUserAudio(uint32_t user_id, bool cast) override { return Control("CastUserAudio", {user_id, cast}); }
  bool CastUserVideo(uint32_t user_id, int32_t channel, bool cast) override {
    return Control("CastUserVideo", {user_id, channel, cast});
  }
  bool ViewUserVideo(uint32_t user_id, int32_t channel, bool view) override {
    return Control("ViewUserVideo", {user_id, channel, view});
  }
  bool SetUserSpeaker(uint32_t user_id, bool set) override { return Control("SetUserSpeaker", {user_id, set}); }
  bool SetUserPower(uint32_t user_id, uint32_t power, bool set) override {
    return Control("SetUserPower", {user_id, power, set});
  }
  bool KickOutUser(uint32_t user_id, uint32_t limit_time) override {
    return Control("KickOutUser", {user_id, limit_time});
  }
  // Chat texts kept in chats (user 0: the whole room); the pen in
  // pen_color / pen_width; every ConfigAVParam record in av_params.
  // Each line is numbered by its place in chats, from 1; 0 (not sent)
  // while refuse_chat is set.
  uint32_t SendChatData(std::string_view text) override {
    calls.push_back("SendChatData");
    chats.emplace_back(0, std::string(text));
    return refuse_chat ? 0 : static_cast<uint32_t>(chats.size());
  }
  uint32_t SendChatDataToUser(std::string_view text, uint32_t user_id) override {
    calls.push_back("SendChatDataToUser(" + std::to_string(user_id) + ")");
    chats.emplace_back(user_id, std::string(text));
    return refuse_chat ? 0 : static_cast<uint32_t>(chats.size());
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
  bool EWBCanReachRoom() override { return board_reaches_room; }
  bool EWBOnlyOwnBeforeReturn() override { return only_own_before_return; }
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
  // A member as the engine lists him, entering the room now (a presence
  // of his own); terminal: the terminal kind's character code ('3' iPhone
  // ... ':' Mac).  Returns the stored record.
  ZVSDK_UserInfo& AddUser(uint32_t id, const std::string& name, int32_t type = 2, uint32_t status = 0,
                          int32_t terminal = 0, int32_t main_channel = 0) {
    ZVSDK_UserInfo u{};
    u.dwUserID = id;
    std::strncpy(u.szNickName, name.c_str(), sizeof u.szNickName - 1);
    std::strncpy(u.szUserName, name.c_str(), sizeof u.szUserName - 1);
    u.nUserType = type;
    u.bOnline = 1;
    u.dwStatus = status;
    u.UserTypeEx = terminal;
    u.nMainVidCap = main_channel;
    u.presence = ++last_presence;
    users.push_back(u);
    return users.back();
  }
  // The member's stay in the room begins anew under the same id and names,
  // as after the engine logged in again when the server came back (which
  // hands guests' ids out again in the order they return).
  void RenewPresence(uint32_t id) {
    if (ZVSDK_UserInfo* u = User(id)) u->presence = ++last_presence;
  }
  void RemoveUser(uint32_t id) {
    for (size_t i = 0; i < users.size(); ++i) {
      if (users[i].dwUserID == id) {
        users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }
  ZVSDK_UserInfo* User(uint32_t id) {
    for (ZVSDK_UserInfo& u : users) {
      if (u.dwUserID == id) return &u;
    }
    return nullptr;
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
  void FireUserLogin(uint32_t id) {
    if (delegate != nullptr) delegate->OnUserLogin(id);
  }
  void FireUserLogout(uint32_t id) {
    if (delegate != nullptr) delegate->OnUserLogout(id);
  }
  void FireUserStatusChanged(uint32_t id, uint32_t bits, bool set) {
    if (delegate != nullptr) delegate->OnUserStatusChanged(id, bits, set ? 1 : 0);
  }
  void FireExitMeeting(int32_t code) {
    if (delegate != nullptr) delegate->ExitMeeting(code);
  }
  void FireKickedOut(uint32_t reason) {
    if (delegate != nullptr) delegate->OnKickedOut(reason);
  }
  void FireLinkDown() {
    if (delegate != nullptr) delegate->OnLinkDown();
  }
  void FireLinkBack() {
    if (delegate != nullptr) delegate->OnLinkBack();
  }
  void FireReconnecting(int32_t sub_code) {
    if (delegate != nullptr) delegate->OnReconnecting(sub_code);
  }
  void FireReconnectWait(uint32_t wait_ms, int32_t code) {
    if (delegate != nullptr) delegate->OnReconnectWait(wait_ms, code);
  }
  void FireChatLinesMissed(uint32_t count) {
    if (delegate != nullptr) delegate->OnChatLinesMissed(count);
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
  // What IsServerUTF8 answers: the configured servers use UTF-8 names.
  bool server_utf8 = false;
  std::vector<std::string> logins;
  std::vector<ZVSDK_Room> rooms;
  // The room window's SDK: the current room, the combined stream, the
  // preview, and the views, which live as long as the fake.
  std::optional<ZVSDK_RoomInfo> current_room;
  bool combine_stream = false;
  bool previewing = false;
  bool has_camera = true;  // false: the preview never starts
  ZVQtViewFactory view_factory;
  QtMainQueue view_queue;
  std::vector<std::unique_ptr<ZVRView>> remote_views;
  std::unique_ptr<ZVEWBView> ewb_view;
  std::unique_ptr<ZVScreenView> screen_view;
  std::unique_ptr<ZVSVideoView> camera_view;
  // The room's members (AddUser) and which of them is me.
  std::vector<ZVSDK_UserInfo> users;
  uint64_t last_presence = 0;
  uint32_t me_id = 0;
  std::optional<ZVSDK_UserInfo> me;
  bool admin_mode = false;
  bool speak_free = false;
  // (user, channel) pairs viewed and cast; users casting voice; speakers.
  std::set<std::pair<uint32_t, int32_t>> viewing, video_casting;
  std::set<uint32_t> audio_casting, speakers;
  bool voice_held = false;
  // How many times IsViewUserVideo was asked.
  size_t view_questions = 0;
  // The control calls alone, in order, as they are written into calls.
  std::vector<std::string> controls;
  std::vector<std::pair<uint32_t, std::string>> chats;
  bool refuse_chat = false;
  std::vector<double> pen_color;
  float pen_width = 0;
  // What EWBCanReachRoom answers.
  bool board_reaches_room = true;
  // What EWBOnlyOwnBeforeReturn answers.
  bool only_own_before_return = false;
  std::shared_ptr<const ZVImage> back_image;
  std::vector<SZVAVParam> av_params;
  // Called with each ConfigAVParam record, when set.
  std::function<void(const SZVAVParam&)> on_config_av;

 private:
  bool Control(const std::string& name, std::initializer_list<int64_t> args) {
    std::string call = name + "(";
    bool first = true;
    for (int64_t a : args) {
      call += (first ? "" : ",") + std::to_string(a);
      first = false;
    }
    call += ")";
    calls.push_back(call);
    controls.push_back(call);
    return true;
  }
};

// Helpers for the SDK object's tests: an SDK object whose message handlers
// write what they were called with, and a delegate that counts what it was
// told.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "av_com/files/CZVEWBData_C.h"
#include "sdk/facade/dARazaravARA.h"

// Each overridden handler writes its call as text, such as "OnUserLogin(7)", into one list under a
// mutex; tests read that list back through Calls, Has and Count, or empty it with Clear.
class RecordingSDK : public dARazaravARA {
 public:
  // UnInitSDK runs here while mutex_, calls_ and on_call still exist, so any handler it calls can
  // still record; once this body ends, the members are destroyed.
  ~RecordingSDK() override { UnInitSDK(); }

  // Hands out a copy, so a test can look at it while handlers on other threads keep appending.
  std::vector<std::string> Calls() {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  // Whole-string match only: Has("OnLinkDown()") finds the record, while Has("OnLinkDown") does
  // not.
  bool Has(const std::string& call) {
    std::scoped_lock lock(mutex_);
    for (const std::string& c : calls_) {
      if (c == call) return true;
    }
    return false;
  }
  size_t Count() {
    std::scoped_lock lock(mutex_);
    return calls_.size();
  }
  void Clear() {
    std::scoped_lock lock(mutex_);
    calls_.clear();
  }
  // Runs inside every handler, after the call is written down (set before
  // messages flow).
  std::function<void()> on_call;

  // Gives the "%p" text of an address, so a test can build the expected string for ScreenDrawData
  // from the frame pointer it passed in.
  static std::string Ptr(const void* p) {
    char text[32] = {};
    snprintf(text, sizeof text, "%p", p);
    return text;
  }

 protected:
  void ResLoginMaster(uint32_t code) override { Add("ResLoginMaster(" + N(code) + ")"); }
  void ResLoginRoom(uint32_t code) override { Add("ResLoginRoom(" + N(code) + ")"); }
  void OnShowRoomListView() override { Add("OnShowRoomListView()"); }
  void OnLoginRoomOKAndInitMainView() override { Add("OnLoginRoomOKAndInitMainView()"); }
  void OnUserLogin(uint32_t id) override { Add("OnUserLogin(" + N(id) + ")"); }
  void OnUserLogout(uint32_t id) override { Add("OnUserLogout(" + N(id) + ")"); }
  // The record's type and page: it reaches the handler as a copy.
  void EWBGraphDraw(I_GraphDraw* change) override {
    Add("EWBGraphDraw(" + N(change->type) + "," + std::to_string(change->page) + ")");
  }
  void EWBSetRotaType(int32_t rotation) override { Add("EWBSetRotaType(" + std::to_string(rotation) + ")"); }
  void ScreenDrawData(I_SCREEN_DEC_FRAME* frame) override { Add("ScreenDrawData(" + Ptr(frame) + ")"); }
  void OnDownloadOneFileOK(const char* path) override { Add(std::string("OnDownloadOneFileOK(") + path + ")"); }
  void OnCreateRVideoView() override { Add("OnCreateRVideoView()"); }
  void OnRcvChatData(I_ChatFrame* frame) override {
    // The text is taken as exactly length bytes rather than up to a zero byte, so zero bytes
    // inside it are kept.
    Add("OnRcvChatData(" + N(frame->sender) + "," + std::string(frame->text, static_cast<size_t>(frame->length)) + ")");
  }
  void OnRcvChatDropped(uint64_t count) override { Add("OnRcvChatDropped(" + std::to_string(count) + ")"); }
  void OnStartVideo(uint32_t u, uint32_t s) override { Add("OnStartVideo(" + N(u) + "," + N(s) + ")"); }
  void OnAdminModeChanged() override { Add("OnAdminModeChanged()"); }
  void OnSpeakFreeModeChanged() override { Add("OnSpeakFreeModeChanged()"); }
  void OnGroupDiscussModeChanged() override { Add("OnGroupDiscussModeChanged()"); }
  void OnEndRcvVideo(uint32_t u, uint32_t c) override { Add("OnEndRcvVideo(" + N(u) + "," + N(c) + ")"); }
  // set goes through N as a uint32_t, so a value of 1 is written as the digit "1" and not as a
  // control character.
  void OnStatusChanged(uint32_t bits, uint8_t set) override { Add("OnStatusChanged(" + N(bits) + "," + N(set) + ")"); }
  void OnSetAsSpeaker(uint8_t s) override { Add("OnSetAsSpeaker(" + N(s) + ")"); }
  void OnLogoutServer(uint32_t c, uint32_t s) override { Add("OnLogoutServer(" + N(c) + "," + N(s) + ")"); }
  void OnStartAudio(uint32_t u, uint32_t s) override { Add("OnStartAudio(" + N(u) + "," + N(s) + ")"); }
  void OnViewUserVideo(uint32_t u, uint32_t c) override { Add("OnViewUserVideo(" + N(u) + "," + N(c) + ")"); }
  void OnUserStatusChanged(uint32_t u, uint32_t b) override { Add("OnUserStatusChanged(" + N(u) + "," + N(b) + ")"); }
  void OnDeviceInterrupted(uint32_t v) override { Add("OnDeviceInterrupted(" + N(v) + ")"); }
  void OnReconnecting(uint32_t sub_code) override { Add("OnReconnecting(" + N(sub_code) + ")"); }
  void OnLinkDown() override { Add("OnLinkDown()"); }
  void OnLinkBack() override { Add("OnLinkBack()"); }
  void OnBoardRecordsRefused(uint32_t user_id) override {
    Add("OnBoardRecordsRefused(" + std::to_string(user_id) + ")");
  }
  void OnReconnectWait(uint32_t wait_ms, int32_t code) override {
    Add("OnReconnectWait(" + N(wait_ms) + "," + std::to_string(code) + ")");
  }

 private:
  // Every unsigned argument, including the uint8_t ones, is widened to uint32_t, so it prints as
  // decimal digits.
  static std::string N(uint32_t v) { return std::to_string(v); }
  // The lock is released before on_call runs, so on_call may itself call Calls, Has, Count or
  // Clear without blocking forever on the non-recursive mutex_.
  void Add(std::string call) {
    {
      std::scoped_lock lock(mutex_);
      calls_.push_back(std::move(call));
    }
    if (on_call) on_call();
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

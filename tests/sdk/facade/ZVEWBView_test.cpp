// The whiteboard page view's logic on the headless view factory, driven
// through the SDK object: page changes from records, page turns (sent to
// the room only when I am speaker, seen at the core's send door), page
// files shown when their download is reported, base names that would
// leave the temporary folder refused, drawing following the whiteboard
// right and the speaker bit (2014).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/CMsgObj.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"

namespace {

// My own user id, written into the status record in SetUp, so the SDK object acts as member 1002.
constexpr uint32_t kMe = 1002;

// Each row gives a page-name field and the base name expected from it: std::nullopt means refused,
// an empty string means no picture. Backslashes turn into slashes before the checks, so
// "a\..\..\b_1.acz" is refused like its slash form.
TEST(ZVEWBViewBaseName, TheCutTheSlashesAndTheDownloadRule) {
  struct Row {
    const char* name;
    std::string page_name;
    std::optional<std::string> base;
  };
  const Row rows[] = {
      {"a room folder", "77/doc_1.acz", "77/doc"},
      {"backslashes become slashes", "77\\doc_3.acz", "77/doc"},
      {"cut at the last underscore", "77/my_doc_1.acz", "77/my_doc"},
      {"no underscore: the whole name", "77/doc", "77/doc"},
      {"leading slashes dropped", "/77/doc_1.acz", "77/doc"},
      {"empty: no picture", "", ""},
      {"parent folder", "../x_1.acz", std::nullopt},
      {"parent folder inside", "a/../../b_1.acz", std::nullopt},
      {"parent folder by backslash", "a\\..\\..\\b_1.acz", std::nullopt},
      {"control character", "77/d\x01oc_1.acz", std::nullopt},
      {"space", "77/my doc_1.acz", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The field is zeroed and at most 255 bytes are copied, so every row's name ends inside the
    // field.
    char field[256] = {};
    memcpy(field, r.page_name.data(), std::min(r.page_name.size(), sizeof field - 1));
    EXPECT_EQ(ZVEWBView::PageBaseName(field, sizeof field), r.base);
  }
  // A name filling the whole field without its terminator is read no
  // further than the field, and is too long for the base-name field.
  char full[256];
  // All 256 bytes are 'a' with no terminator, so the name is read only up to the field's size and
  // is refused as too long for the base-name field.
  memset(full, 'a', sizeof full);
  EXPECT_FALSE(ZVEWBView::PageBaseName(full, sizeof full).has_value());
  // An underscore at index 200 cuts the same unterminated field to its first 200 bytes, which fit,
  // so the base is 200 'a's.
  full[200] = '_';
  EXPECT_EQ(ZVEWBView::PageBaseName(full, sizeof full), std::string(200, 'a'));
}

// The SDK object with the headless view factory and its page view.
class EWBOnSDK : public ::testing::Test {
 protected:
  // The audio backend settings are set before InitSDK: the file backend with neither input nor
  // output. TearDown puts the defaults back for later tests.
  void SetUp() override {
    ZVAudioBackendSettings audio;
    audio.kind = ZVAudioBackendKind::kFile;
    audio.no_input = true;
    audio.no_output = true;
    ZVSetAudioBackendSettings(audio);
    sdk_.SetPlatform(&queue_, &center_, &store_, &views_);
    ASSERT_TRUE(sdk_.InitSDK(kZVAppTypeDesktop, nullptr));
    // The sink needs the core object that InitSDK makes, so it is created only after InitSDK
    // succeeds. It records what the core sends.
    sink_.emplace(sdk_.Global());
    {
      // The user id is written under the session lock, which every status change here takes.
      std::scoped_lock lock(ZVMStatus_SessionLock(sdk_.Global()->status));
      sdk_.Global()->status->MyUserInfo.dwUserID = kMe;
    }
    view_ = sdk_.EWBViewCreate();
    ASSERT_NE(view_, nullptr);
    // A second EWBViewCreate returns the same view rather than a new one.
    EXPECT_EQ(sdk_.EWBViewCreate(), view_);  // made once
    temp_ = sdk_.Global()->temp_dir;
  }
  void TearDown() override {
    // The encoder's thread may be sending until the SDK shuts down.
    if (sink_) sink_->Detach();
    sdk_.UnInitSDK();
    sink_.reset();
    ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
  }
  void Speaker(bool on) {
    std::scoped_lock lock(ZVMStatus_SessionLock(sdk_.Global()->status));
    uint32_t& bits = sdk_.Global()->status->MyUserInfo.dwStatus;
    // Only the speaker bit changes. The other status bits stay as they were.
    bits = on ? bits | ST_SPEAKER : bits & ~ST_SPEAKER;
  }
  // Page files 1 to count of the document base "77/doc" in the temporary
  // folder.
  void PageFiles(int count) {
    std::filesystem::create_directories(temp_ + "77");
    // The files hold text, not pictures. These tests check only which path the view shows.
    for (int n = 1; n <= count; ++n) WriteFile(temp_ + "77/doc_" + std::to_string(n) + ".jpg", "picture");
  }
  void PageChange(uint32_t dir, int32_t page, int32_t count, const char* name) {
    I_GraphDraw change;
    change.type = kEWBPageChange;
    change.document_id = dir;
    change.page = page;
    change.page_count = count;
    snprintf(change.page_name, sizeof change.page_name, "%s", name);
    // The record goes straight to GraphDraw, as though it had come from the room.
    view_->GraphDraw(&change);
  }
  // The page file the page view last showed.
  std::string Shown() {
    const std::vector<std::string> files = views_.ImageFiles();
    // Empty when the view has shown no file yet.
    return files.empty() ? std::string() : files.back();
  }
  size_t Sent() { return sink_->Packets().size(); }

  ZvLogCapture log_;
  TempHome home_;
  ProgramDir program_;
  HeadlessMainQueue queue_;
  ZVNotificationCenter center_;
  ZVMemorySecretStore store_;
  ZVHeadlessViewFactory views_;
  dARazaravARA sdk_;
  std::optional<CoreRecordingSink> sink_;
  ZVEWBView* view_ = nullptr;
  std::string temp_;
};

TEST_F(EWBOnSDK, PageChangesTurnsAndSends) {
  PageFiles(5);
  // Page 0 of 5 shows file index 1: file numbers are one more than the page, so page p shows
  // "77/doc_<p+1>.jpg".
  PageChange(7, 0, 5, "77/doc_1.acz");
  EXPECT_EQ(view_->CurDir(), 7u);
  EXPECT_EQ(view_->PageCount(), 5);
  EXPECT_EQ(view_->CurFileBase(), "77/doc");
  EXPECT_EQ(view_->CurImagePage(), 1);
  EXPECT_EQ(Shown(), temp_ + "77/doc_1.jpg");
  EXPECT_TRUE(log_.Contains("EWB BaseFile[77/doc]"));

  struct Row {
    const char* name;
    bool speaker;
    std::function<void(dARazaravARA&)> turn;
    int32_t page;
    size_t sent;
  };
  // Turns wrap around. Page up from 0 gives 4 and page down from 4 gives 0. Each row starts from
  // the previous row's page, and a turn is sent only while the speaker bit is set.
  const Row rows[] = {
      {"page up from page 0: the last page, sent", true, [](dARazaravARA& s) { s.EWBPageUp(); }, 4, 1},
      {"page down from the last: page 0, sent", true, [](dARazaravARA& s) { s.EWBPageDown(); }, 0, 1},
      {"set page 2 as attendee: shown, not sent", false, [](dARazaravARA& s) { s.EWBSetPage(2); }, 2, 0},
      {"page down as attendee", false, [](dARazaravARA& s) { s.EWBPageDown(); }, 3, 0},
      {"page up as speaker", true, [](dARazaravARA& s) { s.EWBPageUp(); }, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Speaker(r.speaker);
    // The sink is cleared before each turn, so Sent() counts only that row's packets.
    sink_->Clear();
    r.turn(sdk_);
    EXPECT_EQ(view_->CurPage(), r.page);
    EXPECT_EQ(Shown(), temp_ + "77/doc_" + std::to_string(r.page + 1) + ".jpg");
    EXPECT_EQ(Sent(), r.sent);
    if (r.sent != 0) {
      // The sent name is always the record's "77/doc_1.acz", whatever page was turned to.
      EXPECT_TRUE(log_.Contains("CGlobal_SendPageNum [7 - " + std::to_string(r.page) + "] [77/doc_1.acz]"));
    }
  }
}

TEST_F(EWBOnSDK, RecordsForTheShownPageOrAnotherDocument) {
  PageFiles(3);
  PageChange(7, 1, 3, "77/doc_1.acz");
  // A rotation message with wParam 2 sets the rotation type that the later page changes either
  // keep or reset.
  sdk_.On_ZV_MSG_CB(CMsgObj{kZVMsgEWBData, 2, kZVEWBRotation, 0});  // a page rotation
  const size_t shown = views_.ImageFiles().size();
  // The shown directory and page: nothing happens.
  PageChange(7, 1, 3, "77/other_1.acz");
  EXPECT_EQ(view_->CurFileBase(), "77/doc");
  EXPECT_EQ(view_->RotaType(), 2);
  EXPECT_EQ(views_.ImageFiles().size(), shown);
  // Another page of the document keeps the rotation type.
  PageChange(7, 2, 3, "77/doc_1.acz");
  EXPECT_EQ(view_->RotaType(), 2);
  // Another directory resets it; its page is not downloaded yet.
  PageChange(8, 0, 2, "78/talk_1.acz");
  EXPECT_EQ(view_->RotaType(), 0);
  EXPECT_EQ(view_->CurDir(), 8u);
  EXPECT_EQ(view_->CurPage(), 0);
  EXPECT_EQ(Shown(), temp_ + "77/doc_3.jpg");
}

TEST_F(EWBOnSDK, DownloadsShowTheNextPageOfTheShownDocumentOnly) {
  PageChange(8, 0, 2, "78/talk_1.acz");  // nothing downloaded yet
  // -1 means no page file has been shown for this document yet.
  EXPECT_EQ(view_->CurImagePage(), -1);
  EXPECT_TRUE(views_.ImageFiles().empty());
  struct Row {
    const char* name;
    std::string file;  // "<dir>_<count>_<index>" in the download folder
    bool member;
    bool shown;
  };
  const Row rows[] = {
      {"another document", "9_2_1.jpg", false, false},
      {"another page of this one", "8_2_2.jpg", true, false},
      {"the page shown", "8_2_1.jpg", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = temp_ + "78/" + r.file;
    const size_t before = views_.ImageFiles().size();
    // The return value tells whether the file belongs to the shown document. The file is shown
    // only when its index is the shown page plus one, as in "8_2_1" for page 0.
    EXPECT_EQ(view_->DownloadOneFile(path, CZVEWBData_C_ParsePageName(path.c_str()).base,
                                     CZVEWBData_C_ParsePageName(path.c_str()).page_count,
                                     CZVEWBData_C_ParsePageName(path.c_str()).page_index),
              r.member);
    EXPECT_EQ(views_.ImageFiles().size(), before + (r.shown ? 1 : 0));
  }
  // The same through message 2006 and the SDK object's parsing.
  const std::string path = temp_ + "78/8_2_1.jpg";
  const size_t before = views_.ImageFiles().size();
  // Message 2006 carries the path's address in wParam, so the string must live until the call
  // returns.
  sdk_.On_ZV_MSG_CB(CMsgObj{kZVMsgDownloadOK, reinterpret_cast<intptr_t>(path.c_str()), 0, 1});
  EXPECT_EQ(views_.ImageFiles().size(), before + 1);
  EXPECT_EQ(Shown(), path);
}

TEST_F(EWBOnSDK, BaseNamesOutsideTheTemporaryFolderLeaveThePage) {
  PageFiles(2);
  PageChange(7, 0, 2, "77/doc_1.acz");
  // These are names that PageBaseName refuses. The view keeps directory 7, page 0, count 2 and
  // base "77/doc" from before.
  for (const char* name : {"../x_1.acz", "a/../../b_1.acz", "77/d\x01oc_1.acz"}) {
    SCOPED_TRACE(name);
    PageChange(9, 1, 4, name);
    EXPECT_EQ(view_->CurDir(), 7u);
    EXPECT_EQ(view_->CurPage(), 0);
    EXPECT_EQ(view_->PageCount(), 2);
    EXPECT_EQ(view_->CurFileBase(), "77/doc");
  }
  EXPECT_TRUE(log_.Contains("refused"));
}

TEST_F(EWBOnSDK, DrawingFollowsTheWhiteboardRightAndTheSpeakerBit) {
  struct Row {
    const char* name;
    // The rows set these bits before the message, so each row's status already matches the change
    // it reports.
    uint32_t my_bits;  // after the change
    uint32_t changed;
    uint8_t set;
    bool can_draw;
  };
  // Drawing is allowed while either the 0x800 bit (the rows' whiteboard right) or ST_SPEAKER is
  // held, whichever bit the message reports as changed.
  const Row rows[] = {
      {"whiteboard right given", 0x800, 0x800, 1, true},
      {"whiteboard right taken, not speaker", 0, 0x800, 0, false},
      {"whiteboard right taken, speaker", ST_SPEAKER, 0x800, 0, true},
      {"speaker given, no right", ST_SPEAKER, ST_SPEAKER, 1, true},
      {"speaker taken, no right", 0, ST_SPEAKER, 0, false},
      {"speaker taken, right held", 0x800, ST_SPEAKER, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(sdk_.Global()->status));
      sdk_.Global()->status->MyUserInfo.dwStatus = r.my_bits;
    }
    // wParam names the bit that changed and lParam says whether it was set.
    sdk_.On_ZV_MSG_CB(CMsgObj{kZVMsgStatusChanged, static_cast<intptr_t>(r.changed), r.set, 0});
    EXPECT_EQ(sdk_.EWBIsCanDraw(), r.can_draw);
  }
}

}  // namespace

// The audio and video options pane with FakeSdk: what it selects and sends
// when it appears, the user's combo box choices and the preset they make,
// the presets, voice quality and the four switches, each as one zeroed
// record for channel 0 written with ConfigAVParam, and the texts it stores.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/windows/room/ZVOptions.h"
#include "sdk/facade/SZVAVParam.h"

namespace {

// A record's masked value, as text: "0x20 320x240", "0x4 128", ...
std::string Describe(const SZVAVParam& p) {
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%x", p.dwMask);
  std::string out = mask;
  switch (p.dwMask) {
    case kZVAVVideoSize:
      return out + " " + std::to_string(p.nVideoWidth) + "x" + std::to_string(p.nVideoHeight);
    case kZVAVVideoBandWidth:
      return out + " " + std::to_string(p.nVideoBandWidth);
    case kZVAVVideoFPS:
      return out + " " + std::to_string(p.nVideoFPS);
    case kZVAVVocCmpMode:
      return out + " " + std::to_string(p.nVocCmpMode);
    case kZVAVNOC:
      return out + " " + std::to_string(p.bNOC);
    case kZVAVAEC:
      return out + " " + std::to_string(p.bAEC);
    case kZVAVDSV:
      return out + " " + std::to_string(p.bDSV);
    case kZVAVAGC:
      return out + " " + std::to_string(p.bAGC);
    default:
      return out + " ?";
  }
}

// The record holds nothing but its mask's field.
bool OnlyMasked(const SZVAVParam& p) {
  SZVAVParam expect{};
  expect.dwMask = p.dwMask;
  expect.nVideoWidth = p.dwMask == kZVAVVideoSize ? p.nVideoWidth : 0;
  expect.nVideoHeight = p.dwMask == kZVAVVideoSize ? p.nVideoHeight : 0;
  expect.nVideoBandWidth = p.dwMask == kZVAVVideoBandWidth ? p.nVideoBandWidth : 0;
  expect.nVideoFPS = p.dwMask == kZVAVVideoFPS ? p.nVideoFPS : 0;
  expect.nVocCmpMode = p.dwMask == kZVAVVocCmpMode ? p.nVocCmpMode : 0;
  expect.bNOC = p.dwMask == kZVAVNOC ? p.bNOC : 0;
  expect.bAEC = p.dwMask == kZVAVAEC ? p.bAEC : 0;
  expect.bDSV = p.dwMask == kZVAVDSV ? p.bDSV : 0;
  expect.bAGC = p.dwMask == kZVAVAGC ? p.bAGC : 0;
  const SZVAVParam& a = p;
  const SZVAVParam& b = expect;
  return a.nVideoChannel == 0 && a.nVideoCompressionStyle == 0 && a.nVideoQuality == 0 &&
         a.nVideoBandWidth == b.nVideoBandWidth && a.nKeyFrameNum == 0 && a.nEncMode == 0 &&
         a.nVideoWidth == b.nVideoWidth && a.nVideoHeight == b.nVideoHeight && a.nVideoFPS == b.nVideoFPS &&
         a.bDeInterlace == 0 && a.bDenoise == 0 && a.nVocCmpMode == b.nVocCmpMode && a.bNOC == b.bNOC &&
         a.bAEC == b.bAEC && a.bDSV == b.bDSV && a.bAGC == b.bAGC && a.nImageCompressionStyle == 0 &&
         a.nScrBandWidth == 0 && a.nImageQuality == 0 && a.nImageFPS == 0 && a.nReserved == 0 &&
         a.nSendScrBlockByBlock == 0;
}

const char* const kKeys[] = {"videoQuality", "videoSize", "videoNetWeight", "videoHz", "voiceQuality",
                             "voiceNoc",     "voiceAec",  "voiceDsv",       "voiceAgc"};

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.sdk().on_config_av = [this](const SZVAVParam& p) {
      sent_.push_back(Describe(p));
      EXPECT_TRUE(OnlyMasked(p)) << Describe(p);
      stored_at_send_.push_back(Stored());
    };
  }
  void TearDown() override { ctx_.sdk().on_config_av = nullptr; }

  // The stored keys as "key=value" in key order, missing keys left out.
  std::string Stored() {
    std::string out;
    for (const char* key : kKeys) {
      if (ctx_.settings().contains(key)) out += std::string(key) + "=" + ctx_.settings().value(key).toStdString() + " ";
    }
    return out;
  }
  QComboBox* Box(const char* name) { return pane_->findChild<QComboBox*>(name); }
  QButtonGroup* Segments(const char* name) { return pane_->findChild<QButtonGroup*>(name); }
  QAbstractButton* Switch(const char* name) { return pane_->findChild<QAbstractButton*>(name); }
  // The user picks an item.
  void Choose(const char* box, int index) {
    QComboBox* b = Box(box);
    b->setCurrentIndex(index);
    emit b->activated(index);
  }
  void Open() {
    pane_ = std::make_unique<ZVOptions>();
    pane_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane_.get()));
  }
  std::vector<std::string> TakeSent() { return std::exchange(sent_, {}); }

  AppTestContext ctx_;
  std::unique_ptr<ZVOptions> pane_;
  std::vector<std::string> sent_;
  std::vector<std::string> stored_at_send_;
};

TEST_F(Options, FirstOpeningWithEmptySettings) {
  Open();
  EXPECT_EQ(Box("size")->currentText(), "320 x 240");
  EXPECT_EQ(Box("netWeight")->currentText(), "128Kbps");
  EXPECT_EQ(Box("hz")->currentText(), "10");
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 0);
  EXPECT_EQ(Segments("voiceQuality")->checkedId(), 0);
  for (const char* name : {"VocNOC", "VocAEC", "VocDSV", "VocAGC"}) EXPECT_FALSE(Switch(name)->isChecked()) << name;
  // Same-index selections still count: all three go out, each stored first.
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 320x240", "0x4 128", "0x40 10"}));
  EXPECT_EQ(stored_at_send_, (std::vector<std::string>{"videoSize=0 ", "videoSize=0 videoNetWeight=0 ",
                                                       "videoSize=0 videoNetWeight=0 videoHz=0 "}));
  EXPECT_EQ(ctx_.sdk().Count("ConfigAVParam(1)"), 3U);
  EXPECT_EQ(ctx_.sdk().Count("ConfigAVParam(0)"), 0U);
  ZvSaveScreenshot(*pane_, "room_options_pane");
}

TEST_F(Options, ChoicesMakeAPresetOrCustom) {
  Open();
  TakeSent();
  // Preset 1 is the indexes (1, 3, 2): "720 x 576", "512Kbps", "20" (the
  // bandwidth list's index 3); "384Kbps" (index 2) makes a custom choice.
  Choose("size", 1);
  Choose("netWeight", 2);
  Choose("hz", 2);
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 3);
  TakeSent();
  Choose("size", 1);
  Choose("netWeight", 3);
  Choose("hz", 2);
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 1);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 720x576", "0x4 512", "0x40 20"}));
  Choose("size", 2);
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 3);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 1280x720"}));
  EXPECT_EQ(ctx_.settings().value("videoSize"), "2");
  // The segment moved but nothing stored it.
  EXPECT_FALSE(ctx_.settings().contains("videoQuality"));
}

TEST_F(Options, PresetsAndCustom) {
  Open();
  TakeSent();
  stored_at_send_.clear();
  Segments("videoQuality")->button(2)->click();
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 1920x1080", "0x4 2048", "0x40 30"}));
  EXPECT_EQ(stored_at_send_, (std::vector<std::string>{"videoSize=3 videoNetWeight=0 videoHz=0 ",
                                                       "videoSize=3 videoNetWeight=6 videoHz=0 ",
                                                       "videoSize=3 videoNetWeight=6 videoHz=4 "}));
  EXPECT_EQ(Stored(), "videoQuality=2 videoSize=3 videoNetWeight=6 videoHz=4 ");
  EXPECT_EQ(Box("size")->currentText(), "1920 x 1080");
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 2);

  Segments("videoQuality")->button(3)->click();
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Box("size")->currentIndex(), 3);
  EXPECT_EQ(Box("netWeight")->currentIndex(), 6);
  EXPECT_EQ(Box("hz")->currentIndex(), 4);
  EXPECT_EQ(ctx_.settings().value("videoQuality"), "3");

  Segments("videoQuality")->button(1)->click();
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 720x576", "0x4 512", "0x40 20"}));
  EXPECT_EQ(ctx_.settings().value("videoQuality"), "1");
}

TEST_F(Options, VoiceQualityAndSwitches) {
  Open();
  TakeSent();
  struct Row {
    int segment;
    const char* sent;
    const char* stored;
  };
  const Row rows[] = {{1, "0x80 2", "1"}, {2, "0x80 3", "2"}, {0, "0x80 0", "0"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.segment);
    Segments("voiceQuality")->button(r.segment)->click();
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{r.sent}));
    EXPECT_EQ(ctx_.settings().value("voiceQuality"), r.stored);
  }
  struct Sw {
    const char* name;
    const char* key;
    const char* on;
    const char* off;
  };
  const Sw switches[] = {{"VocNOC", "voiceNoc", "0x10000 1", "0x10000 0"},
                         {"VocAEC", "voiceAec", "0x20000 1", "0x20000 0"},
                         {"VocDSV", "voiceDsv", "0x40000 1", "0x40000 0"},
                         {"VocAGC", "voiceAgc", "0x80000 1", "0x80000 0"}};
  for (const Sw& s : switches) {
    SCOPED_TRACE(s.name);
    Switch(s.name)->click();
    EXPECT_EQ(ctx_.settings().value(s.key), "1");
    Switch(s.name)->click();
    EXPECT_EQ(ctx_.settings().value(s.key), "0");
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{s.on, s.off}));
  }
}

TEST_F(Options, StoredChoicesComeBackAndOutOfRangeSendsNothing) {
  for (const auto& [key, value] : std::map<const char*, const char*>{{"videoQuality", "1"},
                                                                     {"videoSize", "9"},
                                                                     {"videoNetWeight", "6"},
                                                                     {"videoHz", "1"},
                                                                     {"voiceQuality", "2"},
                                                                     {"voiceAec", "1"},
                                                                     {"voiceAgc", "YES"}}) {
    ctx_.settings().setValue(key, value);
  }
  Open();
  // No size: nothing stored or sent for it; the preset is custom.
  EXPECT_EQ(Box("size")->currentIndex(), -1);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x4 2048", "0x40 15"}));
  EXPECT_EQ(ctx_.settings().value("videoSize"), "9");
  EXPECT_EQ(Segments("videoQuality")->checkedId(), 3);
  // Showing the voice choices sends nothing; "YES" reads as 0.
  EXPECT_EQ(Segments("voiceQuality")->checkedId(), 2);
  EXPECT_TRUE(Switch("VocAEC")->isChecked());
  EXPECT_FALSE(Switch("VocAGC")->isChecked());
  EXPECT_FALSE(Switch("VocNOC")->isChecked());

  // Shown again: the stored choices again, sent again.
  Choose("size", 0);
  TakeSent();
  pane_->hide();
  pane_->show();
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0x20 320x240", "0x4 2048", "0x40 15"}));
}

}  // namespace

// The keyboard: the focus starts at the first choice, Tab walks the rows
// as they read (the video presets, the three boxes, the voice presets, the
// switches; a row of presets is one stop, its checked segment, as a group
// of radio buttons is), and Esc closes the pane.
TEST_F(Options, TheKeyboardWalksThePaneAndEscClosesIt) {
  Open();
  // In front, as a user sees it (the test desktop has no window manager
  // to activate it at once).
  bool active = false;
  for (int i = 0; i < 30 && !active; ++i) {
    pane_->raise();
    pane_->activateWindow();
    active = QTest::qWaitForWindowActive(pane_.get(), 1000);
  }
  ASSERT_TRUE(active);
  const auto focus = [&] { return pane_->focusWidget() ? pane_->focusWidget()->objectName().toStdString() : ""; };
  EXPECT_EQ(focus(), "videoQuality0");
  const char* order[] = {"size", "netWeight", "hz", "voiceQuality0", "VocNOC", "VocAEC", "VocDSV", "VocAGC"};
  for (const char* name : order) {
    QTest::keyClick(pane_->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focus(), name);
  }
  QTest::keyClick(pane_->focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pane_->isVisible(); }));
}

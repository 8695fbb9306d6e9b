/*
 * Drives the bandwidth controller through a scripted owner whose clock, loss reports and apply
 * callback the tests control, then checks the upload decrease and increase rules, the download
 * action, timer setup, video size capping and null handling. Each timer pass first moves the
 * owner's clock forward and then fires the timer, which pops one queued loss level per direction.
 * The owner records every apply call, so a test compares the whole list at once. Controller fields
 * are read directly to check counts and timing that produce no call.
 */
#include "av_com/comHelper/ZV_SMART_NET_BW_CTRL.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "ZvLogCapture.h"

namespace {

// One apply invocation as the owner saw it. had_pointer tells the upload actions, which pass a
// current value, from the download action, which passes null.
struct ApplyCall {
  int decrease;
  int upload;
  int32_t proposed;
  bool had_pointer;
  bool operator==(const ApplyCall&) const = default;
};

// gtest uses this to print a mismatching ApplyCall readably instead of as raw bytes.
void PrintTo(const ApplyCall& c, std::ostream* os) {
  *os << "{dec " << c.decrease << ", up " << c.upload << ", " << c.proposed << (c.had_pointer ? ", ptr}" : ", null}");
}

// The owner: loss levels it reports in turn (upload -1 and download 0 once
// they run out), and what it was asked to apply.  It accepts what is proposed
// unless told otherwise.
struct Owner {
  std::deque<int32_t> upload_levels;
  std::deque<int32_t> download_levels;
  std::vector<ApplyCall> calls;
  bool accept = true;
  // Starts far above zero, so a last_change of 0 lies long in the past and an increase is not held
  // back by it.
  uint32_t now = 1000000;
  // When set, Apply destroys this controller from inside the callback while a pass is still
  // running.
  ZV_SMART_NET_BW_CTRL* destroy_on_apply = nullptr;

  static uint32_t Clock(void* user) { return static_cast<Owner*>(user)->now; }
  static int32_t Loss(uint8_t upload, void* user) {
    // A non-zero upload flag selects the upload queue; otherwise the download queue is used.
    auto& levels = upload != 0 ? static_cast<Owner*>(user)->upload_levels : static_cast<Owner*>(user)->download_levels;
    if (levels.empty()) return upload != 0 ? -1 : 0;
    const int32_t level = levels.front();
    levels.pop_front();
    return level;
  }
  static uint8_t Apply(uint8_t decrease, uint8_t upload, int32_t proposed, int32_t* current, void* user) {
    auto* self = static_cast<Owner*>(user);
    self->calls.push_back({decrease, upload, proposed, current != nullptr});
    // Destroys before returning, so the controller must not touch itself after apply returns.
    if (self->destroy_on_apply != nullptr) ZV_SMART_NET_BW_CTRL_Destroy(self->destroy_on_apply);
    // The download action comes without a pointer: an owner checks it.
    if (current == nullptr) return 0;
    // Accepting writes the proposal through the pointer, and that write is the only way
    // current_upload_bw changes here. A refusal leaves current untouched.
    if (self->accept) *current = proposed;
    return self->accept ? 1 : 0;
  }
};

// Each test gets a fresh controller wired to its own owner. TearDown skips Destroy when a test has
// already freed the controller and cleared ctrl_.
class BandwidthControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ctrl_ = ZV_SMART_NET_BW_CTRL_Create(&Owner::Clock, &owner_);
    ASSERT_NE(ctrl_, nullptr);
    ZV_SMART_NET_BW_CTRL_SetCallback(ctrl_, &Owner::Loss, &Owner::Apply, &owner_);
  }
  void TearDown() override {
    if (ctrl_ != nullptr) ZV_SMART_NET_BW_CTRL_Destroy(ctrl_);
  }

  // One timer pass per level, 3 s apart.
  void Passes(std::vector<int32_t> upload_levels) {
    // Queues exactly one upload level per pass. Download reports then come from whatever the test
    // queued, or 0 when that queue is empty.
    for (int32_t level : upload_levels) {
      owner_.upload_levels.push_back(level);
      Pass();
    }
  }
  // Moves the clock before firing, so the controller sees after_ms elapsed since the previous
  // pass. By default that is one controller period.
  void Pass(uint32_t after_ms = kZVSmartNetBWPeriodMs) {
    owner_.now += after_ms;
    ZV_SMART_NET_BW_CTRL_OnTimer(kZVSmartNetBWTimerId, ctrl_);
  }

  Owner owner_;
  ZV_SMART_NET_BW_CTRL* ctrl_ = nullptr;
};

TEST_F(BandwidthControl, DecreasesOnTheThirdLossReportInARow) {
  struct Row {
    const char* name;
    std::vector<int32_t> levels;
    std::vector<ApplyCall> calls;
    int32_t current_after;
  };
  // The rows trace the decrease arithmetic. One decrease takes 20% off, turning 1000 into 800. A
  // third report above level 20 takes 40% off, giving 600. A second decrease after three more
  // reports goes from 800 to 640.
  const Row rows[] = {
      {"three level-2 reports", {2, 2, 2}, {{1, 1, 800, true}}, 800},
      {"two reports are not enough", {2, 2}, {}, 1000},
      {"heavy loss on the third doubles the step", {2, 2, 21}, {{1, 1, 600, true}}, 600},
      {"level 20 is not heavy", {2, 2, 20}, {{1, 1, 800, true}}, 800},
      {"level 0 clears the count", {2, 2, 0, 2, 2}, {}, 1000},
      {"level 1 counts but never decreases", {1, 1, 1, 1, 1}, {}, 1000},
      {"level 2 after level-1 reports decreases", {1, 1, 2}, {{1, 1, 800, true}}, 800},
      {"no measurement leaves the count", {2, 2, -1, 2}, {{1, 1, 800, true}}, 800},
      {"the count starts again after a decrease", {2, 2, 2, 2, 2, 2}, {{1, 1, 800, true}, {1, 1, 640, true}}, 640},
  };
  // Rows share one controller; the ConfigBW call at the start of each row resets the counts, so no
  // row's state leaks into the next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    owner_.calls.clear();
    // Default equal to current: no increase comes in between.
    ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 1000, 0, 0);
    Passes(r.levels);
    EXPECT_EQ(owner_.calls, r.calls);
    // current_upload_bw changes only when the owner accepts the proposal.
    EXPECT_EQ(ctrl_->current_upload_bw, r.current_after);
  }
}

// With the owner refusing, apply is still called once. Current stays at 1000, but decreased is set
// and loss_count is back to 0, so a refused decrease restarts the count just as an accepted one
// does.
TEST_F(BandwidthControl, RefusedDecreaseKeepsCurrentButStillCounts) {
  owner_.accept = false;
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 1000, 0, 0);
  Passes({2, 2, 2});
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(ctrl_->current_upload_bw, 1000);
  EXPECT_EQ(ctrl_->decreased, 1);
  EXPECT_EQ(ctrl_->loss_count, 0);
}

TEST_F(BandwidthControl, IncreaseProposalsAddTenPercentOrAtLeastSixteen) {
  struct Row {
    int32_t current;
    int32_t proposed;
  };
  // When a tenth of current is under 16, the proposal adds both the tenth and 16. So 100 becomes
  // 100+10+16 = 126, 150 becomes 181, and 0 becomes 16. At 160 the tenth is 16 itself, so it adds
  // only that and gives 176. At 500 it adds 50.
  const Row rows[] = {{100, 126}, {500, 550}, {150, 181}, {160, 176}, {0, 16}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.current);
    owner_.calls.clear();
    // Cleared so each row begins as if no change and no decrease had happened, which lets the
    // first measured pass grow.
    ctrl_->last_change = 0;
    ctrl_->decreased = 0;
    ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 2000, r.current, 0, 0);
    // Last change starts long ago, so the first measured pass already grows.
    owner_.upload_levels.push_back(0);
    Pass();
    // An increase arrives as decrease 0, upload 1, with a current pointer.
    EXPECT_EQ(owner_.calls, (std::vector<ApplyCall>{{0, 1, r.proposed, true}}));
    EXPECT_EQ(ctrl_->current_upload_bw, r.proposed);
  }
}

TEST_F(BandwidthControl, IncreasesEvery18SecondsUntilTheDefault) {
  // The default of 160 lies above the current 100, so increases keep coming until current reaches
  // or passes 160.
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 160, 100, 0, 0);
  owner_.upload_levels.push_back(0);
  Pass();
  ASSERT_EQ(owner_.calls.size(), 1u);  // 100 -> 126
  struct Row {
    uint32_t after_ms;
    size_t calls;
    int32_t current;
  };
  const Row rows[] = {
      {3000, 1, 126},  {15000, 1, 126},  // 18 s exactly: not yet
      {1, 2, 154},                       // 126 + 12 is under 16 more: 154
      {18000, 2, 154}, {1, 3, 185},      // 154 < 160: once more, past the default
      {18001, 3, 185},                   // at or above the default: no more
  };
  // after_ms adds to the time since the previous pass. The gap since the last change must exceed
  // 18000 ms: 3000 + 15000 = 18000 is held back, and one more millisecond lets the increase
  // through.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.calls);
    owner_.upload_levels.push_back(0);
    Pass(r.after_ms);
    EXPECT_EQ(owner_.calls.size(), r.calls);
    EXPECT_EQ(ctrl_->current_upload_bw, r.current);
  }
}

// Three level-2 reports cut 1000 to 800 and set decreased. Increases then need more than 180000 ms
// since the decrease: 18001 ms and exactly 180000 ms both stay quiet. At 180001 ms the controller
// proposes 800 + 80 = 880 and clears decreased.
TEST_F(BandwidthControl, AfterADecreaseTheIncreaseWaits180Seconds) {
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 1000, 0, 0);
  Passes({2, 2, 2});
  ASSERT_EQ(owner_.calls.size(), 1u);  // down to 800 at the third pass
  owner_.calls.clear();
  owner_.upload_levels.push_back(0);
  Pass(18001);
  EXPECT_TRUE(owner_.calls.empty());
  owner_.upload_levels.push_back(0);
  Pass(180000 - 18001);  // exactly 180 s after the decrease
  EXPECT_TRUE(owner_.calls.empty());
  owner_.upload_levels.push_back(0);
  Pass(1);
  EXPECT_EQ(owner_.calls, (std::vector<ApplyCall>{{0, 1, 880, true}}));
  EXPECT_EQ(ctrl_->decreased, 0);
  // Back to the 18 s rule after an increase.
  owner_.upload_levels.push_back(0);
  Pass(18001);
  EXPECT_EQ(owner_.calls.size(), 2u);
}

TEST_F(BandwidthControl, NoMeasurementLeavesTheIncreaseTimingAlone) {
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 100, 0, 0);
  owner_.upload_levels.push_back(0);
  Pass();
  ASSERT_EQ(owner_.calls.size(), 1u);
  // Saved to show that passes reporting -1 leave last_change as it was.
  const uint32_t last_change = ctrl_->last_change;
  for (int i = 0; i < 20; ++i) Pass();  // the owner reports -1: 60 s without a measurement
  EXPECT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(ctrl_->last_change, last_change);
  owner_.upload_levels.push_back(1);  // a measurement again, slight loss
  Pass();
  // 63 s have passed since the last change, well over 18 s, so the next measured pass grows at
  // once. A level-1 report does not block the increase.
  EXPECT_EQ(owner_.calls.size(), 2u);
}

TEST_F(BandwidthControl, SixthDownloadLossReportAsksWithoutAPointer) {
  struct Row {
    const char* name;
    std::vector<int32_t> levels;
    size_t actions;
  };
  // A download report of level 2 counts, and the sixth in a row calls apply once and then restarts
  // the count, so eleven reports give one action and twelve give two. Level 1 neither counts nor
  // clears. Level 0 and -1 clear the count.
  const Row rows[] = {
      {"five reports", {2, 2, 2, 2, 2}, 0},
      {"six reports", {2, 2, 2, 2, 2, 2}, 1},
      {"the count starts again", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 1},
      {"twelve reports", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 2},
      {"level 1 neither counts nor clears", {2, 2, 2, 1, 2, 2, 2}, 1},
      {"level 0 clears", {2, 2, 2, 2, 2, 0, 2}, 0},
      {"no measurement clears", {2, 2, 2, 2, 2, -1, 2}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ConfigBW with zeros also clears the download count. Without that, the six-report row would
    // act on its first report after the five from the row before. The upload queue stays empty, so
    // each pass reports -1 upload and changes no upload state.
    ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 0, 0, 0, 0);
    owner_.calls.clear();
    for (int32_t level : r.levels) {
      owner_.download_levels.push_back(level);
      Pass();
    }
    // Every download action is decrease 1, upload 0, proposal 0 and no pointer.
    EXPECT_EQ(owner_.calls, std::vector<ApplyCall>(r.actions, ApplyCall{1, 0, 0, false}));
  }
}

TEST_F(BandwidthControl, WithoutADefaultADecreaseProposesZero) {
  // Without ConfigBW, current is the 0 that Create leaves, so the decrease on the third report
  // proposes 0.
  Passes({2, 2, 2});
  EXPECT_EQ(owner_.calls, (std::vector<ApplyCall>{{1, 1, 0, true}}));
}

// Two reports before and two after a second ConfigBW give no decrease, so ConfigBW resets the
// count. Its last two arguments are stored as config_value1 and config_value2, and the call logs
// the default and current values.
TEST_F(BandwidthControl, ConfigBWClearsTheCountsAndLogs) {
  ZvLogCapture log;
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 1000, 0, 0);
  Passes({2, 2});
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 900, 900, 5, 6);
  Passes({2, 2});
  EXPECT_TRUE(owner_.calls.empty());
  EXPECT_EQ(ctrl_->config_value1, 5);
  EXPECT_EQ(ctrl_->config_value2, 6);
  EXPECT_TRUE(log.Contains("ZV_SMART_NET_BW_CTRL_ConfigBW nDefaultUploadBW:900, nCurUploadBW:900"));
}

TEST_F(BandwidthControl, StartArmsTimerOneEveryThreeSecondsAndStopRemovesIt) {
  ZV_SMART_NET_BW_CTRL_Start(ctrl_);
  {
    // Holds the timer's own lock while its entry list is read.
    std::scoped_lock hold(ctrl_->timer->lock);
    ASSERT_EQ(ctrl_->timer->entries.size(), 1u);
    // Start arms a single entry: id 1, period 3000 ms, with the controller as its user pointer.
    EXPECT_EQ(ctrl_->timer->entries[0]->id, 1u);
    EXPECT_EQ(ctrl_->timer->entries[0]->period_ms, 3000u);
    EXPECT_EQ(ctrl_->timer->entries[0]->user, ctrl_);
  }
  ZV_SMART_NET_BW_CTRL_Stop(ctrl_);
  EXPECT_EQ(ZVTimer_GetCount(ctrl_->timer), 0);
}

TEST_F(BandwidthControl, DestroyFromTheApplyCallbackFreesAfterThePass) {
  ZV_SMART_NET_BW_CTRL_Start(ctrl_);
  ZV_SMART_NET_BW_CTRL_ConfigBW(ctrl_, 1000, 100, 0, 0);
  owner_.destroy_on_apply = ctrl_;
  owner_.upload_levels.push_back(0);
  // These six reports would trigger the download action in the same pass. The single recorded call
  // shows the pass stopped after the apply that destroyed the controller.
  owner_.download_levels = {2, 2, 2, 2, 2, 2};
  Pass();  // the increase destroys the controller; the download part is skipped
  EXPECT_EQ(owner_.calls.size(), 1u);
  // Already destroyed, so TearDown must not destroy it a second time.
  ctrl_ = nullptr;
}

TEST(BandwidthVideoSize, CapsTheWidthAndRoundsTheHeightUpToSixteen) {
  struct Row {
    const char* name;
    int32_t kbps;
    ZVVideoSize in;
    ZVVideoSize out;
  };
  // Up to 384 kbit/s, including negative values, the width is capped at 704. Up to 512 the cap is
  // 1280, and above 512 nothing changes. The height scales by the same ratio and is rounded up to
  // a multiple of 16: 720 × 704 / 1280 = 396, which becomes 400. Uncapped sizes are rounded too
  // (360 becomes 368). A zero or negative side leaves both sides as given. The huge square row
  // ends at 704 x 704, so the scaling does not overflow.
  const Row rows[] = {
      {"300 kbit/s 720p", 300, {1280, 720}, {704, 400}},
      {"450 kbit/s 1080p", 450, {1920, 1080}, {1280, 720}},
      {"600 kbit/s keeps 1080p", 600, {1920, 1080}, {1920, 1080}},
      {"384 is still the low band", 384, {1280, 720}, {704, 400}},
      {"385 is the middle band", 385, {1280, 720}, {1280, 720}},
      {"512 is still the middle band", 512, {1920, 1080}, {1280, 720}},
      {"513 keeps even odd sizes", 513, {641, 359}, {641, 359}},
      {"uncapped width, height to 16", 300, {640, 360}, {640, 368}},
      {"narrow picture", 450, {176, 144}, {176, 144}},
      {"odd width", 100, {175, 143}, {175, 144}},
      {"zero width", 300, {0, 720}, {0, 720}},
      {"zero height", 300, {1280, 0}, {1280, 0}},
      {"negative width", 450, {-1280, 720}, {-1280, 720}},
      {"negative bandwidth is the low band", -5, {1280, 720}, {704, 400}},
      {"huge picture", 300, {2147483647, 2147483647}, {704, 704}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVVideoSize out{-1, -1};
    // A null controller is passed in every row, so the size rule needs no controller state.
    ZV_SMART_NET_BW_CTRL_GetVideoSize(nullptr, r.kbps, &r.in, &out);
    EXPECT_EQ(out.width, r.out.width);
    EXPECT_EQ(out.height, r.out.height);
  }
  const ZVVideoSize in{1280, 720};
  // A null output, or null input and output, must return without writing anywhere.
  ZV_SMART_NET_BW_CTRL_GetVideoSize(nullptr, 300, &in, nullptr);
  ZV_SMART_NET_BW_CTRL_GetVideoSize(nullptr, 300, nullptr, nullptr);
}

TEST(BandwidthLifetime, NullControllerIsIgnored) {
  // Every entry point must accept a null controller without crashing.
  ZV_SMART_NET_BW_CTRL_SetCallback(nullptr, nullptr, nullptr, nullptr);
  ZV_SMART_NET_BW_CTRL_ConfigBW(nullptr, 1, 1, 0, 0);
  ZV_SMART_NET_BW_CTRL_Start(nullptr);
  ZV_SMART_NET_BW_CTRL_Stop(nullptr);
  ZV_SMART_NET_BW_CTRL_OnTimer(1, nullptr);
  ZV_SMART_NET_BW_CTRL_Destroy(nullptr);
}

TEST(BandwidthLifetime, WithoutCallbacksAPassDoesNothing) {
  // Create with no clock leaves current at 0 and no timer armed. Without SetCallback, a timer pass
  // has no owner to call and does nothing.
  ZV_SMART_NET_BW_CTRL* ctrl = ZV_SMART_NET_BW_CTRL_Create();
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(ctrl->current_upload_bw, 0);
  EXPECT_EQ(ZVTimer_GetCount(ctrl->timer), 0);
  ZV_SMART_NET_BW_CTRL_OnTimer(1, ctrl);
  ZV_SMART_NET_BW_CTRL_Destroy(ctrl);
}

}  // namespace

// What long strokes received by a member do to the whiteboard window.
// A receiving thread applies N records of freehand graphs of 1,000 random
// points each (pen 4) to the board (CZVEWBData_C), one every 2 ms (about
// the 120 kB in 0.2 s a member sent), and after each asks the window to
// redraw (a queued call, as the hand-off delivers); the
// window (Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise,
// 1280x800) runs its event loop until the last record is applied and the
// page is drawn whole.
//
//  - BM_DrawStrokes/N/0: the overlay as it was (OldOverlay below): each
//    paint walks the page's graphs under the board's lock and strokes each
//    as one antialiased path with round caps and joins.  3 strokes only:
//    each costs Qt's raster engine seconds per paint, 30 take many minutes.
//  - BM_DrawStrokes/N/1: the overlay as it is (ZVEWBGraphsView): the page
//    kept drawn in an image, a frame's budget drawn per paint, repaints
//    once per frame.
//
// BM_GrowOneGraph (below): one graph grown by records of many points each,
// the board and view as they were against as they are.
//
// Counters: longest_stall_ms (the longest the event loop did not come
// round: a timer of 0 ms notes each turn; the time the window could not
// react), drawn_ms (from the first record until the page is drawn whole),
// applied_ms (until the receiving thread has applied the last record; it
// waits for the board's lock while the window holds it), paints.
//
// Run: build/bench/bench/sdk/facade/facade_ewb_draw_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/qt/ZVEWBGraphsView.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPoints = 1000;
constexpr uint32_t kPen = 4;
constexpr std::chrono::milliseconds kPace{2};

QApplication& App() {
  static int argc = 1;
  static char name[] = "facade_ewb_draw_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// The session record, as far as the whiteboard needs it.
struct Record {
  Record() {
    g.param = ZVMParam_Create();
    g.status = ZVMStatus_Create();
    board = CGlobal_CreateEWBDataRcv(&g);
  }
  ~Record() {
    {
      std::scoped_lock lock(g.receiver_lock);
      delete g.ewb_receiver;
      g.ewb_receiver = nullptr;
    }
    ZVMParam_Destroy(g.param);
    ZVMStatus_Destroy(g.status);
  }
  CGlobal g;
  CZVEWBData_C* board = nullptr;
};

// n freehand records of kPoints random points over the page.
std::vector<std::vector<uint8_t>> Strokes(int n) {
  std::mt19937 random(42);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < n; ++i) {
    CZVEWBGraph_C g(kEWBFreehand, 0, static_cast<uint32_t>(i + 1), 77, 0);
    g.SetStyle(0x3060C0, 0, kPen, 0, 0, 0);
    for (int p = 0; p < kPoints; ++p) g.points.Add(ZVEWBPoint(random() % kWidth, random() % kHeight));
    records.push_back(ZVEWBPackGraphRecord(g));
  }
  return records;
}

// The view as it is, over the whole page.
std::unique_ptr<ZVEWBGraphsView> PageView(QWidget& page, CGlobal& g) {
  auto view = std::make_unique<ZVEWBGraphsView>(&page, &g);
  view->SetFrame(ZVRect{0, 0, kWidth, kHeight});
  view->SetImageView(ZVRect{0, 0, kWidth, kHeight}, kWidth);
  return view;
}

// A timer of 0 ms runs once per turn of the event loop: the gaps between
// its runs are the window's stalls.
class StallWatch {
 public:
  StallWatch() {
    QObject::connect(&turns_, &QTimer::timeout, [this] {
      const Clock::time_point turn = Clock::now();
      longest_ = std::max(longest_, turn - last_turn_);
      last_turn_ = turn;
    });
    turns_.start(0);
  }
  void Stop() { turns_.stop(); }
  double LongestMs() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

 private:
  QTimer turns_;
  Clock::time_point last_turn_ = Clock::now();
  Clock::duration longest_{};
};

// A receiving thread: applies each record, one every pace (0: as fast as
// it can), and after each asks the window to redraw (a queued call, as the
// hand-off delivers).
class Receiver {
 public:
  Receiver(const std::vector<std::vector<uint8_t>>& records, Clock::duration pace, QObject& page,
           std::function<void(const std::vector<uint8_t>&)> apply, std::function<void()> redraw)
      : thread_([&records, pace, &page, apply = std::move(apply), redraw = std::move(redraw), this] {
          Clock::time_point due = Clock::now();
          for (const std::vector<uint8_t>& r : records) {
            if (pace > Clock::duration::zero()) {
              std::this_thread::sleep_until(due);
              due += pace;
            }
            apply(r);
            QMetaObject::invokeMethod(&page, redraw, Qt::QueuedConnection);
          }
          applied_at_ = Clock::now();
          applied_.store(true);
        }) {}
  bool Applied() const { return applied_.load(); }
  // Once Applied: when the last record was.
  Clock::time_point AppliedAt() const { return applied_at_; }
  void Join() { thread_.join(); }

 private:
  std::atomic<bool> applied_{false};
  Clock::time_point applied_at_;
  std::jthread thread_;  // last: it starts once the rest is made
};

// The overlay's paint as it was: every graph of the page, each a path,
// under the board's lock.
class OldOverlay final : public QWidget {
 public:
  OldOverlay(QWidget* parent, CGlobal& g) : QWidget(parent), g_(g) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    (void)CGlobal_EWB_ReadBoard(&g_, [&](const ZVEWBGraphList& graphs) {
      graphs.ForEachOnPage(0, 0, 0, [&](const CZVEWBGraph_C& graph, uint64_t) {
        QColor colour(static_cast<int>(graph.colour & 0xFF), static_cast<int>((graph.colour >> 8) & 0xFF),
                      static_cast<int>((graph.colour >> 16) & 0xFF));
        painter.setPen(QPen(colour, graph.pen_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto at = [&graph](int i) {
          const uint32_t packed = graph.points.GetAt(i);
          return QPointF(packed & 0xFFFF, packed >> 16);
        };
        QPainterPath path(at(0));
        for (int p = 1; p < graph.points.GetSize(); ++p) path.lineTo(at(p));
        painter.drawPath(path);
        return true;
      });
    });
  }

 private:
  CGlobal& g_;
};

void BM_DrawStrokes(benchmark::State& state) {
  App();
  ZVLog_SetConsoleHook([](const char*, size_t) {});
  const int strokes = static_cast<int>(state.range(0));
  const bool kept = state.range(1) != 0;
  const std::vector<std::vector<uint8_t>> records = Strokes(strokes);
  double stall_ms = 0;
  double drawn_ms = 0;
  double applied_ms = 0;
  int paints = 0;
  for (auto _ : state) {
    Record record;
    QWidget page;
    page.resize(kWidth, kHeight);
    std::unique_ptr<ZVEWBGraphsView> view;
    std::unique_ptr<OldOverlay> old;
    if (kept) {
      view = PageView(page, record.g);
    } else {
      old = std::make_unique<OldOverlay>(&page, record.g);
      old->resize(kWidth, kHeight);
    }
    page.show();
    QApplication::processEvents();
    const auto redraw = [&] {
      if (view) view->setNeedsDisplay();
      if (old) old->update();
    };

    const Clock::time_point start = Clock::now();
    Receiver receiver(
        records, kPace, page,
        [&](const std::vector<uint8_t>& r) { record.board->EWBRcvData(20, r.data(), r.size(), 0); }, redraw);
    StallWatch stalls;
    const int paints_at_start = view ? view->Paints() : old->paints;
    int paints_when_applied = -1;
    for (;;) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      const int paints_now = view ? view->Paints() : old->paints;
      if (!receiver.Applied()) continue;
      if (paints_when_applied < 0) {
        // Every redraw asked for is queued by now: one more paint after
        // them shows the whole page.
        QApplication::processEvents();
        paints_when_applied = view ? view->Paints() : old->paints;
        redraw();
        continue;
      }
      if (paints_now > paints_when_applied && (!view || view->Drawn())) break;
    }
    const Clock::time_point end = Clock::now();
    stalls.Stop();
    receiver.Join();
    stall_ms = std::max(stall_ms, stalls.LongestMs());
    drawn_ms = std::chrono::duration<double, std::milli>(end - start).count();
    applied_ms = std::chrono::duration<double, std::milli>(receiver.AppliedAt() - start).count();
    paints = (view ? view->Paints() : old->paints) - paints_at_start;
  }
  state.counters["longest_stall_ms"] = stall_ms;
  state.counters["drawn_ms"] = drawn_ms;
  state.counters["applied_ms"] = applied_ms;
  state.counters["paints"] = paints;
}
// One graph grown by many records of many points each, applied as fast as
// the receiving thread can: the first record makes a freehand graph, each
// later one adds its points (2,000 records of 20,000 points: 160 MB of
// points).  The points walk over the page a few pixels a step, as a pen
// does.  The run ends once the last record is applied and the window has
// painted a few frames since (drawing 40 million segments to the end is
// not the point).
//
//  - BM_GrowOneGraph/.../0: the board as it applied such records before
//    (OldBoard): each record took the lock again as soon as the last gave
//    it back, so a paint waiting for it could wait behind hundreds; the
//    points grew into fresh zeroed storage under it; and added points were
//    a change in place, the page drawn again.
//  - BM_GrowOneGraph/.../1: the board (CZVEWBData_C) and the view as they
//    are: a waiting paint goes first, a long graph's storage is made
//    outside the lock, added points are drawn alone.
std::vector<std::vector<uint8_t>> GrowingGraph(int records, int points) {
  std::mt19937 random(7);
  std::vector<std::vector<uint8_t>> out;
  int x = kWidth / 2;
  int y = kHeight / 2;
  for (int r = 0; r < records; ++r) {
    CZVEWBGraph_C g(kEWBFreehand, 0, 1, 77, 0);
    g.SetStyle(0x3060C0, 0, kPen, 0, 0, 0);
    for (int p = 0; p < points; ++p) {
      x = std::clamp(x + static_cast<int>(random() % 7) - 3, 0, kWidth - 1);
      y = std::clamp(y + static_cast<int>(random() % 7) - 3, 0, kHeight - 1);
      g.points.Add(ZVEWBPoint(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    }
    out.push_back(ZVEWBPackGraphRecord(g));
  }
  return out;
}

class OldBoard {
 public:
  ~OldBoard() {
    std::scoped_lock guard(lock_);
    list_.Clear();
  }
  void Apply(const std::vector<uint8_t>& record) {
    ZVEWBRecordHeader header;
    if (!ZVEWBReadHeader(record.data(), record.size(), &header)) return;
    const uint8_t* body = record.data() + header.body_offset;
    const size_t length = record.size() - header.body_offset;
    std::scoped_lock guard(lock_);
    CZVEWBGraph_C* g = list_.Find(header.document_id, header.owner, header.sequence);
    if (g == nullptr) {
      graphs_.push_back(
          std::make_unique<CZVEWBGraph_C>(header.type, header.document_id, header.sequence, header.owner, header.page));
      graphs_.back()->Parse(body, length);
      list_.Add(graphs_.back().get());
      return;
    }
    const int need = g->points.GetSize() + static_cast<int>(length / 4);
    if (need > g->points.GetCapacity()) {
      // Twice the storage, zeroed, the items copied and the old storage
      // freed: all under the lock.
      const int capacity = std::max(g->points.GetCapacity() * 2, need);
      g->points.Adopt(ZVEWBPoints::Spare(static_cast<uint32_t>(capacity), static_cast<uint32_t>(capacity)));
    }
    g->Parse(body, length);
    list_.Touch(g);
  }
  CZVLocker_C& Lock() { return lock_; }
  const ZVEWBGraphList& List() const ZV_NO_THREAD_SAFETY_ANALYSIS { return list_; }

 private:
  CZVLocker_C lock_;
  ZVEWBGraphList list_ ZV_GUARDED_BY(lock_);
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs_;
};

// The old board's overlay: the view's paint (the page cache under the
// board's lock, at most one frame's budget, a repaint per frame).
class OldBoardOverlay final : public QWidget {
 public:
  OldBoardOverlay(QWidget* parent, OldBoard& board) : QWidget(parent), board_(board) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    frame_.setSingleShot(true);
    QObject::connect(&frame_, &QTimer::timeout, this, [this] { update(); });
  }
  void ScheduleFrame() {
    if (frame_.isActive()) return;
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(kZVEWBFrameInterval - (Clock::now() - last_paint_));
    frame_.start(std::max(wait, std::chrono::milliseconds(0)));
  }
  int paints = 0;
  bool drawn = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    last_paint_ = Clock::now();
    ZVEWBPagePlace place;
    place.size = size();
    {
      std::scoped_lock guard(board_.Lock());
      drawn = cache_.Update(board_.List(), place, ZVEWBDrawBudget{});
    }
    QPainter painter(this);
    cache_.Paint(painter);
    if (!drawn) ScheduleFrame();
  }

 private:
  OldBoard& board_;
  ZVEWBPageCache cache_;
  QTimer frame_;
  Clock::time_point last_paint_{};
};

void BM_GrowOneGraph(benchmark::State& state) {
  App();
  ZVLog_SetConsoleHook([](const char*, size_t) {});
  const int records_n = static_cast<int>(state.range(0));
  const int points_n = static_cast<int>(state.range(1));
  const bool now = state.range(2) != 0;
  const std::vector<std::vector<uint8_t>> records = GrowingGraph(records_n, points_n);
  double stall_ms = 0;
  double applied_ms = 0;
  int paints = 0;
  for (auto _ : state) {
    Record record;
    OldBoard old_board;
    QWidget page;
    page.resize(kWidth, kHeight);
    std::unique_ptr<ZVEWBGraphsView> view;
    std::unique_ptr<OldBoardOverlay> old;
    if (now) {
      view = PageView(page, record.g);
    } else {
      old = std::make_unique<OldBoardOverlay>(&page, old_board);
      old->resize(kWidth, kHeight);
    }
    page.show();
    QApplication::processEvents();
    const auto redraw = [&] {
      if (view) view->setNeedsDisplay();
      if (old) old->ScheduleFrame();
    };
    const auto paints_now = [&] { return view ? view->Paints() : old->paints; };

    const Clock::time_point start = Clock::now();
    Receiver receiver(
        records, Clock::duration::zero(), page,
        [&](const std::vector<uint8_t>& r) {
          if (now) {
            record.board->EWBRcvData(20, r.data(), r.size(), 0);
          } else {
            old_board.Apply(r);
          }
        },
        redraw);
    StallWatch stalls;
    const int paints_at_start = paints_now();
    int paints_when_applied = -1;
    for (;;) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!receiver.Applied()) continue;
      if (paints_when_applied < 0) {
        QApplication::processEvents();
        paints_when_applied = paints_now();
        redraw();
        continue;
      }
      if (paints_now() > paints_when_applied + 5 || (view ? view->Drawn() : old->drawn)) break;
    }
    stalls.Stop();
    receiver.Join();
    stall_ms = std::max(stall_ms, stalls.LongestMs());
    applied_ms = std::chrono::duration<double, std::milli>(receiver.AppliedAt() - start).count();
    paints = paints_now() - paints_at_start;
  }
  state.counters["longest_stall_ms"] = stall_ms;
  state.counters["applied_ms"] = applied_ms;
  state.counters["paints"] = paints;
}
BENCHMARK(BM_GrowOneGraph)
    ->Args({2000, 20000, 0})
    ->Args({2000, 20000, 1})
    ->ArgNames({"records", "points", "now"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK(BM_DrawStrokes)
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({30, 1})
    ->Args({300, 1})
    ->ArgNames({"strokes", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

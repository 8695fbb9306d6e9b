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
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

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
      view = std::make_unique<ZVEWBGraphsView>(&page, &record.g);
      view->SetFrame(ZVRect{0, 0, kWidth, kHeight});
      view->SetImageView(ZVRect{0, 0, kWidth, kHeight}, kWidth);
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

    std::atomic<bool> applied{false};
    const Clock::time_point start = Clock::now();
    Clock::time_point applied_at;
    std::jthread receiver([&] {
      Clock::time_point due = Clock::now();
      for (const std::vector<uint8_t>& r : records) {
        std::this_thread::sleep_until(due);
        due += kPace;
        record.board->EWBRcvData(20, r.data(), r.size(), 0);
        QMetaObject::invokeMethod(&page, redraw, Qt::QueuedConnection);
      }
      applied_at = Clock::now();
      applied.store(true);
    });

    // A timer of 0 ms runs once per turn of the event loop: the gaps
    // between its runs are the window's stalls.
    Clock::time_point last_turn = Clock::now();
    Clock::duration longest{};
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, now - last_turn);
      last_turn = now;
    });
    turns.start(0);
    const int paints_at_start = view ? view->Paints() : old->paints;
    int paints_when_applied = -1;
    for (;;) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      const int paints_now = view ? view->Paints() : old->paints;
      if (!applied.load()) continue;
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
    turns.stop();
    receiver.join();
    stall_ms = std::max(stall_ms, std::chrono::duration<double, std::milli>(longest).count());
    drawn_ms = std::chrono::duration<double, std::milli>(end - start).count();
    applied_ms = std::chrono::duration<double, std::milli>(applied_at - start).count();
    paints = (view ? view->Paints() : old->paints) - paints_at_start;
  }
  state.counters["longest_stall_ms"] = stall_ms;
  state.counters["drawn_ms"] = drawn_ms;
  state.counters["applied_ms"] = applied_ms;
  state.counters["paints"] = paints;
}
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

// The receive cost of one chat line by size and tag density (a "<b>" after
// every 16 characters, or none), in one run:
//   PlainCopy      the text made a QString, nothing more: the floor;
//   OldFlatten     the line as it was made before, tag by tag over the
//                  whole text (FlattenHTMLBaseline), the whole text kept;
//   ReceivedLine   the line as it is made now: cut at the core's bound,
//                  tags removed in one pass, references decoded;
//   WholeLine      the same one pass over the whole text, without the cut;
//   Window         the core's cut and the chat list taking the line (row,
//                  label, layout at 240 pixels), the list at its bound;
//   WindowShortLines  a flood of short lines into the full pane, one line
//                  or a hand-off turn's batch before Qt's own turn.
// Run: build/bench/bench/app/app_chat_receive_bench (the window's rows use
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "ChatPaneHost.h"
#include "FlattenHTMLBaseline.h"
#include "app/windows/room/ChatMessage.h"
#include "app/windows/room/MeetingChat.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalChatText.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/facade/ZVSDKRecords.h"

namespace {

// A message of about bytes bytes: 16 characters of text (two of them
// Chinese), then a tag when tagged.
std::string Message(int64_t bytes, bool tagged) {
  const std::string unit = "chat \xE4\xBD\xA0\xE5\xA5\xBD line 12.";
  std::string html;
  html.reserve(static_cast<size_t>(bytes) + unit.size() + 3);
  while (static_cast<int64_t>(html.size()) < bytes) {
    html += unit;
    if (tagged) html += "<b>";
  }
  return html;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t kib : {16, 128, 512}) {
    for (int64_t tagged : {1, 0}) b->Args({kib, tagged});
  }
  b->ArgNames({"KiB", "tagged"});
  b->Unit(benchmark::kMillisecond);
}

void SetBytes(benchmark::State& state, const std::string& html) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void PlainCopy(benchmark::State& state) {
  const std::string html = Message(state.range(0) * 1024, state.range(1) != 0);
  for (auto _ : state) {
    QString text = QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size()));
    benchmark::DoNotOptimize(text);
  }
  SetBytes(state, html);
}
BENCHMARK(PlainCopy)->Apply(Args);

void OldFlatten(benchmark::State& state) {
  const std::string html = Message(state.range(0) * 1024, state.range(1) != 0);
  for (auto _ : state) {
    QString line = FlattenHTMLBaseline(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    line.remove(QStringLiteral("&nbsp;"));
    line = DecodeHtmlEntities(line);
    benchmark::DoNotOptimize(line);
  }
  SetBytes(state, html);
}
// The largest tagged rows take seconds each: one iteration is the figure.
BENCHMARK(OldFlatten)->Apply(Args)->Iterations(1);

void ReceivedLine(benchmark::State& state) {
  const std::string html = Message(state.range(0) * 1024, state.range(1) != 0);
  for (auto _ : state) {
    const size_t kept = CGlobal_ChatCutLength(html.data(), html.size());
    QString line = ChatReceivedLine(std::string_view(html.data(), kept), kept < html.size());
    benchmark::DoNotOptimize(line);
  }
  SetBytes(state, html);
}
BENCHMARK(ReceivedLine)->Apply(Args);

void WholeLine(benchmark::State& state) {
  const std::string html = Message(state.range(0) * 1024, state.range(1) != 0);
  for (auto _ : state) {
    QString line = ChatReceivedLine(html);
    benchmark::DoNotOptimize(line);
  }
  SetBytes(state, html);
}
BENCHMARK(WholeLine)->Apply(Args);

void DiscardLine(const char*, size_t) {}

// The one application of the run, made by the first window benchmark.
QApplication& App() {
  static int argc = 1;
  static char name[] = "app_chat_receive_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Window(benchmark::State& state) {
  App();
  // One log line per chat; not the figure measured.
  ZVLog_SetConsoleHook(&DiscardLine);
  AppTestContext context;
  QWidget host;
  MemberRoll users;
  auto* chat = new MeetingChat(&host, [&users]() -> const MemberRoll& { return users; });
  const std::string html = Message(state.range(0) * 1024, state.range(1) != 0);
  for (auto _ : state) {
    const size_t kept = CGlobal_ChatCutLength(html.data(), html.size());
    std::vector<char> text(html.begin(), html.begin() + static_cast<std::ptrdiff_t>(kept));
    text.push_back('\0');
    I_ChatFrame frame{kept < html.size() ? kZVChatFrameCut : 0, text.data(), static_cast<int32_t>(kept), 7};
    chat->OnRcvChat(&frame);
    // The row is made at the end of the turn.
    QCoreApplication::sendPostedEvents();
  }
  SetBytes(state, html);
  ZVLog_SetConsoleHook(nullptr);
}
BENCHMARK(Window)->Apply(Args);

// A flood of short lines into a pane already holding its 500 rows: each
// line is a row added and the oldest taken away, as the lines of a busy
// room arrive.
void WindowShortLines(benchmark::State& state) {
  QApplication& app = App();
  ZVLog_SetConsoleHook(&DiscardLine);
  AppTestContext context;
  QWidget host;
  MemberRoll users;
  MeetingChat* chat = ZvMakeChatPane(host, [&users]() -> const MemberRoll& { return users; });
  host.show();
  std::string html = Message(60, false);
  std::vector<char> text(html.begin(), html.end());
  text.push_back('\0');
  I_ChatFrame frame{0, text.data(), static_cast<int32_t>(html.size()), 7};
  for (int i = 0; i < 600; ++i) chat->OnRcvChat(&frame);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    // The hand-off gives the window a batch of lines in one turn; the
    // turn ends with what Qt does before the next.
    for (int64_t i = 0; i < batch; ++i) chat->OnRcvChat(&frame);
    app.processEvents();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
  ZVLog_SetConsoleHook(nullptr);
}
BENCHMARK(WindowShortLines)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

// What the room's members cost the window, by the room's size (50, 200 and
// 500 members, a few of them namesakes), in the window tests' application
// context (FakeSdk), in one run:
//   StatusChange   one member raises or lowers his hand: the window's
//                  answer (the list's part, then the refresh at once, which
//                  refills the list and reloads the table, and sets the
//                  chat's targets again), then what Qt does before the
//                  next event (layout, paint).  Per change; sdk_asks: the
//                  SDK's IsViewUserVideo questions (a log line each in the
//                  SDK object) per change.
//      /Window     the room window as it is now;
//      /Lists      its member list and chat alone, doing what the window
//                  has them do;
//      /Baseline   the same with the table and the targets as they were
//                  (tests/app/windows/room/MemberListBaseline.h): every
//                  row configured at each reload, labels by scanning the
//                  room, the target box filled anew.
//   Join           the window opened on the room (made, shown, its first
//                  layout and paint done: the window's stall as a user
//                  enters), and the lists alone, now and as they were.
//   IdleRefresh    the one-second refresh of a room where nothing changed;
//                  sdk_asks per refresh.
// Run: build/bench/bench/app/app_member_list_bench (Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppTestContext.h"
#include "MemberListBaseline.h"
#include "app/Timing.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

constexpr uint32_t kMe = 10;
constexpr uint32_t kFirst = 1000;

// The one application of the run.
QApplication& App() {
  static int argc = 1;
  static char name[] = "app_member_list_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void DiscardLine(const char*, size_t) {}

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

// Me, the chair, and members - 1 others; every tenth shares his name with
// the one before.
void FillRoom(FakeSdk& sdk, int members) {
  sdk.users.clear();
  sdk.me_id = kMe;
  sdk.AddUser(kMe, "Chair", 1);
  for (int i = 1; i < members; ++i) {
    const int named = i % 10 == 0 ? i - 1 : i;
    sdk.AddUser(kFirst + static_cast<uint32_t>(i), "member " + std::to_string(named), 2, 0, i % 4 == 0 ? '3' : 0);
  }
  ZVSDK_RoomInfo room{};
  room.dwRoomID = 101;
  sdk.current_room = room;
}

// The next member's hand, up on the first round and down on the next.
struct Hands {
  explicit Hands(int members) : members_(members) {}
  uint32_t Next(FakeSdk& sdk, bool* up) {
    const uint32_t id = kFirst + static_cast<uint32_t>(1 + next_ % (members_ - 1));
    *up = (next_ / (members_ - 1)) % 2 == 0;
    ++next_;
    ZVSDK_UserInfo* u = sdk.User(id);
    u->dwStatus = *up ? (u->dwStatus | ST_HANDUP) : (u->dwStatus & ~ST_HANDUP);
    return id;
  }
  int members_;
  int next_ = 0;
};

// A room of members in the window tests' application context, the log
// and the refresh timer out of the figures (the timer runs the refresh
// only where a benchmark does).
struct Room {
  // The application comes first: the context's views need it.
  explicit Room(const benchmark::State& state) : members((App(), static_cast<int>(state.range(0)))) {
    ZVLog_SetConsoleHook(&DiscardLine);
    Timing::current().roomTimerStart = std::chrono::hours(1);
    FillRoom(context.sdk(), members);
  }
  ~Room() {
    ZVLog_SetConsoleHook(nullptr);
    Timing::current() = Timing{};
  }
  FakeSdk& sdk() { return context.sdk(); }
  // The SDK's IsViewUserVideo questions per iteration, from now on.
  void CountAsks() { sdk().view_questions = 0; }
  void ReportAsks(benchmark::State& state) {
    state.counters["sdk_asks"] = static_cast<double>(sdk().view_questions) / static_cast<double>(state.iterations());
  }
  int members;
  AppTestContext context;
};

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {50, 200, 500}) b->Arg(n);
  b->ArgNames({"members"});
  b->Unit(benchmark::kMicrosecond);
}

// The member list and the chat as the window lays them out: the table
// 600 pixels tall.
struct Lists {
  QWidget host;
  MemberList* list;
  MeetingChat* chat;
  Lists() {
    host.resize(520, 640);
    auto* row = new QHBoxLayout(&host);
    list = new MemberList(&host);
    auto* left = new QVBoxLayout;
    left->addWidget(list->searchField());
    left->addWidget(list->contactTableView(), 1);
    row->addLayout(left);
    chat = new MeetingChat(&host, [this]() -> const MemberRoll& { return list->roll(); });
    auto* right = new QVBoxLayout;
    right->addWidget(chat->comboBox());
    right->addWidget(chat->chatTableView(), 1);
    row->addLayout(right);
    QObject::connect(list, &MemberList::usersChanged, chat, &MeetingChat::rebuildTargets);
  }
  void Load() {
    list->load();
    chat->initChatArray();
    chat->initChat();
  }
};

struct BaselineHost {
  QWidget host;
  MemberListBaseline lists{host};
  BaselineHost() {
    host.resize(520, 640);
    auto* row = new QHBoxLayout(&host);
    row->addWidget(lists.table(), 1);
    row->addWidget(lists.box(), 1);
  }
};

MeetingRoomWindow* OpenWindow() {
  auto* w = new MeetingRoomWindow;
  w->show();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((w->windowHandle() == nullptr || !w->windowHandle()->isExposed()) && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
  }
  Settle();
  return w;
}

// One member's hand after another, each change answered as the window
// answers it (change), then what Qt does before the next event.
template <class Change>
void StatusChanges(benchmark::State& state, Room& room, Change change) {
  Hands hands(room.members);
  room.CountAsks();
  for (auto _ : state) {
    bool up = false;
    const uint32_t id = hands.Next(room.sdk(), &up);
    change(id, up);
    QApplication::processEvents();
  }
  room.ReportAsks(state);
}

void StatusChangeWindow(benchmark::State& state) {
  Room room(state);
  std::unique_ptr<MeetingRoomWindow> w(OpenWindow());
  StatusChanges(state, room, [&room](uint32_t id, bool up) { room.sdk().FireUserStatusChanged(id, ST_HANDUP, up); });
}
BENCHMARK(StatusChangeWindow)->Name("StatusChange/Window")->Apply(Sizes);

void StatusChangeLists(benchmark::State& state) {
  Room room(state);
  Lists lists;
  lists.Load();
  lists.host.show();
  Settle();
  StatusChanges(state, room, [&lists](uint32_t id, bool) {
    lists.list->OnUserStatusChanged(id, ST_HANDUP);
    // The refresh: the list refilled (the targets follow it), then the
    // targets set as the refresh set them.
    lists.list->refill();
    lists.chat->rebuildTargets();
  });
}
BENCHMARK(StatusChangeLists)->Name("StatusChange/Lists")->Apply(Sizes);

void StatusChangeBaseline(benchmark::State& state) {
  Room room(state);
  BaselineHost baseline;
  baseline.lists.refill();
  baseline.host.show();
  Settle();
  StatusChanges(state, room, [&baseline](uint32_t, bool) {
    baseline.lists.refill();
    baseline.lists.rebuildTargets();
  });
}
BENCHMARK(StatusChangeBaseline)->Name("StatusChange/Baseline")->Apply(Sizes);

// Joins are timed by hand: what open() made is taken down untimed.
template <class Open>
void Joins(benchmark::State& state, Open open) {
  const Room room(state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto made = open();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    made.reset();
    Settle();
  }
}

void JoinWindow(benchmark::State& state) {
  Joins(state, [] { return std::unique_ptr<MeetingRoomWindow>(OpenWindow()); });
}
BENCHMARK(JoinWindow)->Name("Join/Window")->Apply(Sizes)->UseManualTime()->Iterations(5);

void JoinLists(benchmark::State& state) {
  Joins(state, [] {
    auto lists = std::make_unique<Lists>();
    lists->Load();
    lists->host.show();
    Settle();
    return lists;
  });
}
BENCHMARK(JoinLists)->Name("Join/Lists")->Apply(Sizes)->UseManualTime()->Iterations(5);

void JoinBaseline(benchmark::State& state) {
  Joins(state, [] {
    auto baseline = std::make_unique<BaselineHost>();
    baseline->lists.refill();
    baseline->host.show();
    Settle();
    return baseline;
  });
}
BENCHMARK(JoinBaseline)->Name("Join/Baseline")->Apply(Sizes)->UseManualTime()->Iterations(5);

void IdleRefreshWindow(benchmark::State& state) {
  Room room(state);
  std::unique_ptr<MeetingRoomWindow> w(OpenWindow());
  room.CountAsks();
  for (auto _ : state) {
    // A status report of nobody listed changes nothing but runs the
    // refresh, as the timer does.
    room.sdk().FireUserStatusChanged(0xFFFFFFF0u, ST_HANDUP, true);
    QApplication::processEvents();
  }
  room.ReportAsks(state);
}
BENCHMARK(IdleRefreshWindow)->Name("IdleRefresh/Window")->Apply(Sizes);

}  // namespace

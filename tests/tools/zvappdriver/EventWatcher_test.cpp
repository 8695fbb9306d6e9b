// The driver's watch of the meeting room window on the test desktop: a room
// window made here (member list, lost-session notice, chat pane) tells its
// rows, notice and chat lines as event lines when they change, and a room
// where nothing changes is not read at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "ZvTempDir.h"
#include "tools/zvappdriver/EventWatcher.h"

namespace {

// The driver's lines go to standard output: while one lives, into a file.
class StdoutToFile {
 public:
  explicit StdoutToFile(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    if (file != nullptr) {
      ::dup2(::fileno(file), STDOUT_FILENO);
      std::fclose(file);
    }
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

  // Whether an event line so far is exactly line.
  [[nodiscard]] bool Saw(const std::string& line) const { return Count(line) > 0; }

  // How many lines so far are exactly line.
  [[nodiscard]] int Count(const std::string& line) const {
    std::fflush(stdout);
    std::ifstream in(path_);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Waits (events running) until the line shows, for at most 10 s.
bool WaitForLine(const StdoutToFile& out, const std::string& line) {
  for (int i = 0; i < 1000 && !out.Saw(line); ++i) QTest::qWait(10);
  return out.Saw(line);
}

// A room window as the driver looks for it ("meeting", 300 x 300), with the
// driver's watch and its lines caught in a file.
struct WatchedRoom {
  WatchedRoom() {
    room.setObjectName(QStringLiteral("meeting"));
    room.resize(300, 300);
  }
  // Shows the room and waits until the watch has told so.
  [[nodiscard]] bool Show() {
    room.show();
    return QTest::qWaitForWindowExposed(&room) && WaitForLine(out, "event window-shown meeting");
  }

  ZvTempDir dir;
  StdoutToFile out{dir.Sub("driver.out")};
  EventWatcher watcher;
  QWidget room;
};

void AddMember(QStandardItemModel& model, const QString& name) {
  auto* item = new QStandardItem;
  item->setData(name, Qt::AccessibleTextRole);
  model.appendRow(item);
}

// A badge of one colour, as the row buttons carry them.
QPixmap Badge(const QColor& colour) {
  QPixmap p(22, 22);
  p.fill(colour);
  return p;
}

TEST(EventWatcher, TellsWhatTheRoomShowsAndReadsAnUnchangedRoomNever) {
  WatchedRoom w;
  auto* list = new QListView(&w.room);
  list->setObjectName(QStringLiteral("contactTableView"));
  list->setGeometry(0, 0, 300, 200);
  QStandardItemModel model;
  list->setModel(&model);
  AddMember(model, QStringLiteral("Ann"));
  auto* notice = new QLabel(&w.room);
  notice->setObjectName(QStringLiteral("reconnectNotice"));
  notice->setGeometry(0, 210, 300, 30);
  notice->hide();
  ASSERT_TRUE(w.Show());
  ASSERT_TRUE(WaitForLine(w.out, "event member-in Ann"));

  // Nothing changes: a watch that read the room every 50 ms would have
  // read it six times meanwhile.
  QTest::qWait(200);
  const int polls = w.watcher.polls();
  QTest::qWait(300);
  EXPECT_EQ(w.watcher.polls(), polls);

  struct Row {
    const char* name;
    std::function<void()> change;
    const char* line;
  };
  const Row rows[] = {
      {"a member comes", [&] { AddMember(model, QStringLiteral("Bob")); }, "event member-in Bob"},
      // A row's badge is told by its image name, marked when the button
      // paints an image in colour grey (Qt's own look of a disabled icon).
      {"a row's voice badge shows",
       [&] {
         auto* cell = new QWidget;
         auto* voice = new QToolButton(cell);
         voice->setObjectName(QStringLiteral("voice"));
         voice->setIconSize(QSize(22, 22));
         voice->setProperty("imageName", QStringLiteral("voiceOn"));
         voice->setIcon(QIcon(Badge(QColor(0x2a, 0x9d, 0x3a))));
         list->setIndexWidget(model.index(0, 0), cell);
       },
       "event badges Ann: voiceOn - - -"},
      {"its button is disabled",
       [&] { list->indexWidget(model.index(0, 0))->findChild<QToolButton*>()->setEnabled(false); },
       "event badges Ann: voiceOn(grey) - - -"},
      {"its disabled look keeps the colour",
       [&] {
         QIcon icon(Badge(QColor(0x2a, 0x9d, 0x3a)));
         icon.addPixmap(Badge(QColor(0x7f, 0xc4, 0x89)), QIcon::Disabled);
         list->indexWidget(model.index(0, 0))->findChild<QToolButton*>()->setIcon(icon);
       },
       "event badges Ann: voiceOn - - -"},
      {"the notice shows",
       [&] {
         notice->setText(QStringLiteral("Connection lost"));
         notice->show();
       },
       "event notice Connection lost"},
      {"its text changes", [&] { notice->setText(QStringLiteral("Reconnecting")); }, "event notice Reconnecting"},
      {"it hides", [&] { notice->hide(); }, "event notice-gone"},
      {"a member goes", [&] { model.removeRow(0); }, "event member-out Ann"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.change();
    EXPECT_TRUE(WaitForLine(w.out, r.line));
  }
  w.room.hide();
  EXPECT_TRUE(WaitForLine(w.out, "event window-hidden meeting"));
}

// A chat row as the room's pane makes it: a cell widget holding the line's
// label.
void ShowChatLine(QListWidget& chat, QListWidgetItem* item, const QString& text) {
  auto* cell = new QWidget;
  auto* label = new QLabel(text, cell);
  label->setObjectName(QStringLiteral("chatLabel"));
  chat.setItemWidget(item, cell);
}

// The pane deletes its oldest rows as new ones come, so a new row may take
// the very address of a row told before: it is still a new line.  Here the
// same row object comes back with a new cell, before the room is read
// again.
TEST(EventWatcher, TellsEachChatLineOnceEvenInAFormerRowsPlace) {
  WatchedRoom w;
  auto* chat = new QListWidget(&w.room);
  chat->setObjectName(QStringLiteral("chatTableView"));
  chat->setGeometry(0, 0, 300, 300);
  ASSERT_TRUE(w.Show());

  auto* row = new QListWidgetItem;
  chat->addItem(row);
  ShowChatLine(*chat, row, QStringLiteral("Ann: first"));
  ASSERT_TRUE(WaitForLine(w.out, "event chat Ann: first"));

  QListWidgetItem* again = chat->takeItem(0);
  ASSERT_EQ(again, row);
  chat->addItem(again);
  ShowChatLine(*chat, again, QStringLiteral("Ann: second"));
  EXPECT_TRUE(WaitForLine(w.out, "event chat Ann: second"));

  // A line already told stays told while the pane lives.
  auto* third = new QListWidgetItem;
  chat->addItem(third);
  ShowChatLine(*chat, third, QStringLiteral("Ann: third"));
  EXPECT_TRUE(WaitForLine(w.out, "event chat Ann: third"));
  EXPECT_EQ(w.out.Count("event chat Ann: first"), 1);
  EXPECT_EQ(w.out.Count("event chat Ann: second"), 1);
  w.room.hide();
  EXPECT_TRUE(WaitForLine(w.out, "event window-hidden meeting"));
}

}  // namespace

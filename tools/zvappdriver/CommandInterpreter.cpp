/*
 * Runs a text command language against the application's Qt widgets, one line per call, and
 * answers each handled command through DriverOk or DriverError. Run cuts a line into a verb and
 * its arguments with Split and hands the arguments to one member per verb. Most members parse
 * their arguments the same way, wait for a window or widget by object-name path through the Driver
 * helpers, act with simulated mouse or key input, and report one line. State kept across calls:
 * quit_, which silences every later line once set, and stall_, whose longest GUI stall the "stall"
 * command takes. The commands depend on order: "join", "row" and "mode" act on windows that only a
 * prior login brings up.
 */
#include "tools/zvappdriver/CommandInterpreter.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <arpa/inet.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "sdk/core/CGlobal.h"
#include "sdk/facade/dARazaravARA.h"
#include "tools/zvappdriver/DriverOutput.h"
#include "tools/zvappdriver/DriverRemember.h"
#include "tools/zvappdriver/DriverWait.h"
#include "tools/zvappdriver/UserActions.h"
#include "tools/zvappdriver/WhiteboardActions.h"

namespace {

// Object names of the top-level windows the commands wait for: the login screen, the main window a
// member reaches after logging in, and the meeting room that both "join" and a guest login end in.
const QString kLoginWindow = QStringLiteral("ViewController");
const QString kMainWindow = QStringLiteral("MainViewController");
const QString kRoomWindow = QStringLiteral("meeting");

// "first rest": the first word and the text after the one space that ends
// it (verbatim).
std::pair<QString, QString> Split(const QString& text) {
  // Only the first space cuts, so "type a/b hello world" gives {"type", "a/b hello world"}; text
  // without a space gives itself and an empty rest, and a leading space gives an empty first word.
  const qsizetype space = text.indexOf(u' ');
  if (space < 0) return {text, QString()};
  return {text.left(space), text.mid(space + 1)};
}

// The message boxes showing now.
QSet<QMessageBox*> VisibleAlerts() {
  // Returned as a set so a caller can take it before an action and later tell a box that action
  // brought up from boxes that were already showing.
  QSet<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) boxes.insert(box);
  }
  return boxes;
}

QString AlertText(const QMessageBox* box) {
  // The informative text, when present, is joined after ": " and the box's objectName leads: a box
  // "loginError" with text "Failed" and informative text "bad password" reads "loginError shown:
  // Failed: bad password".
  QString text = box->text();
  if (!box->informativeText().isEmpty()) text += QStringLiteral(": ") + box->informativeText();
  return QStringLiteral("%1 shown: %2").arg(box->objectName(), text);
}

// Waits for the window to show, or a new message box; the reason of a
// failure in *why.
bool WaitForWindowOrAlert(const QString& window, const QSet<QMessageBox*>& before, QString* why) {
  // A QPointer, so a box destroyed during the wait reads as null instead of dangling; the wait
  // then goes on until the window or another new box shows.
  QPointer<QMessageBox> alert;
  DriverWaitUntil(
      [&] {
        // The window is tested before any box, so a window that comes up together with an alert
        // counts as success.
        if (DriverFindWindow(window) != nullptr) return true;
        for (QMessageBox* box : VisibleAlerts()) {
          // When several new boxes show at once, the last one listed is the one reported.
          if (!before.contains(box)) alert = box;
        }
        return !alert.isNull();
      },
      kDriverWaitMs);
  // Tested again because the wait can end on an alert or by running out of time; even then a
  // window that showed wins over the alert.
  if (DriverFindWindow(window) != nullptr) return true;
  *why = alert ? AlertText(alert) : QStringLiteral("no window %1").arg(window);
  return false;
}

// Waits for the path's widget (visible and enabled) and clicks it; false
// with the reason in *why.
bool ClickPath(const QString& path, QString* why) {
  // The true argument asks for a widget that is also enabled; on failure the helper has already
  // put the reason in why.
  QWidget* w = DriverWaitForWidget(path, true, why);
  if (w == nullptr) return false;
  DriverClick(w);
  return true;
}

// Same wait as ClickPath, then the text goes in as given, an empty one included, which is how
// "join number" without a password still fills the password field.
bool TypeInto(const QString& path, const QString& text, QString* why) {
  QWidget* w = DriverWaitForWidget(path, true, why);
  if (w == nullptr) return false;
  DriverType(w, text, true);
  return true;
}

// The room's member list and the row of the member, waited for.
struct MemberRow {
  // Null until a poll finds the room window and its contactTableView, so after a failed wait it
  // tells "no room" apart from "no member".
  QListView* list = nullptr;
  // -1 means no row matched on the last poll.
  int row = -1;
};
// Polls the room's member list until column 0 of some row has the exact accessible text name, or
// kDriverWaitMs runs out; the list pointer and row index returned are only good until the model
// changes.
std::optional<MemberRow> FindMemberRow(const QString& name, QString* why) {
  MemberRow found;
  DriverWaitUntil(
      [&] {
        // Reset on every poll so a list or row seen on an earlier poll never survives into a later
        // failing one.
        found = MemberRow{};
        QWidget* room = DriverFindWindow(kRoomWindow);
        found.list = room != nullptr ? room->findChild<QListView*>(QStringLiteral("contactTableView")) : nullptr;
        const QAbstractItemModel* model = found.list != nullptr ? found.list->model() : nullptr;
        if (model == nullptr) return false;
        for (int row = 0; row < model->rowCount(); ++row) {
          // The first matching row returns at once, so of two members with the same name the upper
          // one is chosen.
          if (model->data(model->index(row, 0), Qt::AccessibleTextRole).toString() == name) {
            found.row = row;
            return true;
          }
        }
        return false;
      },
      kDriverWaitMs);
  // The last poll's state picks the message: no list means the room window or its member view was
  // missing.
  if (found.row < 0) {
    *why = found.list == nullptr ? QStringLiteral("no meeting room window") : QStringLiteral("no member %1").arg(name);
    return std::nullopt;
  }
  return found;
}

// The first item the view shows (a tree's items under its expanded items
// only, as a user sees them) whose text is text.
QModelIndex FindItem(const QAbstractItemView& view, const QString& text, const QModelIndex& parent) {
  // Depth first in display order: an expanded row's children are searched before its next sibling,
  // so the match is the topmost one a user would see; the view must have a model, which every
  // caller checks first.
  const QAbstractItemModel* model = view.model();
  const auto* tree = qobject_cast<const QTreeView*>(&view);
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    // By the text shown, or, for a row whose cell is a widget (a chat
    // line), by what the row reads as.
    if (index.data().toString() == text) return index;
    // section(u'\n', 0, 0) keeps the accessible text's first line, so a chat row reading
    // "Alice\nhello" matches "Alice".
    if (index.data(Qt::AccessibleTextRole).toString().section(u'\n', 0, 0) == text) return index;
    // Collapsed subtrees, and every child in a view that is not a tree, are left out.
    if (tree == nullptr || !tree->isExpanded(index)) continue;
    if (const QModelIndex inner = FindItem(view, text, index); inner.isValid()) return inner;
  }
  return {};
}

// The rows the view shows, from the top: a tree's rows under its expanded
// items, each after one ">" per level.
void ShownItems(const QAbstractItemView& view, const QModelIndex& parent, const QString& indent, QStringList* out) {
  // Same walk as FindItem, collecting display texts: an expanded "A" with children "b" and "c",
  // followed by "D", gives "A", ">b", ">c", "D".
  const QAbstractItemModel* model = view.model();
  const auto* tree = qobject_cast<const QTreeView*>(&view);
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    *out << indent + index.data().toString();
    if (tree != nullptr && tree->isExpanded(index)) ShownItems(view, index, indent + u'>', out);
  }
}

// The room members' data (not chat) that the session's receive queue
// dropped so far, past a member's share or the room's: a member who sends
// faster than the client takes his packets in loses his own.
uint64_t RoomDataDropped() {
  // Zero also comes back when there is no SDK global or protocol yet, so "0" does not prove a
  // session exists.
  const CGlobal* g = dARazaravARA::getCurrentSDK().Global();
  if (g == nullptr || g->protocol == nullptr) return 0;
  return ZVBaseProtocol_TcpLaneDropped(g->protocol->dispatcher, ZVLane::kMember);
}

// The datagrams taken for the room server's that were not its, refused so
// far (unsealed, cut short, under another key or replayed, once the server
// asked for seals), and the local port of the data socket they came to (0
// without one): "REFUSED PORT".
QString ServerSealRefusals() {
  const CGlobal* g = dARazaravARA::getCurrentSDK().Global();
  // Keeps the usual two-number shape when there is no session.
  if (g == nullptr || g->protocol == nullptr) return QStringLiteral("0 0");
  const ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(g->protocol);
  // The socket reports its port in network byte order; ntohs turns it to host order for printing.
  const uint16_t port = udp ? ntohs(udp->GetLocalPort()) : 0;
  return QStringLiteral("%1 %2").arg(SZVProtocolAM_ServerSealRefusals(g->protocol)).arg(port);
}

}  // namespace

// After quit every line is ignored, including later "quit" lines.
void CommandInterpreter::Run(const QString& line) {
  if (quit_) return;
  // A line of only whitespace becomes empty; any other line is kept verbatim, so " login" splits
  // into an empty verb and gets "unknown command".
  const QString text = line.trimmed().isEmpty() ? QString() : line;
  // A comment must start with '#' at the very first character.
  if (text.isEmpty() || text.startsWith(u'#')) return;
  // Verbs are matched exactly and case-sensitively in the chain below.
  const auto [verb, args] = Split(text);
  if (verb == QLatin1String("login")) {
    Login(args);
  } else if (verb == QLatin1String("join")) {
    Join(args);
  } else if (verb == QLatin1String("click") || verb == QLatin1String("dclick") || verb == QLatin1String("rclick")) {
    Click(verb, args);
  } else if (verb == QLatin1String("type")) {
    Type(args);
  } else if (verb == QLatin1String("key")) {
    Key(args);
  } else if (verb == QLatin1String("row")) {
    Row(args);
  } else if (verb == QLatin1String("rrow")) {
    RightRow(args);
  } else if (verb == QLatin1String("menu")) {
    Menu(args);
  } else if (verb == QLatin1String("mode")) {
    Mode(args);
  } else if (verb == QLatin1String("close")) {
    Close(args);
  } else if (verb == QLatin1String("grab")) {
    Grab(args);
  } else if (verb == QLatin1String("drag")) {
    Drag(args);
  } else if (verb == QLatin1String("strokes")) {
    Strokes();
  } else if (verb == QLatin1String("graphs")) {
    // Answered inline with the whiteboard's graph count.
    DriverOk(verb, QString::number(DriverWhiteboardGraphCount()));
  } else if (verb == QLatin1String("item")) {
    Item(args);
  } else if (verb == QLatin1String("items")) {
    Items(args);
  } else if (verb == QLatin1String("ewbtext")) {
    WhiteboardText(args);
  } else if (verb == QLatin1String("texts")) {
    Texts();
  } else if (verb == QLatin1String("pixel")) {
    Pixel(args);
  } else if (verb == QLatin1String("state")) {
    State(args);
  } else if (verb == QLatin1String("text")) {
    Text(args);
  } else if (verb == QLatin1String("enabled")) {
    Enabled(args);
  } else if (verb == QLatin1String("focus")) {
    Focus(args);
  } else if (verb == QLatin1String("press")) {
    Press(args);
  } else if (verb == QLatin1String("write")) {
    Write(args);
  } else if (verb == QLatin1String("remember")) {
    Remember(args);
  } else if (verb == QLatin1String("stall")) {
    // The GUI thread's longest stall since the last "stall", in ms:
    // without the waits for a processor, then as the clock saw it.
    const StallWatcher::Longest longest = stall_.TakeLongest();
    // The reply is the two numbers separated by one space, own time first.
    DriverOk(verb, QString::number(longest.own_ms) + QLatin1Char(' ') + QString::number(longest.wall_ms));
  } else if (verb == QLatin1String("handoffs")) {
    // The room's events still waiting for the window, and the chat lines
    // dropped so far because the window was behind.
    const dARazaravARA& sdk = dARazaravARA::getCurrentSDK();
    // Two numbers in one reply: the queued hand-offs, then the dropped chat lines.
    DriverOk(verb, QStringLiteral("%1 %2").arg(sdk.QueuedHandOffs()).arg(sdk.DroppedChatLines()));
  } else if (verb == QLatin1String("roomdrops")) {
    DriverOk(verb, QString::number(RoomDataDropped()));
  } else if (verb == QLatin1String("sealdrops")) {
    DriverOk(verb, ServerSealRefusals());
  } else if (verb == QLatin1String("hold")) {
    Hold(args);
  } else if (verb == QLatin1String("quit")) {
    Quit();
  } else {
    // An unknown verb is echoed as the error's verb.
    DriverError(verb, QStringLiteral("unknown command"));
  }
}

// Parses the arguments for the chosen mode, clicks that mode's segment, fills the fields, then
// clicks log in and waits for the target window or a new message box.
void CommandInterpreter::Login(const QString& args) {
  const QString verb = QStringLiteral("login");
  const auto [mode, rest] = Split(args);
  QString company;
  QString user;
  QString password;
  if (mode == QLatin1String("company")) {
    // Each Split takes one word, so the company and user cannot hold a space, while the password
    // is the verbatim rest and may.
    const auto [c, after] = Split(rest);
    const auto [u, p] = Split(after);
    company = c;
    user = u;
    password = p;
    if (company.isEmpty() || user.isEmpty() || password.isEmpty()) {
      DriverError(verb, QStringLiteral("usage: login company <company> <user> <password>"));
      return;
    }
  } else if (mode == QLatin1String("personal")) {
    const auto [u, p] = Split(rest);
    user = u;
    password = p;
    if (user.isEmpty() || password.isEmpty()) {
      DriverError(verb, QStringLiteral("usage: login personal <user> <password>"));
      return;
    }
  } else if (mode == QLatin1String("anonymous")) {
    // A guest: his name goes where the company name goes, the room and its
    // password where the user name and password go.
    const auto [name, after] = Split(rest);
    const auto [room, roomPassword] = Split(after);
    company = name;
    user = room;
    password = roomPassword;
    if (company.isEmpty() || user.isEmpty() || password.isEmpty()) {
      DriverError(verb, QStringLiteral("usage: login anonymous <name> <room id> <room password>"));
      return;
    }
  } else {
    DriverError(verb, QStringLiteral("usage: login company|personal|anonymous ..."));
    return;
  }
  QString why;
  // The mode is tested again here because the branch above has already left.
  const bool companyMode = mode == QLatin1String("company");
  const bool anonymousMode = mode == QLatin1String("anonymous");
  const QString window = kLoginWindow + u'/';
  // company maps to segment0, personal to segment1, anonymous to segment2.
  const QString segment = companyMode     ? QStringLiteral("segment0")
                          : anonymousMode ? QStringLiteral("segment2")
                                          : QStringLiteral("segment1");
  // The mode's segment of the login type control.
  if (DriverWaitForWidget(kLoginWindow, false, &why) == nullptr || !ClickPath(window + segment, &why) ||
      ((companyMode || anonymousMode) && !TypeInto(window + QStringLiteral("companyname"), company, &why)) ||
      !TypeInto(window + QStringLiteral("username"), user, &why) ||
      !TypeInto(window + QStringLiteral("userpassword"), password, &why)) {
    // The chain stops at the first failure and why holds that step's reason; personal mode skips
    // the company field.
    DriverError(verb, why);
    return;
  }
  // Taken after typing and just before the click, so only a box the login click brings up counts
  // as the reason for a failure.
  const QSet<QMessageBox*> before = VisibleAlerts();
  // A guest goes straight into the room.
  const QString reached = anonymousMode ? kRoomWindow : kMainWindow;
  // A failed click and a failed wait both end with the reason in why.
  if (!ClickPath(window + QStringLiteral("logInBtn"), &why) || !WaitForWindowOrAlert(reached, before, &why)) {
    DriverError(verb, why);
    return;
  }
  // The reply names the window reached, so a script can tell a guest's room from the main window.
  DriverOk(verb, reached);
}

// Opens a room either by double-clicking its name in the main window's list or by typing its
// number, then waits for the room window or a new message box.
void CommandInterpreter::Join(const QString& args) {
  const QString verb = QStringLiteral("join");
  const auto [how, rest] = Split(args);
  QString why;
  // Taken before either path clicks, so any box that the steps below cause is counted as new.
  const QSet<QMessageBox*> before = VisibleAlerts();
  if (how == QLatin1String("list")) {
    if (rest.isEmpty()) {
      DriverError(verb, QStringLiteral("usage: join list <room name>"));
      return;
    }
    // Waited for visible and enabled; the cast below turns away a widget of that name that is not
    // a list.
    QWidget* found = DriverWaitForWidget(kMainWindow + QStringLiteral("/RightTableView"), true, &why);
    auto* list = qobject_cast<QListView*>(found);
    if (list == nullptr) {
      // A found widget that is not a list gets its own message, since why is empty in that case.
      DriverError(verb, found != nullptr ? QStringLiteral("RightTableView is no list") : why);
      return;
    }
    int row = -1;
    // Clang 14 cannot capture a structured binding (clang-tidy stops on
    // it): the name goes in by copy.
    DriverWaitUntil(
        [&, name = rest] {
          const QAbstractItemModel* model = list->model();
          // A view without a model makes the poll fail quietly until the time runs out.
          for (int r = 0; model != nullptr && r < model->rowCount(); ++r) {
            // No break, so of repeated names the lowest row wins; row is never reset, but the wait
            // ends as soon as one poll finds a match.
            if (model->data(model->index(r, 0), Qt::DisplayRole).toString() == name) row = r;
          }
          return row >= 0;
        },
        kDriverWaitMs);
    if (row < 0) {
      DriverError(verb, QStringLiteral("no room %1 in the list").arg(rest));
      return;
    }
    // Double-clicked on the viewport at the item's point, since item views take their mouse input
    // there.
    const QPoint at = DriverItemPoint(list, list->model()->index(row, 0));
    DriverDoubleClick(list->viewport(), at);
  } else if (how == QLatin1String("number")) {
    // The password is optional; when it is left out an empty string is still typed into the
    // password field.
    const auto [number, password] = Split(rest);
    if (number.isEmpty()) {
      DriverError(verb, QStringLiteral("usage: join number <room id> [<password>]"));
      return;
    }
    const QString window = kMainWindow + u'/';
    if (!TypeInto(window + QStringLiteral("addMeetingNumBtn"), number, &why) ||
        !TypeInto(window + QStringLiteral("addMeetingPwdBtn"), password, &why) ||
        !ClickPath(window + QStringLiteral("addMeetingNumGoodBtn"), &why)) {
      DriverError(verb, why);
      return;
    }
  } else {
    DriverError(verb, QStringLiteral("usage: join list|number ..."));
    return;
  }
  // Both paths end here, with the room window or a new alert.
  if (!WaitForWindowOrAlert(kRoomWindow, before, &why)) {
    DriverError(verb, why);
    return;
  }
  DriverOk(verb, kRoomWindow);
}

// One handler for click, dclick and rclick; the whole argument text is the path, spaces included.
void CommandInterpreter::Click(const QString& verb, const QString& args) {
  QString why;
  QWidget* w = args.isEmpty() ? nullptr : DriverWaitForWidget(args, true, &why);
  if (w == nullptr) {
    DriverError(verb, args.isEmpty() ? QStringLiteral("usage: %1 <path>").arg(verb) : why);
    return;
  }
  // Double and right clicks land at the widget's centre; a plain click goes through DriverClick.
  if (verb == QLatin1String("dclick")) {
    DriverDoubleClick(w, w->rect().center());
  } else if (verb == QLatin1String("rclick")) {
    DriverRightClick(w, w->rect().center());
  } else {
    DriverClick(w);
  }
  DriverOk(verb, args);
}

// The path is one word, while the text is the verbatim rest and may hold spaces or be empty.
void CommandInterpreter::Type(const QString& args) {
  const QString verb = QStringLiteral("type");
  const auto [path, text] = Split(args);
  QString why;
  // An empty path is answered with the usage line instead of a wait.
  QWidget* w = path.isEmpty() ? nullptr : DriverWaitForWidget(path, true, &why);
  if (w == nullptr) {
    DriverError(verb, path.isEmpty() ? QStringLiteral("usage: type <path> <text>") : why);
    return;
  }
  DriverType(w, text, false);
  // The text may be a password: not repeated.
  DriverOk(verb, path);
}

void CommandInterpreter::Key(const QString& args) {
  const QString verb = QStringLiteral("key");
  const auto [path, name] = Split(args);
  if (path.isEmpty() || name.isEmpty()) {
    DriverError(verb, QStringLiteral("usage: key <path> <key name>"));
    return;
  }
  // Zero means the name is unknown; this is checked before waiting so a misspelt key fails at
  // once.
  const int key = DriverKeyCode(name);
  if (key == 0) {
    DriverError(verb, QStringLiteral("unknown key %1").arg(name));
    return;
  }
  QString why;
  QWidget* w = DriverWaitForWidget(path, true, &why);
  if (w == nullptr) {
    DriverError(verb, why);
    return;
  }
  DriverKey(w, key);
  DriverOk(verb, args);
}

void CommandInterpreter::Row(const QString& args) {
  const QString verb = QStringLiteral("row");
  // Cut at the last space so a member name may hold spaces: "row Ann Lee voice" gives name "Ann
  // Lee" and button "voice"; a space at position 0 leaves the name empty and shows usage.
  const qsizetype space = args.lastIndexOf(u' ');
  const QString name = space > 0 ? args.left(space) : QString();
  const QString button = space > 0 ? args.mid(space + 1) : QString();
  // The button must be one of these object names, which are then looked up among the children of
  // the row's cell widget.
  static const QStringList kButtons = {QStringLiteral("voice"), QStringLiteral("viewVideo"),
                                       QStringLiteral("castVideo"), QStringLiteral("speaker")};
  if (name.isEmpty() || !kButtons.contains(button)) {
    DriverError(verb, QStringLiteral("usage: row <member name> voice|viewVideo|castVideo|speaker"));
    return;
  }
  QString why;
  const std::optional<MemberRow> row = FindMemberRow(name, &why);
  if (!row) {
    DriverError(verb, why);
    return;
  }
  const QModelIndex index = row->list->model()->index(row->row, 0);
  // Scrolled first, so the row's cell widget can be created before the wait below looks for it.
  row->list->scrollTo(index);
  // The table makes the widgets of the rows in view only: the row's comes
  // as it scrolls into view.
  QWidget* target = nullptr;
  DriverWaitUntil(
      [&] {
        // A null cell means the row is not laid out yet, and the poll tries again.
        QWidget* cell = row->list->indexWidget(index);
        target = cell != nullptr ? cell->findChild<QWidget*>(button) : nullptr;
        return target != nullptr;
      },
      kDriverWaitMs);
  // A button that appears but does not become usable is reported with the same message as a
  // missing one.
  if (target == nullptr || !DriverWaitUsable(target)) {
    DriverError(verb, QStringLiteral("%1's %2 button is not there to click").arg(name, button));
    return;
  }
  DriverClick(target);
  DriverOk(verb, args);
}

// The whole argument text is the member name; the click goes to the list's viewport at the row's
// point.
void CommandInterpreter::RightRow(const QString& args) {
  const QString verb = QStringLiteral("rrow");
  if (args.isEmpty()) {
    DriverError(verb, QStringLiteral("usage: rrow <member name>"));
    return;
  }
  QString why;
  const std::optional<MemberRow> row = FindMemberRow(args, &why);
  if (!row) {
    DriverError(verb, why);
    return;
  }
  const QPoint at = DriverItemPoint(row->list, row->list->model()->index(row->row, 0));
  DriverRightClick(row->list->viewport(), at);
  DriverOk(verb, args);
}

void CommandInterpreter::Menu(const QString& args) {
  const QString verb = QStringLiteral("menu");
  if (args.isEmpty()) {
    DriverError(verb, QStringLiteral("usage: menu <action objectName>"));
    return;
  }
  // QPointer, so a menu or action deleted while waiting reads as null.
  QPointer<QMenu> menu;
  QPointer<QAction> action;
  DriverWaitUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          auto* m = qobject_cast<QMenu*>(w);
          if (m == nullptr || !m->isVisible()) continue;
          for (QAction* a : m->actions()) {
            // Only a visible action matches, but a disabled one is still found, so the error below
            // can say "disabled" rather than "not found".
            if (a->objectName() == args && a->isVisible()) {
              menu = m;
              action = a;
              return true;
            }
          }
        }
        return false;
      },
      kDriverWaitMs);
  if (!menu || !action) {
    DriverError(verb, QStringLiteral("no open menu with %1").arg(args));
    return;
  }
  if (!action->isEnabled()) {
    DriverError(verb, QStringLiteral("%1 is disabled").arg(args));
    return;
  }
  // Clicked at the centre of the action's rectangle in the menu's own coordinates, then
  // DriverSettle runs before the reply.
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
  DriverSettle();
  DriverOk(verb, args);
}

void CommandInterpreter::Mode(const QString& args) {
  const QString verb = QStringLiteral("mode");
  bool number = false;
  // The index must be a non-negative integer; "mode 2" clicks the room's "mainSegmented2".
  const int index = args.toInt(&number);
  if (!number || index < 0) {
    DriverError(verb, QStringLiteral("usage: mode <index>"));
    return;
  }
  QString why;
  if (!ClickPath(kRoomWindow + QStringLiteral("/mainSegmented%1").arg(index), &why)) {
    DriverError(verb, why);
    return;
  }
  DriverOk(verb, args);
}

void CommandInterpreter::Close(const QString& args) {
  const QString verb = QStringLiteral("close");
  QWidget* window = nullptr;
  // The assignment inside the check keeps the last window the poll found, or null when time ran
  // out.
  DriverWaitUntil([&] { return (window = DriverFindWindow(args)) != nullptr; }, kDriverWaitMs);
  if (window == nullptr) {
    DriverError(verb, QStringLiteral("no window %1").arg(args));
    return;
  }
  // The window manager's close: a close event the window may refuse.
  window->close();
  // DriverSettle runs after the close, whether or not the window accepted it; success means the
  // close was sent.
  DriverSettle();
  DriverOk(verb, args);
}

namespace {

// "<path> <x,y> ...": the widget (waited for) and at least `fewest`
// points; an error line and nothing when either is missing.
std::optional<std::pair<QWidget*, std::vector<QPoint>>> WidgetAndPoints(const QString& verb, const QString& args,
                                                                        size_t fewest, const QString& usage,
                                                                        bool enabled) {
  // The points are parsed before any wait, so bad syntax fails at once; fewest is passed to
  // DriverParsePoints as the least number accepted.
  const auto [path, rest] = Split(args);
  std::optional<std::vector<QPoint>> points = DriverParsePoints(rest, fewest);
  if (path.isEmpty() || !points) {
    DriverError(verb, usage);
    return std::nullopt;
  }
  QString why;
  QWidget* w = DriverWaitForWidget(path, enabled, &why);
  if (w == nullptr) {
    DriverError(verb, why);
    return std::nullopt;
  }
  // The parsed points move into the result; on every failure path the error line has already been
  // written.
  return std::make_pair(w, std::move(*points));
}

}  // namespace

void CommandInterpreter::Drag(const QString& args) {
  const QString verb = QStringLiteral("drag");
  // A drag needs at least two points, and its widget must be enabled.
  const auto target = WidgetAndPoints(verb, args, 2, QStringLiteral("usage: drag <path> <x,y> <x,y> ..."), true);
  if (!target) return;
  DriverDrag(target->first, target->second);
  DriverOk(verb, Split(args).first);
}

void CommandInterpreter::Strokes() {
  QStringList points;
  // Each point prints as "x,y", space separated; no strokes gives an empty reply.
  for (const QPoint& p : DriverWhiteboardPoints()) points << QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
  DriverOk(QStringLiteral("strokes"), points.join(u' '));
}

void CommandInterpreter::Item(const QString& args) {
  const QString verb = QStringLiteral("item");
  const auto [path, rest] = Split(args);
  // The path and the action are one word each; the item text is the verbatim rest and may hold
  // spaces.
  const auto [how, text] = Split(rest);
  static const QStringList kHows = {QStringLiteral("click"), QStringLiteral("dclick"), QStringLiteral("arrow")};
  if (path.isEmpty() || text.isEmpty() || !kHows.contains(how)) {
    DriverError(verb, QStringLiteral("usage: item <path> click|dclick|arrow <text>"));
    return;
  }
  QString why;
  auto* view = qobject_cast<QAbstractItemView*>(DriverWaitForWidget(path, true, &why));
  if (view == nullptr || view->model() == nullptr) {
    // An empty why means a widget was found but is no item view or has no model.
    DriverError(verb, why.isEmpty() ? QStringLiteral("%1 is no item view").arg(path) : why);
    return;
  }
  QModelIndex index;
  // Clang 14 cannot capture a structured binding: the text goes in by copy.
  DriverWaitUntil([&, wanted = text] { return (index = FindItem(*view, wanted, view->rootIndex())).isValid(); },
                  kDriverWaitMs);
  if (!index.isValid()) {
    DriverError(verb, QStringLiteral("no item %1").arg(text));
    return;
  }
  // The item's point, used against the viewport below.
  QPoint at = DriverItemPoint(view, index);
  if (how == QLatin1String("arrow")) {
    // A tree's expand arrow lies in the indentation left of the item.
    auto* tree = qobject_cast<QTreeView*>(view);
    if (tree == nullptr) {
      DriverError(verb, QStringLiteral("%1 is no tree").arg(path));
      return;
    }
    // The arrow sits half an indentation left of the item's rectangle: with the rectangle's left
    // at 40 and an indentation of 20, the click lands at x 30, at the item's height.
    at = QPoint(tree->visualRect(index).left() - tree->indentation() / 2, at.y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    DriverSettle();
  } else if (how == QLatin1String("dclick")) {
    DriverDoubleClick(view->viewport(), at);
  } else {
    // Plain clicks use QTest directly and then settle; double clicks go through DriverDoubleClick.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    DriverSettle();
  }
  // The reply leaves out the item text.
  DriverOk(verb, path + u' ' + how);
}

void CommandInterpreter::Items(const QString& args) {
  const QString verb = QStringLiteral("items");
  // No wait here, unlike "item": the view must exist now.
  auto* view = qobject_cast<QAbstractItemView*>(DriverFindWidget(args));
  if (view == nullptr || view->model() == nullptr) {
    DriverError(verb, QStringLiteral("no item view %1").arg(args));
    return;
  }
  QStringList shown;
  ShownItems(*view, view->rootIndex(), QString(), &shown);
  // Rows are joined with "|", giving for example "A|>b|>c|D".
  DriverOk(verb, shown.join(u'|'));
}

void CommandInterpreter::WhiteboardText(const QString& args) {
  const QString verb = QStringLiteral("ewbtext");
  const auto [where, text] = Split(args);
  // Exactly one point is accepted; a longer list is rejected by the size check.
  const std::optional<std::vector<QPoint>> point = DriverParsePoints(where, 1);
  if (!point || point->size() != 1 || text.isEmpty()) {
    DriverError(verb, QStringLiteral("usage: ewbtext <x,y> <text>"));
    return;
  }
  // One error covers both a missing whiteboard and a text the whiteboard refuses.
  if (!DriverSendWhiteboardText(point->front(), text)) {
    DriverError(verb, QStringLiteral("no whiteboard, or a text it cannot carry"));
    return;
  }
  DriverOk(verb, where);
}

void CommandInterpreter::Texts() {
  QStringList texts;
  for (const DriverWhiteboardText& t : DriverWhiteboardTexts()) {
    // Each text prints as "x,y text", and texts are joined with " | " since a text may itself
    // contain single spaces.
    texts << QStringLiteral("%1,%2 %3").arg(t.at.x()).arg(t.at.y()).arg(t.text);
  }
  DriverOk(QStringLiteral("texts"), texts.join(QStringLiteral(" | ")));
}

void CommandInterpreter::Pixel(const QString& args) {
  const QString verb = QStringLiteral("pixel");
  const auto target = WidgetAndPoints(verb, args, 1, QStringLiteral("usage: pixel <path> <x,y>"), false);
  if (!target) return;
  // The widget need not be enabled; the reply repeats the arguments and adds the colour's name.
  DriverOk(verb, args + u' ' + DriverPixel(target->first, target->second.front()).name());
}

void CommandInterpreter::Grab(const QString& args) {
  const QString verb = QStringLiteral("grab");
  const auto [name, file] = Split(args);
  // No wait: the window must be showing now, and the file name is the verbatim rest, spaces
  // included.
  QWidget* window = name.isEmpty() ? nullptr : DriverFindWindow(name);
  if (window == nullptr || file.isEmpty()) {
    DriverError(verb, file.isEmpty() ? QStringLiteral("usage: grab <window> <file.png>")
                                     : QStringLiteral("no window %1").arg(name));
    return;
  }
  // Always written as PNG, whatever the file's extension.
  if (!window->grab().save(file, "PNG")) {
    DriverError(verb, QStringLiteral("cannot write %1").arg(file));
    return;
  }
  DriverOk(verb, file);
}

void CommandInterpreter::State(const QString& args) {
  const QString verb = QStringLiteral("state");
  // A shown window is tried first; the loop below then accepts a hidden top-level window of that
  // name, the last one listed winning.
  QWidget* window = DriverFindWindow(args);
  if (window == nullptr) {
    // A window that exists but does not show.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isWindow() && w->objectName() == args) window = w;
    }
  }
  if (args.isEmpty() || window == nullptr) {
    DriverError(verb,
                args.isEmpty() ? QStringLiteral("usage: state <window>") : QStringLiteral("no window %1").arg(args));
    return;
  }
  const Qt::WindowStates s = window->windowState();
  // Flags are tested in this order, so a window both minimized and maximized reports "minimized".
  const char* state = s.testFlag(Qt::WindowFullScreen)  ? "fullscreen"
                      : s.testFlag(Qt::WindowMinimized) ? "minimized"
                      : s.testFlag(Qt::WindowMaximized) ? "maximized"
                                                        : "normal";
  // The reply reads "<name> shown|hidden <state>".
  DriverOk(verb, QStringLiteral("%1 %2 %3")
                     .arg(args, window->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                          QLatin1String(state)));
}

void CommandInterpreter::Enabled(const QString& args) {
  const QString verb = QStringLiteral("enabled");
  // No wait: the answer is about the widget as it is now.
  QWidget* widget = args.isEmpty() ? nullptr : DriverFindWidget(args);
  if (widget == nullptr) {
    DriverError(verb, args.isEmpty() ? QStringLiteral("usage: enabled <window>/<widget>")
                                     : QStringLiteral("no visible widget %1").arg(args));
    return;
  }
  DriverOk(verb, QStringLiteral("%1 %2").arg(args, widget->isEnabled() ? QStringLiteral("1") : QStringLiteral("0")));
}

void CommandInterpreter::Text(const QString& args) {
  const QString verb = QStringLiteral("text");
  QWidget* widget = args.isEmpty() ? nullptr : DriverFindWidget(args);
  QString text;
  // Tried as label, then button, then line edit; a null or other widget falls through every cast
  // to the error.
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    text = label->text();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    text = button->text();
  } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
    // A password field's text is never shown.
    if (field->echoMode() != QLineEdit::Normal) {
      DriverError(verb, QStringLiteral("%1 hides its text").arg(args));
      return;
    }
    text = field->text();
  } else {
    DriverError(verb, args.isEmpty() ? QStringLiteral("usage: text <window>/<widget>")
                                     : QStringLiteral("no label, button or field %1").arg(args));
    return;
  }
  DriverOk(verb, text);
}

namespace {

// The shown window of that name (waited for), or null with an error line.
QWidget* WaitForWindow(const QString& verb, const QString& name, const QString& usage) {
  // An empty name gets the usage line without any wait.
  if (name.isEmpty()) {
    DriverError(verb, usage);
    return nullptr;
  }
  QWidget* window = nullptr;
  DriverWaitUntil([&] { return (window = DriverFindWindow(name)) != nullptr; }, kDriverWaitMs);
  if (window == nullptr) DriverError(verb, QStringLiteral("no window %1").arg(name));
  return window;
}

// Where the window's keys go: its focus control, else the window.
QWidget* KeyTarget(QWidget* window) {
  // Activated first so the keys sent afterwards go to an active window.
  window->activateWindow();
  QWidget* focus = window->focusWidget();
  return focus != nullptr ? focus : window;
}

}  // namespace

void CommandInterpreter::Focus(const QString& args) {
  const QString verb = QStringLiteral("focus");
  QWidget* window = WaitForWindow(verb, args, QStringLiteral("usage: focus <window>"));
  if (window == nullptr) return;
  // Settled before reading, and the window's focus widget is read afterwards.
  DriverSettle();
  const QWidget* focus = window->focusWidget();
  // The reply is "<window>/<focus name>", ending in "/" when the window has no focus widget.
  DriverOk(verb, args + u'/' + (focus != nullptr ? focus->objectName() : QString()));
}

void CommandInterpreter::Press(const QString& args) {
  const QString verb = QStringLiteral("press");
  const auto [name, key_name] = Split(args);
  const QString usage = QStringLiteral("usage: press <window> <key name>");
  // One word gives an empty key name and the usage line; the key name is checked before the window
  // wait so a bad one fails at once.
  if (key_name.isEmpty()) {
    DriverError(verb, usage);
    return;
  }
  const int key = DriverKeyCode(key_name);
  if (key == 0) {
    DriverError(verb, QStringLiteral("unknown key %1").arg(key_name));
    return;
  }
  QWidget* window = WaitForWindow(verb, name, usage);
  if (window == nullptr) return;
  // The key code from DriverKeyCode is cast to Qt::Key for QTest.
  QTest::keyClick(KeyTarget(window), static_cast<Qt::Key>(key));
  DriverSettle();
  DriverOk(verb, args);
}

void CommandInterpreter::Write(const QString& args) {
  const QString verb = QStringLiteral("write");
  const auto [name, text] = Split(args);
  QWidget* window = WaitForWindow(verb, name, QStringLiteral("usage: write <window> <text>"));
  if (window == nullptr) return;
  QWidget* target = KeyTarget(window);
  // Typed where the focus is: no click, no focus change.
  const QPointer<QWidget> guard(target);
  for (const QChar c : text) {
    // Sent one character at a time so the guard is checked between keys: if a key deletes the
    // target, for example a key that closes its dialog, the rest of the text is dropped.
    if (!guard) break;
    QTest::keyClicks(target, QString(c));
  }
  DriverSettle();
  // The text may be a password: not repeated.
  DriverOk(verb, name);
}

void CommandInterpreter::Hold(const QString& args) {
  const QString verb = QStringLiteral("hold");
  bool ok = false;
  // Surrounding whitespace is allowed; anything that is not an integer from 0 to kMaxHoldMs gets
  // the usage line.
  const int ms = args.trimmed().toInt(&ok);
  // Within the stall a flood test allows a window.
  if (!ok || ms < 0 || ms > kMaxHoldMs) {
    DriverError(verb, QStringLiteral("usage: hold <ms>, at most %1").arg(kMaxHoldMs));
    return;
  }
  // A window busy with one long piece of work: nothing else runs on its
  // thread meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // The reply comes only after the sleep, so a script sees when the hold ended.
  DriverOk(verb, QString::number(ms));
}

void CommandInterpreter::Remember(const QString& args) {
  const QString verb = QStringLiteral("remember");
  const auto [mode, rest] = Split(args);
  const auto [company, after] = Split(rest);
  const auto [user, password] = Split(after);
  // Only company logins can be stored; the password is the verbatim rest and may hold spaces.
  if (mode != QLatin1String("company") || company.isEmpty() || user.isEmpty() || password.isEmpty()) {
    DriverError(verb, QStringLiteral("usage: remember company <company> <user> <password>"));
    return;
  }
  AppContext& context = AppContext::current();
  // Missing settings or secrets give the same error as a refused password.
  if (context.settings == nullptr || context.secrets == nullptr ||
      !DriverRememberCompanyLogin(*context.settings, *context.secrets, company, user, password)) {
    DriverError(verb, QStringLiteral("the secret store did not take the password"));
    return;
  }
  // The reply carries no text, so the password is not echoed.
  DriverOk(verb);
}

void CommandInterpreter::Quit() {
  // Answered once the quit steps have run (the program's end).
  quit_ = true;
  QCoreApplication::quit();
}

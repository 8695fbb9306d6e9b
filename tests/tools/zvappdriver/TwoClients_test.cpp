// Two desktop clients, each the whole application under its script driver,
// on the three local servers of the desktop fixture: alice (chair) and bob
// (attendee) enter the same room, see each other come, see the chair's
// whiteboard stroke where she drew it, cast and view each other's camera
// and voice, chat, follow the chair's mode and part again;
// each then quits, and what each played must hold the other's tone.  A
// guest with a Chinese name meets alice in another room, and Chinese chat
// lines and a Chinese whiteboard text arrive whole.  Two clients in a call live
// through the meeting server's restart (its room ports changed), and are told
// why the room is gone when the server does not come back.
//
// In the first test every step builds on the room the step before left.  Each
// waits for what a user would see (event lines of the drivers), with
// generous deadlines and nothing timed.  The room windows are grabbed
// after each step into the build folder for review, beside the drivers'
// and servers' transcripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DriverSteps.h"
#include "ZvDriverRoom.h"
#include "ZvWavTone.h"

namespace {

// The servers' own loopback address: the master listens on the fixture's
// port, which other tests bind on addresses of their own.
constexpr const char* kAddress = "127.0.0.9";

// The room list shows a member by his nickname: the fixture's Nick.
constexpr const char* kAliceName = "Alice";
constexpr const char* kBobName = "Bob";

constexpr double kAliceHz = 440;
constexpr double kBobHz = 660;

// Login and the room entry start the SDK and the windows under the
// sanitizers on a loaded machine.
constexpr int kSlowMs = 180000;
// How long a client waits for a server that stays away before it gives up,
// and how long the test waits for that.
constexpr int kGiveUpS = 20;
constexpr int kGiveUpMs = kSlowMs + kGiveUpS * 1000;

std::string OutDir() { return ZV_TEST_OUTPUT_DIR; }

using Client = ZvDriverClient;

// Grabs the client's window into the build folder; a failed grab is a
// failure but not a reason to stop.
void Grab(Client& c, const std::string& window, const std::string& step) {
  const std::string path = OutDir() + "/" + step + "-" + c.name + ".png";
  std::string why;
  EXPECT_TRUE(c.driver->Ok("grab " + window + " " + path, &why)) << why;
}

// Asks for the window's state until it is the one expected (the room
// window's close restores the main window a moment later) or the deadline;
// the last answer.
std::string WaitState(Client& c, const std::string& window, const std::string& expected) {
  const std::string wanted = "ok state " + window + " " + expected;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<std::string> answer = c.driver->Command("state " + window);
    if (!answer) return "no answer";
    last = *answer;
    if (last == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return last;
}

// "x,y x,y ..." after the answer's "ok <verb> " (and, for pixel, its
// path and point): the points.
std::vector<std::pair<int, int>> Points(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t comma = pair.find(',');
    if (comma != std::string::npos) out.emplace_back(std::atoi(pair.c_str()), std::atoi(pair.c_str() + comma + 1));
    at = end + 1;
  }
  return out;
}

// The whiteboard's stroke points the client shows.
std::vector<std::pair<int, int>> Strokes(Client& c) {
  const std::optional<std::string> answer = c.driver->Command("strokes");
  const std::string head = "ok strokes";
  if (!answer || answer->rfind(head, 0) != 0) return {};
  return Points(answer->substr(head.size()));
}

// Whether the whiteboard's pixel at the point shows the default pen
// (green, half transparent over the white paper).
bool ShowsPen(Client& c, std::pair<int, int> p, std::string* colour) {
  const std::string at = std::to_string(p.first) + "," + std::to_string(p.second);
  const std::optional<std::string> answer = c.driver->Command("pixel meeting/ZVEWBGraphsView " + at);
  if (!answer || answer->size() < 7) return false;
  *colour = answer->substr(answer->size() - 7);
  const long rgb = std::strtol(colour->c_str() + 1, nullptr, 16);
  const long red = (rgb >> 16) & 0xFF;
  const long green = (rgb >> 8) & 0xFF;
  return (*colour)[0] == '#' && green > red + 60;
}

// Alice enters the Lobby from her list and bob by its number; each sees
// the other come in.
void BothInTheLobby(Client& alice, Client& bob) {
  ZV_DRIVE(alice, "login company demo alice alice123", kSlowMs);
  ZV_DRIVE(alice, "join list Lobby", kSlowMs);
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  ZV_DRIVE(bob, "join number 101", kSlowMs);
  ZV_EVENT(alice, std::string("member-in ") + kBobName, kSlowMs);
  ZV_EVENT(bob, std::string("member-in ") + kAliceName, kSlowMs);
}

// Start: the three servers on the address, their transcripts in out, and
// two clients (the first with alice's tone, the second with bob's).
class AppTwoClients : public ZvDriverTest {
 protected:
  // more: further driver switches for both clients; network: further
  // lines of their netcfg.dat's [NETWORK] section; shipped_audio: the
  // audio settings the client ships with (half-duplex voice).
  bool Start(const char* address, const std::string& out, const std::string& first, const std::string& second,
             const std::vector<std::string>& more = {}, const std::string& network = {}, bool shipped_audio = false) {
    room_.emplace(address, out);
    std::string why;
    if (!room_->Start(&why)) {
      ADD_FAILURE() << why;
      return false;
    }
    first_ = StartClient(first, kAliceHz, more, network, shipped_audio);
    second_ = StartClient(second, kBobHz, more, network, shipped_audio);
    return first_.driver && first_.driver->Started() && second_.driver && second_.driver->Started();
  }

  // A client of the servers: its own ZVSDKConfig.dat, synthetic camera, a
  // tone as microphone, the played voice into the output folder.
  Client StartClient(const std::string& name, double hz, const std::vector<std::string>& more,
                     const std::string& network, bool shipped_audio) {
    ZvDriverClientOptions options;
    options.audio_in = "tone:" + std::to_string(static_cast<int>(hz));
    options.more = more;
    options.network = network;
    options.shipped_audio = shipped_audio;
    return room_->StartClient(name, options);
  }

  ZvDesktopServers& servers() { return room_->servers(); }

  std::optional<ZvDriverRoom> room_;
  Client first_;
  Client second_;
};

TEST_F(AppTwoClients, MeetChatFollowTheModeAndPart) {
  ASSERT_TRUE(Start(kAddress, OutDir(), "alice", "bob"));
  Client& alice = first_;
  Client& bob = second_;
  std::string why;

  // 1. Both enter the Lobby, alice from the room list, bob by its number;
  // each sees the other come.
  ZV_DRIVE(alice, "login company demo alice alice123", kSlowMs);
  ZV_DRIVE(alice, "join list Lobby", kSlowMs);
  ZV_DRIVE(bob, "login company demo bob bob123", kSlowMs);
  ZV_DRIVE(bob, "join number 101", kSlowMs);
  ZV_EVENT(alice, std::string("member-in ") + kBobName);
  ZV_EVENT(bob, std::string("member-in ") + kAliceName);
  Grab(alice, "meeting", "1-joined");
  Grab(bob, "meeting", "1-joined");

  // 1b. Alice draws a diagonal stroke on the whiteboard: it passes through
  // the points her pointer passed, and bob's whiteboard (a window of the
  // same size) shows the same stroke at the same place, in the pen's
  // colour.  A point comes back from the page within the page's rounding.
  std::vector<std::pair<int, int>> path;
  std::string drag = "drag meeting/ZVEWBGraphsView";
  for (int i = 0; i <= 12; ++i) {
    path.emplace_back(60 + 15 * i, 40 + 10 * i);
    drag += " " + std::to_string(path.back().first) + "," + std::to_string(path.back().second);
  }
  ZV_DRIVE(alice, drag);
  const std::vector<std::pair<int, int>> drawn = Strokes(alice);
  ASSERT_EQ(drawn.size(), path.size()) << Transcript(alice);
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_LE(std::abs(drawn[i].first - path[i].first), 2) << i;
    EXPECT_LE(std::abs(drawn[i].second - path[i].second), 2) << i;
  }
  std::vector<std::pair<int, int>> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  while (std::chrono::steady_clock::now() < deadline && (seen = Strokes(bob)).size() < drawn.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Bob's whiteboard fits the same page to his own view, a pixel or two
  // apart from hers at most.
  ASSERT_EQ(seen.size(), drawn.size()) << Transcript(bob);
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_LE(std::abs(seen[i].first - path[i].first), 3) << i;
    EXPECT_LE(std::abs(seen[i].second - path[i].second), 3) << i;
  }
  for (Client* c : {&alice, &bob}) {
    for (const size_t i : {size_t{1}, size_t{6}, size_t{11}}) {
      // Each look is a paint, and a paint draws one frame's budget of the
      // page: a busy machine may take several for the stroke.
      std::string colour;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
      bool shown = ShowsPen(*c, path[i], &colour);
      while (!shown && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = ShowsPen(*c, path[i], &colour);
      }
      EXPECT_TRUE(shown) << c->name << " at " << path[i].first << "," << path[i].second << ": " << colour;
    }
  }
  Grab(alice, "meeting", "1-whiteboard");
  Grab(bob, "meeting", "1-whiteboard");

  // 2. Alice casts camera and voice: a cast goes to every member, so bob's
  // room shows her picture without a click of his (a click of her row's
  // view button would toggle that view off, and with her last viewer gone
  // her camera stops).  Her speaker button on bob's row makes him speaker
  // and casts his camera and voice; her room shows his picture.  A picture
  // counts once the synthetic pattern's colours came through the whole
  // video path.
  ZV_DRIVE(alice, "click meeting/shareMyVideoBtn");
  ZV_DRIVE(alice, "click meeting/shareMyVoiceBtn");
  const std::optional<std::string> alice_frame = bob.driver->WaitEventPrefix("picture ", kSlowMs);
  ASSERT_TRUE(alice_frame) << "bob saw no picture of alice; his output: " << Transcript(bob);
  ZV_DRIVE(alice, std::string("row ") + kBobName + " speaker");
  const std::optional<std::string> bob_frame = alice.driver->WaitEventPrefix("picture ", kSlowMs);
  ASSERT_TRUE(bob_frame) << "alice saw no picture of bob; her output: " << Transcript(alice);
  Grab(alice, "meeting", "2-viewing");
  Grab(bob, "meeting", "2-viewing");

  // 3. Chat text with markup characters arrives as typed.
  const std::string text = "1 < 2 & \"three\" 'four' <b>five</b> &amp;";
  ZV_DRIVE(bob, "type meeting/chatView " + text);
  ZV_DRIVE(bob, "click meeting/sendMesBtn");
  ZV_EVENT(alice, std::string("chat ") + kBobName + ": " + text);
  Grab(alice, "meeting", "3-chat");
  Grab(bob, "meeting", "3-chat");

  // 4. The room starts in "Free Mode" (segment 1).  The chair switches to
  // "Main Mode" (segment 0) and back; bob's segment follows at the room's
  // refresh, each time a change after the chair's click.  Main mode stops
  // an attendee's casts: alice's view of bob goes and does not come back.
  size_t mark = bob.driver->Mark();
  const size_t alice_mark = alice.driver->Mark();
  ZV_DRIVE(alice, "mode 0");
  ZV_EVENT(bob, "mode 0", kSlowMs, mark);
  ZV_EVENT(alice, "view-hidden " + *bob_frame, kSlowMs, alice_mark);
  Grab(alice, "meeting", "4-main-mode");
  Grab(bob, "meeting", "4-main-mode");
  mark = bob.driver->Mark();
  ZV_DRIVE(alice, "mode 1");
  ZV_EVENT(bob, "mode 1", kSlowMs, mark);
  Grab(bob, "meeting", "4-free-mode");

  // 5. Bob leaves by closing his room window: alice sees him go, his view
  // of her goes with his window, and his main window is back.
  mark = bob.driver->Mark();
  ZV_DRIVE(bob, "close meeting");
  ZV_EVENT(alice, std::string("member-out ") + kBobName);
  ZV_EVENT(bob, "view-hidden " + *alice_frame, kSlowMs, mark);
  EXPECT_EQ(WaitState(bob, "MainViewController", "shown normal"), "ok state MainViewController shown normal");
  EXPECT_FALSE(alice.driver->Saw("picture " + *bob_frame, alice_mark)) << Transcript(alice);
  Grab(alice, "meeting", "5-bob-left");
  Grab(bob, "MainViewController", "5-bob-left");

  // 6. Both quit the ordinary way; what each played holds the other's
  // tone, and not its own (nobody hears himself back).
  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(bob.driver->Quit(&why), 0) << why;
  struct Row {
    const Client* client;
    double heard_hz;
    double own_hz;
  };
  for (const Row& r : {Row{&alice, kBobHz, kAliceHz}, Row{&bob, kAliceHz, kBobHz}}) {
    SCOPED_TRACE(r.client->name);
    std::string error;
    const std::optional<ZvWavAudio> audio = ZvReadWav(r.client->wav, &error);
    ASSERT_TRUE(audio) << r.client->wav << ": " << error;
    ZvToneLevel level;
    EXPECT_TRUE(ZvHoldsTone(*audio, r.heard_hz, 10, &level))
        << r.heard_hz << " Hz: amplitude " << level.amplitude << ", " << level.over_neighbours_db
        << " dB over its neighbours, " << audio->samples.size() << " samples at " << audio->rate << " Hz";
    EXPECT_FALSE(ZvHoldsTone(*audio, r.own_hz, 10, &level))
        << "own " << r.own_hz << " Hz: amplitude " << level.amplitude << ", " << level.over_neighbours_db << " dB";
  }
}

// Text beyond ASCII, typed as an input method commits it: a guest whose
// name is Chinese enters the room with a password, alice sees him come
// under that name, and Chinese chat lines (with a character outside the
// basic plane) arrive whole both ways, as does a Chinese whiteboard text.
TEST_F(AppTwoClients, ChineseNamesAndChatArriveWhole) {
  // An address of its own: the other test's servers may still be going.
  ASSERT_TRUE(Start("127.0.0.42", OutDir() + "/chinese", "alice-chinese", "guest-chinese"));
  Client& alice = first_;
  Client& guest = second_;
  std::string why;

  const std::string name = "张小明";
  ZV_DRIVE(alice, "login company demo alice alice123", kSlowMs);
  ZV_DRIVE(alice, "join number 102 board", kSlowMs);
  ZV_DRIVE(guest, "login anonymous " + name + " 102 board", kSlowMs);
  ZV_EVENT(alice, "member-in " + name, kSlowMs);
  // A room with a password is entered by number as a guest, and she shows
  // under her account's display name as when she enters as a member.
  const std::string alice_guest = kAliceName;
  ZV_EVENT(guest, "member-in " + alice_guest, kSlowMs);

  const std::string hello = "你好，世界！白板 😀 ok";
  ZV_DRIVE(guest, "type meeting/chatView " + hello);
  ZV_DRIVE(guest, "click meeting/sendMesBtn");
  // A guest's line is headed by his label, so no member can be taken for him.
  ZV_EVENT(alice, "chat " + name + " (guest): " + hello);
  const std::string answer = "欢迎 " + name + "，会议开始";
  ZV_DRIVE(alice, "type meeting/chatView " + answer);
  ZV_DRIVE(alice, "click meeting/sendMesBtn");
  // Entered by number, she is the room's guest too, and marked so.
  ZV_EVENT(guest, "chat " + alice_guest + " (guest): " + answer);

  // A Chinese whiteboard text (as a client with a text tool sends it)
  // shows on the guest's whiteboard whole, at its place.
  const std::string board = "白板上的字：第 1 页 😀";
  ZV_DRIVE(alice, "ewbtext 120,90 " + board);
  std::string texts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  while (std::chrono::steady_clock::now() < deadline) {
    texts = guest.driver->Command("texts").value_or("no answer");
    if (texts.rfind("ok texts ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Within the page's rounding of the point.
  const std::vector<std::pair<int, int>> at =
      Points(texts.substr(std::min(texts.size(), std::string("ok texts ").size())));
  ASSERT_FALSE(at.empty()) << texts << "; " << Transcript(guest);
  EXPECT_LE(std::abs(at.front().first - 120), 3) << texts;
  EXPECT_LE(std::abs(at.front().second - 90), 3) << texts;
  EXPECT_EQ(texts.substr(texts.find(' ', std::string("ok texts ").size()) + 1), board);
  Grab(alice, "meeting", "chinese");
  Grab(guest, "meeting", "chinese");

  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(guest.driver->Quit(&why), 0) << why;
}

// The call of the first test's step 2: alice casts camera and voice, makes
// bob speaker (his camera and voice cast too), and each sees the other's
// picture.
#define ZV_CALL(alice, bob)                                         \
  do {                                                              \
    ZV_DRIVE(alice, "click meeting/shareMyVideoBtn");               \
    ZV_DRIVE(alice, "click meeting/shareMyVoiceBtn");               \
    ASSERT_TRUE(bob.driver->WaitEventPrefix("picture ", kSlowMs))   \
        << "bob saw no picture of alice: " << Transcript(bob);      \
    ZV_DRIVE(alice, std::string("row ") + kBobName + " speaker");   \
    ASSERT_TRUE(alice.driver->WaitEventPrefix("picture ", kSlowMs)) \
        << "alice saw no picture of bob: " << Transcript(alice);    \
  } while (0)

// "... room a:p room2 a:p" of the meeting server's start line: the two room
// ports' part.
std::string RoomPorts(const std::string& line) {
  const size_t at = line.find(" room ");
  return at == std::string::npos ? std::string() : line.substr(at);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds of what the client played that end where its file ended at
// end_bytes, read while both were still in the call: once one of them has
// quit, the other plays his silence until he quits too, which on a loaded
// machine can be seconds.  The audio back end writes a 44-byte header, then
// the frames as they play.
std::optional<ZvWavAudio> WavWindow(const std::string& path, double seconds, uintmax_t end_bytes, std::string* error) {
  std::optional<ZvWavAudio> audio = ZvReadWav(path, error);
  if (!audio) return audio;
  const uintmax_t frame_bytes = 2u * std::max<uint16_t>(audio->channels, 1);
  const size_t end = static_cast<size_t>(
      std::min<uintmax_t>(end_bytes > 44 ? (end_bytes - 44) / frame_bytes : 0, audio->samples.size()));
  const size_t keep = std::min(end, static_cast<size_t>(seconds * audio->rate));
  audio->samples.erase(audio->samples.begin() + static_cast<std::ptrdiff_t>(end), audio->samples.end());
  audio->samples.erase(audio->samples.begin(), audio->samples.begin() + static_cast<std::ptrdiff_t>(end - keep));
  return audio;
}

// Alice and bob in a call; the meeting server goes away for 10 s and comes
// back with other room ports.  Each room window says the connection is
// lost while the server is away, each is back in the room once it returns,
// the casts resume without a click (each sees the other's picture again)
// and what each plays at the end holds the other's tone.  The times are
// measured and told; the bounds are only generous waits.
TEST_F(AppTwoClients, BothComeBackAfterTheServerRestarts) {
  ASSERT_TRUE(Start("127.0.0.65", OutDir() + "/restart", "alice-restart", "bob-restart"));
  Client& alice = first_;
  Client& bob = second_;
  std::string why;
  ASSERT_NO_FATAL_FAILURE(BothInTheLobby(alice, bob));
  ZV_CALL(alice, bob);
  const std::string ports_before = RoomPorts(servers().MeetingPorts());

  // The server stops: both room windows say so.
  const size_t alice_mark = alice.driver->Mark();
  const size_t bob_mark = bob.driver->Mark();
  const auto stopped = std::chrono::steady_clock::now();
  servers().StopMeeting();
  double noticed[2] = {0, 0};
  for (Client* c : {&alice, &bob}) {
    const size_t mark = c == &alice ? alice_mark : bob_mark;
    const std::optional<std::string> notice = c->driver->WaitEventPrefix("notice ", kSlowMs, mark);
    ASSERT_TRUE(notice) << c->name << " showed no notice; " << Transcript(*c);
    noticed[c == &alice ? 0 : 1] = SecondsSince(stopped);
    EXPECT_EQ(notice->rfind("Connection lost — reconnecting…", 0), 0U) << *notice;
  }
  Grab(alice, "meeting", "restart-away");
  Grab(bob, "meeting", "restart-away");
  // Away, each still lists the other.
  for (Client* c : {&alice, &bob}) {
    EXPECT_FALSE(c->driver->Saw(std::string("member-out ") + (c == &alice ? kBobName : kAliceName),
                                c == &alice ? alice_mark : bob_mark))
        << c->name << " dropped the other from the list";
  }
  std::this_thread::sleep_for(std::chrono::seconds(10) - (std::chrono::steady_clock::now() - stopped));

  // It comes back with other room ports: both are in the room again, and
  // the casts resume.
  ASSERT_TRUE(servers().StartMeeting(&why)) << why;
  EXPECT_NE(RoomPorts(servers().MeetingPorts()), ports_before);
  const auto back = std::chrono::steady_clock::now();
  double entered[2] = {0, 0};
  for (Client* c : {&alice, &bob}) {
    ASSERT_TRUE(c->driver->WaitEvent("notice-gone", kSlowMs, c == &alice ? alice_mark : bob_mark))
        << c->name << " did not come back; " << Transcript(*c);
    entered[c == &alice ? 0 : 1] = SecondsSince(back);
  }
  double pictures[2] = {0, 0};
  for (Client* c : {&alice, &bob}) {
    ASSERT_TRUE(c->driver->WaitEventPrefix("picture ", kSlowMs, c == &alice ? alice_mark : bob_mark))
        << c->name << " saw no picture after the return; " << Transcript(*c);
    pictures[c == &alice ? 0 : 1] = SecondsSince(back);
  }
  Grab(alice, "meeting", "restart-back");
  Grab(bob, "meeting", "restart-back");
  std::printf("server stopped -> notice: alice %.2f s, bob %.2f s\n", noticed[0], noticed[1]);
  std::printf("server back -> in the room: alice %.2f s, bob %.2f s\n", entered[0], entered[1]);
  std::printf("server back -> the other's picture: alice %.2f s, bob %.2f s\n", pictures[0], pictures[1]);
  RecordProperty("notice_s_alice", std::to_string(noticed[0]));
  RecordProperty("notice_s_bob", std::to_string(noticed[1]));
  RecordProperty("back_in_room_s_alice", std::to_string(entered[0]));
  RecordProperty("back_in_room_s_bob", std::to_string(entered[1]));

  // Some seconds of the resumed call, then the end: the last seconds each
  // played before either quit hold the other's tone.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  std::error_code size_error;
  const uintmax_t alice_played = std::filesystem::file_size(alice.wav, size_error);
  const uintmax_t bob_played = std::filesystem::file_size(bob.wav, size_error);
  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(bob.driver->Quit(&why), 0) << why;
  struct Row {
    const Client* client;
    double heard_hz;
    uintmax_t played;
  };
  for (const Row& r : {Row{&alice, kBobHz, alice_played}, Row{&bob, kAliceHz, bob_played}}) {
    SCOPED_TRACE(r.client->name);
    std::string error;
    const std::optional<ZvWavAudio> tail = WavWindow(r.client->wav, 4, r.played, &error);
    ASSERT_TRUE(tail) << r.client->wav << ": " << error;
    ZvToneLevel level;
    EXPECT_TRUE(ZvHoldsTone(*tail, r.heard_hz, 10, &level))
        << r.heard_hz << " Hz after the return: amplitude " << level.amplitude << ", " << level.over_neighbours_db
        << " dB over its neighbours";
  }
}

// The points of the whiteboard's graphs the client shows (a text's place
// among them), or nothing when the driver did not answer with them.
std::optional<std::vector<std::pair<int, int>>> ShownStrokes(Client& c) {
  const std::optional<std::string> answer = c.driver->Command("strokes");
  const std::string head = "ok strokes";
  if (!answer || answer->rfind(head, 0) != 0) return std::nullopt;
  return Points(answer->substr(head.size()));
}

// A diagonal stroke from (x, y), n points 15 right and 10 down apart; the
// drag command that draws it.
std::vector<std::pair<int, int>> Stroke(int x, int y, int n, std::string* drag) {
  std::vector<std::pair<int, int>> path;
  *drag = "drag meeting/ZVEWBGraphsView";
  for (int i = 0; i < n; ++i) {
    path.emplace_back(x + 15 * i, y + 10 * i);
    *drag += " " + std::to_string(path.back().first) + "," + std::to_string(path.back().second);
  }
  return path;
}

// Waits until the client's whiteboard shows as many points as the path
// (or more, or the deadline); whether it then shows that path and nothing
// else, within a view's rounding.
::testing::AssertionResult ShowsOnly(Client& c, const std::vector<std::pair<int, int>>& path) {
  std::vector<std::pair<int, int>> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  while (std::chrono::steady_clock::now() < deadline) {
    seen = ShownStrokes(c).value_or(std::vector<std::pair<int, int>>{});
    if (seen.size() >= path.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (seen.size() != path.size()) {
    return ::testing::AssertionFailure() << c.name << " shows " << seen.size() << " points, not the " << path.size()
                                         << " drawn; " << Transcript(c);
  }
  for (size_t i = 0; i < path.size(); ++i) {
    if (std::abs(seen[i].first - path[i].first) > 3 || std::abs(seen[i].second - path[i].second) > 3) {
      return ::testing::AssertionFailure() << c.name << " point " << i << " at " << seen[i].first << ","
                                           << seen[i].second << ", drawn at " << path[i].first << "," << path[i].second;
    }
  }
  return ::testing::AssertionSuccess();
}

// Leaves the room by closing its window and waits for the main window.
#define ZV_LEAVE(client)                                                                                           \
  do {                                                                                                             \
    ZV_DRIVE(client, "close meeting");                                                                             \
    ASSERT_EQ(WaitState(client, "MainViewController", "shown normal"), "ok state MainViewController shown normal") \
        << (client).name;                                                                                          \
  } while (0)

// The whiteboard's texts the client shows ("x,y text | ..."), or nothing
// when the driver did not answer with them.
std::optional<std::string> ShownTexts(Client& c) {
  const std::optional<std::string> answer = c.driver->Command("texts");
  const std::string head = "ok texts";
  if (!answer || answer->rfind(head, 0) != 0) return std::nullopt;
  return answer->size() > head.size() ? answer->substr(head.size() + 1) : std::string();
}

// Waits until the client shows a whiteboard text (or the deadline); the
// texts shown.
std::string WaitTexts(Client& c) {
  std::string texts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  while (std::chrono::steady_clock::now() < deadline && (texts = ShownTexts(c).value_or("")).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return texts;
}

// Whether the client's whiteboard shows nothing at all.
::testing::AssertionResult ShowsNothing(Client& c) {
  const std::optional<std::vector<std::pair<int, int>>> strokes = ShownStrokes(c);
  const std::optional<std::string> texts = ShownTexts(c);
  if (!strokes || !texts) return ::testing::AssertionFailure() << c.name << ": no answer; " << Transcript(c);
  if (!strokes->empty() || !texts->empty()) {
    return ::testing::AssertionFailure() << c.name << " shows " << strokes->size() << " stroke points and texts \""
                                         << *texts << "\"";
  }
  return ::testing::AssertionSuccess();
}

// A room's whiteboard is that room's only.  Alice, chair of the Lobby,
// draws a stroke and a text there; both move to Board (entered by number
// with its password, as guests): neither shows anything of the Lobby's,
// and a text sent in Board is all that shows there.  Alice goes back to
// the Lobby, which nobody held meanwhile: empty.  Her stroke there is what
// bob, entering after her, is shown: the room's board as it stands, and
// nothing of Board's or of the Lobby's earlier one.
TEST_F(AppTwoClients, EachRoomShowsItsOwnWhiteboard) {
  ASSERT_TRUE(Start("127.0.0.71", OutDir() + "/boards", "alice-boards", "bob-boards"));
  Client& alice = first_;
  Client& bob = second_;
  std::string why;
  ASSERT_NO_FATAL_FAILURE(BothInTheLobby(alice, bob));

  std::string drag;
  const std::vector<std::pair<int, int>> lobby = Stroke(60, 40, 13, &drag);
  ZV_DRIVE(alice, drag);
  EXPECT_TRUE(ShowsOnly(alice, lobby));
  EXPECT_TRUE(ShowsOnly(bob, lobby));
  ZV_DRIVE(alice, "ewbtext 120,300 Lobby");
  const std::string lobby_text = WaitTexts(bob);
  EXPECT_NE(lobby_text.find(" Lobby"), std::string::npos) << lobby_text;
  Grab(bob, "meeting", "boards-1-lobby");

  // Both go to Board.
  ZV_LEAVE(alice);
  ZV_LEAVE(bob);
  size_t mark = alice.driver->Mark();
  ZV_DRIVE(alice, "join number 102 board", kSlowMs);
  ZV_DRIVE(bob, "join number 102 board", kSlowMs);
  // He is listed under his account's name there: whatever it shows, he is
  // the one who comes.
  ASSERT_TRUE(alice.driver->WaitEventPrefix("member-in ", kSlowMs, mark)) << Transcript(alice);
  EXPECT_TRUE(ShowsNothing(alice));
  EXPECT_TRUE(ShowsNothing(bob));
  ZV_DRIVE(alice, "ewbtext 200,100 Board");
  const std::string board_text = WaitTexts(bob);
  EXPECT_NE(board_text.find(" Board"), std::string::npos) << board_text;
  EXPECT_EQ(board_text.find('|'), std::string::npos) << "more than Board's text: " << board_text;
  // The text's place is the only point shown.
  EXPECT_EQ(ShownStrokes(bob).value_or(lobby).size(), 1U);
  Grab(bob, "meeting", "boards-2-board");

  // Alice back in the Lobby, empty since both left it.
  ZV_LEAVE(alice);
  ZV_DRIVE(alice, "join list Lobby", kSlowMs);
  EXPECT_TRUE(ShowsNothing(alice));
  const std::vector<std::pair<int, int>> again = Stroke(100, 200, 5, &drag);
  ZV_DRIVE(alice, drag);
  EXPECT_TRUE(ShowsOnly(alice, again));

  // Bob enters after her: he is shown the room's board as it stands.
  ZV_LEAVE(bob);
  mark = alice.driver->Mark();
  ZV_DRIVE(bob, "join number 101", kSlowMs);
  ZV_EVENT(alice, std::string("member-in ") + kBobName, kSlowMs, mark);
  EXPECT_TRUE(ShowsOnly(bob, again));
  EXPECT_EQ(ShownTexts(bob).value_or("no answer"), "");
  Grab(alice, "meeting", "boards-3-lobby-again");
  Grab(bob, "meeting", "boards-3-lobby-again");

  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(bob.driver->Quit(&why), 0) << why;
}

// Asks whether the control can be used until the answer is the one
// expected or the deadline; the last answer.
std::string WaitEnabled(Client& c, const std::string& path, bool expected) {
  const std::string wanted = "ok enabled " + path + (expected ? " 1" : " 0");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowMs);
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<std::string> answer = c.driver->Command("enabled " + path);
    if (!answer) return "no answer";
    last = *answer;
    if (last == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return last;
}

// The chair sets Main Mode and leaves: bob's Voice is disabled while she
// is there; once the room has no chair left, the server hands it back to
// free speaking, bob's segment shows "Free Mode" again and his Voice is
// enabled and can be clicked.
TEST_F(AppTwoClients, ARoomLeftInMainModeByItsChairGoesBackToFreeSpeaking) {
  ASSERT_TRUE(Start("127.0.0.89", OutDir() + "/main-mode", "alice-main-mode", "bob-main-mode"));
  Client& alice = first_;
  Client& bob = second_;
  std::string why;
  ASSERT_NO_FATAL_FAILURE(BothInTheLobby(alice, bob));

  size_t mark = bob.driver->Mark();
  ZV_DRIVE(alice, "mode 0");
  ZV_EVENT(bob, "mode 0", kSlowMs, mark);
  const std::string voice = "meeting/shareMyVoiceBtn";
  EXPECT_EQ(WaitEnabled(bob, voice, false), "ok enabled " + voice + " 0");
  Grab(bob, "meeting", "main-mode-1-set");

  mark = bob.driver->Mark();
  ZV_LEAVE(alice);
  ZV_EVENT(bob, std::string("member-out ") + kAliceName, kSlowMs, mark);
  ZV_EVENT(bob, "mode 1", kSlowMs, mark);
  EXPECT_EQ(WaitEnabled(bob, voice, true), "ok enabled " + voice + " 1");
  ZV_DRIVE(bob, "click " + voice);
  Grab(bob, "meeting", "main-mode-2-chair-gone");

  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(bob.driver->Quit(&why), 0) << why;
}

// Where in what a client played the tone is heard: one flag per second.
std::vector<bool> HeardEachSecond(const ZvWavAudio& audio, double hz) {
  std::vector<bool> heard;
  const size_t second = audio.rate;
  for (size_t at = 0; second > 0 && at + second <= audio.samples.size(); at += second) {
    const std::span<const float> part(audio.samples.data() + at, second);
    const ZvToneLevel level = ZvMeasureTone(part, audio.rate, hz);
    heard.push_back(level.over_neighbours_db >= 10 && level.amplitude >= 0.001);
  }
  return heard;
}

struct Hearing {
  int seconds = 0;      // seconds in which the tone was heard
  int stretches = 0;    // separate stretches of them
  int longest_gap = 0;  // the longest silence after it was first heard
};

Hearing Summarise(const std::vector<bool>& heard) {
  Hearing h;
  int gap = 0;
  bool begun = false;
  for (size_t i = 0; i < heard.size(); ++i) {
    if (heard[i]) {
      ++h.seconds;
      if (i == 0 || !heard[i - 1]) ++h.stretches;
      begun = true;
      gap = 0;
    } else if (begun) {
      h.longest_gap = std::max(h.longest_gap, ++gap);
    }
  }
  return h;
}

// Two people talking at once with the audio settings the client ships
// with (half-duplex voice): alice casts her voice, the chair's row button
// casts bob's, and both talk without a pause.  Neither keeps the floor:
// each hears the other, in turns (the floor changes hands).  Who heard
// whom, for how long, is told.
TEST_F(AppTwoClients, BothTalkingAtOnceHearEachOtherInTurns) {
  ASSERT_TRUE(Start("127.0.0.72", OutDir() + "/duplex", "alice-duplex", "bob-duplex", {}, {}, true));
  Client& alice = first_;
  Client& bob = second_;
  std::string why;
  ASSERT_NO_FATAL_FAILURE(BothInTheLobby(alice, bob));
  ZV_DRIVE(alice, "click meeting/shareMyVoiceBtn");
  ZV_DRIVE(alice, std::string("row ") + kBobName + " voice");
  // The length of the conversation, not a bound on anything.
  constexpr int kTalkS = 40;
  std::this_thread::sleep_for(std::chrono::seconds(kTalkS));
  Grab(alice, "meeting", "duplex");
  Grab(bob, "meeting", "duplex");
  EXPECT_EQ(alice.driver->Quit(&why), 0) << why;
  EXPECT_EQ(bob.driver->Quit(&why), 0) << why;

  struct Row {
    const Client* client;
    const char* other;
    double heard_hz;
  };
  for (const Row& r : {Row{&alice, "bob", kBobHz}, Row{&bob, "alice", kAliceHz}}) {
    SCOPED_TRACE(r.client->name);
    std::string error;
    const std::optional<ZvWavAudio> audio = ZvReadWav(r.client->wav, &error);
    ASSERT_TRUE(audio) << r.client->wav << ": " << error;
    const std::vector<bool> heard = HeardEachSecond(*audio, r.heard_hz);
    const Hearing h = Summarise(heard);
    std::string line;
    for (bool b : heard) line += b ? '#' : '.';
    std::printf("%s heard %s %d s of %zu s played, in %d stretches, longest silence after the first %d s: %s\n",
                r.client->name.c_str(), r.other, h.seconds, heard.size(), h.stretches, h.longest_gap, line.c_str());
    RecordProperty(r.client->name + "_heard_s", std::to_string(h.seconds));
    RecordProperty(r.client->name + "_longest_silence_s", std::to_string(h.longest_gap));
    EXPECT_GT(h.seconds, 0) << r.client->name << " never heard " << r.other;
    EXPECT_GE(h.stretches, 2) << r.client->name << " heard " << r.other << " in one stretch only: " << line;
  }
}

// The meeting server stops and stays away: once the clients' SDKs give up
// (their netcfg.dat shortens the wait to kGiveUpS), the room windows close
// and the main windows' status lines give the reason.
TEST_F(AppTwoClients, TheRoomWindowClosesWhenTheServerStaysAway) {
  ASSERT_TRUE(Start("127.0.0.66", OutDir() + "/gone", "alice-gone", "bob-gone", {},
                    "ReconnectGiveUpMs=" + std::to_string(kGiveUpS * 1000) + "\n"));
  Client& alice = first_;
  Client& bob = second_;
  ASSERT_NO_FATAL_FAILURE(BothInTheLobby(alice, bob));
  const size_t marks[2] = {alice.driver->Mark(), bob.driver->Mark()};
  const auto stopped = std::chrono::steady_clock::now();
  servers().StopMeeting();
  for (Client* c : {&alice, &bob}) {
    const size_t mark = marks[c == &alice ? 0 : 1];
    ASSERT_TRUE(c->driver->WaitEventPrefix("notice ", kSlowMs, mark)) << c->name << "; " << Transcript(*c);
    ASSERT_TRUE(c->driver->WaitEvent("window-hidden meeting", kGiveUpMs, mark))
        << c->name << "'s room window stayed; " << Transcript(*c);
    std::printf("%s: server stopped -> room window closed %.2f s\n", c->name.c_str(), SecondsSince(stopped));
    EXPECT_EQ(WaitState(*c, "MainViewController", "shown normal"), "ok state MainViewController shown normal");
    const std::optional<std::string> line = c->driver->Command("text MainViewController/statusLine");
    ASSERT_TRUE(line) << c->name;
    const std::string head = "ok text ";
    ASSERT_EQ(line->rfind(head, 0), 0U) << *line;
    const std::string reason = line->substr(head.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("reconnecting"), std::string::npos) << reason;
    Grab(*c, "MainViewController", "gone-reason");
  }
}

}  // namespace

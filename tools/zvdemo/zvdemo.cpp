// zvdemo: a command-line client on the SDK object (dARazaravARA), the way
// the desktop client drives the engine.  It builds the login string,
// logs in with LoginServer, enters a room (by id, or by a name found in the
// room list), prints every delegate callback as it arrives, the room's
// users and the users who come and go, and leaves on Ctrl-C (or SIGTERM).
// After a lost link the engine logs in again and enters the same room by
// itself; the demo prints what its delegate hears, and then who is no
// longer there (told out, as any departure) and who came meanwhile.  A stand-in for the
// desktop client until it exists.
//
// Audio: the SDK object makes the audio device when it starts.  With
// --audio-in WAV and/or --audio-out WAV the device runs on the file back
// end (capture from the WAV file, else silence; what the room plays
// written to the output WAV, whole once the program leaves, also on
// SIGTERM); with only --cast-voice it runs on the system's sound devices.
// --cast-voice starts casting the captured voice each time the room is
// entered.  Without any of them the device runs on the file back end with
// neither capture nor playback, so the program touches no sound device.
//
// Folders: configuration and downloads in the XDG folders of the program
// (ZVXdgDirs); the program folder, which holds ZVSDKConfig.dat with the
// [Keys] and the default aclient.dat and netcfg.dat, is the folder of the
// file given with --config (else the executable's; an installed demo finds
// them in $XDG_CONFIG_HOME/zvmeeting or P/share/zvmeeting, see ZVDataDirs).
// ServerUTF8, MD5Pass, proxy and tunnel come from netcfg.dat.
//
// No password is built in: it comes from --password (which shows in the
// process list), --password-file (its first line) or the environment
// variable ZVDEMO_PASSWORD; a room's password likewise from
// --room-password, --room-password-file or ZVDEMO_ROOM_PASSWORD.  Engine log lines go to the file given with
// --log (none by default, made 0600), so standard output shows only what
// the SDK object tells its delegate.
//
// Threads: the main thread runs the headless main queue the SDK object
// hands its messages to; the delegate is called there (the two video
// questions on a receive worker, which the demo answers with "no").  The
// user list is also read again every second on the main queue, as the room
// window does.  A signal thread waits for SIGINT and SIGTERM, and for
// SIGUSR1, which asks what the session refused of the datagrams taken for
// the room server's (a test forging them reads it).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVVersion.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/dARazaravARADelegate.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

struct Options {
  std::string server = "127.0.0.1";
  int port = 0;  // 0: the login string names none, so the default master port
  std::string user = "bob";
  std::string password;
  std::string password_file;
  std::string room = "Lobby";
  std::string room_password;
  std::string room_password_file;
  std::string config;
  std::string log;
  std::string audio_in;   // WAV file captured instead of the microphone
  std::string audio_out;  // WAV file the played voice is written to
  bool cast_voice = false;
  bool help = false;
  bool version = false;
};

// The file back end reads at most this much of the input WAV.
constexpr size_t kMaxAudioIn = size_t{64} << 20;

ZVMutex g_out_lock;
FILE* g_log = nullptr;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  std::scoped_lock lock(g_out_lock);
  fputs("zvdemo: ", stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fputc('\n', stdout);
  fflush(stdout);
}

void LogToFile(const char* line, size_t length) {
  std::scoped_lock lock(g_out_lock);
  if (g_log != nullptr) {
    fwrite(line, 1, length, g_log);
    fflush(g_log);
  }
}

// A name field from the network as it may be printed: control characters
// escaped, so a name cannot start a line of its own.
std::string Escaped(const char* field, size_t size) {
  return ZVLog_Escape(std::string_view(field, strnlen(field, size)));
}

const char* TypeName(int32_t type) {
  switch (type) {
    case kZVUserTypeChair:
      return "chair";
    case kZVUserTypeAssistant:
      return "assistant chair";
    case kZVUserTypeAttendee:
      return "attendee";
    default:
      return "user";
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool WantsAudio(const Options& o) { return !o.audio_in.empty() || !o.audio_out.empty() || o.cast_voice; }

// How often the room's user list is read again while in a room.
constexpr std::chrono::seconds kUserListRefresh{1};

std::string UserLine(const ZVSDK_UserInfo& u) {
  char line[400];
  snprintf(line, sizeof line, "%u %s (%s) %s", u.dwUserID, Escaped(u.szUserName, sizeof u.szUserName).c_str(),
           Escaped(u.szNickName, sizeof u.szNickName).c_str(), TypeName(u.nUserType));
  return line;
}

// Before the audio device opens (InitSDK makes it): the back end the
// switches ask for.
void ChooseAudioBackend(const Options& o) {
  ZVAudioBackendSettings settings;
  if (!o.audio_in.empty() || !o.audio_out.empty()) {
    settings.kind = ZVAudioBackendKind::kFile;
    settings.capture_wav = o.audio_in;
    settings.play_file = o.audio_out;
  } else if (!o.cast_voice) {
    settings.kind = ZVAudioBackendKind::kFile;
    settings.no_input = true;
    settings.no_output = true;
  }
  ZVSetAudioBackendSettings(settings);
}

// The demo's delegate: prints every callback, answers the room list with
// the room asked for, lists the room's users on entry, prints who comes
// and goes as it is told, and reads the list again every second (as the
// room window refills its list) for changes it was not told of.  Main
// thread, except the two video calls of a receive worker, which only
// print.
class DemoDelegate final : public dARazaravARADelegate {
 public:
  DemoDelegate(dARazaravARA& sdk, ZVMainQueue& queue, const Options& options)
      : sdk_(sdk), queue_(queue), options_(options) {}
  ~DemoDelegate() override {
    DetachFromSDK();
    refresh_.Cancel();
  }
  DemoDelegate(const DemoDelegate&) = delete;
  DemoDelegate& operator=(const DemoDelegate&) = delete;

  // Main thread, once LoginServer has started the login.
  void LoginStarted() { phase_ = Phase::kMaster; }
  // Main thread, before the demo leaves: no more list reads.
  void Stop() {
    stopped_ = true;
    refresh_.Cancel();
  }

  void OnLoginError(int32_t code) override {
    Say("delegate OnLoginError(%d)", code);
    if (phase_ == Phase::kMaster && code != kCGlobalLoginRoomUnknown) {
      Say("the login was refused (result %d); press Ctrl-C to quit", code);
    } else if (code == kCGlobalLoginRoomBadPassword) {
      Say("room %s needs its password (--room-password); press Ctrl-C to quit", chosen_.c_str());
    } else if (code == kCGlobalLoginRoomUnknown) {
      Say("room %s is not offered; press Ctrl-C to quit", options_.room.c_str());
    } else {
      Say("the room login was refused (result %d); press Ctrl-C to quit", code);
    }
    phase_ = Phase::kEnded;
  }

  void OnRoomList() override {
    Say("delegate OnRoomList");
    phase_ = Phase::kRoomList;
    EnterChosenRoom();
  }

  void OnLoginRoomOK() override {
    Say("delegate OnLoginRoomOK");
    // The same room entered again after a lost session: who was there and
    // is not now has left (a guest whose own reconnection gave up, say),
    // and is told so as any departure is; who came meanwhile is told in.
    const bool again = phase_ == Phase::kInRoom;
    phase_ = Phase::kInRoom;
    away_ = false;
    const std::optional<ZVSDK_RoomInfo> room = sdk_.GetCurRoomInfo();
    const std::string name = room ? Escaped(room->szRoomName, sizeof room->szRoomName) : std::string();
    if (!again) users_.clear();
    ReadUsers(again);
    Say("users in %s: %zu", name.c_str(), users_.size());
    for (const auto& [id, user] : users_) Say("  %s", UserLine(user).c_str());
    if (options_.cast_voice) CastVoice();
    if (!refreshing_) ScheduleRefresh();
  }

  void OnUserLogin(uint32_t user_id) override {
    Say("delegate OnUserLogin(%u)", user_id);
    // A read of the list may have shown him already.
    if (phase_ != Phase::kInRoom || users_.count(user_id) != 0) return;
    ZVSDK_UserInfo user{};
    user.dwUserID = user_id;
    if (const std::optional<ZVSDK_UserInfo> listed = sdk_.GetUserInfo(user_id)) user = *listed;
    users_[user_id] = user;
    Say("user in: %s", UserLine(user).c_str());
  }
  void OnUserLogout(uint32_t user_id) override {
    Say("delegate OnUserLogout(%u)", user_id);
    // Our own copy: the engine may have freed the leaver's record.
    const auto known = users_.find(user_id);
    if (phase_ != Phase::kInRoom || away_ || known == users_.end()) return;
    Say("user out: %s", UserLine(known->second).c_str());
    users_.erase(known);
  }

  bool IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) override {
    // The demo has no video views to show a stream in.
    Say("delegate IsCanRcvNewVideo(%u, %d, %d): no", user_id, channel, count);
    return false;
  }
  void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) override {
    Say("delegate OnStartRcvVideo(%u, %d, %d)", user_id, channel, view_index);
  }
  void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) override {
    Say("delegate OnStopRcvVideo(%u, %d, %d)", user_id, channel, view_index);
  }
  void OnRcvChat(const I_ChatFrame* frame) override {
    if (frame == nullptr || frame->text == nullptr || frame->length < 0) return;
    const std::string text = ZVLog_Escape(std::string_view(frame->text, static_cast<size_t>(frame->length)));
    Say("delegate OnRcvChat(%u, \"%s\")", frame->sender, text.c_str());
  }
  void OnUserViewMyVideo(uint32_t user_id, int32_t channel, uint8_t view) override {
    Say("delegate OnUserViewMyVideo(%u, %d, %u)", user_id, channel, view);
  }
  void OnUserCastMyVideo(uint32_t user_id, int32_t channel, uint8_t cast) override {
    Say("delegate OnUserCastMyVideo(%u, %d, %u)", user_id, channel, cast);
  }
  void OnUserCastMyAudio(uint32_t user_id, uint8_t cast) override {
    Say("delegate OnUserCastMyAudio(%u, %u)", user_id, cast);
  }
  void OnAdminModeChanged(uint8_t admin_mode) override { Say("delegate OnAdminModeChanged(%u)", admin_mode); }
  void OnSpeakFreeModeChanged(uint8_t speak_free) override { Say("delegate OnSpeakFreeModeChanged(%u)", speak_free); }
  void OnGroupDiscussModeChanged(uint8_t group_discuss) override {
    Say("delegate OnGroupDiscussModeChanged(%u)", group_discuss);
  }
  void OnStatusChanged(uint32_t bits, uint8_t set) override { Say("delegate OnStatusChanged(0x%X, %u)", bits, set); }
  void OnSetAsSpeaker(uint8_t speaker) override { Say("delegate OnSetAsSpeaker(%u)", speaker); }
  void OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set) override {
    Say("delegate OnUserStatusChanged(%u, 0x%X, %u)", user_id, bits, set);
  }
  // While the session is brought back the engine's list of the room is
  // nobody's: who left is told once the room is entered again.
  void OnLinkDown() override {
    Say("delegate OnLinkDown");
    away_ = true;
  }
  void OnLinkBack() override {
    Say("delegate OnLinkBack");
    away_ = false;
  }
  void OnReconnecting(int32_t sub_code) override {
    Say("delegate OnReconnecting(%d)", sub_code);
    away_ = true;
  }
  void OnReconnectWait(uint32_t wait_ms, int32_t code) override {
    Say("delegate OnReconnectWait(%u, %d)", wait_ms, code);
  }
  void OnBoardRecordsRefused(uint32_t user_id) override { Say("delegate OnBoardRecordsRefused(%u)", user_id); }
  void OnKickedOut(uint32_t reason) override {
    Say("delegate OnKickedOut(%u)", reason);
    kick_out_reason_ = reason;
  }
  void ExitMeeting(int32_t code) override {
    Say("delegate ExitMeeting(%d)", code);
    phase_ = Phase::kEnded;
    users_.clear();
    // 2 is our own leave; anything else came from the room, whose reason
    // (OnKickedOut) came first.
    if (code == 2) return;
    if (kick_out_reason_ == kCGlobalKickoutSignedInElsewhere) {
      Say("your account signed in elsewhere; the meeting has ended here; press Ctrl-C to quit");
    } else if (kick_out_reason_ == kCGlobalKickoutByChair) {
      Say("the chair removed you from the room; press Ctrl-C to quit");
    } else {
      Say("removed from the room; press Ctrl-C to quit");
    }
    kick_out_reason_.reset();
  }

 private:
  enum class Phase { kIdle, kMaster, kRoomList, kInRoom, kEnded };

  // The room of the given id, else of the given name; the first listed
  // room of that name wins.
  void EnterChosenRoom() {
    std::vector<ZVSDK_Room> rooms;
    sdk_.GetAllRoomInfo(rooms);
    const bool by_id = AllDigits(options_.room);
    const uint32_t wanted_id = by_id ? static_cast<uint32_t>(std::stoul(options_.room.substr(0, 9))) : 0;
    std::optional<ZVSDK_RoomInfo> chosen;
    for (const ZVSDK_Room& entry : rooms) {
      const ZVSDK_RoomInfo& r = entry.pRoom;
      Say("room %u %s%s", r.dwRoomID, Escaped(r.szRoomName, sizeof r.szRoomName).c_str(),
          r.nValueK != 0 ? " (password)" : "");
      const bool match =
          by_id ? r.dwRoomID == wanted_id : strncasecmp(r.szRoomName, options_.room.c_str(), sizeof r.szRoomName) == 0;
      if (!chosen && match) chosen = r;
    }
    if (!chosen) {
      Say("room %s is not offered; press Ctrl-C to quit", options_.room.c_str());
      return;
    }
    chosen_ = Escaped(chosen->szRoomName, sizeof chosen->szRoomName);
    Say("entering room %u %s", chosen->dwRoomID, chosen_.c_str());
    // A refusal comes back at once as OnLoginError.
    sdk_.LoginRoom(chosen->dwRoomID);
  }

  // Reads the room's users again; with announce, prints who came and who
  // went since the last read or message.
  void ReadUsers(bool announce) {
    std::vector<ZVSDK_User> now;
    sdk_.GetAllUserInfo(now);
    std::map<uint32_t, ZVSDK_UserInfo> next;
    for (const ZVSDK_User& u : now) next[u.pUser.dwUserID] = u.pUser;
    if (announce) {
      // By id and login name: a server that came back hands guests' ids
      // out again, so one id may now be another's.
      const auto listed = [](const std::map<uint32_t, ZVSDK_UserInfo>& list, const ZVSDK_UserInfo& user) {
        const auto it = list.find(user.dwUserID);
        return it != list.end() && strncmp(it->second.szUserName, user.szUserName, sizeof user.szUserName) == 0;
      };
      for (const auto& [id, user] : next) {
        if (!listed(users_, user)) Say("user in: %s", UserLine(user).c_str());
      }
      // Our own copies: the engine may have freed a leaver's record.
      for (const auto& [id, user] : users_) {
        if (!listed(next, user)) Say("user out: %s", UserLine(user).c_str());
      }
    }
    users_ = std::move(next);
  }

  void ScheduleRefresh() {
    refreshing_ = true;
    refresh_ = queue_.PostDelayed(kUserListRefresh, [this] {
      refreshing_ = false;
      if (stopped_) return;
      if (phase_ == Phase::kInRoom && !away_) ReadUsers(true);
      ScheduleRefresh();
    });
  }

  // Each room entry (again after a lost link) casts anew.
  void CastVoice() {
    CGlobal* g = sdk_.Global();
    if (g == nullptr || CGlobal_IsVocCast(g) != 0) return;
    if (CGlobal_StartVocCast(g) == 1) {
      Say("casting voice");
    } else {
      Say("cannot cast voice");
    }
  }

  dARazaravARA& sdk_;
  ZVMainQueue& queue_;
  const Options& options_;
  Phase phase_ = Phase::kIdle;
  std::optional<uint32_t> kick_out_reason_;   // until the meeting's end it explains
  std::string chosen_;                        // name of the room asked for, escaped
  std::map<uint32_t, ZVSDK_UserInfo> users_;  // the last read, by id
  ZVDelayedTaskHandle refresh_;
  bool refreshing_ = false;
  bool stopped_ = false;
  bool away_ = false;  // the session is lost and being brought back
};

// What the session refused of the datagrams taken for the room server's
// (unsealed, cut short, under another key, replayed): asked with SIGUSR1.
void SayServerSealRefusals(dARazaravARA& sdk) {
  const CGlobal* g = sdk.Global();
  const uint64_t refused = g != nullptr ? SZVProtocolAM_ServerSealRefusals(g->protocol) : 0;
  Say("datagrams refused as not the room server's: %llu", static_cast<unsigned long long>(refused));
}

void Usage(FILE* out) {
  fprintf(out,
          "usage: zvdemo [--server HOST] [--port N] [--user NAME] [--password-file FILE] [--room ID|NAME]\n"
          "              [--room-password-file FILE] [--config ZVSDKConfig.dat] [--log FILE]\n"
          "              [--audio-in WAV] [--audio-out WAV] [--cast-voice]\n"
          "       zvdemo --help | --version\n"
          "The login password comes from --password, --password-file (first line) or ZVDEMO_PASSWORD;\n"
          "the room's, if it has one, from --room-password, --room-password-file (first line) or\n"
          "ZVDEMO_ROOM_PASSWORD.  --config names the ZVSDKConfig.dat to use (its folder serves as the\n"
          "program folder); without it the file is looked for beside the program, in\n"
          "$XDG_CONFIG_HOME/zvmeeting, then in the installed share/zvmeeting folder.\n"
          "Logs in through the SDK object, enters the room, prints its users and every delegate\n"
          "callback; Ctrl-C leaves.  SIGUSR1 prints the datagrams refused as not the room server's.\n"
          "--audio-in and --audio-out put the audio device on files (16-bit PCM WAV; the output is\n"
          "complete once the program has left); --cast-voice sends the captured voice to the room.\n");
}

// The first line of the file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string* password) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char line[256] = {};
  const bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  line[strcspn(line, "\r\n")] = 0;
  *password = line;
  explicit_bzero(line, sizeof line);
  return true;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  enum {
    kServer = 1,
    kPort,
    kUser,
    kPassword,
    kPasswordFile,
    kRoom,
    kRoomPassword,
    kConfig,
    kLog,
    kAudioIn,
    kAudioOut,
    kCastVoice,
    kRoomPasswordFile,
    kHelp,
    kVersion,
  };
  static const option kOptions[] = {
      {"server", required_argument, nullptr, kServer},
      {"master", required_argument, nullptr, kServer},  // the earlier name
      {"port", required_argument, nullptr, kPort},
      {"user", required_argument, nullptr, kUser},
      {"password", required_argument, nullptr, kPassword},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"room", required_argument, nullptr, kRoom},
      {"room-password", required_argument, nullptr, kRoomPassword},
      {"config", required_argument, nullptr, kConfig},
      {"log", required_argument, nullptr, kLog},
      {"audio-in", required_argument, nullptr, kAudioIn},
      {"audio-out", required_argument, nullptr, kAudioOut},
      {"cast-voice", no_argument, nullptr, kCastVoice},
      {"room-password-file", required_argument, nullptr, kRoomPasswordFile},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "", kOptions, nullptr);
    if (c == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kServer:
        o->server = value;
        break;
      case kPort: {
        char* end = nullptr;
        const long v = strtol(value.c_str(), &end, 10);
        if (*end != 0 || v <= 0 || v > 65535) return false;
        o->port = static_cast<int>(v);
        break;
      }
      case kUser:
        o->user = value;
        break;
      case kPassword:
        o->password = value;
        break;
      case kPasswordFile:
        o->password_file = value;
        break;
      case kRoom:
        o->room = value;
        break;
      case kRoomPassword:
        o->room_password = value;
        break;
      case kConfig:
        o->config = value;
        break;
      case kLog:
        o->log = value;
        break;
      case kAudioIn:
        if (value.empty()) return false;
        o->audio_in = value;
        break;
      case kAudioOut:
        if (value.empty()) return false;
        o->audio_out = value;
        break;
      case kCastVoice:
        o->cast_voice = true;
        break;
      case kRoomPasswordFile:
        o->room_password_file = value;
        break;
      case kHelp:
        o->help = true;
        break;
      case kVersion:
        o->version = true;
        break;
      default:
        return false;
    }
  }
  return optind == argc && !o->server.empty() && !o->user.empty() && !o->room.empty();
}

// The settings file must be the SDK's own: the SDK reads ZVSDKConfig.dat
// by that name from the folder, so a file of another name would be silently
// passed over for whatever lies beside it.
bool CheckConfigName(const std::string& config) {
  if (config.empty()) return true;
  const size_t slash = config.find_last_of('/');
  const std::string name = slash == std::string::npos ? config : config.substr(slash + 1);
  if (name == "ZVSDKConfig.dat") return true;
  fprintf(stderr,
          "zvdemo: --config %s: the file must be named ZVSDKConfig.dat (its folder is where the SDK reads "
          "it from)\n",
          config.c_str());
  return false;
}

// A secret given on the command line (as text, or in a file: its first
// line), else the environment's.  false only when a file cannot be read;
// *found says whether there was one at all.
bool FindSecret(std::string* value, const std::string& file, const char* env_name, const char* what, bool* found) {
  *found = true;
  if (!value->empty()) return true;
  if (!file.empty()) {
    if (ReadPasswordFile(file, value)) return true;
    fprintf(stderr, "zvdemo: cannot read the %s file %s\n", what, file.c_str());
    return false;
  }
  if (const char* env = getenv(env_name); env != nullptr && env[0] != 0) {
    *value = env;
    return true;
  }
  *found = false;
  return true;
}

// The login password, which must be given, and the room's, which a room
// without one does not need.
bool FindPasswords(Options* o) {
  bool found = false;
  if (!FindSecret(&o->password, o->password_file, "ZVDEMO_PASSWORD", "password", &found)) return false;
  if (!found) {
    fprintf(stderr, "zvdemo: no password: give --password-file FILE or set ZVDEMO_PASSWORD\n");
    return false;
  }
  return FindSecret(&o->room_password, o->room_password_file, "ZVDEMO_ROOM_PASSWORD", "room password", &found);
}

// The audio files, checked before anything starts, so a wrong name is an
// error here rather than a device without capture or playback: the input
// must be a 16-bit PCM WAV file; the output is made now, owner only, since
// it will hold what other users said.
bool CheckAudioFiles(const Options& o) {
  if (!o.audio_in.empty()) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(o.audio_in.c_str(), "rb")) {
      uint8_t buffer[65536];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < kMaxAudioIn) {
        bytes.insert(bytes.end(), buffer, buffer + n);
      }
      fclose(f);
    }
    ZVWavInfo wav;
    if (!ZVParseWav16(bytes.data(), bytes.size(), &wav)) {
      fprintf(stderr, "zvdemo: %s is not a readable 16-bit PCM WAV file\n", o.audio_in.c_str());
      return false;
    }
  }
  if (!o.audio_out.empty()) {
    const int fd = open(o.audio_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      fprintf(stderr, "zvdemo: cannot write %s: %s\n", o.audio_out.c_str(), strerror(errno));
      return false;
    }
    close(fd);
  }
  return true;
}

// The folder of the settings file, which becomes the program folder.
void UseProgramFolder(const std::string& config) {
  if (config.empty()) return;
  const size_t slash = config.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : config.substr(0, slash + 1);
  ZVSetModuleDir_C(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    Usage(stderr);
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  if (options.version) {
    printf("zvdemo %s\n", kZVVersion);
    return 0;
  }
  if (!CheckConfigName(options.config)) return 2;
  if (!FindPasswords(&options)) return 2;
  if (!CheckAudioFiles(options)) return 2;
  if (!options.log.empty()) {
    // The log holds what the session saw of other users: owner only.
    const int fd = open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_log = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (g_log == nullptr && fd >= 0) close(fd);
  }
  ZVLog_SetConsoleHook(&LogToFile);
  UseProgramFolder(options.config);

  // Signals are taken by sigwait on a thread of their own; every thread
  // started after this (the engine's too) inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared so that the delegate goes first and the queue last.
  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore secrets;
  dARazaravARA sdk;
  DemoDelegate delegate(sdk, queue, options);
  ChooseAudioBackend(options);
  sdk.SetPlatform(&queue, &center, &secrets);
  if (!sdk.InitSDK(kZVAppTypeDesktop, &delegate)) {
    Say("cannot start the SDK object");
    return 1;
  }
  if (WantsAudio(options)) {
    if (sdk.Global()->aud.device != nullptr) {
      Say("audio device open%s%s%s%s", options.audio_in.empty() ? "" : ", capture from ", options.audio_in.c_str(),
          options.audio_out.empty() ? "" : ", playback to ", options.audio_out.c_str());
    } else {
      Say("cannot open the audio device");
    }
  }

  std::atomic<bool> quit{false};
  // It ends with the signal it waits for, so nothing asks it to stop.
  std::jthread waiter;
  if (!ZVStartThread(&waiter, [&](std::stop_token) {
        int sig = SIGUSR1;
        while (sig == SIGUSR1) {
          sigwait(&signals, &sig);
          if (sig == SIGUSR1) SayServerSealRefusals(sdk);
        }
        quit.store(true);
        queue.Post([] {});
      })) {
    Say("cannot start the signal thread");
    sdk.UnInitSDK();
    return 1;
  }

  {
    ZVLoginString login;
    login.Add("SrvIP", options.server);
    if (options.port != 0) login.Add("SrvTCPPort", options.port);
    login.Add("UserName", options.user).Add("Password", options.password);
    login.Add("NickName", options.user).Add("GUID", "zvdemo").Add("WantMemberlist", 1);
    if (AllDigits(options.room)) login.Add("RoomID", std::stoll(options.room.substr(0, 9)));
    if (!options.room_password.empty()) login.Add("ClassPwd", options.room_password);
    explicit_bzero(options.password.data(), options.password.size());
    explicit_bzero(options.room_password.data(), options.room_password.size());
    std::string text = login.Text();
    // netcfg.dat says whether the service speaks UTF-8; if not, the SDK
    // object converts the string to GB 18030.
    const bool started = sdk.LoginServer(text, sdk.IsServerUTF8());
    explicit_bzero(text.data(), text.size());
    if (started) {
      delegate.LoginStarted();
      Say("logging in to %s:%d as %s", options.server.c_str(), options.port != 0 ? options.port : 11010,
          options.user.c_str());
    } else {
      Say("the login parameters were refused; press Ctrl-C to quit");
    }
  }

  while (!quit.load()) queue.RunUntil([&] { return quit.load(); }, std::chrono::hours(1));
  ZVJoinThread(&waiter);
  delegate.Stop();
  Say("leaving");
  // The main loop has ended: nothing queued for it is shown any more, and
  // no receive worker may wait for it while the room is left.
  sdk.StopHandOffs();
  sdk.LogoutServer();
  // Un-initialising releases the device, which closes the output WAV with
  // its final lengths.
  sdk.UnInitSDK();
  if (!options.audio_out.empty()) Say("audio written to %s", options.audio_out.c_str());
  Say("left");
  ZVLog_SetConsoleHook(nullptr);
  if (g_log != nullptr) fclose(g_log);
  return 0;
}

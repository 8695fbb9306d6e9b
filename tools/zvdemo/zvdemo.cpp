// zvdemo: a command-line client on the SDK core.  It builds the login
// string, logs in to a meeting service, enters a room (by id, or by a name
// found in the room list), prints the room's users and the session's events
// as they arrive, enters the same room again after a lost link, and leaves
// on Ctrl-C (or SIGTERM).  A stand-in for the desktop client until it
// exists.
//
// Audio: with --audio-in WAV and/or --audio-out WAV the audio device runs on
// the file back end (capture from the WAV file, else silence; what the room
// plays written to the output WAV, whole once the program leaves, also on
// SIGTERM); with only --cast-voice it runs on the system's sound devices.
// --cast-voice starts casting the captured voice each time the room is
// ready.  Without any of them the program makes no audio path.
//
// Folders: configuration and downloads in the XDG folders of the program
// (ZVXdgDirs); the program folder, which holds ZVSDKConfig.dat with the
// [Keys] and the default aclient.dat and netcfg.dat, is the folder of the
// file given with --config (else the executable's).  ServerUTF8, MD5Pass,
// proxy and tunnel come from netcfg.dat.
//
// No password is built in: it comes from --password (which shows in the
// process list), --password-file (its first line) or the environment
// variable ZVDEMO_PASSWORD.  Engine log lines go to the file given with
// --log (none by default, made 0600), so standard output shows only what
// the session reports.
//
// Threads: the main thread runs a headless main queue; the SDK core's
// status forward runs on the session's threads and hands everything that
// acts on the session to that queue, as the facade does.  A signal thread
// waits for SIGINT and SIGTERM.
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/auddev/ZVFileAudioBackend.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVXdgDirs.h"

namespace {

struct Options {
  std::string server = "127.0.0.1";
  int port = 0;  // 0: the login string names none, so the default master port
  std::string user = "bob";
  std::string password;
  std::string password_file;
  std::string room = "Lobby";
  std::string room_password;
  std::string config;
  std::string log;
  std::string audio_in;   // WAV file captured instead of the microphone
  std::string audio_out;  // WAV file the played voice is written to
  bool cast_voice = false;
};

// The file back end reads at most this much of the input WAV.
constexpr size_t kMaxAudioIn = size_t{64} << 20;

std::mutex g_out_lock;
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

struct Demo {
  Options options;
  CGlobal* g = nullptr;
  HeadlessMainQueue* queue = nullptr;
};

void PrintUsers(Demo* demo) {
  std::vector<std::string> lines;
  std::string room;
  {
    ZVMStatus* s = demo->g->status;
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    room = Escaped(s->CurRoom.szRoomName, sizeof s->CurRoom.szRoomName);
    const CZOvaPtrArray_C& users = s->pUserList->m_arrUsers;
    for (int i = 0; i < users.GetSize(); ++i) {
      const auto* u = static_cast<const ZV_USERINFO*>(users.GetAt(i));
      if (u->bOnline == 0) continue;
      char line[400];
      snprintf(line, sizeof line, "  %u %s (%s) %s", u->dwUserID, Escaped(u->szUserName, sizeof u->szUserName).c_str(),
               Escaped(u->szNickName, sizeof u->szNickName).c_str(), TypeName(u->nUserType));
      lines.emplace_back(line);
    }
  }
  Say("users in %s: %zu", room.c_str(), lines.size());
  for (const std::string& line : lines) Say("%s", line.c_str());
}

// Main thread, once the room list is in: the automatic room (the one given
// by id, or the room to enter again after a lost link) when it is listed,
// else the room of the given name.
void EnterRoom(Demo* demo) {
  uint32_t room_id = 0;
  std::string room_name;
  {
    ZVMStatus* s = demo->g->status;
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    const int32_t automatic = demo->g->param->m_nAutoLoginRoomID;
    CRoomList* rooms = s->pRoomList;
    for (int i = 0; i < CRoomList_GetCount(rooms); ++i) {
      const ZV_SROOM* r = CRoomList_GetAt(rooms, i);
      Say("room %u %s%s", r->dwRoomID, Escaped(r->szRoomName, sizeof r->szRoomName).c_str(),
          r->nValueK != 0 ? " (password)" : "");
      const bool by_name = !AllDigits(demo->options.room) && strcasecmp(r->szRoomName, demo->options.room.c_str()) == 0;
      if (room_id == 0 && by_name) {
        room_id = r->dwRoomID;
        room_name = Escaped(r->szRoomName, sizeof r->szRoomName);
      }
    }
    // The automatic room wins over a name.
    const ZV_SROOM* listed =
        ZVMParam_HasAutoLoginRoom(demo->g->param) ? CRoomList_Find(rooms, static_cast<uint32_t>(automatic)) : nullptr;
    if (listed != nullptr) {
      const ZV_SROOM* r = listed;
      room_id = r->dwRoomID;
      room_name = Escaped(r->szRoomName, sizeof r->szRoomName);
    }
  }
  if (room_id == 0) {
    Say("room %s is not offered; press Ctrl-C to quit", demo->options.room.c_str());
    return;
  }
  switch (CGlobal_LoginRoom(demo->g, room_id)) {
    case kCGlobalLoginRoomStarted:
      Say("entering room %u %s", room_id, room_name.c_str());
      break;
    case kCGlobalLoginRoomBadPassword:
      Say("room %s needs its password (--room-password); press Ctrl-C to quit", room_name.c_str());
      break;
    default:
      Say("room %s is not offered; press Ctrl-C to quit", room_name.c_str());
      break;
  }
}

bool WantsAudio(const Options& o) { return !o.audio_in.empty() || !o.audio_out.empty() || o.cast_voice; }

// Main thread, before the login: the voice channel, then the device and
// mixer, as the desktop client makes them at start-up.  The back end is
// chosen first, since the device reads it when it opens.
void MakeAudioPath(Demo* demo) {
  const Options& o = demo->options;
  ZVAudioBackendSettings settings;
  if (!o.audio_in.empty() || !o.audio_out.empty()) {
    settings.kind = ZVAudioBackendKind::kFile;
    settings.capture_wav = o.audio_in;
    settings.play_file = o.audio_out;
  }
  ZVSetAudioBackendSettings(settings);
  CGlobal_RegisterStaticComponents(demo->g);
  CGlobal_InitCodecTables(demo->g);
  if (!CGlobal_ResetAudioED(demo->g)) {
    Say("cannot make the voice channel");
    return;
  }
  if (CGlobal_CreateAudioDev(demo->g, nullptr, &CLSID_ZVOSXAudioDevice) != 1 || demo->g->aud.device == nullptr) {
    Say("cannot open the audio device");
    return;
  }
  Say("audio device open%s%s%s%s", o.audio_in.empty() ? "" : ", capture from ", o.audio_in.c_str(),
      o.audio_out.empty() ? "" : ", playback to ", o.audio_out.c_str());
}

// Main thread, once the room is ready (again after a new entry).
void CastVoice(Demo* demo) {
  if (CGlobal_IsVocCast(demo->g) != 0) return;
  if (CGlobal_StartVocCast(demo->g) == 1) {
    Say("casting voice");
  } else {
    Say("cannot cast voice");
  }
}

// The SDK core's status forward: session threads.
int OnStatus(uint32_t code, void* data, uint32_t length, void* user, int32_t answer) {
  auto* demo = static_cast<Demo*>(user);
  const uint32_t event = code & 0xFFFF;
  const uint32_t sub = code >> 16;
  switch (event) {
    case kZVEventAcceptServer:
      Say("master accepted the login");
      break;
    case kZVEventUpdateInfo:
    case kZVEventDetectLink:
    case kZVEventUserListDone:
      break;
    case kZVEventMasterLogin: {
      int32_t result = 0;
      if (data != nullptr && length >= 4) memcpy(&result, data, 4);
      Say("master login result %d%s", result, result == 0 ? " (logged in)" : "");
      if (result != 0) {
        Say("press Ctrl-C to quit");
        demo->queue->Post([demo] { CGlobal_LogoutServer(demo->g); });
      }
      break;
    }
    case kZVEventRoomList:
      Say("room list received");
      demo->queue->Post([demo] { EnterRoom(demo); });
      break;
    case kZVEventRoomRequest:
      Say("asking the master for the room");
      break;
    case kZVEventRoomLogin: {
      int32_t result = 0;
      {
        std::scoped_lock lock(ZVMStatus_SessionLock(demo->g->status));
        result = demo->g->status->nResult;
      }
      Say("room login result %d%s", result, result == 0 ? " (in the room)" : "");
      break;
    }
    case kCGlobalEventRoomReady:
      PrintUsers(demo);
      if (demo->options.cast_voice) demo->queue->Post([demo] { CastVoice(demo); });
      break;
    case kCGlobalEventReconnect:
      Say("reconnecting (sub-code %u)", sub);
      break;
    case kZVEventUserIn:
    case kZVEventUserOut: {
      const auto* u = static_cast<const ZV_USERINFO*>(data);
      if (u != nullptr) {
        Say("user %s: %u %s (%s) %s", event == kZVEventUserIn ? "in" : "out", u->dwUserID,
            Escaped(u->szUserName, sizeof u->szUserName).c_str(), Escaped(u->szNickName, sizeof u->szNickName).c_str(),
            TypeName(u->nUserType));
      }
      break;
    }
    case kZVEventServerLogout:
      Say(sub == 1   ? "link to the room server lost"
          : sub == 2 ? "a new login is needed"
                     : "the server ended the session");
      break;
    default:
      Say("event %u (sub-code %u, %u bytes)", event, sub, length);
      break;
  }
  return answer;
}

void Usage() {
  fprintf(stderr,
          "usage: zvdemo [--server HOST] [--port N] [--user NAME] [--password-file FILE] [--room ID|NAME]\n"
          "              [--room-password TEXT] [--config ZVSDKConfig.dat] [--log FILE]\n"
          "              [--audio-in WAV] [--audio-out WAV] [--cast-voice]\n"
          "The login password comes from --password, --password-file (first line) or ZVDEMO_PASSWORD.\n"
          "Logs in, enters the room, prints its users and the session's events; Ctrl-C leaves.\n"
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
      default:
        return false;
    }
  }
  return optind == argc && !o->server.empty() && !o->user.empty() && !o->room.empty();
}

// The password given on the command line (as text or in a file), else the
// environment's.
bool FindPassword(Options* o) {
  if (!o->password.empty()) return true;
  if (!o->password_file.empty()) {
    if (!ReadPasswordFile(o->password_file, &o->password)) {
      fprintf(stderr, "zvdemo: cannot read the password file %s\n", o->password_file.c_str());
      return false;
    }
    return true;
  }
  if (const char* env = getenv("ZVDEMO_PASSWORD"); env != nullptr && env[0] != 0) {
    o->password = env;
    return true;
  }
  fprintf(stderr, "zvdemo: no password: give --password-file FILE or set ZVDEMO_PASSWORD\n");
  return false;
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
  Demo demo;
  if (!ParseArgs(argc, argv, &demo.options)) {
    Usage();
    return 2;
  }
  if (!FindPassword(&demo.options)) return 2;
  if (!CheckAudioFiles(demo.options)) return 2;
  if (!demo.options.log.empty()) {
    // The log holds what the session saw of other users: owner only.
    const int fd = open(demo.options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_log = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (g_log == nullptr && fd >= 0) close(fd);
  }
  ZVLog_SetConsoleHook(&LogToFile);
  UseProgramFolder(demo.options.config);
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) {
    Say("cannot make the configuration folders");
    return 1;
  }

  // Signals are taken by sigwait on a thread of their own; every thread
  // started after this inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  HeadlessMainQueue queue;
  demo.queue = &queue;
  demo.g = CGlobal_Create(dirs->ConfigDir().c_str(), dirs->CacheDir().c_str(), nullptr);
  if (demo.g == nullptr) {
    Say("cannot create the SDK core");
    return 1;
  }
  CGlobal_SetProtocolStatusCallback(demo.g, &OnStatus, &demo);
  if (WantsAudio(demo.options)) {
    // Received voice reaches the audio path through the in-room data
    // dispatch.
    CGlobal_RegisterTutorChannels(demo.g);
    MakeAudioPath(&demo);
  }

  std::atomic<bool> quit{false};
  // It ends with the signal it waits for, so nothing asks it to stop.
  std::jthread waiter;
  if (!ZVStartThread(&waiter, [&](std::stop_token) {
        int sig = 0;
        sigwait(&signals, &sig);
        quit.store(true);
        queue.Post([] {});
      })) {
    Say("cannot start the signal thread");
    CGlobal_Destroy(demo.g);
    return 1;
  }

  {
    ZVLoginString login;
    login.Add("SrvIP", demo.options.server);
    if (demo.options.port != 0) login.Add("SrvTCPPort", demo.options.port);
    login.Add("UserName", demo.options.user).Add("Password", demo.options.password);
    login.Add("NickName", demo.options.user).Add("GUID", "zvdemo").Add("WantMemberlist", 1);
    if (AllDigits(demo.options.room)) login.Add("RoomID", std::stoll(demo.options.room.substr(0, 9)));
    if (!demo.options.room_password.empty()) login.Add("ClassPwd", demo.options.room_password);
    explicit_bzero(demo.options.password.data(), demo.options.password.size());
    const int taken = CGlobal_AnalyseParam(demo.g, login.Text().c_str(), '&', 0);
    bool ready = false;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(demo.g->status));
      ready = taken == 1 && strlen(demo.g->param->ServerListenIP) >= 3 && demo.g->param->UserName[0] != 0;
    }
    if (ready) {
      Say("logging in to %s:%d as %s", demo.options.server.c_str(), demo.options.port != 0 ? demo.options.port : 11010,
          demo.options.user.c_str());
      CGlobal_LoginServer(demo.g);
    } else {
      Say("the login parameters were refused; press Ctrl-C to quit");
    }
  }

  while (!quit.load()) queue.RunUntil([&] { return quit.load(); }, std::chrono::hours(1));
  ZVJoinThread(&waiter);
  Say("leaving");
  CGlobal_LogoutServer(demo.g);
  // Releasing the device closes the output WAV with its final lengths.
  CGlobal_Destroy(demo.g);
  if (!demo.options.audio_out.empty()) Say("audio written to %s", demo.options.audio_out.c_str());
  Say("left");
  ZVLog_SetConsoleHook(nullptr);
  if (g_log != nullptr) fclose(g_log);
  return 0;
}

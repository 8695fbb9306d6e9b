// zvdemo: logs in to a meeting service, enters a room, prints the room's
// users and the session's events as they arrive, and leaves on Ctrl-C (or
// SIGTERM).  A command-line stand-in for the desktop client until it exists.
//
// The login key and the room-password key come from a settings file in
// the form of ZVSDKConfig.dat ([Keys] LoginKey, RoomPasswordKey); the run
// script passes the demo service's file.  No password is built in: it comes
// from --password (which shows in the process list), --password-file (its
// first line) or the environment variable ZVDEMO_PASSWORD.  Engine
// log lines go to the file given with --log (none by default, made 0600),
// so standard output shows only what the session reports.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"

namespace {

struct Options {
  std::string master = "127.0.0.1";
  uint16_t port = 0;
  std::string user = "bob";
  std::string password;
  std::string password_file;
  std::string room = "Lobby";
  std::string room_password;
  std::string config;
  std::string log;
};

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

struct Demo {
  Options options;
  SZVProtocolAM* am = nullptr;
  // Events come on several threads of the session.
  std::atomic<bool> room_asked{false};
  std::atomic<bool> list_done{false};
};

void PrintUsers(Demo* demo) {
  std::vector<std::string> lines;
  std::string room;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(demo->am->status));
    room = Escaped(demo->am->status->CurRoom.szRoomName, sizeof demo->am->status->CurRoom.szRoomName);
    const CZOvaPtrArray_C& users = demo->am->status->pUserList->m_arrUsers;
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

// Picks the room by name and asks the master for it; false when it is not
// listed or its password does not match.
void EnterRoom(Demo* demo) {
  ZV_SROOM room{};
  bool found = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(demo->am->status));
    CRoomList* rooms = demo->am->status->pRoomList;
    for (int i = 0; i < CRoomList_GetCount(rooms); ++i) {
      const ZV_SROOM* r = CRoomList_GetAt(rooms, i);
      Say("room %u %s%s", r->dwRoomID, Escaped(r->szRoomName, sizeof r->szRoomName).c_str(),
          r->nValueK != 0 ? " (password)" : "");
      if (!found && strcasecmp(r->szRoomName, demo->options.room.c_str()) == 0) {
        room = *r;
        found = true;
      }
    }
  }
  if (!found) {
    Say("room %s is not offered; press Ctrl-C to quit", demo->options.room.c_str());
    return;
  }
  if (room.nValueK != 0) {
    uint8_t plain[33] = {};
    if (ZVDES_CryptWithDefaultKey(plain, room.szPassword, 32, 0) != 1 ||
        strcasecmp(reinterpret_cast<char*>(plain), demo->options.room_password.c_str()) != 0) {
      explicit_bzero(plain, sizeof plain);
      Say("room %s needs its password (--room-password); press Ctrl-C to quit",
          Escaped(room.szRoomName, sizeof room.szRoomName).c_str());
      return;
    }
    explicit_bzero(plain, sizeof plain);
  }
  Say("entering room %u %s", room.dwRoomID, Escaped(room.szRoomName, sizeof room.szRoomName).c_str());
  LoginRoom(demo->am, &room);
}

int OnStatus(uint32_t code, void* data, uint32_t length, void* user) {
  auto* demo = static_cast<Demo*>(user);
  const uint32_t event = code & 0xFFFF;
  const uint32_t sub = code >> 16;
  switch (event) {
    case kZVEventAcceptServer:
      Say("master accepted the login");
      return 1;
    case kZVEventUpdateInfo:
      return 1;
    case kZVEventMasterLogin: {
      int32_t result = 0;
      if (data != nullptr && length >= 4) memcpy(&result, data, 4);
      Say("master login result %d%s", result, result == 0 ? " (logged in)" : "");
      if (result != 0) Say("press Ctrl-C to quit");
      return 0;
    }
    case kZVEventRoomList:
      Say("room list received");
      if (!demo->room_asked.exchange(true)) EnterRoom(demo);
      return 0;
    case kZVEventRoomRequest:
      Say("asking the master for the room");
      return 0;
    case kZVEventRoomLogin: {
      int32_t result = 0;
      {
        std::scoped_lock lock(ZVMStatus_SessionLock(demo->am->status));
        result = demo->am->status->nResult;
      }
      Say("room login result %d%s", result, result == 0 ? " (in the room)" : "");
      return 0;
    }
    case kZVEventUserListDone: {
      bool pending = false;
      {
        std::scoped_lock lock(ZVMStatus_SessionLock(demo->am->status));
        pending = demo->am->status->pPendingUserIDs->GetSize() > 0 || demo->am->status->pAskedUserIDs->GetSize() > 0;
      }
      if (!pending && !demo->list_done.exchange(true)) {
        PrintUsers(demo);
        LoginClassIni(demo->am);
      }
      return 0;
    }
    case kZVEventUserIn:
    case kZVEventUserOut: {
      const auto* u = static_cast<const ZV_USERINFO*>(data);
      if (u != nullptr) {
        Say("user %s: %u %s (%s) %s", event == kZVEventUserIn ? "in" : "out", u->dwUserID,
            Escaped(u->szUserName, sizeof u->szUserName).c_str(), Escaped(u->szNickName, sizeof u->szNickName).c_str(),
            TypeName(u->nUserType));
      }
      return 0;
    }
    case kZVEventDetectLink:
      return 0;
    case kZVEventServerLogout:
      Say(sub == 1   ? "link to the room server lost"
          : sub == 2 ? "a new login is needed"
                     : "the server ended the session");
      return 0;
    default:
      Say("event %u (sub-code %u, %u bytes)", event, sub, length);
      return 0;
  }
}

void Usage() {
  fprintf(stderr,
          "usage: zvdemo --port N [--master IPV4] [--user NAME] [--password-file FILE] [--room NAME]\n"
          "              [--room-password TEXT] [--config ZVSDKConfig.dat] [--log FILE]\n"
          "The login password comes from --password, --password-file (first line) or ZVDEMO_PASSWORD.\n"
          "Logs in, enters the room, prints its users and the session's events; Ctrl-C leaves.\n");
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
  enum { kMaster = 1, kPort, kUser, kPassword, kPasswordFile, kRoom, kRoomPassword, kConfig, kLog };
  static const option kOptions[] = {
      {"master", required_argument, nullptr, kMaster},
      {"port", required_argument, nullptr, kPort},
      {"user", required_argument, nullptr, kUser},
      {"password", required_argument, nullptr, kPassword},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"room", required_argument, nullptr, kRoom},
      {"room-password", required_argument, nullptr, kRoomPassword},
      {"config", required_argument, nullptr, kConfig},
      {"log", required_argument, nullptr, kLog},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "", kOptions, nullptr);
    if (c == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kMaster:
        o->master = value;
        break;
      case kPort: {
        char* end = nullptr;
        const long v = strtol(value.c_str(), &end, 10);
        if (*end != 0 || v <= 0 || v > 65535) return false;
        o->port = static_cast<uint16_t>(v);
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
      default:
        return false;
    }
  }
  return optind == argc && o->port != 0;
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

// The two keys of the [Keys] section; never printed.
void LoadKeys(const std::string& config) {
  if (config.empty()) return;
  char value[64] = {};
  ZVGetPrivateProfileString_C("Keys", "LoginKey", "", value, sizeof value, config.c_str());
  if (value[0] != 0) SZVProtocolAM_SetLoginKey(value, strlen(value));
  explicit_bzero(value, sizeof value);
  ZVGetPrivateProfileString_C("Keys", "RoomPasswordKey", "", value, sizeof value, config.c_str());
  if (value[0] != 0) ZVDES_SetDefaultKey(value, strlen(value));
  explicit_bzero(value, sizeof value);
}

}  // namespace

int main(int argc, char** argv) {
  Demo demo;
  if (!ParseArgs(argc, argv, &demo.options)) {
    Usage();
    return 2;
  }
  if (!FindPassword(&demo.options)) return 2;
  if (!demo.options.log.empty()) {
    // The log holds what the session saw of other users: owner only.
    const int fd = open(demo.options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_log = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (g_log == nullptr && fd >= 0) close(fd);
  }
  ZVLog_SetConsoleHook(&LogToFile);
  LoadKeys(demo.options.config);

  // Signals are taken by sigwait on this thread; every thread the session
  // starts inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const ZVComBuiltInProvider rows[] = {CZVSocketManager_C_BuiltIn(), CZVSocketPacker_C_BuiltIn()};
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 2));
  demo.am = registry ? SZVProtocolAM_Create(registry.get()) : nullptr;
  if (demo.am == nullptr) {
    Say("cannot create the session");
    return 1;
  }
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(demo.am->status));
    ZVMParam* p = demo.am->m_pAMParam;
    snprintf(p->ServerListenIP, sizeof p->ServerListenIP, "%s", demo.options.master.c_str());
    p->ServerListenPort = demo.options.port;
    snprintf(p->UserName, sizeof p->UserName, "%s", demo.options.user.c_str());
    memset(p->Password, 0, sizeof p->Password);
    memcpy(p->Password, demo.options.password.data(), std::min(demo.options.password.size(), sizeof p->Password - 1));
    p->MD5Pass = 1;
    p->ServerUTF8 = 1;
    p->HttpTunnel = 0;
    snprintf(p->RoomName, sizeof p->RoomName, "%s", demo.options.room.c_str());
    p->m_nAutoLoginRoomID = 0;
    snprintf(p->GUID, sizeof p->GUID, "zvdemo");
    ZV_USERINFO& own = demo.am->status->MyUserInfo;
    snprintf(own.szUserName, sizeof own.szUserName, "%s", demo.options.user.c_str());
    snprintf(own.szNickName, sizeof own.szNickName, "%s", demo.options.user.c_str());
  }
  SZVProtocolAM_SetStatusCallback(demo.am, &OnStatus, &demo);
  Say("logging in to %s:%u as %s", demo.options.master.c_str(), demo.options.port, demo.options.user.c_str());
  if (SZVProtocolAM_LoginServer(demo.am) != 1) {
    Say("cannot start the login");
  }

  int sig = 0;
  sigwait(&signals, &sig);
  Say("leaving");
  SZVProtocolAM_LogoutServer(demo.am);
  SZVProtocolAM_Destroy(demo.am);
  registry.reset();
  Say("left");
  ZVLog_SetConsoleHook(nullptr);
  if (g_log != nullptr) fclose(g_log);
  return 0;
}

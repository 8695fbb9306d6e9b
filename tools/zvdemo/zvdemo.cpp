// zvdemo: logs in to a meeting service, enters a room, prints the room's
// users and the session's events as they arrive, and leaves on Ctrl-C (or
// SIGTERM).  A command-line stand-in for the desktop client until it exists.
//
// The login key and the room-password key come from a settings file in
// the form of ZVSDKConfig.dat ([Keys] LoginKey, RoomPasswordKey); the run
// script passes the demo service's file.  Engine log lines go to the file
// given with --log (none by default), so standard output shows only what
// the session reports.
#include <signal.h>
#include <strings.h>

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
  std::string password = "bob123";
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
    room = demo->am->status->CurRoom.szRoomName;
    const CZOvaPtrArray_C& users = demo->am->status->pUserList->m_arrUsers;
    for (int i = 0; i < users.GetSize(); ++i) {
      const auto* u = static_cast<const ZV_USERINFO*>(users.GetAt(i));
      if (u->bOnline == 0) continue;
      char line[400];
      snprintf(line, sizeof line, "  %u %s (%s) %s", u->dwUserID, u->szUserName, u->szNickName, TypeName(u->nUserType));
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
      Say("room %u %s%s", r->dwRoomID, r->szRoomName, r->nValueK != 0 ? " (password)" : "");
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
      Say("room %s needs its password (--room-password); press Ctrl-C to quit", room.szRoomName);
      return;
    }
    explicit_bzero(plain, sizeof plain);
  }
  Say("entering room %u %s", room.dwRoomID, room.szRoomName);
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
        Say("user %s: %u %s (%s) %s", event == kZVEventUserIn ? "in" : "out", u->dwUserID, u->szUserName,
            u->szNickName, TypeName(u->nUserType));
      }
      return 0;
    }
    case kZVEventDetectLink:
      return 0;
    case kZVEventServerLogout:
      Say(sub == 1 ? "link to the room server lost" : sub == 2 ? "a new login is needed" : "the server ended the session");
      return 0;
    default:
      Say("event %u (sub-code %u, %u bytes)", event, sub, length);
      return 0;
  }
}

void Usage() {
  fprintf(stderr,
          "usage: zvdemo --port N [--master IPV4] [--user NAME] [--password TEXT] [--room NAME]\n"
          "              [--room-password TEXT] [--config ZVSDKConfig.dat] [--log FILE]\n"
          "Logs in, enters the room, prints its users and the session's events; Ctrl-C leaves.\n");
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[i + 1];
    if (strcmp(arg, "--master") == 0) {
      o->master = value;
    } else if (strcmp(arg, "--port") == 0) {
      char* end = nullptr;
      const long v = strtol(value.c_str(), &end, 10);
      if (*end != 0 || v <= 0 || v > 65535) return false;
      o->port = static_cast<uint16_t>(v);
    } else if (strcmp(arg, "--user") == 0) {
      o->user = value;
    } else if (strcmp(arg, "--password") == 0) {
      o->password = value;
    } else if (strcmp(arg, "--room") == 0) {
      o->room = value;
    } else if (strcmp(arg, "--room-password") == 0) {
      o->room_password = value;
    } else if (strcmp(arg, "--config") == 0) {
      o->config = value;
    } else if (strcmp(arg, "--log") == 0) {
      o->log = value;
    } else {
      return false;
    }
  }
  return o->port != 0;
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
  if (!demo.options.log.empty()) g_log = fopen(demo.options.log.c_str(), "a");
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

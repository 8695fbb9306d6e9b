/*
 * Connects the session to its web directory service and related lookups. TestDBCall rewrites the
 * status record's DB-call address with the master's address put in. When that address lists
 * candidate hosts, it starts a worker that probes them and keeps the first one that answers. The
 * DB-call requests build on whatever address the status field holds at that moment, adding the
 * user's id and encoded password. The answer handlers parse the service's text lists into
 * CGlobal's group, user, user-group and gatekeeper arrays under the session lock, then notify
 * through the tutor forward callback or send the gatekeeper list packet. VerifyBeforeLogin runs a
 * two-step HTTP check whose payload sits between ##### markers, and the hardware identifier comes
 * from a preferred interface's MAC.
 */
#include "sdk/core/CGlobalDirectory.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/net/ZVHttpClient.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalText.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// The placeholder in the configured DB-call address that TestDBCall replaces with the master's
// dotted address.
constexpr std::string_view kConstServer = "CONST_SERVER";
// Each probe address is cut to this many characters before it is requested.
constexpr size_t kDBCallUrlMax = 1023;

// A decimal number at the start of text (blanks and a sign allowed); 0
// when there is none.  Values wrap to 32 bits as the service's ids do.
int64_t Number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Only a plus sign is dropped here; from_chars itself accepts a leading minus for the signed
  // type.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  // Parsing stops at the first non-digit, so "12|ab" yields 12; callers rely on this to read a
  // number that a separator follows.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // With no digits, or a value beyond 64 bits, the error code is set and 0 is returned.
  return ec == std::errc() ? value : 0;
}

// Reads the answer piece by piece: each Until takes the text up to the next
// separator and moves past it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  // The text up to the next c, or nullopt (position unchanged) without one.
  std::optional<std::string_view> Until(char c) {
    // The search starts at the current position, so separators already passed are never found
    // again.
    const size_t at = text_.find(c, pos_);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view piece = text_.substr(pos_, at - pos_);
    // The position moves one past the separator, so the next call starts on the following field.
    pos_ = at + 1;
    return piece;
  }
  // Moves past the next c; false without one.
  bool Skip(char c) { return Until(c).has_value(); }
  // Returns the unread text without moving; callers hand it to Number, which reads only up to the
  // next separator, e.g. Rest() "42;9|x" reads as 42.
  std::string_view Rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A UTF-8 name of the answer into the local code page and UTF-16 fields.
template <size_t N, size_t W>
void StoreName(std::string_view name, char (&local)[N], char16_t (&wide)[W]) {
  // The name is cut to what the local field can hold, less its terminator, before either
  // conversion.
  const std::string text(name.substr(0, N - 1));
  // When the code-page conversion writes nothing (returns 0 or less), the raw bytes are kept
  // instead.
  if (ZVUTF8ToAnsi_C(text.c_str(), local, static_cast<int>(N - 1)) <= 0) {
    memcpy(local, text.data(), std::min(text.size(), N - 1));
  }
  // Both fields are terminated at their last slot whatever the conversions wrote.
  local[N - 1] = '\0';
  (void)ZVUTF8ToUnicode_C(text.c_str(), wide, static_cast<int>(W - 1));
  wide[W - 1] = u'\0';
}

// The two arrays own their entries: each is freed before the array is emptied, all under the
// session lock so readers never see a freed entry.
void FreeGroups(CGlobal* g) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  for (int i = 0; g->groups != nullptr && i < g->groups->GetSize(); ++i) {
    ZV_GROUPINFO_Free(static_cast<ZV_GROUPINFO*>(g->groups->GetAt(i)));
  }
  if (g->groups != nullptr) g->groups->RemoveAll();
  for (int i = 0; g->user_groups != nullptr && i < g->user_groups->GetSize(); ++i) {
    ZV_USERGROUP_Free(static_cast<ZV_USERGROUP*>(g->user_groups->GetAt(i)));
  }
  if (g->user_groups != nullptr) g->user_groups->RemoveAll();
}

// A group id of 0 means no group, so leaving none or joining none sends nothing for that side.
void MoveMe(CGlobal* g, uint32_t me, uint32_t old_group, uint32_t new_group) {
  CZOvaDWordArray_C ids;
  ids.Add(me);
  if (old_group != 0) CGlobal_RemoveGroupMembers(g, old_group, &ids);
  if (new_group != 0) CGlobal_AddGroupMembers(g, new_group, &ids);
}

// The gatekeeper list packet: a process-wide sequence, one more per packet.
std::atomic<uint32_t> g_gk_sequence{0};

// Packet layout: command, own user id, sequence, a byte 4, the id count, then each id as 32 bits;
// an empty list still sends the header with count 0.
void SendGKList(CGlobal* g, const std::vector<int32_t>& ids) {
  ZVByteAppender packet;
  packet.U32(kCGlobalCmdGKList);
  packet.U32(CGlobal_OwnUserID(g));
  // fetch_add returns the value before the increment, so the first packet of the process carries
  // 0.
  packet.U32(g_gk_sequence.fetch_add(1));
  packet.U8(4);
  packet.U32(static_cast<uint32_t>(ids.size()));
  for (int32_t id : ids) packet.U32(static_cast<uint32_t>(id));
  CGlobal_Send(g, CGlobalSendPath::kData, packet.b);
}

// Tries the hosts in order; the first that answers becomes the DB-call text.
void TestHosts(std::stop_token stop, CGlobal* g, std::string prefix, std::vector<std::string> hosts, std::string suffix,
               int32_t connect_ms, int32_t receive_ms) {
  // Runs on the directory worker thread; without a client nothing is probed and the address stays
  // as TestDBCall left it.
  ZVHttpClient* client = ZVHttpClient_Create();
  if (client == nullptr) return;
  client->send_timeout_ms = connect_ms;
  client->recv_timeout_ms = receive_ms;
  for (const std::string& host : hosts) {
    // The stop request is checked only between hosts, so a stop waits at most for the request in
    // flight.
    if (stop.stop_requested()) break;
    std::string url = prefix + host + suffix;
    if (url.size() > kDBCallUrlMax) url.resize(kDBCallUrlMax);
    ZVLog_Printf(0, "TestDBCall: %s", ZVLog_Escape(url).c_str());
    // Only a return of 1 counts as an answer; any other host result moves on to the next host.
    if (ZVHttpClient_SendRequestEx(client, url.c_str(), nullptr, 0, nullptr, nullptr, 1) != 1) continue;
    bool stored = false;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      // The whole probed address, prefix, host and suffix, replaces the status field only if it
      // fits with its terminator.
      if (url.size() < sizeof g->status->szDBCallAddr) {
        memcpy(g->status->szDBCallAddr, url.c_str(), url.size() + 1);
        stored = true;
      }
    }
    if (stored) {
      ZVLog_Printf(0, "SetDBCall: %s", ZVLog_Escape(url).c_str());
    } else {
      ZVLog_Printf(0, "TestDBCall: address of %zu characters does not fit, kept the old one", url.size());
    }
    // The first answering host ends the probing even when its address did not fit.
    break;
  }
  ZVHttpClient_Destroy(client);
}

// Percent-encodes everything but unreserved characters.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and - _ . ~ pass through; each other byte becomes % and two uppercase hex
    // digits, e.g. a space gives "%20" and '@' gives "%40".
    if (isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- address

void TestDBCall(CGlobal* g) {
  // Each block the function touches must exist, or it does nothing, including not marking the test
  // as done.
  if (g == nullptr || g->status == nullptr || g->param == nullptr || g->directory == nullptr) return;
  std::string text;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // Only the first call after db_call_tested is cleared does the work; the flag is set under the
    // lock, so two concurrent calls cannot both proceed.
    if (g->db_call_tested != 0) return;
    g->db_call_tested = 1;
    const std::string server = ZVInetNtoa_C(static_cast<uint32_t>(g->param->llMasterPeerIP));
    char* field = g->status->szDBCallAddr;
    // The field may be full without a NUL, so its length is bounded by the field size.
    const std::string_view given(field, strnlen(field, sizeof g->status->szDBCallAddr));
    // The record's copy has room for the filled-in server names.
    const size_t room = given.size() + 128;
    // When the replacement yields nothing, the text as given is kept in the copy.
    auto filled = CGlobal_ReplaceString(given, kConstServer, server, room);
    // The copy from an earlier call is released first; calloc's zeroing plus copying at most room
    // bytes keeps the new copy terminated.
    free(g->db_call_address);
    g->db_call_address = static_cast<char*>(calloc(room + 1, 1));
    if (g->db_call_address != nullptr) {
      const std::string& copy = filled ? *filled : std::string(given);
      memcpy(g->db_call_address, copy.data(), std::min(copy.size(), room));
    }
    std::string_view cut = given;
    if (const size_t semi = cut.rfind(';'); semi != std::string_view::npos) cut = cut.substr(0, semi);
    auto status_text = CGlobal_ReplaceString(cut, kConstServer, server, sizeof g->status->szDBCallAddr - 1);
    text = status_text ? *status_text : std::string(cut);
    // Zeroing the field first means no tail of the old address survives past the shorter new one.
    memset(field, 0, sizeof g->status->szDBCallAddr);
    memcpy(field, text.data(), std::min(text.size(), sizeof g->status->szDBCallAddr - 1));
  }
  const size_t first = text.find('|');
  if (first == std::string::npos) return;
  const size_t last = text.rfind('|');
  // Probing needs two distinct bars; an address with none or one stays as written in the field.
  if (last == first) return;
  std::vector<std::string> hosts;
  Cursor c(std::string_view(text).substr(first + 1, last - first));
  while (auto host = c.Until('|')) hosts.emplace_back(*host);
  // The worker reads g's status, so g has to stay alive until the worker is stopped or joined by
  // the two functions below.
  CGlobalDirectoryState& d = *g->directory;
  std::scoped_lock lock(d.lock);
  // A finished earlier test (of an earlier login) is joined first.
  d.worker = std::jthread(TestHosts, g, text.substr(0, first), std::move(hosts), text.substr(last + 1),
                          d.connect_timeout_ms, d.receive_timeout_ms);
}

// The worker is moved out under the lock, so the join at scope end happens without holding the
// directory lock.
void CGlobal_StopDBCallTest(CGlobal* g) {
  if (g == nullptr || g->directory == nullptr) return;
  std::jthread worker;
  {
    std::scoped_lock lock(g->directory->lock);
    worker = std::move(g->directory->worker);
  }
  // worker's destructor requests the stop and joins.
}

// Unlike the stop, no stop is requested: the remaining hosts are probed until one answers or the
// list ends, and the caller blocks meanwhile.
void CGlobal_WaitDBCallTest(CGlobal* g) {
  if (g == nullptr || g->directory == nullptr) return;
  std::jthread worker;
  {
    std::scoped_lock lock(g->directory->lock);
    worker = std::move(g->directory->worker);
  }
  if (worker.joinable()) worker.join();
}

// ---------------------------------------------------------------- requests

void CGlobal_DBCall(CGlobal* g, const char* parameters, uint32_t command, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || g->status == nullptr || g->param == nullptr) return;
  std::string url;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    const char* base = g->status->szDBCallAddr;
    // The base is whatever the status field holds now, probed or not.
    url.assign(base, strnlen(base, sizeof g->status->szDBCallAddr));
    url += "?verify_userid=" + std::to_string(g->status->MyUserInfo.dwUserID);
    const char* password = g->param->Password;
    url +=
        "&verify_password=" + PercentEncode(std::string_view(password, strnlen(password, sizeof g->param->Password)));
  }
  url += "&";
  // A null parameter string still leaves the trailing ampersand.
  url += parameters != nullptr ? parameters : "";
  CGlobal_HttpRequest(g, url.c_str(), kZVHttpKindDBCall, command, nullptr, 0, callback, user);
  // The address holds the encoded password; it is overwritten once the request call returns, since
  // freeing the string would not clear it.
  std::fill(url.begin(), url.end(), '\0');
}

void CGlobal_DBCallRoom(CGlobal* g, uint32_t command, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || g->status == nullptr) return;
  uint32_t room = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // The current room id is read under the lock; it goes out as classid, with the command as
    // cmdid.
    room = g->status->CurRoom.dwRoomID;
  }
  const std::string parameters = "cmdid=" + std::to_string(command) + "&classid=" + std::to_string(room);
  CGlobal_DBCall(g, parameters.c_str(), command, callback, user);
}

void CGlobal_DBCallGetGroupList(CGlobal* g, CGlobalHttpCallback callback, void* user) {
  CGlobal_DBCallRoom(g, kCGlobalDBCallGroupList, callback, user);
}
void CGlobal_DBCallGetUserList(CGlobal* g, CGlobalHttpCallback callback, void* user) {
  CGlobal_DBCallRoom(g, kCGlobalDBCallUserList, callback, user);
}
void CGlobal_DBCallGetGKList(CGlobal* g, CGlobalHttpCallback callback, void* user) {
  CGlobal_DBCallRoom(g, kCGlobalDBCallGKList, callback, user);
}

// ---------------------------------------------------------------- answers

int CGlobal_NotifyDBCall(CGlobal* g, uint32_t sub_command, uint32_t source_id, const uint8_t* data, uint32_t length) {
  // Returns what the forward callback returns, or 0 when none is set.
  if (g == nullptr || g->tutor_forward == nullptr) return 0;
  return g->tutor_forward(source_id, kCGlobalEventTutorNotice, sub_command, data, length, nullptr,
                          g->tutor_forward_user);
}

void CGlobal_ClearGroupLists(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  // Listeners are told the lists are cleared before the entries are freed.
  CGlobal_NotifyDBCall(g, kCGlobalNoticeGroupsCleared, 0, nullptr, 0);
  FreeGroups(g);
}

// Expects "<n>;<id>|<name>|<leader>|;...;<m>;<group>|<user>;...". For "2;5|Red|7|;6|Blue|8|;1;5|7"
// it makes groups 5 (leader 7) and 6 (leader 8), then one pair placing user 7 in group 5. Old
// lists are cleared even when the answer turns out malformed.
int CGlobal_DBCallBack_GetGroupList(CGlobal* g, const char* text) {
  if (g == nullptr || g->status == nullptr || text == nullptr) return 0;
  CGlobal_ClearGroupLists(g);
  ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList => %s", ZVLog_LoggedText(text).c_str());
  const std::string_view answer(text);
  Cursor c(answer);
  // The group count is the number at the very start; the cursor still begins at 0 and first skips
  // past the semicolon after it.
  const int64_t groups = Number(answer);
  std::vector<ZV_GROUPINFO*> made;
  for (int64_t i = 0; i < groups; ++i) {
    // Skipping to the next semicolon also passes any text left after the previous entry's leader
    // bar.
    if (!c.Skip(';')) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find ; Error!");
      break;
    }
    auto id = c.Until('|');
    if (!id) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find ID Error!");
      // A failed Until leaves the position unchanged, so the next iteration resumes from the same
      // place; a broken entry still uses up one of the n.
      continue;
    }
    auto name = c.Until('|');
    if (!name) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find Name Error!");
      continue;
    }
    auto leader = c.Until('|');
    if (!leader) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find LeaderID Error!");
      continue;
    }
    ZV_GROUPINFO* group = ZV_GROUPINFO_New();
    if (group == nullptr) break;
    group->dwGroupID = static_cast<uint32_t>(Number(*id));
    StoreName(*name, group->szName, group->wszName);
    group->dwLeaderID = static_cast<uint32_t>(Number(*leader));
    group->bFlag = 1;
    made.push_back(group);
  }
  std::vector<ZV_USERGROUP*> pairs;
  // The pair count follows the semicolon after the last group entry; without it, pairs are skipped
  // and the user's own group is left unchanged.
  bool have_count = c.Skip(';');
  int64_t count = have_count ? Number(c.Rest()) : 0;
  for (int64_t i = 0; have_count && i < count; ++i) {
    if (!c.Skip(';')) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find UserGroup Error!");
      break;
    }
    auto group_id = c.Until('|');
    if (!group_id) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find UserGroup ID Error!");
      continue;
    }
    ZV_USERGROUP* pair = ZV_USERGROUP_New();
    if (pair == nullptr) break;
    pair->dwGroupID = static_cast<uint32_t>(Number(*group_id));
    // The user id is the number after the bar, ending at the next semicolon.
    pair->dwUserID = static_cast<uint32_t>(Number(c.Rest()));
    pairs.push_back(pair);
  }
  uint32_t me = 0, old_group = 0, new_group = 0;
  bool named_me = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // New groups enter the array only now, under the lock, keyed by their id; without an array
    // they are freed.
    for (ZV_GROUPINFO* group : made) {
      if (g->groups != nullptr)
        g->groups->Add(group, group->dwGroupID);
      else
        ZV_GROUPINFO_Free(group);
    }
    me = g->status->MyUserInfo.dwUserID;
    old_group = g->status->MyUserInfo.dwDiscussGroupID;
    new_group = old_group;
    for (ZV_USERGROUP* pair : pairs) {
      // A listed user's group changes on the user record itself, not only in the pair array.
      if (ZV_USERINFO* u = CUserList_Find(g->status->pUserList, pair->dwUserID)) u->dwDiscussGroupID = pair->dwGroupID;
      if (pair->dwUserID == me) {
        named_me = true;
        new_group = pair->dwGroupID;
      }
      if (g->user_groups != nullptr)
        g->user_groups->Add(pair, pair->dwUserID);
      else
        ZV_USERGROUP_Free(pair);
    }
    // When the answer names no pair for the own user, that user is in no group, so MoveMe removes
    // them from the old one.
    if (!named_me) new_group = 0;
    if (have_count) g->status->MyUserInfo.dwDiscussGroupID = new_group;
  }
  // Groups without a pair count are kept, but no list notice is sent.
  if (!have_count) {
    ZVLog_Printf(0, "CGlobal_DBCallBack_GetGroupList Find UserGroup Count Error!");
    return 0;
  }
  // The membership change runs after the lock is released.
  if (new_group != old_group) MoveMe(g, me, old_group, new_group);
  CGlobal_NotifyDBCall(g, kCGlobalNoticeGroupList, 0, nullptr, 0);
  return 0;
}

// Expects "<n>;<id>|<name>|<nick>|<type>;...". Users are only added: an id of 0, an empty user
// name, the own id or an id already listed is dropped, and existing records are not updated.
int CGlobal_DBCallBack_GetUserList(CGlobal* g, const char* text) {
  if (g == nullptr || g->status == nullptr || text == nullptr) return 0;
  const std::string_view answer(text);
  Cursor c(answer);
  const int64_t users = Number(answer);
  for (int64_t i = 0; i < users; ++i) {
    if (!c.Skip(';')) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetUserList Find ; Error!");
      break;
    }
    auto id = c.Until('|');
    if (!id) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetUserList Find ID Error!");
      continue;
    }
    auto name = c.Until('|');
    if (!name) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetUserList Find UserName Error!");
      continue;
    }
    auto nickname = c.Until('|');
    if (!nickname) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetUserList Find NickName Error!");
      continue;
    }
    ZV_USERINFO* user = ZV_USERINFO_New();
    if (user == nullptr) break;
    user->dwUserID = static_cast<uint32_t>(Number(*id));
    StoreName(*name, user->szUserName, user->wszUserName);
    StoreName(*nickname, user->szNickName, user->wszNickName);
    // The type ends at the next semicolon.
    user->nUserType = static_cast<int32_t>(Number(c.Rest()));
    bool added = false;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      if (user->dwUserID != 0 && user->szUserName[0] != '\0' && user->dwUserID != g->status->MyUserInfo.dwUserID &&
          CUserList_Find(g->status->pUserList, user->dwUserID) == nullptr) {
        // On success the list owns the record; otherwise it is freed below.
        added = CUserList_Add(g->status->pUserList, user) >= 0;
      }
    }
    if (added) {
      ZVLog_Printf(0, "CGlobal_DBCallBack_GetUserList [%u - %s - %d]", user->dwUserID,
                   ZVLog_Escape(user->szUserName).c_str(), user->nUserType);
    } else {
      ZV_USERINFO_Free(user);
    }
  }
  // The notice goes out whatever was added, even for an empty answer.
  CGlobal_NotifyDBCall(g, kCGlobalNoticeUserList, 0, nullptr, 0);
  return 0;
}

// Expects "<n>;<id>|<name>;<id>|<name>"; the last name runs to the end of the text. The whole
// gatekeeper list is replaced, and the ids go to SendGKList.
int CGlobal_DBCallBack_GetGKList(CGlobal* g, const char* text) {
  if (g == nullptr || g->status == nullptr || text == nullptr) return 0;
  const std::string_view answer(text);
  const int64_t count = Number(answer);
  std::vector<CGlobalGatekeeper*> made;
  Cursor c(answer);
  if (c.Skip(';')) {
    for (int64_t i = 0; i < count; ++i) {
      auto id = c.Until('|');
      if (!id) break;
      auto name = c.Until(';');
      const std::string_view n = name ? *name : c.Rest();
      // Value-initialized, so the copied name keeps a NUL after it and online starts cleared.
      auto* gk = new CGlobalGatekeeper{};
      gk->id = static_cast<int32_t>(Number(*id));
      memcpy(gk->name, n.data(), std::min(n.size(), sizeof gk->name - 1));
      made.push_back(gk);
      // With no further semicolon this was the last entry, however large n is.
      if (!name) break;
    }
  }
  std::vector<int32_t> ids;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // The old entries are deleted and the new ones added in one locked step, so readers see either
    // list whole.
    if (g->gatekeepers != nullptr) {
      for (int i = 0; i < g->gatekeepers->GetSize(); ++i) {
        delete static_cast<CGlobalGatekeeper*>(g->gatekeepers->GetAt(i));
      }
      g->gatekeepers->RemoveAll();
      for (CGlobalGatekeeper* gk : made) {
        g->gatekeepers->Add(gk, static_cast<uint32_t>(gk->id));
        ids.push_back(gk->id);
      }
    } else {
      for (CGlobalGatekeeper* gk : made) delete gk;
    }
  }
  // Sent even when the list came out empty, or the array is missing and ids stays empty.
  SendGKList(g, ids);
  return 0;
}

int CGlobal_IsAnyGKOnline(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  for (int i = 0; g->gatekeepers != nullptr && i < g->gatekeepers->GetSize(); ++i) {
    if (static_cast<const CGlobalGatekeeper*>(g->gatekeepers->GetAt(i))->online != 0) return 1;
  }
  return 0;
}

// Sends a phone call through the given gatekeeper: a service head, then a body of length, command,
// own id, a 32-byte phone, the name field, 32 zero bytes and the room id.
void CGlobal_CallUserPhone(CGlobal* g, const CGlobalGatekeeper& gk, const char* phone, const char* name) {
  if (g == nullptr || g->param == nullptr || g->status == nullptr) return;
  const char* given = name != nullptr ? name : "";
  uint8_t utf8 = 0;
  uint32_t own = 0, room = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    utf8 = g->param->ServerUTF8;
    own = g->status->MyUserInfo.dwUserID;
    room = g->status->CurRoom.dwRoomID;
  }
  char converted[129] = {};
  // A conversion that writes nothing keeps the name as given.
  const char* text = utf8 != 0 && ZVAnsiToUTF8_C(given, converted, sizeof converted - 1, 0) > 0 ? converted : given;
  const size_t name_width = utf8 != 0 ? 128 : 32;
  // The length counts its own four bytes: 208 with the 128-byte UTF-8 name field, 112 with the
  // 32-byte one.
  const uint32_t rest = static_cast<uint32_t>(4 + 4 + 4 + 32 + name_width + 32 + 4);
  uint8_t head[64] = {};
  size_t position = 0;
  // If the head does not pack into 64 bytes, nothing is sent.
  if (!SZVProtocolAM_PackServiceHead(head, sizeof head, &position, own, gk.value32, static_cast<uint32_t>(gk.id))) {
    return;
  }
  ZVByteAppender packet;
  packet.Bytes(head, position);
  packet.U32(rest);
  packet.U32(kCGlobalCmdPhoneCall);
  packet.U32(own);
  const std::string_view number(phone != nullptr ? phone : "");
  // The phone is cut to 32 bytes and padded with zeros to exactly 32.
  packet.Bytes(number.data(), std::min<size_t>(number.size(), 32));
  packet.Zeros(32 - std::min<size_t>(number.size(), 32));
  const size_t name_length = strnlen(text, name_width);
  packet.Bytes(text, name_length);
  packet.Zeros(name_width - name_length);
  packet.Zeros(32);
  packet.U32(room);
  CGlobal_Send(g, CGlobalSendPath::kData, packet.b);
}

// Picks the first online gatekeeper whose id matches, or any online one when the id is 0. A copy
// is taken so the call works after the lock is released.
int CGlobal_PhoneInvite2(CGlobal* g, uint32_t gatekeeper_id, const char* phone, const char* name) {
  if (g == nullptr || g->status == nullptr) return 0;
  std::optional<CGlobalGatekeeper> chosen;
  int count = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    count = g->gatekeepers != nullptr ? g->gatekeepers->GetSize() : 0;
    for (int i = 0; i < count; ++i) {
      const auto* gk = static_cast<const CGlobalGatekeeper*>(g->gatekeepers->GetAt(i));
      if (gk->online != 0 && (gatekeeper_id == 0 || static_cast<uint32_t>(gk->id) == gatekeeper_id)) {
        chosen = *gk;
        break;
      }
    }
  }
  if (!chosen) {
    ZVLog_Printf(0, "CGlobal_PhoneInvite2 Failed  GK[%u] GKCount[ %d]", gatekeeper_id, count);
    return 0;
  }
  CGlobal_CallUserPhone(g, *chosen, phone, name);
  ZVLog_Printf(0, "CGlobal_CallUserPhone  GK[%s:%d], Phone[%s]  Name[%s]", ZVLog_Escape(chosen->name).c_str(),
               chosen->id, ZVLog_Escape(phone != nullptr ? phone : "").c_str(),
               ZVLog_Escape(name != nullptr ? name : "").c_str());
  // 1 means a gatekeeper was chosen; it does not report whether the packet went out.
  return 1;
}

// Any online gatekeeper will do.
int CGlobal_PhoneInvite(CGlobal* g, const char* phone, const char* name) {
  return CGlobal_PhoneInvite2(g, 0, phone, name);
}

// ---------------------------------------------------------------- verification

namespace {

// Answers carry their payload between the first two of these markers.
constexpr std::string_view kVerifyMarker = "#####";
// Its first occurrence in the verification address becomes the master's dotted address.
constexpr std::string_view kConstSrvIp = "CONST_SRV_IP";
// The request line's buffer holds 512 bytes with its terminator; a longer
// address is refused rather than cut into another one.
constexpr size_t kVerifyUrlMax = 511;
// What is kept of one answer: the markers come near its start.
constexpr size_t kVerifyAnswerMax = 65536;
// What a log line shows of an answer.
constexpr size_t kVerifyLogMax = 256;

// One step's answer, filled on the HTTP client's request thread.
struct VerifyStep {
  // 0 for the first request, 1 for the second; it selects the log texts and how the answer is
  // read.
  int step = 0;
  ZVMutex lock;
  std::string answer ZV_GUARDED_BY(lock);                  // the body so far
  int result ZV_GUARDED_BY(lock) = kCGlobalVerifyRefused;  // an answer without markers is refused
  std::string page ZV_GUARDED_BY(lock);                    // step 0: the page address
  std::string service ZV_GUARDED_BY(lock);                 // step 0: the web service address
  // Set when the request ends; RunVerifyStep waits on it.
  CZVEvent_C done;
};

// The text between the first marker and the next, or nullopt.
std::optional<std::string_view> BetweenMarkers(std::string_view text) {
  // E.g. "xx#####a|b#####yy" yields "a|b"; an unclosed marker yields nothing.
  const size_t open = text.find(kVerifyMarker);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t from = open + kVerifyMarker.size();
  const size_t close = text.find(kVerifyMarker, from);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(from, close - from);
}

// Whether outside text may become the start of a request line.
bool SafeUrlText(std::string_view text) {
  // Empty text, a CR, LF or space, or ".." anywhere refuses the text.
  return !text.empty() && text.find_first_of("\r\n ") == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

// Code 200 brings one piece of the body and does not end the step. Any other code ends it and sets
// the event. Code -1 also marks the step failed; other codes keep the result judged from the
// pieces so far.
void OnVerifyAnswer(int32_t code, const char* data, int32_t length, void* user) {
  auto& s = *static_cast<VerifyStep*>(user);
  const std::string_view piece =
      data != nullptr && length > 0 ? std::string_view(data, static_cast<size_t>(length)) : std::string_view();
  // A piece is logged by its length and the answer once it has ended, as
  // a whole: a piece read alone can begin inside a string, and its quotes
  // then read the wrong way round, so a secret member would not show as
  // one.
  std::string shown;
  if (code == 200) {
    shown = "(" + std::to_string(piece.size()) + " bytes)";
  } else {
    std::string answer;
    {
      std::scoped_lock lock(s.lock);
      answer = s.answer;
    }
    shown = ZVLog_CutForLog(ZVLog_MaskedText(answer), kVerifyLogMax);
  }
  ZVLog_Printf(0,
               s.step == 0 ? "OnADVerifyBeforeLoginRes0 :url=%s, dwHttpCode =%d"
                           : "OnADVerifyBeforeLoginRes1:url=%s, dwHttpCode =%d",
               shown.c_str(), code);
  if (code == 200) {
    int result = 0;
    {
      std::scoped_lock lock(s.lock);
      // Only what still fits under 64 KiB is appended, e.g. with 65000 bytes kept a 1000-byte
      // piece adds 536.
      s.answer.append(piece.substr(0, kVerifyAnswerMax - std::min(kVerifyAnswerMax, s.answer.size())));
      // Each piece is judged with the ones before it, so markers that a
      // chunk boundary splits are still found.
      CGlobalVerifyAnswer read = CGlobal_ReadVerifyAnswer(s.step, s.answer);
      // The result and addresses are overwritten on every piece, so the last judgment of the whole
      // answer counts.
      s.result = read.result;
      s.page = std::move(read.page);
      s.service = std::move(read.service);
      result = s.result;
      if (s.step == 0 && result == kCGlobalVerifyOK) {
        ZVLog_Printf(0, "ASPURL:%s, WebServiceURL:%s", ZVLog_Escape(s.page).c_str(), ZVLog_Escape(s.service).c_str());
      }
    }
    ZVLog_Printf(0, "OnHttpDownloadRes step %d dwHttpRes=%d", s.step, result);
    return;
  }
  if (code == -1) {
    {
      std::scoped_lock lock(s.lock);
      s.result = kCGlobalVerifyFailed;
    }
    ZVLog_Printf(0, "OnHttpDownloadRes step %d dwHttpRes=%d", s.step, kCGlobalVerifyFailed);
  }
  s.done.Set();
}

// Sends one step's request and waits for its end; the step's result.
int RunVerifyStep(ZVHttpClient* client, VerifyStep& s, const std::string& url, uint32_t wait_ms) {
  // An address longer than 511 characters fails before anything is sent.
  if (url.size() > kVerifyUrlMax) {
    ZVLog_Printf(0, "VerifyBeforeLogin step %d: address of %zu characters does not fit", s.step, url.size());
    return kCGlobalVerifyFailed;
  }
  if (ZVHttpClient_SendRequest(client, url.c_str(), nullptr, 0, &OnVerifyAnswer, &s) != 1) {
    return kCGlobalVerifyFailed;
  }
  if (!s.done.Wait(wait_ms)) {
    ZVLog_Printf(0, s.step == 0 ? "VerifyBeforeLogin step 0, wait for event timeout!"
                                : "VerifyBeforeLogin step 1, wait for event timeout!");
    // Ends the request before its answer's fields are read.
    ZVHttpClient_Close(client);
    // On timeout the step answers kCGlobalVerifyNoAnswer, whatever its pieces had set.
    return kCGlobalVerifyNoAnswer;
  }
  // The request is closed before the result is read, so no later piece changes it.
  ZVHttpClient_Close(client);
  std::scoped_lock lock(s.lock);
  return s.result;
}

// Base64 of a fixed text field, percent-encoded for a query.
std::string EncodedField(const char* field, size_t size) {
  // Sized for 256 input bytes: 86 groups of four plus a terminator, 345 bytes, which the
  // static_assert in VerifyBeforeLogin keeps enough.
  char base64[((256 + 2) / 3) * 4 + 1] = {};
  const size_t n = ZVBase64_Encode(field, strnlen(field, size), base64, sizeof base64);
  std::string encoded = PercentEncode(std::string_view(base64, n));
  // The stack copy of the encoded credential is cleared before return.
  explicit_bzero(base64, sizeof base64);
  return encoded;
}

void Wipe(std::string& text) {
  // explicit_bzero cannot be dropped as a dead store, unlike a plain memset before clear.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

CGlobalVerifyAnswer CGlobal_ReadVerifyAnswer(int step, std::string_view answer) {
  CGlobalVerifyAnswer read;
  const std::optional<std::string_view> inner = BetweenMarkers(answer);
  if (!inner) return read;
  if (step != 0) {
    if ((Number(*inner) & 0xFF) != 0) read.result = kCGlobalVerifyOK;
    return read;
  }
  const std::string_view text = inner->substr(0, 255);
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return read;
  read.page.assign(text.substr(0, bar));
  read.service.assign(text.substr(bar + 1));
  read.result = kCGlobalVerifyOK;
  return read;
}

// Step 0 sends the Base64, percent-encoded user name and password to the given address. Its answer
// names a page and a web service. Step 1 sends them again to that page with the service address.
// The result is step 1's, or step 0's when step 1 does not run.
int VerifyBeforeLogin(CGlobal* g, const char* address) {
  if (g == nullptr || g->param == nullptr || g->status == nullptr || address == nullptr) {
    return kCGlobalVerifyFailed;
  }
  // EncodedField's buffer holds Base64 of at most 256 bytes.
  static_assert(sizeof(ZVMParam::UserName) <= 256 && sizeof(ZVMParam::Password) <= 256);
  std::string user;
  std::string password;
  std::string master;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    user = EncodedField(g->param->UserName, sizeof g->param->UserName);
    password = EncodedField(g->param->Password, sizeof g->param->Password);
    master = ZVInetNtoa_C(static_cast<uint32_t>(g->param->llMasterPeerIP));
  }
  // Without the directory block each step waits 60 seconds.
  const uint32_t wait_ms = g->directory != nullptr ? g->directory->verify_wait_ms : 60000;
  std::string base = address;
  if (const size_t at = base.find(kConstSrvIp); at != std::string::npos) base.replace(at, kConstSrvIp.size(), master);
  int result = kCGlobalVerifyFailed;
  ZVHttpClient* client = ZVHttpClient_Create();
  if (client != nullptr) {
    // Logged with the credentials left out: the address and which are set.
    ZVLog_Printf(0, "VerifyBeforeLogin step0 url:%s?ABCD=[set]&CDEF=[%s]", ZVLog_Escape(base).c_str(),
                 password.empty() ? "empty" : "set");
    std::string url = base + "?ABCD=" + user + "&CDEF=" + password;
    VerifyStep first;
    first.step = 0;
    result = RunVerifyStep(client, first, url, wait_ms);
    // The request address holds the credentials and is cleared right after use.
    Wipe(url);
    // A step 0 timeout skips step 1 and returns kCGlobalVerifyNoAnswer.
    if (result != kCGlobalVerifyNoAnswer) {
      ZVLog_Printf(0, "VerifyBeforeLogin step 0 end g_dwHttpRes:%d!", result);
      std::string page;
      std::string service;
      {
        std::scoped_lock lock(first.lock);
        page = first.page;
        service = first.service;
      }
      // Step 1 runs whenever both addresses were read, whatever step 0's result.
      if (!page.empty() && !service.empty()) {
        if (!SafeUrlText(page)) {
          // The page address starts a request line: it may not add lines.
          ZVLog_Printf(0, "VerifyBeforeLogin step 1: page address of %zu characters refused", page.size());
          result = kCGlobalVerifyRefused;
        } else {
          ZVLog_Printf(0, "VerifyBeforeLogin step1 url:%s?ABCD=[set]&CDEF=[%s]&webserviceurl=%s",
                       ZVLog_Escape(page).c_str(), password.empty() ? "empty" : "set", ZVLog_Escape(service).c_str());
          url = page + "?ABCD=" + user + "&CDEF=" + password + "&webserviceurl=" + PercentEncode(service);
          VerifyStep second;
          second.step = 1;
          result = RunVerifyStep(client, second, url, wait_ms);
          Wipe(url);
          if (result != kCGlobalVerifyNoAnswer) ZVLog_Printf(0, "VerifyBeforeLogin step 1 end dwHttpRes:%d!", result);
        }
      } else if (result == kCGlobalVerifyOK) {
        result = kCGlobalVerifyRefused;
      }
    }
    // One client serves both steps and is destroyed only after the second.
    ZVHttpClient_Destroy(client);
  }
  Wipe(user);
  Wipe(password);
  return result;
}

// ---------------------------------------------------------------- identifier

uint64_t CGlobal_HIDFromInterfaces(std::span<const CGlobalNetInterface> interfaces) {
  // An interface counts only when it is not loopback and its mac has a nonzero byte.
  auto usable = [](const CGlobalNetInterface& i) {
    return !i.loopback && std::any_of(std::begin(i.mac), std::end(i.mac), [](uint8_t b) { return b != 0; });
  };
  // The mac bytes go in first-byte-highest, so a six-byte mac 00:1a:2b:3c:4d:5e gives
  // 0x001A2B3C4D5E.
  auto value = [](const CGlobalNetInterface& i) {
    uint64_t v = 0;
    for (uint8_t b : i.mac) v = (v << 8) | b;
    return v;
  };
  // Preference goes eth0, en0, eth1, en1, up to eth9, en9; otherwise the first usable interface in
  // list order, else 0.
  for (int n = 0; n < 10; ++n) {
    for (const char* stem : {"eth", "en"}) {
      const std::string wanted = stem + std::to_string(n);
      for (const CGlobalNetInterface& i : interfaces) {
        if (i.name == wanted && usable(i)) return value(i);
      }
    }
  }
  for (const CGlobalNetInterface& i : interfaces) {
    if (usable(i)) return value(i);
  }
  return 0;
}

std::vector<CGlobalNetInterface> CGlobal_ListNetInterfaces() {
  std::vector<CGlobalNetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    ZVLog_Printf(0, "CGlobal_GetHID: getifaddrs failed (%s)", strerror(errno));
    return out;
  }
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Only link-layer (AF_PACKET) entries carry a hardware address; the IP entries of the same
    // interface are skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    CGlobalNetInterface i;
    i.name = a->ifa_name;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // A mac is copied only from six-byte link addresses; otherwise mac keeps its initial value,
    // which usable then judges.
    if (link->sll_halen == 6) memcpy(i.mac, link->sll_addr, 6);
    out.push_back(std::move(i));
  }
  // The list from getifaddrs is freed on every path that got one.
  freeifaddrs(list);
  return out;
}

uint64_t CGlobal_GetHID() {
  const std::vector<CGlobalNetInterface> interfaces = CGlobal_ListNetInterfaces();
  const uint64_t hid = CGlobal_HIDFromInterfaces(interfaces);
  // A result of 0 means no usable interface and is only logged; the caller gets 0.
  if (hid == 0) ZVLog_Printf(0, "CGlobal_GetHID: no interface with a hardware address");
  return hid;
}

#include "app/windows/room/MemberRoll.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/windows/room/MemberNames.h"

namespace {

// One member in one place: the index holds him as he was.
bool SameEntry(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b) {
  return a.dwUserID == b.dwUserID && std::strncmp(a.szNickName, b.szNickName, sizeof a.szNickName) == 0;
}

// Named and known as before (MemberLabel, SameMember, LookAlike).
bool SameIdentity(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b) {
  return SameEntry(a, b) && a.presence == b.presence && MemberIsGuest(a) == MemberIsGuest(b) &&
         std::strncmp(a.szUserName, b.szUserName, sizeof a.szUserName) == 0;
}

// The last version given to any roll (GUI thread).
uint64_t g_last_version = 0;

}  // namespace

std::string_view MemberRoll::NameOf(const ZVSDK_UserInfo& user) {
  return {user.szNickName, strnlen(user.szNickName, sizeof user.szNickName)};
}

void MemberRoll::Index(const ZVSDK_UserInfo& user) {
  const std::string_view name = NameOf(user);
  auto at = names_.find(name);
  if (at == names_.end()) at = names_.emplace(std::string(name), Bearers{}).first;
  ++at->second.count;
  at->second.ids ^= user.dwUserID;
}

void MemberRoll::Unindex(const ZVSDK_UserInfo& user) {
  const auto at = names_.find(NameOf(user));
  if (at == names_.end()) return;
  at->second.ids ^= user.dwUserID;
  if (--at->second.count == 0) names_.erase(at);
}

void MemberRoll::Changed() { version_ = ++g_last_version; }

void MemberRoll::Assign(std::vector<ZVSDK_User> users) {
  // The index holds the old list's members; each that differs from the
  // new member at its place goes out, and the new one comes in.
  bool changed = users.size() != users_.size() || version_ == 0;
  const size_t common = std::min(users_.size(), users.size());
  for (size_t i = 0; i < common; ++i) {
    const ZVSDK_UserInfo& was = users_[i].pUser;
    const ZVSDK_UserInfo& now = users[i].pUser;
    if (SameIdentity(was, now)) continue;
    changed = true;
    if (SameEntry(was, now)) continue;
    Unindex(was);
    Index(now);
  }
  for (size_t i = common; i < users_.size(); ++i) Unindex(users_[i].pUser);
  for (size_t i = common; i < users.size(); ++i) Index(users[i].pUser);
  users_ = std::move(users);
  if (changed) Changed();
}

void MemberRoll::Append(const ZVSDK_UserInfo& user) {
  users_.push_back(ZVSDK_User{user});
  Index(user);
  Changed();
}

void MemberRoll::Erase(size_t at) {
  if (at >= users_.size()) return;
  Unindex(users_[at].pUser);
  users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(at));
  Changed();
}

void MemberRoll::Replace(size_t at, const ZVSDK_UserInfo& user) {
  if (at >= users_.size()) return;
  ZVSDK_UserInfo& was = users_[at].pUser;
  const bool changed = !SameIdentity(was, user);
  if (!SameEntry(was, user)) {
    Unindex(was);
    Index(user);
  }
  was = user;
  if (changed) Changed();
}

bool MemberRoll::HasNamesake(const ZVSDK_UserInfo& user) const {
  const auto at = names_.find(NameOf(user));
  if (at == names_.end()) return false;
  // Two or more bearers hold one who is not he; one bearer is he or not.
  return at->second.count > 1 || at->second.ids != user.dwUserID;
}

QString MemberRoll::Label(const ZVSDK_UserInfo& user) const { return MemberLabel(user, HasNamesake(user)); }

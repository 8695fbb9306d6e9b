// The members a room window lists (the member list's usersAry, which the
// chat's targets follow), in the SDK's order, with an index of their
// display names kept as members come and go.  A label marks the members
// who share a display name with their ids (MemberNames.h); asking the
// index whether another member bears a name costs one look-up, where
// scanning the room for each label cost a room of n members n squared name
// compares at every refresh, and the refresh runs at every status change.
//
// The roll's version changes whenever a member comes, goes, moves or
// changes in what names or identifies him (id, display and login names,
// presence, guest mark), not when only his status changes: what is built
// from the names (the table's rows, the chat's targets) is built again
// only when the version moved, so the refresh of a room whose members
// only change status costs a compare per member.
//
// The names are keyed as the engine's bytes (another member writes them),
// in a table under the process's keyed hash.  An entry counts the members
// of its name and holds the exclusive or of their ids: ids are unique in
// the list, so an entry of one member names him, and an entry of two or
// more holds someone other than any one of them.
//
// GUI thread only (the labels are translated texts).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "sdk/facade/ZVSDKRecords.h"

class MemberRoll {
 public:
  MemberRoll() = default;
  explicit MemberRoll(std::vector<ZVSDK_User> users) { Assign(std::move(users)); }

  [[nodiscard]] const std::vector<ZVSDK_User>& users() const { return users_; }
  [[nodiscard]] size_t size() const { return users_.size(); }
  [[nodiscard]] bool empty() const { return users_.empty(); }
  [[nodiscard]] const ZVSDK_User& operator[](size_t at) const { return users_[at]; }
  [[nodiscard]] auto begin() const { return users_.begin(); }
  [[nodiscard]] auto end() const { return users_.end(); }

  // The list becomes users (a refill): the index changes by the members
  // that differ from those at the same places before, so a refill of a
  // room whose members stay costs a compare per member and no look-up.
  void Assign(std::vector<ZVSDK_User> users);
  void Append(const ZVSDK_UserInfo& user);
  void Erase(size_t at);
  // The member at `at` as the SDK has him now (a new status, a new name).
  void Replace(size_t at, const ZVSDK_UserInfo& user);

  // Whether another member of the list (by id) has the user's display
  // name; the user himself need not be listed.
  [[nodiscard]] bool HasNamesake(const ZVSDK_UserInfo& user) const;
  // His name as shown (MemberLabel), namesakes told apart by id.
  [[nodiscard]] QString Label(const ZVSDK_UserInfo& user) const;

  // Unique among all rolls of the process: a list built from one roll is
  // never taken for current with another.
  [[nodiscard]] uint64_t version() const { return version_; }

 private:
  struct Bearers {
    uint32_t count = 0;
    uint32_t ids = 0;  // exclusive or of their ids
  };
  static std::string_view NameOf(const ZVSDK_UserInfo& user);
  void Index(const ZVSDK_UserInfo& user);
  void Unindex(const ZVSDK_UserInfo& user);
  void Changed();

  std::vector<ZVSDK_User> users_;
  uint64_t version_ = 0;
  std::unordered_map<std::string, Bearers, ZVKeyedHasher, std::equal_to<>> names_;
};

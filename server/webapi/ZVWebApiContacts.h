// The contact groups and contacts of the local web API server, each user's
// own, kept for the server's run: the contact methods (list, add, edit,
// remove; groups made, renamed, removed) act on them.
//
// Ids are the server's, given once and never again, so a request that
// names a removed contact or group can never reach a newer one.  A contact
// is answered in each of its groups.  The client's contact pane tells a
// contact from a group by its id (a contact's is above 10000), so new
// contacts get ids above 10000 and groups ids up to 10000.
//
// Names and counts are bounded (ZVWebApiContactLimits), which also keeps a
// user's whole list, each text escaped as JSON at its longest, well within
// what one answer may hold.
//
// Called only on the server's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/webapi/ZVWebApiFixture.h"

struct ZVWebApiContactLimits {
  size_t name_bytes = 128;        // a contact's or a group's name
  size_t mphone_bytes = 32;       // a contact's mobile number
  size_t groups = 50;             // groups of one user, the fixed ones included
  size_t contacts = 1000;         // contacts of one user
  size_t groups_per_contact = 3;  // the add window offers three
};

// The answer codes of the contact methods, as the service's table has them.
namespace ZVWebApiContactCode {
inline constexpr const char kOk[] = "200";
// Unknown, or another user's, contact or group; a fixed group changed.
inline constexpr const char kUnknown[] = "400";
// A name or mobile number over its bound.
inline constexpr const char kInvalid[] = "401";
// A needed value missing: the name, the user id.
inline constexpr const char kMissing[] = "404";
// A count at its bound: the request is not carried out.
inline constexpr const char kNotDone[] = "505";
}  // namespace ZVWebApiContactCode

class ZVWebApiContactBook {
 public:
  explicit ZVWebApiContactBook(ZVWebApiContactLimits limits = {});

  // Takes the fixture's groups, each its owner's; a group or contact whose
  // id another owner's has already, or beyond the count bounds, is left
  // out with one log line.  New ids go on after the highest taken.
  void Load(const std::vector<ZVWebApiContactGroup>& groups);

  // The user's groups in order, each with its contacts in the order they
  // joined it.
  std::vector<ZVWebApiContactGroup> List(uint32_t user) const;

  // A new contact of user (a known user, not 0) in groups, a "groups"
  // text ("1,3") of the user's own groups, at least one.
  const char* AddContact(uint32_t user, const std::string& name, const std::string& mphone,
                         const std::optional<std::string>& groups);
  // Changes contact id: its name and mobile number, and adds it to groups
  // (it keeps those it is in).  user 0: whoever owns it (the contact pane
  // sends no user id); another user than its owner: refused as unknown.
  const char* EditContact(uint32_t user, uint32_t id, const std::string& name, const std::string& mphone,
                          const std::optional<std::string>& groups);
  // Removes the contacts of ids from every group of their owner (only
  // user's when user is not 0); kOk when one was removed.
  const char* RemoveContacts(uint32_t user, const std::vector<uint32_t>& ids);

  const char* AddGroup(uint32_t user, const std::string& name);
  // user 0: whoever owns the group, as for contacts.
  const char* RenameGroup(uint32_t user, uint32_t gid, const std::string& name);
  // Removes the group; its contacts go with it (with_contacts) or, where no
  // other group of the owner holds them, move to his first fixed group.
  const char* RemoveGroup(uint32_t user, uint32_t gid, bool with_contacts);

 private:
  struct Group {
    uint32_t id = 0;
    std::string name;
    uint32_t grade = 0;
    std::vector<uint32_t> members;  // contact ids, in the order they joined
  };
  struct Contact {
    ZVWebApiContact data;
    uint32_t owner = 0;
    size_t groups = 0;  // of the owner's groups holding it
  };
  struct Book {
    std::vector<Group> groups;
    size_t contacts = 0;
  };

  const char* CheckName(const std::string& name) const;
  // The group ids of a "groups" text, each the owner's; nullopt with *code
  // set when one is no number, not the owner's, or there are more than a
  // contact may be in.
  std::optional<std::vector<uint32_t>> GroupIds(uint32_t owner, const std::string& text, const char** code) const;
  // The group's owner when user may change it (user 0: anybody); else 0.
  uint32_t GroupOwner(uint32_t user, uint32_t gid) const;
  Group* FindGroup(uint32_t owner, uint32_t gid);
  void Join(Group& g, uint32_t contact_id);
  // Takes contact id out of g; the contact is forgotten when no group of
  // its owner holds it any more.
  void Leave(Group& g, size_t at);

  ZVWebApiContactLimits limits_;
  std::unordered_map<uint32_t, Book> books_;        // by user id
  std::unordered_map<uint32_t, Contact> contacts_;  // by contact id
  std::unordered_map<uint32_t, uint32_t> group_owner_;
  uint32_t next_contact_id_ = 10001;
  uint32_t next_group_id_ = 1;
};

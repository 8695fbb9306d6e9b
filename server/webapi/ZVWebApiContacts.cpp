/*
 * Keeps each user's contact groups and contacts in memory and carries out the contact methods on
 * them. books_ holds each user's groups in order plus a count of their contacts; contacts_ holds
 * every contact by id with the number of its owner's groups that list it; group_owner_ maps a
 * group id to its owner. Join and Leave keep those counts in step with group member lists, and a
 * contact is erased when its last group lets it go. Load seeds everything from the fixture, and
 * new ids come from two counters that only rise.
 */
#include "server/webapi/ZVWebApiContacts.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

namespace Code = ZVWebApiContactCode;

// The client takes an id above this for a contact, up to it for a group.
constexpr uint32_t kLastGroupId = 10000;

// These two grade values mark a fixed group. RenameGroup and RemoveGroup refuse to change one, and
// RemoveGroup moves orphaned contacts into the first one.
bool Fixed(uint32_t grade) { return grade == 9998 || grade == 9999; }

}  // namespace

ZVWebApiContactBook::ZVWebApiContactBook(ZVWebApiContactLimits limits) : limits_(limits) {}

void ZVWebApiContactBook::Load(const std::vector<ZVWebApiContactGroup>& groups) {
  for (const ZVWebApiContactGroup& fg : groups) {
    // operator[] makes a book even for owner 0; that book is erased at the end.
    Book& book = books_[fg.owner];
    // A group is left out when its owner or id is 0, when any owner already has the id, or when
    // the owner already has limits_.groups groups.
    if (fg.owner == 0 || fg.id == 0 || group_owner_.count(fg.id) != 0 || book.groups.size() >= limits_.groups) {
      ZVLog_Printf(0, "WebApiServer: fixture group %u of user %u left out (no owner, id taken or too many groups)",
                   fg.id, fg.owner);
      continue;
    }
    group_owner_[fg.id] = fg.owner;
    book.groups.push_back({fg.id, fg.name, fg.grade, {}});
    // The counter is kept above every loaded id, so a fixture with groups 1 and 7 makes the next
    // new group 8.
    next_group_id_ = std::max(next_group_id_, fg.id + 1);
    Group& g = book.groups.back();
    for (const ZVWebApiContact& fc : fg.contacts) {
      auto it = contacts_.find(fc.id);
      // taken: the id is another owner's contact. again: it is already in this group. full: a new
      // contact would pass the owner's contact bound, or a known one would pass the per-contact
      // group bound.
      const bool taken = it != contacts_.end() && it->second.owner != fg.owner;
      const bool again =
          it != contacts_.end() && std::find(g.members.begin(), g.members.end(), fc.id) != g.members.end();
      const bool full =
          it == contacts_.end() ? book.contacts >= limits_.contacts : it->second.groups >= limits_.groups_per_contact;
      if (fc.id == 0 || taken || again || full) {
        ZVLog_Printf(0, "WebApiServer: fixture contact %u of group %u left out (id taken or over a bound)", fc.id,
                     fg.id);
        continue;
      }
      // A contact id seen again for the same owner is shared, not copied: it joins the second
      // group and its group count rises to 2.
      if (it == contacts_.end()) {
        contacts_[fc.id] = {fc, fg.owner, 0};
        ++book.contacts;
        next_contact_id_ = std::max(next_contact_id_, fc.id + 1);
      }
      Join(g, fc.id);
    }
  }
  books_.erase(0);
}

std::vector<ZVWebApiContactGroup> ZVWebApiContactBook::List(uint32_t user) const {
  std::vector<ZVWebApiContactGroup> out;
  const auto book = books_.find(user);
  if (book == books_.end()) return out;
  for (const Group& g : book->second.groups) {
    ZVWebApiContactGroup& o = out.emplace_back();
    o.id = g.id;
    o.name = g.name;
    o.grade = g.grade;
    o.owner = user;
    // at() relies on the rule that every member id has an entry in contacts_, which Join, Leave
    // and RemoveGroup keep.
    for (const uint32_t id : g.members) o.contacts.push_back(contacts_.at(id).data);
  }
  return out;
}

const char* ZVWebApiContactBook::CheckName(const std::string& name) const {
  if (name.empty()) return Code::kMissing;
  if (name.size() > limits_.name_bytes) return Code::kInvalid;
  return nullptr;
}

std::optional<std::vector<uint32_t>> ZVWebApiContactBook::GroupIds(uint32_t owner, const std::string& text,
                                                                   const char** code) const {
  std::vector<uint32_t> ids;
  size_t start = 0;
  // Splitting on commas with <= means an empty text yields one empty piece and fails as unknown,
  // so at least one group is required. Tracing "1,3": the pieces are "1" and then "3", after which
  // start becomes 4, past the size 3.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    start = comma + 1;
    // One to nine digits at most, so 999999999 is the largest and strtoul cannot overflow
    // uint32_t. An empty piece, as in "1,,3", or a non-digit gives unknown.
    const auto owned = piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string::npos
                           ? group_owner_.end()
                           : group_owner_.find(static_cast<uint32_t>(strtoul(piece.c_str(), nullptr, 10)));
    if (owned == group_owner_.end() || owned->second != owner) {
      *code = Code::kUnknown;
      return std::nullopt;
    }
    // Duplicates are dropped, so "1,1" yields just [1].
    if (std::find(ids.begin(), ids.end(), owned->first) != ids.end()) continue;
    // Stops at the bound: a text of many ids costs no more than that.
    if (ids.size() >= limits_.groups_per_contact) {
      *code = Code::kNotDone;
      return std::nullopt;
    }
    ids.push_back(owned->first);
  }
  return ids;
}

uint32_t ZVWebApiContactBook::GroupOwner(uint32_t user, uint32_t gid) const {
  const auto it = group_owner_.find(gid);
  // With user 0 any owner passes. The 0 return for a refusal makes the following FindGroup look in
  // a book that normally does not exist.
  if (it == group_owner_.end() || (user != 0 && it->second != user)) return 0;
  return it->second;
}

ZVWebApiContactBook::Group* ZVWebApiContactBook::FindGroup(uint32_t owner, uint32_t gid) {
  const auto book = books_.find(owner);
  if (book == books_.end()) return nullptr;
  for (Group& g : book->second.groups) {
    if (g.id == gid) return &g;
  }
  return nullptr;
}

void ZVWebApiContactBook::Join(Group& g, uint32_t contact_id) {
  g.members.push_back(contact_id);
  ++contacts_.at(contact_id).groups;
}

void ZVWebApiContactBook::Leave(Group& g, size_t at) {
  const uint32_t id = g.members[at];
  g.members.erase(g.members.begin() + static_cast<std::ptrdiff_t>(at));
  Contact& c = contacts_.at(id);
  // The contact is erased only when no group holds it any more, and its owner's contact count
  // drops with it.
  if (--c.groups > 0) return;
  --books_.at(c.owner).contacts;
  contacts_.erase(id);
}

const char* ZVWebApiContactBook::AddContact(uint32_t user, const std::string& name, const std::string& mphone,
                                            const std::optional<std::string>& groups) {
  const char* code = Code::kUnknown;
  if (!groups) return Code::kUnknown;
  const std::optional<std::vector<uint32_t>> ids = GroupIds(user, *groups, &code);
  if (!ids) return code;
  if (const char* bad = CheckName(name)) return bad;
  if (mphone.size() > limits_.mphone_bytes) return Code::kInvalid;
  Book& book = books_[user];
  // next_contact_id_ becomes 0 only after the counter has run past the top of uint32_t, and ids
  // are never reused.
  if (book.contacts >= limits_.contacts || next_contact_id_ == 0) {
    ZVLog_Printf(0, "WebApiServer: user %u has %zu contacts, no more taken", user, book.contacts);
    return Code::kNotDone;
  }
  const uint32_t id = next_contact_id_++;
  contacts_[id] = {{id, name, mphone, {}}, user, 0};
  ++book.contacts;
  // FindGroup cannot be null here, because GroupIds only returns ids whose owner in group_owner_
  // is user, and that map and the books change together.
  for (const uint32_t gid : *ids) Join(*FindGroup(user, gid), id);
  return Code::kOk;
}

const char* ZVWebApiContactBook::EditContact(uint32_t user, uint32_t id, const std::string& name,
                                             const std::string& mphone, const std::optional<std::string>& groups) {
  const auto it = contacts_.find(id);
  if (it == contacts_.end() || (user != 0 && it->second.owner != user)) return Code::kUnknown;
  Contact& c = it->second;
  std::vector<uint32_t> ids;
  if (groups) {
    const char* code = Code::kUnknown;
    std::optional<std::vector<uint32_t>> given = GroupIds(c.owner, *groups, &code);
    if (!given) return code;
    ids = std::move(*given);
  }
  if (const char* bad = CheckName(name)) return bad;
  if (mphone.size() > limits_.mphone_bytes) return Code::kInvalid;
  // The groups given are added to those that hold it already: an edit names
  // one of them, and loses none.
  std::vector<Group*> joining;
  // Only the groups that do not already hold the contact are counted. For example, a contact in
  // groups 2 and 4 edited with "2,5" joins just 5, giving 3 groups, which is within the bound.
  for (const uint32_t gid : ids) {
    Group* g = FindGroup(c.owner, gid);
    if (std::find(g->members.begin(), g->members.end(), id) == g->members.end()) joining.push_back(g);
  }
  // Every check comes before any change, so a refused edit leaves the name, the number and the
  // groups as they were.
  if (c.groups + joining.size() > limits_.groups_per_contact) return Code::kNotDone;
  c.data.name = name;
  c.data.mphone = mphone;
  for (Group* g : joining) Join(*g, id);
  return Code::kOk;
}

const char* ZVWebApiContactBook::RemoveContacts(uint32_t user, const std::vector<uint32_t>& ids) {
  bool removed = false;
  for (const uint32_t id : ids) {
    const auto it = contacts_.find(id);
    // Ids that are unknown or belong to another user are skipped without error, and so is a
    // repeated id, because the first pass erased it.
    if (it == contacts_.end() || (user != 0 && it->second.owner != user)) continue;
    for (Group& g : books_.at(it->second.owner).groups) {
      const auto at = std::find(g.members.begin(), g.members.end(), id);
      if (at == g.members.end()) continue;
      // The last group that held it forgets the contact, and it.
      const bool last = contacts_.at(id).groups == 1;
      Leave(g, static_cast<size_t>(at - g.members.begin()));
      if (last) break;
    }
    removed = true;
  }
  return removed ? Code::kOk : Code::kUnknown;
}

const char* ZVWebApiContactBook::AddGroup(uint32_t user, const std::string& name) {
  if (const char* bad = CheckName(name)) return bad;
  Book& book = books_[user];
  // New group ids stop at kLastGroupId for every user together: once 10000 is given out, AddGroup
  // answers kNotDone. New groups get grade 1.
  if (book.groups.size() >= limits_.groups || next_group_id_ > kLastGroupId) {
    ZVLog_Printf(0, "WebApiServer: user %u has %zu groups (next id %u), no more made", user, book.groups.size(),
                 next_group_id_);
    return Code::kNotDone;
  }
  const uint32_t gid = next_group_id_++;
  group_owner_[gid] = user;
  book.groups.push_back({gid, name, 1, {}});
  return Code::kOk;
}

const char* ZVWebApiContactBook::RenameGroup(uint32_t user, uint32_t gid, const std::string& name) {
  // An empty name is answered kMissing even before the group is looked up; CheckName below still
  // bounds the length.
  if (name.empty()) return Code::kMissing;
  Group* g = FindGroup(GroupOwner(user, gid), gid);
  if (g == nullptr || Fixed(g->grade)) return Code::kUnknown;
  if (const char* bad = CheckName(name)) return bad;
  g->name = name;
  return Code::kOk;
}

const char* ZVWebApiContactBook::RemoveGroup(uint32_t user, uint32_t gid, bool with_contacts) {
  const uint32_t owner = GroupOwner(user, gid);
  Group* g = FindGroup(owner, gid);
  if (g == nullptr || Fixed(g->grade)) return Code::kUnknown;
  Book& book = books_.at(owner);
  // With with_contacts, or when the owner has no fixed group, the keeper is end(), and contacts
  // held only by this group are erased.
  const auto keeper = with_contacts ? book.groups.end()
                                    : std::find_if(book.groups.begin(), book.groups.end(),
                                                   [](const Group& k) { return Fixed(k.grade); });
  for (const uint32_t id : g->members) {
    Contact& c = contacts_.at(id);
    // Kept where no other group holds it: it moves to the first fixed group.
    if (keeper != book.groups.end() && c.groups == 1) {
      keeper->members.push_back(id);
    } else if (--c.groups == 0) {
      --book.contacts;
      contacts_.erase(id);
    }
  }
  // g points into book.groups, so its offset from data() gives the position to erase.
  book.groups.erase(book.groups.begin() + (g - book.groups.data()));
  group_owner_.erase(gid);
  return Code::kOk;
}

// The whiteboard a room of the local meeting server keeps for whoever
// enters, and the judge of every whiteboard record a member sends to the
// room, so that no member's record touches another member's graphs, on
// the members' boards or in the board kept for joiners.
//
// A graph is kept for the member it came from (his holder: a signed-in
// account by his id, a guest by his stay in the room), never for the
// owner a record names:
//   - a record that draws or adds to a graph must name its sender as the
//     owner; it adds to his graphs only;
//   - a delete takes only the sender's graphs (any graph with the chair's
//     powers) and a clear needs the chair's powers; a member without the
//     whiteboard right takes off nothing; a delete is passed on naming
//     only what its sender may take off;
//   - in a member's give-back a graph is his only when it names him and
//     his id is his alone (an account); every other graph given back is
//     nobody's, and goes to the members from kBoardNobody.
// Deletes and clears are applied to the kept graphs, not kept; the keys
// they took off are, with the room's emptying too, so that a member who
// was away when a graph went cannot give it back, and is told it went.
//
// A joiner gets the kept records in order, in runs by the member each is
// kept for, each run from that member's id, so the joiner's board holds
// each graph for its drawer as the others' boards do.
//
// Threads: none of its own; the server's loop owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

// The source of in-room data that speaks for no member: graphs given back
// that nobody holds (the clients' kEWBSourceNobody).
inline constexpr uint32_t kBoardNobody = 0xFFFFFFFE;
// Keys taken off that a room remembers, the oldest going first.
inline constexpr size_t kBoardKeysTakenOff = size_t{1} << 18;

class ZVMeetingServerBoard {
 public:
  enum class Erase : uint8_t { kNothing, kOwn, kAny };
  // The member a record came from, as the server knows him.
  struct Member {
    uint32_t id = 0;
    uint64_t holder = 0;  // what he draws is kept for this; never 0
    Erase erase = Erase::kNothing;
    bool keeps_id = false;  // a signed-in account: his id is his alone
  };
  using Record = std::vector<uint8_t>;
  using RecordView = std::pair<const uint8_t*, size_t>;
  // What goes on to the room after a member's records: those that speak
  // for him (relayed as his) and graphs given back for nobody.
  struct Relayed {
    std::vector<Record> his;
    std::vector<Record> nobodys;
    // What the records took off, as deletes naming each key (a clear as
    // the graphs it took): what a member whose link was silently down
    // may have missed is sent to him again as these, which change nothing
    // where they arrived already.
    std::vector<Record> erased;
    // Deletes the server sends in its own name: to the room, the keys a
    // clear took and those a member's give-back named as gone that are no
    // member's to keep (see GivenBack); to the sender, the keys his clear
    // took and the graphs he gave back that the room took off, which his
    // board missed.
    std::vector<Record> gone;
    std::vector<Record> gone_to_sender;
    bool unchanged = false;  // one record drawn, passed on as it came
    uint64_t repeats = 0;    // graphs the board held already, dropped
    uint64_t refused = 0;    // records or pairs refused
  };
  // A run of kept records for a joiner, from one source id.
  struct Run {
    uint32_t source = 0;
    std::vector<const Record*> records;
  };

  // max_bytes: the most the board keeps, each record counted with its
  // length word; max_record: the largest record kept.  A record beyond
  // either is passed on and not kept.
  ZVMeetingServerBoard(size_t max_bytes, size_t max_record) : max_bytes_(max_bytes), max_record_(max_record) {}

  // One record drawn to the room (sub-command 0).
  Relayed Drawn(const Member& from, const uint8_t* record, size_t length);
  // A status list's records from a member: his give-back.  Besides his
  // own graphs and what is his to take off, a give-back names the keys
  // his board saw go: those nobody holds, or held for nobody only, are
  // taken off (a member who was away when they went may give them back,
  // after a server's return that forgot it), and told to the room as the
  // server's own deletes.
  Relayed GivenBack(const Member& from, const std::vector<RecordView>& records);
  // The kept records in order, in runs by the member each is kept for:
  // source id_of(holder), or kBoardNobody for one nobody holds or whose
  // holder id_of does not know (0).  A record that is no graph goes in the
  // run before it, or from the server (0) first of all.
  std::vector<Run> Runs(const std::function<uint32_t(uint64_t holder)>& id_of) const;
  // The keys taken off, as deletes naming them, by document.
  std::vector<Record> TakenOffDeletes() const;
  // The room emptied: the graphs go, the keys taken off stay.
  void Empty();

  size_t Bytes() const { return bytes_; }
  size_t Records() const { return entries_.size() - gone_; }
  bool TakenOff(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
    return taken_.contains(Key{document_id, owner, sequence});
  }

 private:
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator<(const Key& o) const {
      return std::tie(document_id, owner, sequence) < std::tie(o.document_id, o.owner, o.sequence);
    }
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Record record;
    Key key{};
    uint32_t page = 0;
    uint64_t holder = 0;
    bool graph = false;
    bool gone = false;
  };
  struct Header {
    uint32_t page = 0;
    uint32_t owner = 0;
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t document_id = 0;
    size_t body = 0;
  };
  static bool ReadHeader(const uint8_t* record, size_t length, Header* header);
  // Deletes naming the keys of one document, a thousand a record.
  static void PutDeletes(uint32_t document_id, const std::vector<std::pair<uint32_t, uint32_t>>& keys,
                         std::vector<Record>* out);

  // One record of a member, live or given back.
  void Judge(const Member& from, const uint8_t* record, size_t length, bool given_back, Relayed* out);
  // A delete's pairs the member may take off, taken off; the record naming
  // them (the one that came when all were), or none.
  void Delete(const Member& from, const Header& h, const uint8_t* record, size_t length, bool given_back, Relayed* out);
  // A key of another drawer named gone in a give-back: false when a member
  // holds it; else taken off, and added to witnessed unless known gone.
  bool Witnessed(const Key& key, std::vector<std::pair<uint32_t, uint32_t>>* witnessed);
  void Clear(const Member& from, const Header& h, const uint8_t* record, size_t length, Relayed* out);
  // Kept graph entries of the key held for holder.
  std::vector<size_t> Held(const Key& key, uint64_t holder) const;
  bool AnyHeld(const Key& key) const;
  // Takes the entries off; remembers the key when taken_off.
  void Remove(const std::vector<size_t>& entries, bool taken_off);
  void NoteTakenOff(const Key& key);
  // Keeps the record when it fits.
  void Keep(const uint8_t* record, size_t length, const Key& key, uint32_t page, uint64_t holder, bool graph);
  void Compact();

  size_t max_bytes_;
  size_t max_record_;
  std::vector<Entry> entries_;
  std::multimap<Key, size_t> graphs_;  // kept graph entries by key
  size_t bytes_ = 0;
  size_t gone_ = 0;
  std::set<Key> taken_;
  std::deque<Key> taken_order_;
};

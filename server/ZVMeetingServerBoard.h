// The whiteboard a room of the local meeting server keeps for whoever
// enters, and the judge of every whiteboard record a member sends to the
// room, so that no member's record touches another member's graphs, on
// the members' boards or in the board kept for joiners.
//
// A graph is kept for the member it came from (his holder: a signed-in
// account by his id, a guest by his id, which the server gives once in
// its life, so a guest's stays in the room are one holder), never for the
// owner a record names:
//   - a record that draws or adds to a graph must name its sender as the
//     owner; it adds to his graphs only;
//   - a delete takes only the sender's graphs (any graph with the chair's
//     powers) and a clear needs the chair's powers; a member without the
//     whiteboard right takes off nothing; a delete is passed on naming
//     only what its sender may take off;
//   - in a member's give-back a graph is his only when it names him and
//     his id is his alone (an account); every other graph given back is
//     nobody's, and goes to the members from kBoardNobody, naming its
//     giver in the list's closing word.
// Deletes and clears are applied to the kept graphs, not kept; the keys
// they took off are, with the room's emptying too (ZVEWBTombstones, each
// key as taken by the member whose record took it), so that a member who
// was away when a graph went cannot give it back, and is told it went.
//
// What the board keeps is bounded by the rule the members' boards follow
// (ZVEWBBoardBudget): a graph counts in the share of the member the server
// relayed it from (a give-back's in its giver's, whatever owners it
// names), and once the room's bound is reached only a member under his
// fair share has more kept.  A record not kept is still passed on (each
// member's board judges it by the same rule) and counted.
//
// A graph is kept as one entry however many records drew it: its state as
// a member's board holds it (CZVEWBGraph_C), found by its key and holder
// through an index under the keyed hash, so each record costs the same
// whatever came before it under its key.  A joiner gets each graph as one
// record (several for one longer than a list carries), the kept records
// in order, in runs by the member each is kept for, each run from that
// member's id, so the joiner's board holds each graph for its drawer as
// the others' boards do.
//
// Threads: none of its own; the server's loop owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBBoardBudget.h"
#include "av_com/files/ZVEWBTombstones.h"

// The source of in-room data that speaks for no member: graphs given back
// that nobody holds (the clients' kEWBSourceNobody).
inline constexpr uint32_t kBoardNobody = 0xFFFFFFFE;
// Keys taken off that a room remembers.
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
    uint64_t not_kept = 0;   // passed on, not kept: past the bounds
  };
  // A run of kept entries for a joiner, from one source id; a run of
  // graphs nobody holds names the member they count for in giver (0:
  // none in the room).
  struct Run {
    uint32_t source = 0;
    uint32_t giver = 0;
    std::vector<size_t> entries;
  };

  // max_record: the largest record a joiner is sent; a record of another
  // kind beyond it is passed on and not kept.
  ZVMeetingServerBoard(const ZVEWBBoardBudget::Bounds& bounds, size_t max_record)
      : budget_(bounds), max_record_(max_record) {}

  // One record drawn to the room (sub-command 0).
  Relayed Drawn(const Member& from, const uint8_t* record, size_t length);
  // A status list's records from a member: his give-back.  Besides his
  // own graphs and what is his to take off, a give-back names the keys
  // his board saw go: those nobody holds, or held for nobody only, are
  // taken off (a member who was away when they went may give them back,
  // after a server's return that forgot it), and told to the room as the
  // server's own deletes.
  Relayed GivenBack(const Member& from, const std::vector<RecordView>& records);
  // The kept entries in order, in runs by the member each is kept for:
  // source id_of(holder), or kBoardNobody for one nobody holds or whose
  // holder id_of does not know (0).  A record that is no graph goes in the
  // run before it, or from the server (0) first of all.
  std::vector<Run> Runs(const std::function<uint32_t(uint64_t holder)>& id_of) const;
  // The records a joiner is sent for a kept entry: one, or a graph's
  // points over several, each at most the largest record.
  void RecordsOf(size_t entry, std::vector<Record>* out) const;
  // The keys taken off, as deletes naming them, by document.
  std::vector<Record> TakenOffDeletes() const;
  // The room emptied: the graphs go, the keys taken off stay.
  void Empty();
  // The bounds of what is kept from now on.
  void SetBounds(const ZVEWBBoardBudget::Bounds& bounds) { budget_.SetBounds(bounds); }

  // What the kept graphs count for (ZVEWBBoardBudget), of the room and of
  // a member's holder.
  ZVEWBBoardBudget::Usage Usage() const { return budget_.Room(); }
  ZVEWBBoardBudget::Usage UsageOf(uint64_t holder) const { return budget_.Of(holder); }
  size_t Records() const { return entries_.size() - gone_; }
  bool TakenOff(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
    return taken_.Has(document_id, owner, sequence);
  }
  // Keys remembered as taken off by the holder.
  size_t TakenOffBy(uint64_t holder) const { return taken_.Of(holder); }

 private:
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Entry {
    Key key{};
    uint32_t page = 0;
    uint64_t holder = 0;   // kept for (0: nobody)
    uint64_t charged = 0;  // whose share it counts in
    size_t counted = 0;    // bytes it counts for
    bool graph = false;
    bool extended = false;  // its header carried the document
    bool gone = false;
    std::unique_ptr<CZVEWBGraph_C> drawn;  // a graph as drawn so far
    Record record;                         // any other record as it came
  };
  struct Header {
    uint32_t page = 0;
    uint32_t owner = 0;
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t document_id = 0;
    bool extended = false;
    size_t body = 0;
  };
  static constexpr size_t kNone = ~size_t{0};
  static bool ReadHeader(const uint8_t* record, size_t length, Header* header);
  // Deletes naming the keys of one document, a thousand a record.
  static void PutDeletes(uint32_t document_id, const std::vector<std::pair<uint32_t, uint32_t>>& keys,
                         std::vector<Record>* out);

  // One record of a member, live or given back.
  void Judge(const Member& from, const uint8_t* record, size_t length, bool given_back, Relayed* out);
  // A graph record's part of Judge.
  void JudgeGraph(const Member& from, const Header& h, const uint8_t* record, size_t length, bool given_back,
                  Relayed* out);
  // A live record adding to a kept graph; false when it is the graph as
  // kept, sent again (not passed on).
  bool Grow(Entry& e, const Header& h, const uint8_t* record, size_t length, Relayed* out);
  // A new graph kept for holder in charged's share, when it fits; the
  // entry, or kNone.
  size_t AddGraph(const Header& h, const uint8_t* record, size_t length, uint64_t holder, uint64_t charged,
                  Relayed* out);
  // A delete's pairs the member may take off, taken off; the record naming
  // them (the one that came when all were), or none.
  void Delete(const Member& from, const Header& h, const uint8_t* record, size_t length, bool given_back, Relayed* out);
  // A key of another drawer named gone in a give-back: false when a member
  // holds it; else taken off, and added to witnessed unless known gone.
  bool Witnessed(const Key& key, uint64_t taker, std::vector<std::pair<uint32_t, uint32_t>>* witnessed);
  void Clear(const Member& from, const Header& h, const uint8_t* record, size_t length, Relayed* out);
  // The kept graph entry of the key held for holder, or kNone.
  size_t Find(const Key& key, uint64_t holder) const;
  // Every kept graph entry of the key (one per holder: a few at most).
  std::vector<size_t> AllOf(const Key& key) const;
  // Takes the entries off; remembers the key as taken by taker when
  // taken_off.
  void Remove(const std::vector<size_t>& entries, bool taken_off, uint64_t taker);
  void NoteTakenOff(const Key& key, uint64_t taker) { taken_.Add(key.document_id, key.owner, key.sequence, 0, taker); }
  // Keeps a record that is no graph as it came, when it fits.
  void KeepRecord(const uint8_t* record, size_t length, const Key& key, uint32_t page, uint64_t charged, Relayed* out);
  void Compact();

  ZVEWBBoardBudget budget_;
  size_t max_record_;
  std::vector<Entry> entries_;
  // Kept graph entries by key, under the keyed hash (keys are written by
  // members).
  std::unordered_multimap<Key, size_t, KeyHash> graphs_;
  size_t gone_ = 0;
  ZVEWBTombstones taken_{kBoardKeysTakenOff};
};

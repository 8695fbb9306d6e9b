// The whiteboard's state on one client: graphs of every document page, the
// current page, the local drawing and the shared pointer.
//
// What a member may do to the board is decided by who he is as the server
// relays him, never by what his records say: the owner a record names is
// only the name of a graph.  The object asks its member resolver
// (SetMemberOf) who holds a user id now and what he may take off the
// board, and keeps each graph for the member it came from
// (CZVEWBGraph_C::holder):
//   - a record that draws or adds to a graph must name its sender as the
//     owner, and adds only to a graph held for him;
//   - a delete takes only graphs held for its sender (and, for a member
//     whose id is his alone, graphs held for nobody that name him), and a
//     clear is
//     obeyed only from a member with the chair's powers; a member without
//     the whiteboard right takes nothing;
//   - in a status list from a member (a give-back), the graphs that name
//     him are his and the others nobody's; a list never changes a graph
//     held already;
//   - a list from no member (source 0, a server's own board) is taken as
//     its server wrote it, each graph held for whoever holds its owner's
//     id; one from kEWBSourceNobody holds nothing for anyone, and names
//     in its closing word the member who gave its graphs back (0: none
//     here).
// Graphs taken off (deleted, undone, cleared) are remembered by key
// (ZVEWBTombstones), and no record brings one back.
// Without a resolver (a board read outside a session) records are applied
// as they are written, each graph held by its owner's id and counted in
// the share of what nobody sent (no member is known to be here).
//
// Records arrive on the session's receive worker (EWBRcvData); local
// drawing and the views' reads come from the main thread.  The lock guards
// the graphs and the current page; a view reads the graphs only inside
// ReadGraphs, which holds it for at most one frame's work.  Each record is applied
// in constant or logarithmic time in the size of the board (ZVEWBGraphList),
// so neither the receive worker nor a view waits long for the other; and a
// record waits to take the lock while a view waits for it, as records
// applied back to back would otherwise take it again before the view's
// thread woke, and keep the window waiting for seconds.
//
// The board is bounded per room and per member as a fair share
// (ZVEWBBoardBudget): past his share a member's records are not kept, and
// the bound notice names him once.  A graph counts for the member it is
// held for; one held for nobody for the member who sent it or gave it
// back; from a server's list, for the member it names when he is here,
// else in the share of what nobody sent.  A page counts for the member
// whose graph opened it, until its last graph goes.  What is taken off
// is remembered as taken by the member whose record took it, and past
// the bound of that memory the one who took the most loses his oldest.
// A text graph keeps its text only as far as a view shows it
// (kEWBTextUnitsShown).
#pragma once

#include <atomic>
#include <cstdint>
#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVKeyedHash.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBBoardBudget.h"
#include "av_com/files/ZVEWBFlatTable.h"
#include "av_com/files/ZVEWBGraphList.h"
#include "av_com/files/ZVEWBPoints.h"
#include "av_com/files/ZVEWBTombstones.h"

class ZVComManagerInterface;

// What the last applied record changed; valid only during the change
// callback, which runs on the receiving thread.
struct I_GraphDraw {
  uint32_t type = 0;
  uint32_t document_id = 0;
  int32_t page = 0;
  int32_t page_count = 0;
  uint8_t replay = 0;  // 1 for records of a status list
  char page_name[256] = {};
  uint8_t clear_mode = 0;
  // How many points an updated graph (or the pointer) had before the
  // record: its first points.  Records only ever add points, so the count
  // says what a copy of them would, without a copy of a long stroke per
  // record.
  int32_t points_before = 0;
  uint8_t update = 0;
  CZOvaPtrArray_C graphs;  // CZVEWBGraph_C* created, updated or deleted
  uint32_t sender_id = 0;
};

using ZVEWBChangeCallback = void (*)(I_GraphDraw* change, void* user);

// What a member may take off the board: nothing; the graphs held for him;
// any graph (the chair's powers).
enum class ZVEWBErase : uint8_t { kNothing, kOwn, kAny };
// A member as the board knows him: the holder of what he draws (never 0
// for a member in the room; 0 for an id nobody in the room holds) and what
// he may take off.
struct ZVEWBMember {
  uint64_t holder = 0;
  ZVEWBErase erase = ZVEWBErase::kNothing;
  // His id is his alone across a server's return (a signed-in account;
  // a guest's id goes to whoever returns first): a graph that names it is
  // his even where the board holds it for nobody.
  bool keeps_id = false;
};
// Who holds the user id now.  Called outside the board's lock, on the
// thread that applies a record or draws.
using ZVEWBMemberOf = std::function<ZVEWBMember(uint32_t user_id)>;
// A member's records are no longer kept: his graphs reached his share of
// the board, or the board is full.  Called once per member (at most
// ZVEWBBoardBudget::kMaxTold a room) on the receiving thread, outside the
// lock, before any callback of a later record.
using ZVEWBBoundNotice = std::function<void(uint32_t member)>;
// Asked between the records of a status list: true once the session is
// being stopped or left, and the rest of the list is not worth applying.
using ZVEWBStopCheck = std::function<bool()>;

// Records logged one line each without a verbose log: the first, then one
// line per this many, so a flood of records cannot flood the log.
inline constexpr uint64_t kEWBRecordsPerLogLine = 10000;

// The shared pointer keeps at most this many of its newest points: it shows
// where the pointer is, and a member moving it for a whole meeting would
// otherwise grow every member's copy by each point he ever sent.  Past the
// bound the older half goes at once, so the trimming costs a constant per
// point.
inline constexpr int kEWBPointerPointsKept = 4096;

struct ZVEWBPageName {
  int32_t base = 0;
  int32_t page_count = 0;
  int32_t page_index = 0;
};

class CZVEWBData_C {
 public:
  // The tick seeds the sequence numbers of local graphs; tests pass their own.
  CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user);
  CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user, uint32_t tick,
               const ZVEWBBoardBudget::Bounds& bounds = {});
  ~CZVEWBData_C();
  CZVEWBData_C(const CZVEWBData_C&) = delete;
  CZVEWBData_C& operator=(const CZVEWBData_C&) = delete;

  // Set once, before the first record or drawing.
  void SetMemberOf(ZVEWBMemberOf member_of);
  // Set before the object is shared with the receive worker.
  void SetBoundNotice(ZVEWBBoundNotice notice) { bound_notice_ = std::move(notice); }

  // Entry for channel-1 data; called on the session's receive worker.  A
  // status list stops between two records once stopping says so.
  void EWBRcvData(uint32_t sender_id, const uint8_t* data, size_t length, uint32_t sub_command,
                  const ZVEWBStopCheck& stopping = {}) ZV_EXCLUDES(lock_);
  // Applies one whiteboard record.  A record shorter than its type requires
  // is dropped with a log line and no callback.
  void ParseRecord(uint32_t sender_id, const uint8_t* data, size_t length, bool replay) ZV_EXCLUDES(lock_);

  void GetCurDirPage(uint32_t* document_id, int32_t* page) const ZV_EXCLUDES(lock_);
  void SetCurPage(int32_t page) ZV_EXCLUDES(lock_);

  // The one way to read the graphs: read runs over them under the lock
  // (taken as a view takes it: before the records waiting), on the
  // caller's thread, and sees them only for the call.  The receive
  // worker waits meanwhile, so a reader does one frame's work at most; it
  // must not call back into this object (the lock is not recursive).
  using GraphReader = std::function<void(const ZVEWBGraphList& graphs)>;
  void ReadGraphs(const GraphReader& read) const ZV_EXCLUDES(lock_);
  // Reads, as ReadGraphs does, the first graph of the key held for holder
  // (0: for nobody); false when the board holds none.
  using HeldReader = std::function<void(const CZVEWBGraph_C& graph)>;
  bool ReadHeld(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder, const HeldReader& read) const
      ZV_EXCLUDES(lock_);

  // Deletes the document's graphs on the page (every page with -1) whose
  // keep flag is clear; the keys taken off.
  std::vector<ZVEWBTombstones::Entry> ClearPage(uint32_t document_id, int32_t page) ZV_EXCLUDES(lock_);
  std::vector<ZVEWBTombstones::Entry> ClearDir(uint32_t document_id) ZV_EXCLUDES(lock_);
  // Forgets everything of the room the client left: every graph (kept ones
  // too), an unfinished local graph, the current document and page and the
  // pointer's place.  The sequence numbers of local graphs go on.
  void ClearRoom() ZV_EXCLUDES(lock_);

  // Local drawing, from the main thread.
  void BeginGraph(uint32_t owner, uint32_t type, uint32_t x, uint32_t y);
  void SetGraphStyle(uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style, uint32_t fill_mode,
                     uint32_t keep);
  void AddGraphPoint(uint32_t x, uint32_t y);
  void EndGraph();
  // The graph last begun (still reachable after EndGraph, for sending).
  CZVEWBGraph_C* GetDrawingGraph() const { return drawing_; }
  // The newest graph held for the member who has the owner's id on that
  // document page, removed from the list and handed to the caller, or
  // null.  What an id held before a server's return drew is not his.
  std::unique_ptr<CZVEWBGraph_C> UndoGraph(uint32_t document_id, int32_t page, uint32_t owner) ZV_EXCLUDES(lock_);
  // The graphs of that member named (owner, sequence) on that document
  // page whose sequence lies from first to last (counted on from first, so
  // a run across the wrap of the numbers holds), removed from the list and
  // handed to the caller in list order: the rest of a stroke drawn as a
  // chain of graphs.
  std::vector<std::unique_ptr<CZVEWBGraph_C>> TakeGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                         uint32_t first, uint32_t last) ZV_EXCLUDES(lock_);
  // Every graph held for the member who has the owner's id on the document
  // page (every page with -1), those with the keep flag too only when
  // with_kept, removed and handed to the caller in list order: a clear of
  // what he drew.
  std::vector<std::unique_ptr<CZVEWBGraph_C>> TakeHeldGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                             bool with_kept) ZV_EXCLUDES(lock_);
  // The keys taken off the board, oldest first (copied under the lock).
  std::vector<ZVEWBTombstones::Entry> Tombstones() const ZV_EXCLUDES(lock_);
  // The graphs on that document page that the user who has the owner's id
  // drew: now, as the member he is now, and before, as whom he was before
  // a return (which he may no longer take off: nobody else can tell they
  // were his).
  struct OwnOnPage {
    size_t now = 0;
    size_t before = 0;
  };
  OwnOnPage OwnGraphs(uint32_t document_id, int32_t page, uint32_t owner) const ZV_EXCLUDES(lock_);

  const CZVEWBGraph_C& PointerGraph() const { return *pointer_; }

  // Records received since creation (status-list entries counted one each).
  uint64_t RecordsReceived() const { return records_received_.load(); }
  // What the board counts (ZVEWBBoardBudget) for the member who holds the
  // user id now (the id itself without a resolver): his graphs and bytes;
  // the room's.
  ZVEWBBoardBudget::Usage MemberUsage(uint32_t member) const ZV_EXCLUDES(lock_);
  ZVEWBBoardBudget::Usage RoomUsage() const ZV_EXCLUDES(lock_);
  // What counts in the share of what nobody sent.
  ZVEWBBoardBudget::Usage NobodysUsage() const ZV_EXCLUDES(lock_);
  // The keys remembered as taken off by the member who holds the user id
  // now.
  size_t KeysTakenOffBy(uint32_t member) const ZV_EXCLUDES(lock_);
  // Records refused since creation: they spoke for another member, took
  // off what their sender may not, brought back a graph taken off, or
  // passed the board's bounds.
  uint64_t RecordsRefused() const ZV_EXCLUDES(lock_);

 private:
  // Who a packet comes from: a member, a server's own board (source 0) or
  // nobody (kEWBSourceNobody); resolved once per packet.
  struct Source {
    enum class Kind : uint8_t { kMember, kServer, kNobody };
    Kind kind = Kind::kMember;
    uint32_t id = 0;
    ZVEWBMember member;
    uint32_t giver = 0;  // kNobody: the member who gave the list back
  };
  Source SourceOf(uint32_t sender_id) const;
  // The closing word of a status list: who gave back a list of graphs
  // nobody holds.  0 when the list carries none.
  static uint32_t GiverOf(const uint8_t* data, size_t length);
  // Before a status list of that many records: the index made ready for
  // them at once (within what the board keeps).
  void ReserveFor(size_t records) ZV_EXCLUDES(lock_);
  // Who a graph is held for (0: nobody) and the member whose share of the
  // board it counts in (the budget's key): the member it is held for, or,
  // for a graph held for nobody, who sent it.
  struct Holding {
    uint64_t holder = 0;
    uint64_t charged = 0;
    auto operator<=>(const Holding&) const = default;
  };
  // The budget's key of a sender the board holds nothing for: his id, kept
  // apart from every holder.
  static uint64_t ChargedToId(uint32_t id);
  // The number a graph keeps for the holding, given on first use.
  uint32_t NumberOf(const Holding& holding) ZV_REQUIRES(lock_);
  const Holding& HoldingOf(const CZVEWBGraph_C& graph) const ZV_REQUIRES(lock_);
  // The number of a member's graphs (his holder's), or none while the
  // board holds none for him.
  std::optional<uint32_t> NumberHeld(uint64_t holder) const ZV_REQUIRES(lock_);
  // The first graph of the key held for holder (0: for nobody), or null.
  CZVEWBGraph_C* FindHeldFor(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder) const
      ZV_REQUIRES(lock_);
  ZVEWBMember MemberOf(uint32_t user_id) const;
  void Apply(const Source& source, const uint8_t* data, size_t length, bool replay) ZV_EXCLUDES(lock_);
  // One record as Apply's steps read it.
  struct Record {
    const Source& source;
    const ZVEWBRecordHeader& header;
    const uint8_t* body;
    size_t body_length;
    size_t length;  // the whole record's, as logged
    bool replay;
    uint32_t document = 0;  // the record's document, read under the lock
  };
  // What the sender may do with a record, decided before the lock: who a
  // graph record's graph is kept for (0: nobody), whether the holder's id
  // is his alone, what the sender may take off, whose share of the board a
  // new graph counts in and the user id a refusal names.
  struct Standing {
    uint64_t holder = 0;
    bool keeps_id = false;
    ZVEWBErase erase = ZVEWBErase::kNothing;
    uint64_t charged = 0;
    uint32_t named = 0;
  };
  // What a record leaves for after the lock: graphs taken off (deleted
  // once the change is told), the graph a claim replaced, the storage made
  // for a long graph's points and the one they left, and a refusal by the
  // bounds (nothing changed; tell: the member is to be told).
  struct Applied {
    std::vector<CZVEWBGraph_C*> deleted;
    std::unique_ptr<CZVEWBGraph_C> replaced;
    ZVEWBPoints::Spare room;
    ZVEWBPoints::Spare left;
    bool refused_by_bounds = false;
    bool tell = false;
  };
  // None when the sender may not send the record (logged).
  std::optional<Standing> StandingOf(const Source& source, const ZVEWBRecordHeader& header, bool replay)
      ZV_EXCLUDES(lock_);
  // Apply's steps under the lock; false when nothing changed and no change
  // record is due (refused or malformed, logged).
  bool ApplyLocked(Record& record, const Standing& standing, Applied* applied) ZV_REQUIRES(lock_);
  bool PageChangeLocked(const Record& record) ZV_REQUIRES(lock_);
  bool ClearLocked(const Record& record, const Standing& standing) ZV_REQUIRES(lock_);
  bool DeleteLocked(const Record& record, const Standing& standing, Applied* applied) ZV_REQUIRES(lock_);
  // The graph a delete names that the sender may take off, or null.
  CZVEWBGraph_C* FindToDeleteLocked(const Record& record, ZVEWBErase erase, uint32_t owner, uint32_t sequence) const
      ZV_REQUIRES(lock_);
  bool PointerLocked(const Record& record) ZV_REQUIRES(lock_);
  // A graph record: a new graph, or points added to one held.
  bool GraphLocked(const Record& record, const Standing& standing, Applied* applied) ZV_REQUIRES(lock_);
  bool AddGraphLocked(const Record& record, const Standing& standing, CZVEWBGraph_C* unheld, Applied* applied)
      ZV_REQUIRES(lock_);
  bool GrowGraphLocked(const Record& record, const Standing& standing, CZVEWBGraph_C* g, Applied* applied)
      ZV_REQUIRES(lock_);
  // One line per record with a verbose log; otherwise by count.
  void LogRecord(const char* line);
  // The lock for a reader on the views' side, which records let in first.
  void LockForView() const ZV_ACQUIRE(lock_);
  // Before a record takes the lock: until no view waits for it.
  void LetViewsIn() const;
  // Storage for a long graph's points with room for what a record adds,
  // made before the record takes the lock: under it the points are only
  // copied, into memory already touched, and the storage they leave is
  // freed after it.  Moving tens of megabytes of points under the lock
  // (page faults and all) kept a view waiting for a second on a busy
  // machine.  The graph is found as the record will find it: the one held
  // for holder (none for nobody).
  ZVEWBPoints::Spare RoomFor(const ZVEWBRecordHeader& header, size_t body_length, uint64_t holder) ZV_EXCLUDES(lock_);
  // One line for the first refused record and by count after it.
  void LogRefused(const Source& source, const char* why);
  // Each takes its graphs off as taken by taker (a member's budget key;
  // kTakerSelf for the board's own user); taken, when given, gets their
  // keys.
  void ClearPageLocked(uint32_t document_id, int32_t page, uint64_t taker,
                       std::vector<ZVEWBTombstones::Entry>* taken = nullptr) ZV_REQUIRES(lock_);
  void ClearDirLocked(uint32_t document_id, uint64_t taker, std::vector<ZVEWBTombstones::Entry>* taken = nullptr)
      ZV_REQUIRES(lock_);
  static constexpr uint64_t kTakerSelf = 0;
  // Takes the listed graph off: out of the list, its key remembered.
  void TakeOff(CZVEWBGraph_C* graph, uint64_t taker) ZV_REQUIRES(lock_);
  // A graph that left the list: it counts no more (nor its page, once
  // empty), and the finished local graph may still be reachable for
  // sending; never leave that pointer dangling.
  void Forget(const CZVEWBGraph_C* graph) ZV_REQUIRES(lock_);
  // The listed graph opened its page: the page counts for charged.
  void Opened(const CZVEWBGraph_C& graph, uint64_t charged) ZV_REQUIRES(lock_);
  static uint64_t PageKeyOf(uint32_t document_id, uint32_t page) {
    return static_cast<uint64_t>(document_id) << 32 | page;
  }
  // A record counted for charged that the budget refused: counted and
  // logged by count, naming the user id named; true when the user is to be
  // told (once per member).
  bool Refuse(uint64_t charged, uint32_t named, const char* what) ZV_REQUIRES(lock_);

  mutable CZVLocker_C lock_;
  mutable std::atomic<int> views_waiting_{0};
  // Owner and sequence of the last graph updated that is long enough for
  // RoomFor to look at records that add a few points to it.
  std::atomic<uint64_t> long_graph_{0};
  ZVEWBGraphList graphs_ ZV_GUARDED_BY(lock_);
  ZVEWBTombstones tombstones_ ZV_GUARDED_BY(lock_);
  ZVEWBBoardBudget budget_ ZV_GUARDED_BY(lock_);
  // Who each graph is held for and whose share it counts in, by the number
  // a graph keeps (CZVEWBGraph_C::holder); number 0 is nobody's, counted
  // for nobody.  Numbered afresh in each room.
  std::vector<Holding> holdings_ ZV_GUARDED_BY(lock_) = {Holding{}};
  // Under the keyed hash: a holding holds ids members choose.
  struct HoldingHash {
    size_t operator()(const Holding& h) const { return ZVKeyedHash128(h.holder, h.charged); }
  };
  ZVEWBFlatTable<Holding, uint32_t, HoldingHash> holding_numbers_ ZV_GUARDED_BY(lock_);
  // The last holding numbered, and its number (0: none).
  Holding last_holding_ ZV_GUARDED_BY(lock_);
  uint32_t last_number_ ZV_GUARDED_BY(lock_) = 0;
  // The budget key each open page counts for: the member whose graph
  // opened it (keyed by values peers write: the keyed hash).
  std::unordered_map<uint64_t, uint64_t, ZVKeyedHasher> page_openers_ ZV_GUARDED_BY(lock_);
  // Whom the user drew as (his holders in this room, one per stay).
  std::set<uint64_t> own_holders_ ZV_GUARDED_BY(lock_);
  ZVEWBMemberOf member_of_;
  uint32_t cur_document_ ZV_GUARDED_BY(lock_) = 0;
  int32_t cur_page_ ZV_GUARDED_BY(lock_) = 0;
  ZVEWBChangeCallback callback_;
  ZVEWBBoundNotice bound_notice_;
  void* user_;
  [[maybe_unused]] ZVComManagerInterface* registry_;  // kept for the owner, not used here
  I_GraphDraw change_;
  uint32_t next_sequence_;
  std::unique_ptr<CZVEWBGraph_C> pointer_;
  CZVEWBGraph_C* drawing_ = nullptr;
  int drawing_state_ = 0;  // 0 none, 1 begun, 2 points added
  bool drawing_in_list_ = false;
  // Counted by whichever receive worker applies a record.
  std::atomic<uint64_t> records_received_{0};
  std::atomic<uint64_t> records_refused_{0};
};

// Text helpers of the whiteboard and its views.
void ZVStrReplaceChar(char* text, char character, char replacement);
const char* ZVStrFindChar(const char* text, char character, bool from_end);
// After the last '\' (else the last '/'): base number, then the numbers after
// the next two '_'.  All 0 without a separator; missing parts 0.  A number
// up to UINT32_MAX keeps its 32 bits (the base is an unsigned directory id
// read back with a cast); a larger one is INT32_MAX.
ZVEWBPageName CZVEWBData_C_ParsePageName(const char* page_name);

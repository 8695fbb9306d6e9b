// The whiteboard's state on one client: graphs of every document page, the
// current page, the local drawing and the shared pointer.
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
// The board is bounded per room and per member (ZVEWBBoardBudget): past
// his share a member's records are not kept, and the bound notice names
// him once.  A text graph keeps its text only as far as a view shows it
// (kEWBTextUnitsShown).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBBoardBudget.h"
#include "av_com/files/ZVEWBGraphList.h"
#include "av_com/files/ZVEWBPoints.h"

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

  // Deletes the document's graphs on the page (every page with -1) whose
  // keep flag is clear.
  void ClearPage(uint32_t document_id, int32_t page) ZV_EXCLUDES(lock_);
  void ClearDir(uint32_t document_id) ZV_EXCLUDES(lock_);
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
  // The newest graph of the owner on that document page, removed from the
  // list and handed to the caller, or null.
  std::unique_ptr<CZVEWBGraph_C> UndoGraph(uint32_t document_id, int32_t page, uint32_t owner) ZV_EXCLUDES(lock_);
  // The owner's graphs on that document page whose sequence lies from
  // first to last (counted on from first, so a run across the wrap of the
  // numbers holds), removed from the list and handed to the caller in list
  // order: the rest of a stroke drawn as a chain of graphs.
  std::vector<std::unique_ptr<CZVEWBGraph_C>> TakeGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                         uint32_t first, uint32_t last) ZV_EXCLUDES(lock_);

  const CZVEWBGraph_C& PointerGraph() const { return *pointer_; }

  // Records received since creation (status-list entries counted one each).
  uint64_t RecordsReceived() const { return records_received_.load(); }
  // What the board counts (ZVEWBBoardBudget): a member's graphs and bytes,
  // the room's, and the records refused since the room was entered.
  ZVEWBBoardBudget::Usage MemberUsage(uint32_t member) const ZV_EXCLUDES(lock_);
  ZVEWBBoardBudget::Usage RoomUsage() const ZV_EXCLUDES(lock_);
  uint64_t RecordsRefused() const ZV_EXCLUDES(lock_);

 private:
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
  // machine.
  ZVEWBPoints::Spare RoomFor(const ZVEWBRecordHeader& header, size_t body_length) ZV_EXCLUDES(lock_);
  void ClearPageLocked(uint32_t document_id, int32_t page) ZV_REQUIRES(lock_);
  void ClearDirLocked(uint32_t document_id) ZV_REQUIRES(lock_);
  // A graph that left the list: it counts no more, and the finished local
  // graph may still be reachable for sending; never leave that pointer
  // dangling.
  void Forget(const CZVEWBGraph_C* graph) ZV_REQUIRES(lock_);
  // A record of member that the budget refused: counted and logged by
  // count; true when the user is to be told (once per member).
  bool Refuse(uint32_t member, const char* what) ZV_REQUIRES(lock_);

  mutable CZVLocker_C lock_;
  mutable std::atomic<int> views_waiting_{0};
  // Owner and sequence of the last graph updated that is long enough for
  // RoomFor to look at records that add a few points to it.
  std::atomic<uint64_t> long_graph_{0};
  ZVEWBGraphList graphs_ ZV_GUARDED_BY(lock_);
  ZVEWBBoardBudget budget_ ZV_GUARDED_BY(lock_);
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
};

// Text helpers of the whiteboard and its views.
void ZVStrReplaceChar(char* text, char character, char replacement);
const char* ZVStrFindChar(const char* text, char character, bool from_end);
// After the last '\' (else the last '/'): base number, then the numbers after
// the next two '_'.  All 0 without a separator; missing parts 0.  A number
// up to UINT32_MAX keeps its 32 bits (the base is an unsigned directory id
// read back with a cast); a larger one is INT32_MAX.
ZVEWBPageName CZVEWBData_C_ParsePageName(const char* page_name);

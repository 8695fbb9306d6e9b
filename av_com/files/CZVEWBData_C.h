// The whiteboard's state on one client: graphs of every document page, the
// current page, the local drawing and the shared pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/files/ZVEWBGraphList.h"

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
  CZOvaDWordArray_C points;  // an updated graph's points before the record
  uint8_t update = 0;
  CZOvaPtrArray_C graphs;  // CZVEWBGraph_C* created, updated or deleted
  uint32_t sender_id = 0;
};

using ZVEWBChangeCallback = void (*)(I_GraphDraw* change, void* user);

struct ZVEWBPageName {
  int32_t base = 0;
  int32_t page_count = 0;
  int32_t page_index = 0;
};

class CZVEWBData_C {
 public:
  // The tick seeds the sequence numbers of local graphs; tests pass their own.
  CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user);
  CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user, uint32_t tick);
  ~CZVEWBData_C();
  CZVEWBData_C(const CZVEWBData_C&) = delete;
  CZVEWBData_C& operator=(const CZVEWBData_C&) = delete;

  // Entry for channel-1 data; called on the session's receive worker.
  void EWBRcvData(uint32_t sender_id, const uint8_t* data, size_t length, uint32_t sub_command);
  // Applies one whiteboard record.  A record shorter than its type requires
  // is dropped with a log line and no callback.
  void ParseRecord(uint32_t sender_id, const uint8_t* data, size_t length, bool replay);

  void GetCurDirPage(uint32_t* document_id, int32_t* page) const;
  void SetCurPage(int32_t page);

  // The view holds the lock (Lock(true) ... Lock(false)) while it walks the list.
  CZOvaPtrArray_C* GetGraphList() { return graphs_.Array(); }
  void Lock(bool lock);

  // Deletes the document's graphs on the page (every page with -1) whose
  // keep flag is clear.
  void ClearPage(uint32_t document_id, int32_t page);
  void ClearDir(uint32_t document_id);
  // Forgets everything of the room the client left: every graph (kept ones
  // too), an unfinished local graph, the current document and page and the
  // pointer's place.  The sequence numbers of local graphs go on.
  void ClearRoom();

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
  std::unique_ptr<CZVEWBGraph_C> UndoGraph(uint32_t document_id, int32_t page, uint32_t owner);
  // The owner's graphs on that document page whose sequence lies from
  // first to last (counted on from first, so a run across the wrap of the
  // numbers holds), removed from the list and handed to the caller in list
  // order: the rest of a stroke drawn as a chain of graphs.
  std::vector<std::unique_ptr<CZVEWBGraph_C>> TakeGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                         uint32_t first, uint32_t last);

  const CZVEWBGraph_C& PointerGraph() const { return *pointer_; }

 private:
  void DeleteWhere(const std::function<bool(const CZVEWBGraph_C&)>& doomed);

  ZVEWBGraphList graphs_;
  uint32_t cur_document_ = 0;
  int32_t cur_page_ = 0;
  mutable CZVLocker_C lock_;
  ZVEWBChangeCallback callback_;
  void* user_;
  [[maybe_unused]] ZVComManagerInterface* registry_;  // kept for the owner, not used here
  I_GraphDraw change_;
  uint32_t next_sequence_;
  std::unique_ptr<CZVEWBGraph_C> pointer_;
  CZVEWBGraph_C* drawing_ = nullptr;
  int drawing_state_ = 0;  // 0 none, 1 begun, 2 points added
  bool drawing_in_list_ = false;
};

// Text helpers of the whiteboard and its views.
void ZVStrReplaceChar(char* text, char character, char replacement);
const char* ZVStrFindChar(const char* text, char character, bool from_end);
// After the last '\' (else the last '/'): base number, then the numbers after
// the next two '_'.  All 0 without a separator; missing parts 0.  A number
// up to UINT32_MAX keeps its 32 bits (the base is an unsigned directory id
// read back with a cast); a larger one is INT32_MAX.
ZVEWBPageName CZVEWBData_C_ParsePageName(const char* page_name);

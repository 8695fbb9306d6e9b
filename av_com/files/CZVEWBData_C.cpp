#include "av_com/files/CZVEWBData_C.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {

// A number from a peer's page name; strtoll saturates instead of
// overflowing.  A directory id is an unsigned 32-bit tick count, so a value
// up to UINT32_MAX keeps its 32 bits (read back unsigned, it is the id);
// only beyond that is it cut to INT32_MAX.
int32_t NumberAt(const char* p) {
  const long long v = std::strtoll(p, nullptr, 10);
  if (v > static_cast<long long>(UINT32_MAX)) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Records refused by the board's bounds are logged one line each for the
// first of a member, then one line per this many.
constexpr uint64_t kRefusalsPerLogLine = 10000;

// A graph's points are moved to larger storage outside the lock from this
// many on (4 MB); fewer are copied under it in a millisecond or two.
constexpr int kPointsMovedOutsideLock = 1 << 20;
// A record adding at least this many points looks for room before the
// lock; records adding fewer only for the last long graph updated.
constexpr size_t kManyPoints = 1024;

uint64_t GraphTag(uint32_t owner, uint32_t sequence) { return static_cast<uint64_t>(owner) << 32 | sequence; }

// What a record may change of a graph besides its points and text.
std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> LookOf(const CZVEWBGraph_C& g) {
  return {g.colour, g.pen_width, g.style, g.fill_colour, g.fill_mode};
}

}  // namespace

CZVEWBData_C::CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user)
    : CZVEWBData_C(registry, callback, user, ZVGetTickCount_C()) {}

CZVEWBData_C::CZVEWBData_C(ZVComManagerInterface* registry, ZVEWBChangeCallback callback, void* user, uint32_t tick,
                           const ZVEWBBoardBudget::Bounds& bounds)
    : budget_(bounds), callback_(callback), user_(user), registry_(registry), next_sequence_(tick) {
  pointer_ = std::make_unique<CZVEWBGraph_C>(kEWBPointer, 0, 0, 0, 0);
  pointer_->SetStyle(255, 255, 0, 1, 17, 0);
  pointer_->points.Add(ZVEWBPoint(0, 0));
}

CZVEWBData_C::~CZVEWBData_C() {
  graphs_.Clear([](CZVEWBGraph_C* g) { delete g; });
  if (!drawing_in_list_) delete drawing_;
  if (const uint64_t n = records_received_.load(); n > 0 && !ZVLog_IsVerbose()) {
    ZVLog_Printf(0, "EWBRcvData: %llu records in all", static_cast<unsigned long long>(n));
  }
}

void CZVEWBData_C::ReadGraphs(const GraphReader& read) const {
  LockForView();
  std::scoped_lock guard(std::adopt_lock, lock_);
  read(graphs_);
}

void CZVEWBData_C::LockForView() const {
  views_waiting_.fetch_add(1);
  lock_.Lock();
  views_waiting_.fetch_sub(1);
}

void CZVEWBData_C::LetViewsIn() const {
  // The view's thread was woken when the lock was given back; it takes it
  // within a scheduling slice.
  while (views_waiting_.load() > 0) std::this_thread::yield();
}

ZVEWBPoints::Spare CZVEWBData_C::RoomFor(const ZVEWBRecordHeader& header, size_t body_length) {
  ZVEWBPoints::Spare room;
  if (header.type == kEWBPageChange || header.type == kEWBClear || header.type == kEWBDelete) return room;
  const size_t incoming = body_length / 4;  // at most
  if (incoming < kManyPoints && GraphTag(header.owner, header.sequence) != long_graph_.load()) return room;
  size_t count = 0;
  size_t capacity = 0;
  {
    LetViewsIn();
    std::scoped_lock guard(lock_);
    const uint32_t document = header.extended ? header.document_id : cur_document_;
    const CZVEWBGraph_C* g = graphs_.Find(document, header.owner, header.sequence);
    if (g == nullptr) return room;
    count = static_cast<size_t>(g->points.GetSize());
    capacity = static_cast<size_t>(g->points.GetCapacity());
  }
  if (count < static_cast<size_t>(kPointsMovedOutsideLock) || count + incoming <= capacity) return room;
  const size_t wanted = std::max(capacity * 2, count + incoming);
  if (wanted > static_cast<size_t>(INT32_MAX)) return room;
  // Written now as far as the points will reach, so that the copy under
  // the lock finds the pages there.
  return ZVEWBPoints::Spare(static_cast<uint32_t>(wanted), static_cast<uint32_t>(count + incoming));
}

void CZVEWBData_C::GetCurDirPage(uint32_t* document_id, int32_t* page) const {
  LockForView();
  std::scoped_lock guard(std::adopt_lock, lock_);
  if (document_id != nullptr) *document_id = cur_document_;
  if (page != nullptr) *page = cur_page_;
}

void CZVEWBData_C::SetCurPage(int32_t page) {
  std::scoped_lock guard(lock_);
  cur_page_ = page;
}

void CZVEWBData_C::Forget(const CZVEWBGraph_C* graph) {
  budget_.Charge(graph->owner, -static_cast<int64_t>(ZVEWBBoardBudget::BytesOf(*graph)), -1);
  if (graph == drawing_) drawing_ = nullptr;
}

bool CZVEWBData_C::Refuse(uint32_t member, const char* what) {
  const bool first = budget_.Refuse(member);
  const uint64_t n = budget_.Refused();
  if (first) {
    const ZVEWBBoardBudget::Usage mine = budget_.Of(member);
    const ZVEWBBoardBudget::Usage room = budget_.Room();
    ZVLog_Printf(0,
                 "EWBData: %s of user[%u] not kept: he holds %zu graphs in %zu bytes, the room %zu in %zu; "
                 "his later records are not kept either",
                 what, member, mine.graphs, mine.bytes, room.graphs, room.bytes);
  } else if (n % kRefusalsPerLogLine == 0) {
    ZVLog_Printf(0, "EWBData: %llu records not kept so far (the board's bounds)", static_cast<unsigned long long>(n));
  }
  return first;
}

ZVEWBBoardBudget::Usage CZVEWBData_C::MemberUsage(uint32_t member) const {
  std::scoped_lock guard(lock_);
  return budget_.Of(member);
}

ZVEWBBoardBudget::Usage CZVEWBData_C::RoomUsage() const {
  std::scoped_lock guard(lock_);
  return budget_.Room();
}

uint64_t CZVEWBData_C::RecordsRefused() const {
  std::scoped_lock guard(lock_);
  return budget_.Refused();
}

void CZVEWBData_C::ClearPageLocked(uint32_t document_id, int32_t page) {
  graphs_.ClearPage(document_id, page, [this](CZVEWBGraph_C* g) ZV_REQUIRES(lock_) {
    Forget(g);
    delete g;
  });
}

void CZVEWBData_C::ClearDirLocked(uint32_t document_id) {
  graphs_.ClearDocument(document_id, [this](CZVEWBGraph_C* g) ZV_REQUIRES(lock_) {
    Forget(g);
    delete g;
  });
}

void CZVEWBData_C::ClearPage(uint32_t document_id, int32_t page) {
  std::scoped_lock guard(lock_);
  ClearPageLocked(document_id, page);
}

void CZVEWBData_C::ClearDir(uint32_t document_id) {
  std::scoped_lock guard(lock_);
  ClearDirLocked(document_id);
}

void CZVEWBData_C::ClearRoom() {
  std::scoped_lock guard(lock_);
  graphs_.Clear([](CZVEWBGraph_C* g) { delete g; });
  budget_.Reset();
  if (!drawing_in_list_) delete drawing_;
  drawing_ = nullptr;
  drawing_in_list_ = false;
  drawing_state_ = 0;
  cur_document_ = 0;
  cur_page_ = 0;
  pointer_->points.RemoveAll();
  pointer_->points.Add(ZVEWBPoint(0, 0));
}

void CZVEWBData_C::LogRecord(const char* line) {
  const uint64_t n = records_received_.fetch_add(1) + 1;
  if (ZVLog_IsVerbose()) {
    ZVLog_Printf(0, "%s", line);
  } else if (n == 1 || n % kEWBRecordsPerLogLine == 0) {
    ZVLog_Printf(0, "EWBRcvData: %llu records so far", static_cast<unsigned long long>(n));
  }
}

void CZVEWBData_C::EWBRcvData(uint32_t sender_id, const uint8_t* data, size_t length, uint32_t sub_command,
                              const ZVEWBStopCheck& stopping) {
  switch (sub_command) {
    case 0:
      LogRecord("EWBRcvData GraphData\n");
      ParseRecord(sender_id, data, length, false);
      break;
    case 2: {
      if (ZVLog_IsVerbose()) ZVLog_Printf(0, "EWBRcvData RelastStatus\n");
      if (data == nullptr || length < 4) return;
      ZVByteReader r(data, length);
      const uint32_t count = r.GetU32();
      for (uint32_t i = 0; i < count; ++i) {
        // A board of hundreds of thousands of records must not hold up a
        // quit or a leave: the rest is dropped.
        if (stopping && stopping()) {
          ZVLog_Printf(0, "EWBRcvData status list stopped after %u of %u records: the session ends", i, count);
          break;
        }
        const uint32_t record_length = r.GetU32();
        const uint8_t* record = r.GetView(record_length);
        if (!r.Ok()) break;  // an entry past the end ends the list
        LogRecord("EWBRcvData RelastStatus record\n");
        ParseRecord(sender_id, record, record_length, true);
      }
      break;
    }
    case 3:
      LogRecord("EWBRcvData Dir\n");
      break;
    case 4:
      LogRecord("EWBRcvData AddPage\n");
      break;
    case 6:
      LogRecord("EWBRcvData CenterPoint\n");
      break;
    case 7:
      LogRecord("EWBRcvData EWB_EX\n");
      break;
    default:
      break;
  }
}

void CZVEWBData_C::ParseRecord(uint32_t sender_id, const uint8_t* data, size_t length, bool replay) {
  ZVEWBRecordHeader header;
  if (!ZVEWBReadHeader(data, length, &header)) {
    ZVLog_Printf(0, "EWBData record too short [%zu]\n", length);
    return;
  }
  const uint8_t* body = data + header.body_offset;
  const size_t body_length = length - header.body_offset;
  std::vector<CZVEWBGraph_C*> deleted;
  ZVEWBPoints::Spare room = RoomFor(header, body_length);
  ZVEWBPoints::Spare left;  // the block the points left, freed after the lock
  // A member whose record the bounds refused, to be told of after the lock.
  std::optional<uint32_t> refused;
  bool tell = false;
  LetViewsIn();
  {
    std::scoped_lock guard(lock_);
    const uint32_t document = header.extended ? header.document_id : cur_document_;
    change_.sender_id = sender_id;
    change_.replay = replay ? 1 : 0;
    change_.type = header.type;
    change_.page = static_cast<int32_t>(header.page);
    change_.document_id = document;
    change_.graphs.RemoveAll();
    change_.points_before = 0;
    change_.update = 0;

    switch (header.type) {
      case kEWBPageChange: {
        if (ZVLog_IsVerbose()) ZVLog_Printf(0, "EWBData PageNum\n");
        if (body_length < 8) {
          ZVLog_Printf(0, "EWBData page change too short [%zu]\n", length);
          return;
        }
        ZVByteReader r(body, body_length);
        const uint32_t body_document = r.GetU32();
        const uint32_t n = r.GetU32();
        cur_page_ = static_cast<int32_t>(header.page);
        cur_document_ = body_document;
        change_.document_id = body_document;
        std::memset(change_.page_name, 0, sizeof(change_.page_name));
        if (n >= 1 && n <= 255 && n <= body_length - 8) {
          std::memcpy(change_.page_name, body + 8, n);
          change_.page_count = CZVEWBData_C_ParsePageName(change_.page_name).page_count;
        }
        break;
      }
      case kEWBClear: {
        if (body_length < 1) {
          ZVLog_Printf(0, "EWBData clear too short [%zu]\n", length);
          return;
        }
        change_.clear_mode = body[0];
        if (change_.clear_mode == 1 || change_.clear_mode == 2) {
          ClearDirLocked(document);
        } else if (change_.clear_mode == 0) {
          ClearPageLocked(document, static_cast<int32_t>(header.page));
        }
        break;
      }
      case kEWBDelete: {
        if (body_length < 4) {
          ZVLog_Printf(0, "EWBData delete too short [%zu]\n", length);
          return;
        }
        ZVByteReader r(body, body_length);
        const uint32_t n = r.GetU32();
        if (n > r.Remaining() / 8) {
          ZVLog_Printf(0, "EWBData delete count [%u] beyond the record\n", n);
          return;
        }
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t owner = r.GetU32();
          const uint32_t sequence = r.GetU32();
          // Taken out at once: a pair named twice finds nothing the second
          // time, or the next graph of a shared key, as a second delete would.
          CZVEWBGraph_C* g = graphs_.Find(document, owner, sequence);
          if (g == nullptr || !graphs_.Remove(g)) continue;
          Forget(g);
          change_.graphs.Add(g, 0);
          deleted.push_back(g);
        }
        break;
      }
      default: {
        CZVEWBGraph_C* found = graphs_.Find(document, header.owner, header.sequence);
        if (header.type == kEWBPointer && found == nullptr) {
          // Parse into a scratch copy first so a short body leaves the
          // pointer as it was.
          CZVEWBGraph_C probe(kEWBPointer, 0, 0, 0, 0);
          if (!probe.Parse(body, body_length)) {
            ZVLog_Printf(0, "EWBData pointer record too short [%zu]\n", length);
            return;
          }
          const int held = pointer_->points.GetSize();
          if (held > kEWBPointerPointsKept) pointer_->points.RemoveAt(0, held - kEWBPointerPointsKept / 2);
          change_.points_before = pointer_->points.GetSize();
          pointer_->Parse(body, body_length);
          change_.graphs.Add(pointer_.get(), 0);
        } else if (found == nullptr) {
          auto graph =
              std::make_unique<CZVEWBGraph_C>(header.type, document, header.sequence, header.owner, header.page);
          const std::optional<CZVEWBGraph_C::Body> b = graph->ReadBody(body, body_length);
          if (!b) {
            ZVLog_Printf(0, "EWBData graph record too short type[%u] len[%zu]\n", header.type, length);
            return;
          }
          const size_t bytes = ZVEWBBoardBudget::BytesOf(b->count, graph->type == kEWBText, b->text.size());
          const bool new_page = graphs_.StateOf(document, static_cast<int32_t>(header.page)).count == 0;
          if (!budget_.Take(graph->owner, bytes, true, graphs_.PageCount() + (new_page ? 1 : 0))) {
            refused = graph->owner;
            tell = Refuse(graph->owner, "a graph");
            break;
          }
          graph->Apply(*b);
          change_.graphs.Add(graph.get(), 0);
          graphs_.Add(graph.release());
        } else {
          CZVEWBGraph_C* g = found;
          const std::optional<CZVEWBGraph_C::Body> b = g->ReadBody(body, body_length);
          if (!b) {
            ZVLog_Printf(0, "EWBData graph record too short type[%u] len[%zu]\n", header.type, length);
            return;
          }
          // The graph as held, sent again (the room's board after a
          // re-entry, a member's give-back after the server's return): its
          // points would be appended twice.
          if (header.type == g->type && g->SameAs(*b)) return;
          const size_t held = ZVEWBBoardBudget::BytesOf(*g);
          const size_t grown = ZVEWBBoardBudget::BytesOf(static_cast<size_t>(g->points.GetSize()) + b->count,
                                                         g->type == kEWBText, g->type == kEWBText ? b->text.size() : 0);
          if (grown > held && !budget_.Take(g->owner, grown - held, false, graphs_.PageCount())) {
            refused = g->owner;
            tell = Refuse(g->owner, "an update of a graph");
            break;
          }
          const int before = g->points.GetSize();
          const auto look = LookOf(*g);
          if (static_cast<size_t>(before) + b->count > static_cast<size_t>(g->points.GetCapacity())) {
            left = g->points.Adopt(std::move(room));
          }
          g->Apply(*b);
          // Grown: counted by Take; a text that shrank gives its bytes back.
          if (grown < held) budget_.Charge(g->owner, static_cast<int64_t>(grown) - static_cast<int64_t>(held), 0);
          // Points added to a graph that looks as before (a stroke drawn on
          // at a member's): a view draws the new points alone.  A text
          // record replaces the text.
          if (g->type != kEWBText && LookOf(*g) == look) {
            graphs_.Grew(g, before);
          } else {
            graphs_.Touch(g);
          }
          if (g->points.GetSize() >= kPointsMovedOutsideLock) long_graph_.store(GraphTag(g->owner, g->sequence));
          change_.points_before = before;
          change_.update = 1;
          change_.graphs.Add(g, 0);
        }
        break;
      }
    }
  }
  if (refused) {
    // Nothing changed: no change record.
    if (tell && bound_notice_) bound_notice_(*refused);
    return;
  }
  if (callback_ != nullptr) callback_(&change_, user_);
  if (!deleted.empty()) {
    for (CZVEWBGraph_C* g : deleted) delete g;
    change_.graphs.RemoveAll();
  }
}

void CZVEWBData_C::BeginGraph(uint32_t owner, uint32_t type, uint32_t x, uint32_t y) {
  std::scoped_lock guard(lock_);
  if (drawing_state_ != 0 && !drawing_in_list_) delete drawing_;
  drawing_ = new CZVEWBGraph_C(type, cur_document_, next_sequence_++, owner, static_cast<uint32_t>(cur_page_));
  drawing_in_list_ = false;
  drawing_state_ = 1;
  drawing_->AddFirstPoint(x, y);
}

void CZVEWBData_C::SetGraphStyle(uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style,
                                 uint32_t fill_mode, uint32_t keep) {
  std::scoped_lock guard(lock_);
  if (drawing_ != nullptr && drawing_state_ != 0)
    drawing_->SetStyle(colour, fill_colour, pen_width, style, fill_mode, keep);
}

void CZVEWBData_C::AddGraphPoint(uint32_t x, uint32_t y) {
  std::scoped_lock guard(lock_);
  if (drawing_ == nullptr || drawing_state_ == 0) return;
  drawing_->AddDrawPoint(x, y);
  drawing_state_ = 2;
}

void CZVEWBData_C::EndGraph() {
  std::scoped_lock guard(lock_);
  if (drawing_ == nullptr || drawing_state_ == 0) return;
  drawing_state_ = 0;
  drawing_->EndDraw();
  // The user's own drawing counts, and is never refused.
  budget_.Charge(drawing_->owner, static_cast<int64_t>(ZVEWBBoardBudget::BytesOf(*drawing_)), 1);
  graphs_.Add(drawing_);
  drawing_in_list_ = true;
}

std::unique_ptr<CZVEWBGraph_C> CZVEWBData_C::UndoGraph(uint32_t document_id, int32_t page, uint32_t owner) {
  std::scoped_lock guard(lock_);
  CZVEWBGraph_C* g = graphs_.NewestOf(document_id, page, owner);
  if (g == nullptr || !graphs_.Remove(g)) return nullptr;
  Forget(g);
  return std::unique_ptr<CZVEWBGraph_C>(g);
}

std::vector<std::unique_ptr<CZVEWBGraph_C>> CZVEWBData_C::TakeGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                                     uint32_t first, uint32_t last) {
  std::vector<std::unique_ptr<CZVEWBGraph_C>> taken;
  std::scoped_lock guard(lock_);
  const uint32_t span = last - first;
  std::vector<CZVEWBGraph_C*> found;
  const auto of_stroke = [&](const CZVEWBGraph_C& g) {
    return g.document_id == document_id && static_cast<int32_t>(g.page) == page && g.owner == owner &&
           g.sequence - first <= span;
  };
  if (span < graphs_.Size()) {
    // A stroke's graphs were begun one after another, so their sequences
    // run on from first: each is looked up by its key, whatever the size
    // of the board.  A key held twice gives its next graph once the first
    // has gone.
    for (uint32_t offset = 0; offset <= span; ++offset) {
      while (CZVEWBGraph_C* g = graphs_.Find(document_id, owner, first + offset)) {
        if (!of_stroke(*g) || !graphs_.Remove(g)) break;
        found.push_back(g);
      }
    }
  } else {
    // A span wider than the board: one walk of the page instead.
    std::vector<const CZVEWBGraph_C*> listed;
    graphs_.ForEachOnPage(document_id, page, 0, [&](const CZVEWBGraph_C& g, uint64_t) {
      if (of_stroke(g)) listed.push_back(&g);
      return true;
    });
    for (const CZVEWBGraph_C* g : listed) {
      if (graphs_.Remove(g)) found.push_back(const_cast<CZVEWBGraph_C*>(g));
    }
  }
  // Drawing order: the order the owner began them in.
  std::sort(found.begin(), found.end(), [first](const CZVEWBGraph_C* a, const CZVEWBGraph_C* b) {
    return a->sequence - first < b->sequence - first;
  });
  for (CZVEWBGraph_C* g : found) {
    Forget(g);
    taken.emplace_back(g);
  }
  return taken;
}

void ZVStrReplaceChar(char* text, char character, char replacement) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == character) *p = replacement;
  }
}

const char* ZVStrFindChar(const char* text, char character, bool from_end) {
  if (text == nullptr) return nullptr;
  return from_end ? std::strrchr(text, character) : std::strchr(text, character);
}

ZVEWBPageName CZVEWBData_C_ParsePageName(const char* page_name) {
  ZVEWBPageName out;
  if (page_name == nullptr) return out;
  const char* sep = std::strrchr(page_name, '\\');
  if (sep == nullptr) sep = std::strrchr(page_name, '/');
  if (sep == nullptr) return out;
  const char* p = sep + 1;
  out.base = NumberAt(p);
  if ((p = std::strchr(p, '_')) == nullptr) return out;
  out.page_count = NumberAt(++p);
  if ((p = std::strchr(p, '_')) == nullptr) return out;
  out.page_index = NumberAt(++p);
  return out;
}

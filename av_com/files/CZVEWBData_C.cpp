#include "av_com/files/CZVEWBData_C.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// Without a member resolver each graph is held by its owner's id: this
// bit keeps such a holder apart from 0, which is nobody.
constexpr uint64_t kHeldById = uint64_t{1} << 62;
// The budget's key of a sender nobody holds: apart from every holder (an
// account's has the top bit, a guest's is a small count, one by id the
// bit above).
constexpr uint64_t kChargedById = uint64_t{1} << 61;

// The least a status list's entry takes: its length word and a record's
// header.
constexpr size_t kListEntryBytes = 4 + 16;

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

void CZVEWBData_C::SetMemberOf(ZVEWBMemberOf member_of) { member_of_ = std::move(member_of); }

ZVEWBMember CZVEWBData_C::MemberOf(uint32_t user_id) const {
  if (!member_of_) return ZVEWBMember{kHeldById | user_id, ZVEWBErase::kAny};
  return member_of_(user_id);
}

CZVEWBData_C::Source CZVEWBData_C::SourceOf(uint32_t sender_id) const {
  Source source;
  source.id = sender_id;
  if (!member_of_ || sender_id == 0) {
    source.kind = Source::Kind::kServer;
  } else if (sender_id == kEWBSourceNobody) {
    source.kind = Source::Kind::kNobody;
  } else {
    source.member = member_of_(sender_id);
  }
  return source;
}

uint64_t CZVEWBData_C::ChargedToId(uint32_t id) { return kChargedById | id; }

uint32_t CZVEWBData_C::NumberOf(const Holding& holding) {
  if (holding == Holding{}) return 0;
  // A list applies thousands of one member's graphs in a row.
  if (holding == last_holding_ && last_number_ != 0) return last_number_;
  bool made = false;
  uint32_t& number = holding_numbers_.At(holding, &made);
  if (made) {
    number = static_cast<uint32_t>(holdings_.size());
    holdings_.push_back(holding);
  }
  last_holding_ = holding;
  last_number_ = number;
  return number;
}

const CZVEWBData_C::Holding& CZVEWBData_C::HoldingOf(const CZVEWBGraph_C& graph) const {
  return graph.holder < holdings_.size() ? holdings_[graph.holder] : holdings_[0];
}

std::optional<uint32_t> CZVEWBData_C::NumberHeld(uint64_t holder) const {
  // A member's graphs always count for him.
  const uint32_t* number = holding_numbers_.Find(Holding{holder, holder});
  if (number == nullptr) return std::nullopt;
  return *number;
}

CZVEWBGraph_C* CZVEWBData_C::FindHeldFor(uint32_t document_id, uint32_t owner, uint32_t sequence,
                                         uint64_t holder) const {
  return graphs_.FindIf(document_id, owner, sequence, [this, holder](const CZVEWBGraph_C& g) ZV_REQUIRES(lock_) {
    return HoldingOf(g).holder == holder;
  });
}

void CZVEWBData_C::LogRefused(const Source& source, const char* why) {
  const uint64_t n = records_refused_.fetch_add(1) + 1;
  if (n == 1 || n % kEWBRecordsPerLogLine == 0 || ZVLog_IsVerbose()) {
    ZVLog_Printf(0, "EWBData: record of user[%u] refused (%s); %llu refused so far", source.id, why,
                 static_cast<unsigned long long>(n));
  }
}

void CZVEWBData_C::ReadGraphs(const GraphReader& read) const {
  LockForView();
  std::scoped_lock guard(std::adopt_lock, lock_);
  read(graphs_);
}

bool CZVEWBData_C::ReadHeld(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder,
                            const HeldReader& read) const {
  std::scoped_lock guard(lock_);
  const CZVEWBGraph_C* g = FindHeldFor(document_id, owner, sequence, holder);
  if (g == nullptr) return false;
  read(*g);
  return true;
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

ZVEWBPoints::Spare CZVEWBData_C::RoomFor(const ZVEWBRecordHeader& header, size_t body_length, uint64_t holder) {
  ZVEWBPoints::Spare room;
  // A graph for nobody never grows one held; the record will not find it.
  if (holder == 0) return room;
  if (header.type == kEWBPageChange || header.type == kEWBClear || header.type == kEWBDelete) return room;
  const size_t incoming = body_length / 4;  // at most
  if (incoming < kManyPoints && GraphTag(header.owner, header.sequence) != long_graph_.load()) return room;
  size_t count = 0;
  size_t capacity = 0;
  {
    LetViewsIn();
    std::scoped_lock guard(lock_);
    const uint32_t document = header.extended ? header.document_id : cur_document_;
    // The graph the record grows: the one held for its holder.
    const CZVEWBGraph_C* g = FindHeldFor(document, header.owner, header.sequence, holder);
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
  budget_.Charge(HoldingOf(*graph).charged, -static_cast<int64_t>(ZVEWBBoardBudget::BytesOf(*graph)), -1);
  // The last graph of its page gone: the page's bytes go back to the
  // member whose graph opened it.
  if (graphs_.StateOf(graph->document_id, static_cast<int32_t>(graph->page)).count == 0) {
    const auto opener = page_openers_.find(PageKeyOf(graph->document_id, graph->page));
    if (opener != page_openers_.end()) {
      budget_.Charge(opener->second, -static_cast<int64_t>(ZVEWBBoardBudget::kPageBytes), 0);
      page_openers_.erase(opener);
    }
  }
  if (graph == drawing_) drawing_ = nullptr;
}

void CZVEWBData_C::Opened(const CZVEWBGraph_C& graph, uint64_t charged) {
  page_openers_.emplace(PageKeyOf(graph.document_id, graph.page), charged);
}

bool CZVEWBData_C::Refuse(uint64_t charged, uint32_t named, const char* what) {
  const bool first = budget_.Refuse(charged);
  const uint64_t n = budget_.Refused();
  if (first) {
    const ZVEWBBoardBudget::Usage mine = budget_.Of(charged);
    const ZVEWBBoardBudget::Usage room = budget_.Room();
    ZVLog_Printf(0,
                 "EWBData: %s of user[%u] not kept: he holds %zu graphs in %zu bytes, the room %zu in %zu; "
                 "his later records are not kept either",
                 what, named, mine.graphs, mine.bytes, room.graphs, room.bytes);
  } else if (n % kRefusalsPerLogLine == 0) {
    ZVLog_Printf(0, "EWBData: %llu records not kept so far (the board's bounds)", static_cast<unsigned long long>(n));
  }
  return first;
}

ZVEWBBoardBudget::Usage CZVEWBData_C::MemberUsage(uint32_t member) const {
  const uint64_t holder = MemberOf(member).holder;
  std::scoped_lock guard(lock_);
  return budget_.Of(holder != 0 ? holder : ChargedToId(member));
}

ZVEWBBoardBudget::Usage CZVEWBData_C::NobodysUsage() const {
  std::scoped_lock guard(lock_);
  return budget_.Of(ZVEWBBoardBudget::kNobody);
}

size_t CZVEWBData_C::KeysTakenOffBy(uint32_t member) const {
  const uint64_t holder = MemberOf(member).holder;
  std::scoped_lock guard(lock_);
  return tombstones_.Of(holder != 0 ? holder : ChargedToId(member));
}

ZVEWBBoardBudget::Usage CZVEWBData_C::RoomUsage() const {
  std::scoped_lock guard(lock_);
  return budget_.Room();
}

uint64_t CZVEWBData_C::RecordsRefused() const {
  std::scoped_lock guard(lock_);
  return records_refused_.load() + budget_.Refused();
}

void CZVEWBData_C::ClearPageLocked(uint32_t document_id, int32_t page, uint64_t taker,
                                   std::vector<ZVEWBTombstones::Entry>* taken) {
  graphs_.ClearPage(document_id, page, [this, taker, taken](CZVEWBGraph_C* g) ZV_REQUIRES(lock_) {
    tombstones_.Add(g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, taker);
    if (taken != nullptr) taken->push_back({g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, taker});
    Forget(g);
    delete g;
  });
}

void CZVEWBData_C::ClearDirLocked(uint32_t document_id, uint64_t taker, std::vector<ZVEWBTombstones::Entry>* taken) {
  graphs_.ClearDocument(document_id, [this, taker, taken](CZVEWBGraph_C* g) ZV_REQUIRES(lock_) {
    tombstones_.Add(g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, taker);
    if (taken != nullptr) taken->push_back({g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, taker});
    Forget(g);
    delete g;
  });
}

void CZVEWBData_C::TakeOff(CZVEWBGraph_C* graph, uint64_t taker) {
  if (!graphs_.Remove(graph)) return;
  tombstones_.Add(graph->document_id, graph->owner, graph->sequence, HoldingOf(*graph).holder, taker);
  Forget(graph);
}

std::vector<ZVEWBTombstones::Entry> CZVEWBData_C::Tombstones() const {
  std::vector<ZVEWBTombstones::Entry> out;
  std::scoped_lock guard(lock_);
  out.reserve(tombstones_.Size());
  tombstones_.ForEach([&out](const ZVEWBTombstones::Entry& e) { out.push_back(e); });
  return out;
}

std::vector<ZVEWBTombstones::Entry> CZVEWBData_C::ClearPage(uint32_t document_id, int32_t page) {
  std::vector<ZVEWBTombstones::Entry> taken;
  std::scoped_lock guard(lock_);
  ClearPageLocked(document_id, page, kTakerSelf, &taken);
  return taken;
}

std::vector<ZVEWBTombstones::Entry> CZVEWBData_C::ClearDir(uint32_t document_id) {
  std::vector<ZVEWBTombstones::Entry> taken;
  std::scoped_lock guard(lock_);
  ClearDirLocked(document_id, kTakerSelf, &taken);
  return taken;
}

void CZVEWBData_C::ClearRoom() {
  std::scoped_lock guard(lock_);
  graphs_.Clear([](CZVEWBGraph_C* g) { delete g; });
  tombstones_.Clear();
  budget_.Reset();
  page_openers_.clear();
  own_holders_.clear();
  last_holding_ = Holding{};
  last_number_ = 0;
  if (!drawing_in_list_) delete drawing_;
  drawing_ = nullptr;
  holdings_.assign(1, Holding{});
  holding_numbers_.Clear();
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
      Source source = SourceOf(sender_id);
      if (source.kind == Source::Kind::kNobody) source.giver = GiverOf(data, length);
      ZVByteReader r(data, length);
      const uint32_t count = r.GetU32();
      ReserveFor(std::min<size_t>(count, r.Remaining() / kListEntryBytes));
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
        Apply(source, record, record_length, true);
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

void CZVEWBData_C::ReserveFor(size_t records) {
  // As many as the entries the list's bytes can hold, and no more than the
  // board keeps: a count is only a peer's word.
  std::scoped_lock guard(lock_);
  const ZVEWBBoardBudget::Bounds& bounds = budget_.bounds();
  const size_t room = ZVEWBBoardBudget::kCeiling * bounds.room_graphs;
  const size_t held = graphs_.Size();
  graphs_.Reserve(std::min(records, room > held ? room - held : 0));
}

uint32_t CZVEWBData_C::GiverOf(const uint8_t* data, size_t length) {
  // The word after the last entry, which a list from a member carries as
  // 0: a list of graphs nobody holds names there the member who gave them
  // back, whose share they count in.
  ZVByteReader r(data, length);
  const uint32_t count = r.GetU32();
  for (uint32_t i = 0; i < count && r.Ok(); ++i) r.Skip(r.GetU32());
  const uint32_t giver = r.GetU32();
  return r.Ok() ? giver : 0;
}

void CZVEWBData_C::ParseRecord(uint32_t sender_id, const uint8_t* data, size_t length, bool replay) {
  Apply(SourceOf(sender_id), data, length, replay);
}

void CZVEWBData_C::Apply(const Source& source, const uint8_t* data, size_t length, bool replay) {
  ZVEWBRecordHeader header;
  if (!ZVEWBReadHeader(data, length, &header)) {
    ZVLog_Printf(0, "EWBData record too short [%zu]\n", length);
    return;
  }
  Record record{source, header, data + header.body_offset, length - header.body_offset, length, replay};
  // Decided before the lock: the resolver takes the session's.
  const std::optional<Standing> standing = StandingOf(source, header, replay);
  if (!standing) return;
  Applied applied;
  applied.room = RoomFor(header, record.body_length, standing->holder);
  LetViewsIn();
  {
    std::scoped_lock guard(lock_);
    if (!ApplyLocked(record, *standing, &applied)) return;
  }
  if (applied.refused_by_bounds) {
    // Nothing changed: no change record.  What nobody sent names nobody.
    if (applied.tell && bound_notice_ && standing->named != 0) bound_notice_(standing->named);
    return;
  }
  if (callback_ != nullptr) callback_(&change_, user_);
  if (!applied.deleted.empty()) {
    for (CZVEWBGraph_C* g : applied.deleted) delete g;
    change_.graphs.RemoveAll();
  }
}

std::optional<CZVEWBData_C::Standing> CZVEWBData_C::StandingOf(const Source& source, const ZVEWBRecordHeader& header,
                                                               bool replay) {
  Standing standing;
  // A member's records count for him, whatever owner they write; graphs
  // nobody holds for the member who gave them back, else in the share of
  // what nobody sent; a server's graph for the member it names when he
  // is here.
  standing.charged = ZVEWBBoardBudget::kNobody;
  const bool graph_record = header.type != kEWBPageChange && header.type != kEWBClear && header.type != kEWBDelete &&
                            header.type != kEWBPointer;
  switch (source.kind) {
    case Source::Kind::kServer:
      if (graph_record) {
        const ZVEWBMember owner = MemberOf(header.owner);
        standing.holder = owner.holder;
        standing.keeps_id = owner.keeps_id || !member_of_;
        // Without a resolver nobody is known to be here: held by the id it
        // names, counted as nobody's.
        if (standing.holder != 0 && member_of_) {
          standing.charged = standing.holder;
          standing.named = header.owner;
        }
      }
      standing.erase = ZVEWBErase::kAny;
      break;
    case Source::Kind::kNobody:
      if (source.giver != 0) {
        const uint64_t giver = MemberOf(source.giver).holder;
        standing.charged = giver != 0 ? giver : ChargedToId(source.giver);
        standing.named = source.giver;
      }
      break;
    case Source::Kind::kMember:
      standing.erase = source.member.erase;
      standing.charged = source.member.holder != 0 ? source.member.holder : ChargedToId(source.id);
      standing.named = source.id;
      if (graph_record && header.owner == source.id) {
        standing.holder = source.member.holder;
        standing.keeps_id = source.member.keeps_id;
      }
      if (graph_record && header.owner != source.id && !replay) {
        LogRefused(source, "a graph of another owner");
        return std::nullopt;
      }
      break;
  }
  return standing;
}

bool CZVEWBData_C::ApplyLocked(Record& record, const Standing& standing, Applied* applied) {
  const ZVEWBRecordHeader& header = record.header;
  record.document = header.extended ? header.document_id : cur_document_;
  change_.sender_id = record.source.id;
  change_.replay = record.replay ? 1 : 0;
  change_.type = header.type;
  change_.page = static_cast<int32_t>(header.page);
  change_.document_id = record.document;
  change_.graphs.RemoveAll();
  change_.points_before = 0;
  change_.update = 0;

  switch (header.type) {
    case kEWBPageChange:
      return PageChangeLocked(record);
    case kEWBClear:
      return ClearLocked(record, standing);
    case kEWBDelete:
      return DeleteLocked(record, standing, applied);
    default:
      if (header.type == kEWBPointer && graphs_.Find(record.document, header.owner, header.sequence) == nullptr) {
        return PointerLocked(record);
      }
      return GraphLocked(record, standing, applied);
  }
}

bool CZVEWBData_C::PageChangeLocked(const Record& record) {
  if (ZVLog_IsVerbose()) ZVLog_Printf(0, "EWBData PageNum\n");
  if (record.body_length < 8) {
    ZVLog_Printf(0, "EWBData page change too short [%zu]\n", record.length);
    return false;
  }
  ZVByteReader r(record.body, record.body_length);
  const uint32_t body_document = r.GetU32();
  const uint32_t n = r.GetU32();
  cur_page_ = static_cast<int32_t>(record.header.page);
  cur_document_ = body_document;
  change_.document_id = body_document;
  std::memset(change_.page_name, 0, sizeof(change_.page_name));
  if (n >= 1 && n <= 255 && n <= record.body_length - 8) {
    std::memcpy(change_.page_name, record.body + 8, n);
    change_.page_count = CZVEWBData_C_ParsePageName(change_.page_name).page_count;
  }
  return true;
}

bool CZVEWBData_C::ClearLocked(const Record& record, const Standing& standing) {
  if (record.body_length < 1) {
    ZVLog_Printf(0, "EWBData clear too short [%zu]\n", record.length);
    return false;
  }
  // A clear takes every member's graphs: the chair's power alone.  A
  // member with the whiteboard right clears what he drew by naming it in
  // deletes.
  if (standing.erase != ZVEWBErase::kAny) {
    LogRefused(record.source, "a clear without the chair's powers");
    return false;
  }
  change_.clear_mode = record.body[0];
  if (change_.clear_mode == 1 || change_.clear_mode == 2) {
    ClearDirLocked(record.document, standing.charged);
  } else if (change_.clear_mode == 0) {
    ClearPageLocked(record.document, static_cast<int32_t>(record.header.page), standing.charged);
  }
  return true;
}

bool CZVEWBData_C::DeleteLocked(const Record& record, const Standing& standing, Applied* applied) {
  if (record.body_length < 4) {
    ZVLog_Printf(0, "EWBData delete too short [%zu]\n", record.length);
    return false;
  }
  ZVByteReader r(record.body, record.body_length);
  const uint32_t n = r.GetU32();
  if (n > r.Remaining() / 8) {
    ZVLog_Printf(0, "EWBData delete count [%u] beyond the record\n", n);
    return false;
  }
  if (standing.erase == ZVEWBErase::kNothing) {
    LogRefused(record.source, "a delete without the whiteboard right");
    return false;
  }
  bool refused = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t owner = r.GetU32();
    const uint32_t sequence = r.GetU32();
    CZVEWBGraph_C* g = FindToDeleteLocked(record, standing.erase, owner, sequence);
    if (g == nullptr) {
      // Not held here (yet): the key stays gone should the graph come
      // later, when it can only be the sender's.
      // Noted as his taking: past the set's bound his own go first.
      if (standing.erase == ZVEWBErase::kAny) {
        tombstones_.Add(record.document, owner, sequence, 0, standing.charged);
      } else if (owner == record.source.id) {
        tombstones_.Add(record.document, owner, sequence, record.source.member.holder, standing.charged);
      } else {
        refused = true;
      }
      continue;
    }
    TakeOff(g, standing.charged);
    change_.graphs.Add(g, 0);
    applied->deleted.push_back(g);
  }
  if (refused) LogRefused(record.source, "a delete of another member's graph");
  return true;
}

CZVEWBGraph_C* CZVEWBData_C::FindToDeleteLocked(const Record& record, ZVEWBErase erase, uint32_t owner,
                                                uint32_t sequence) const {
  const Source& source = record.source;
  // Taken out at once: a pair named twice finds nothing the second time,
  // or the next graph of a shared key, as a second delete would.
  CZVEWBGraph_C* g = erase == ZVEWBErase::kAny ? graphs_.Find(record.document, owner, sequence)
                                               : FindHeldFor(record.document, owner, sequence, source.member.holder);
  if (g == nullptr && erase == ZVEWBErase::kOwn && owner == source.id && source.member.keeps_id) {
    // His own graph given back by another before he gave it back.
    g = FindHeldFor(record.document, owner, sequence, 0);
  }
  return g;
}

bool CZVEWBData_C::PointerLocked(const Record& record) {
  // Parse into a scratch copy first so a short body leaves the pointer as
  // it was.
  CZVEWBGraph_C probe(kEWBPointer, 0, 0, 0, 0);
  if (!probe.Parse(record.body, record.body_length)) {
    ZVLog_Printf(0, "EWBData pointer record too short [%zu]\n", record.length);
    return false;
  }
  const int held = pointer_->points.GetSize();
  if (held > kEWBPointerPointsKept) pointer_->points.RemoveAt(0, held - kEWBPointerPointsKept / 2);
  change_.points_before = pointer_->points.GetSize();
  pointer_->Parse(record.body, record.body_length);
  change_.graphs.Add(pointer_.get(), 0);
  return true;
}

bool CZVEWBData_C::GraphLocked(const Record& record, const Standing& standing, Applied* applied) {
  const ZVEWBRecordHeader& header = record.header;
  if (tombstones_.Has(record.document, header.owner, header.sequence)) {
    LogRefused(record.source, "a graph taken off the board");
    return false;
  }
  CZVEWBGraph_C* found = nullptr;
  CZVEWBGraph_C* unheld = nullptr;  // a graph of the key that nobody holds
  if (graphs_.Find(record.document, header.owner, header.sequence) != nullptr) {
    if (standing.holder == 0) {
      // A graph for nobody never changes one held: a list (the room's
      // board on a re-entry, a member's give-back) leaves it as it is.
      if (!record.replay) LogRefused(record.source, "a graph held already, sent for nobody");
      return false;
    }
    found = FindHeldFor(record.document, header.owner, header.sequence, standing.holder);
    // Only a member whose id is his alone can tell a graph held for nobody
    // that names him for his own.
    if (found == nullptr && standing.keeps_id) {
      unheld = FindHeldFor(record.document, header.owner, header.sequence, 0);
    }
    // Held for another member (his id was another's before a server's
    // return): a list leaves it; his own record draws a graph of his own
    // beside it.
    if (found == nullptr && unheld == nullptr && record.replay) return false;
  }
  if (found == nullptr) return AddGraphLocked(record, standing, unheld, applied);
  return GrowGraphLocked(record, standing, found, applied);
}

bool CZVEWBData_C::AddGraphLocked(const Record& record, const Standing& standing, CZVEWBGraph_C* unheld,
                                  Applied* applied) {
  const ZVEWBRecordHeader& header = record.header;
  auto graph =
      std::make_unique<CZVEWBGraph_C>(header.type, record.document, header.sequence, header.owner, header.page);
  const std::optional<CZVEWBGraph_C::Body> b = graph->ReadBody(record.body, record.body_length);
  if (!b) {
    ZVLog_Printf(0, "EWBData graph record too short type[%u] len[%zu]\n", header.type, record.length);
    return false;
  }
  // A page the graph opens counts for its sender too.
  const bool new_page = graphs_.StateOf(record.document, static_cast<int32_t>(header.page)).count == 0;
  const size_t bytes = ZVEWBBoardBudget::BytesOf(b->count, graph->type == kEWBText, b->text.size()) +
                       (new_page ? ZVEWBBoardBudget::kPageBytes : 0);
  if (!budget_.Take(standing.charged, bytes, 1)) {
    applied->refused_by_bounds = true;
    applied->tell = Refuse(standing.charged, standing.named, "a graph");
    return true;
  }
  graph->holder = NumberOf(Holding{standing.holder, standing.charged});
  graph->Apply(*b);
  if (new_page) Opened(*graph, standing.charged);
  change_.graphs.Add(graph.get(), 0);
  if (unheld != nullptr) {
    // Its drawer claims a graph nobody held (a copy given back before him,
    // or one that came before his entry was known): his record takes its
    // place.  Forgotten once his is listed, so the page stays open.
    graphs_.Remove(unheld);
    graphs_.Add(graph.release());
    Forget(unheld);
    applied->replaced.reset(unheld);
    return true;
  }
  graphs_.Add(graph.release());
  return true;
}

bool CZVEWBData_C::GrowGraphLocked(const Record& record, const Standing& standing, CZVEWBGraph_C* g, Applied* applied) {
  // The graph as held, sent again (the room's board after a re-entry, a
  // member's give-back after the server's return): its points would be
  // appended twice.
  const std::optional<CZVEWBGraph_C::Body> b = g->ReadBody(record.body, record.body_length);
  if (!b) {
    ZVLog_Printf(0, "EWBData graph record too short type[%u] len[%zu]\n", record.header.type, record.length);
    return false;
  }
  if (record.header.type == g->type && g->SameAs(*b)) return false;
  const uint64_t counted = HoldingOf(*g).charged;
  const size_t held = ZVEWBBoardBudget::BytesOf(*g);
  const size_t grown = ZVEWBBoardBudget::BytesOf(static_cast<size_t>(g->points.GetSize()) + b->count,
                                                 g->type == kEWBText, g->type == kEWBText ? b->text.size() : 0);
  if (grown > held && !budget_.Take(counted, grown - held, 0)) {
    applied->refused_by_bounds = true;
    applied->tell = Refuse(counted, standing.named, "an update of a graph");
    return true;
  }
  const int before = g->points.GetSize();
  const auto look = LookOf(*g);
  if (static_cast<size_t>(before) + b->count > static_cast<size_t>(g->points.GetCapacity())) {
    applied->left = g->points.Adopt(std::move(applied->room));
  }
  g->Apply(*b);
  // Grown: counted by Take; a text that shrank gives its bytes back.
  if (grown < held) budget_.Charge(counted, static_cast<int64_t>(grown) - static_cast<int64_t>(held), 0);
  // Points added to a graph that looks as before (a stroke drawn on at a
  // member's): a view draws the new points alone.  A text record replaces
  // the text.
  if (g->type != kEWBText && LookOf(*g) == look) {
    graphs_.Grew(g, before);
  } else {
    graphs_.Touch(g);
  }
  if (g->points.GetSize() >= kPointsMovedOutsideLock) long_graph_.store(GraphTag(g->owner, g->sequence));
  change_.points_before = before;
  change_.update = 1;
  change_.graphs.Add(g, 0);
  return true;
}

void CZVEWBData_C::BeginGraph(uint32_t owner, uint32_t type, uint32_t x, uint32_t y) {
  const uint64_t holder = MemberOf(owner).holder;
  std::scoped_lock guard(lock_);
  if (drawing_state_ != 0 && !drawing_in_list_) delete drawing_;
  // A key the board holds or took off names another graph (the id was
  // another member's before a server's return): the number is passed by.
  // Each key passed is one the board holds, so the walk is bounded.
  while (graphs_.Find(cur_document_, owner, next_sequence_) != nullptr ||
         tombstones_.Has(cur_document_, owner, next_sequence_)) {
    ++next_sequence_;
  }
  drawing_ = new CZVEWBGraph_C(type, cur_document_, next_sequence_++, owner, static_cast<uint32_t>(cur_page_));
  drawing_->holder = NumberOf(Holding{holder, holder != 0 ? holder : ChargedToId(owner)});
  if (holder != 0) own_holders_.insert(holder);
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
  const uint64_t charged = HoldingOf(*drawing_).charged;
  const bool new_page = graphs_.StateOf(drawing_->document_id, static_cast<int32_t>(drawing_->page)).count == 0;
  budget_.Charge(
      charged,
      static_cast<int64_t>(ZVEWBBoardBudget::BytesOf(*drawing_) + (new_page ? ZVEWBBoardBudget::kPageBytes : 0)), 1);
  if (new_page) Opened(*drawing_, charged);
  graphs_.Add(drawing_);
  drawing_in_list_ = true;
}

std::unique_ptr<CZVEWBGraph_C> CZVEWBData_C::UndoGraph(uint32_t document_id, int32_t page, uint32_t owner) {
  const uint64_t holder = MemberOf(owner).holder;
  if (holder == 0) return nullptr;
  std::scoped_lock guard(lock_);
  const std::optional<uint32_t> number = NumberHeld(holder);
  if (!number) return nullptr;
  CZVEWBGraph_C* g = graphs_.NewestOf(document_id, page, *number);
  if (g == nullptr || !graphs_.Remove(g)) return nullptr;
  tombstones_.Add(g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, holder);
  Forget(g);
  return std::unique_ptr<CZVEWBGraph_C>(g);
}

CZVEWBData_C::OwnOnPage CZVEWBData_C::OwnGraphs(uint32_t document_id, int32_t page, uint32_t owner) const {
  OwnOnPage out;
  const uint64_t holder = MemberOf(owner).holder;
  std::scoped_lock guard(lock_);
  const std::optional<uint32_t> now = holder != 0 ? NumberHeld(holder) : std::nullopt;
  std::set<uint32_t> before;
  for (const uint64_t former : own_holders_) {
    if (former == holder) continue;
    if (const std::optional<uint32_t> number = NumberHeld(former)) before.insert(*number);
  }
  if (!now && before.empty()) return out;
  graphs_.ForEachOnPage(document_id, page, 0, [&](const CZVEWBGraph_C& g, uint64_t) {
    if (now && g.holder == *now) {
      ++out.now;
    } else if (before.contains(g.holder)) {
      ++out.before;
    }
    return true;
  });
  return out;
}

std::vector<std::unique_ptr<CZVEWBGraph_C>> CZVEWBData_C::TakeHeldGraphs(uint32_t document_id, int32_t page,
                                                                         uint32_t owner, bool with_kept) {
  std::vector<std::unique_ptr<CZVEWBGraph_C>> taken;
  const uint64_t holder = MemberOf(owner).holder;
  if (holder == 0) return taken;
  std::scoped_lock guard(lock_);
  const std::optional<uint32_t> number = NumberHeld(holder);
  if (!number) return taken;
  std::vector<const CZVEWBGraph_C*> listed;
  graphs_.ForEachHeld(document_id, page, *number, [&](const CZVEWBGraph_C& g) {
    if (with_kept || g.keep == 0) listed.push_back(&g);
  });
  for (const CZVEWBGraph_C* g : listed) {
    auto* graph = const_cast<CZVEWBGraph_C*>(g);
    if (!graphs_.Remove(graph)) continue;
    tombstones_.Add(graph->document_id, graph->owner, graph->sequence, HoldingOf(*graph).holder, holder);
    Forget(graph);
    taken.emplace_back(graph);
  }
  return taken;
}

std::vector<std::unique_ptr<CZVEWBGraph_C>> CZVEWBData_C::TakeGraphs(uint32_t document_id, int32_t page, uint32_t owner,
                                                                     uint32_t first, uint32_t last) {
  std::vector<std::unique_ptr<CZVEWBGraph_C>> taken;
  const uint64_t holder = MemberOf(owner).holder;
  if (holder == 0) return taken;
  std::scoped_lock guard(lock_);
  const std::optional<uint32_t> number = NumberHeld(holder);
  if (!number) return taken;
  const uint32_t span = last - first;
  std::vector<CZVEWBGraph_C*> found;
  const auto of_stroke = [&](const CZVEWBGraph_C& g) {
    return g.document_id == document_id && static_cast<int32_t>(g.page) == page && g.owner == owner &&
           g.holder == *number && g.sequence - first <= span;
  };
  if (span < graphs_.Size()) {
    // A stroke's graphs were begun one after another, so their sequences
    // run on from first: each is looked up by its key, whatever the size
    // of the board.
    for (uint32_t offset = 0; offset <= span; ++offset) {
      CZVEWBGraph_C* g = graphs_.FindHeld(document_id, owner, first + offset, *number);
      if (g != nullptr && of_stroke(*g) && graphs_.Remove(g)) found.push_back(g);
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
    tombstones_.Add(g->document_id, g->owner, g->sequence, HoldingOf(*g).holder, holder);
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

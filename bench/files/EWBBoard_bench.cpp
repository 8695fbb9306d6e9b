// What applying whiteboard records costs the receive worker, the board as
// it is (CZVEWBData_C: graphs per page in arrival order beside an index in
// one array) against the two before it, in the same run:
//
//   OldBoard     the array of graphs with a node-based hash index, as until
//                now: a clear or a delete of several graphs copied the
//                array and rebuilt the index, a removal searched the array,
//                an update copied the graph's points and counted its packed
//                size point by point, points grew the array by at most 1024
//                slots at a time (below, the code as it was);
//   LinearBoard  before that: every record searched the list from the
//                front.
//
//  - BM_ApplyBoard/N, BM_ApplyBoardOld/N, BM_ApplyBoardLinear/N: a joiner
//    applying a status list of N empty graphs of one member (16-byte
//    records, 20 bytes in the list: 524,288 of them are a 10 MB board).
//    The linear baseline stops at 100,000.
//  - BM_ClearPairs/P, BM_ClearPairsOld/P: a board of 200,000 graphs (a
//    status list), then P pairs of live records, a graph on another page
//    and a clear of that page.  The old board takes 20 pairs only.
//  - BM_DeletePairs/P, BM_DeletePairsOld/P: the same with pairs of two
//    graphs and a delete naming both.
//  - BM_GrowStroke/N, BM_GrowStrokeOld/N: one graph grown by N records of
//    one point each.
//  - BM_ApplyKeys/K, BM_ApplyKeysFixedHash/K: a status list of 100,000
//    empty graphs keyed K = 0 ordinarily (one member, sequences 1, 2, ...)
//    or K = 1 by keys computed from the index's former fixed hash so that
//    all share one probe chain under it.  The board as it is (its index
//    under the keyed hash) against that former index alone (open
//    addressing, linear probing, the fixed hash), the look-up and insert
//    each record costs.  The board takes the chosen keys within twice the
//    time of ordinary ones; the fixed hash took about a hundred times.
// Counters: records_per_s; per_pair_ms and per_record_us where they say
// more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A status list of the records: count, each record behind its length, a
// closing word.
Bytes StatusList(const std::vector<Bytes>& records) {
  Bytes list;
  PutU32(list, static_cast<uint32_t>(records.size()));
  for (const Bytes& r : records) {
    PutU32(list, static_cast<uint32_t>(r.size()));
    list.insert(list.end(), r.begin(), r.end());
  }
  PutU32(list, 0);
  return list;
}

// An empty graph (type 15, no body), as small as a member can draw:
// without the header's extension, so it takes the current document (0).
Bytes EmptyGraph(uint32_t owner, uint32_t sequence, uint32_t page) {
  Bytes r;
  PutU32(r, page);
  PutU32(r, owner);
  PutU32(r, sequence);
  PutU32(r, kEWBEmpty);
  return r;
}

// A status list of count empty graphs of one owner on page 0.
Bytes EmptyBoard(uint32_t count) {
  std::vector<Bytes> records;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) records.push_back(EmptyGraph(5000, i, 0));
  return StatusList(records);
}

Bytes DeleteOf(uint32_t page, uint32_t owner, std::initializer_list<uint32_t> sequences) {
  Bytes r = ZVEWBPackDelete(page, owner, 0, 0);
  r.resize(24);
  PutU32(r, static_cast<uint32_t>(sequences.size()));
  for (uint32_t s : sequences) {
    PutU32(r, owner);
    PutU32(r, s);
  }
  return r;
}

// The live records of the pairs: a graph (or two) on page 1 of member
// 6000, then a clear of page 1 (or a delete naming both).
std::vector<Bytes> Pairs(uint32_t pairs, bool deletes) {
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint32_t seq = 2 * i;
    records.push_back(EmptyGraph(6000, seq, 1));
    if (deletes) {
      records.push_back(EmptyGraph(6000, seq + 1, 1));
      records.push_back(DeleteOf(1, 6000, {seq, seq + 1}));
    } else {
      records.push_back(ZVEWBPackClear(1, 0, 0));
    }
  }
  return records;
}

// One freehand graph of member 7000, a point per record.
std::vector<Bytes> Growth(uint32_t points) {
  std::vector<Bytes> records;
  for (uint32_t p = 0; p < points; ++p) {
    CZVEWBGraph_C g(kEWBFreehand, 0, 1, 7000, 0);
    g.SetStyle(255, 0, 3, 0, 0, 0);
    g.points.Add(ZVEWBPoint(p % 1000, p / 1000));
    records.push_back(ZVEWBPackGraphRecord(g));
  }
  return records;
}

// ---------------------------------------------------------------- the old board

// The graph list as it was: an ordered array and a node-based hash index.
class OldGraphList {
 public:
  CZVEWBGraph_C* Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
    const auto it = index_.find(Key{document_id, owner, sequence});
    return it != index_.end() ? it->second : nullptr;
  }
  void Add(CZVEWBGraph_C* graph) {
    const int size = list_.GetSize();
    if (size >= 1024 && size == list_.GetCapacity()) list_.SetSize(size, size);
    list_.Add(graph, 0);
    if (!index_.emplace(KeyOf(*graph), graph).second) ++shared_keys_;
  }
  void Remove(const CZVEWBGraph_C* graph) {
    for (int i = list_.GetSize() - 1; i >= 0; --i) {
      if (list_.GetAt(i) != graph) continue;
      list_.RemoveAt(i);
      const auto it = index_.find(KeyOf(*graph));
      if (it != index_.end() && it->second == graph) index_.erase(it);
      return;
    }
  }
  void RemoveIf(const std::function<bool(const CZVEWBGraph_C&)>& doomed,
                const std::function<void(CZVEWBGraph_C*)>& gone) {
    CZOvaPtrArray_C kept;
    kept.SetSize(0, list_.GetSize() > 0 ? list_.GetSize() : -1);
    bool removed = false;
    std::vector<CZVEWBGraph_C*> out;
    for (int i = 0; i < list_.GetSize(); ++i) {
      auto* g = static_cast<CZVEWBGraph_C*>(list_.GetAt(i));
      if (doomed(*g)) {
        out.push_back(g);
        removed = true;
      } else {
        kept.Add(g, list_.GetKeyAt(i));
      }
    }
    if (!removed) return;
    list_.Copy(kept);
    index_.clear();
    shared_keys_ = 0;
    for (int i = 0; i < list_.GetSize(); ++i) {
      auto* g = static_cast<CZVEWBGraph_C*>(list_.GetAt(i));
      if (!index_.emplace(KeyOf(*g), g).second) ++shared_keys_;
    }
    for (CZVEWBGraph_C* g : out) gone(g);
  }
  int Size() const { return list_.GetSize(); }
  CZVEWBGraph_C* At(int i) const { return static_cast<CZVEWBGraph_C*>(list_.GetAt(i)); }

 private:
  struct Key {
    uint32_t document_id, owner, sequence;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = (static_cast<uint64_t>(k.owner) << 32) | k.sequence;
      h ^= static_cast<uint64_t>(k.document_id) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 33;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 33;
      return static_cast<size_t>(h);
    }
  };
  static Key KeyOf(const CZVEWBGraph_C& g) { return Key{g.document_id, g.owner, g.sequence}; }

  CZOvaPtrArray_C list_;
  std::unordered_map<Key, CZVEWBGraph_C*, KeyHash> index_;
  size_t shared_keys_ = 0;
};

// The records applied as the receiver applied them with that list.
class OldBoard {
 public:
  ~OldBoard() {
    for (int i = 0; i < graphs_.Size(); ++i) delete graphs_.At(i);
  }
  void Receive(const uint8_t* data, size_t length, uint32_t sub_command) {
    if (sub_command == 0) {
      Apply(data, length);
      return;
    }
    ZVByteReader r(data, length);
    const uint32_t count = r.GetU32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = r.GetU32();
      const uint8_t* record = r.GetView(n);
      if (!r.Ok()) break;
      Apply(record, n);
    }
  }
  int Size() const { return graphs_.Size(); }

 private:
  void Apply(const uint8_t* data, size_t length) {
    ZVEWBRecordHeader header;
    if (!ZVEWBReadHeader(data, length, &header)) return;
    const uint8_t* body = data + header.body_offset;
    const size_t body_length = length - header.body_offset;
    const uint32_t document = header.extended ? header.document_id : 0;
    old_points_.clear();
    if (header.type == kEWBClear) {
      if (body_length < 1 || body[0] != 0) return;
      graphs_.RemoveIf(
          [&](const CZVEWBGraph_C& g) { return g.document_id == document && g.page == header.page && g.keep == 0; },
          [](CZVEWBGraph_C* g) { delete g; });
    } else if (header.type == kEWBDelete) {
      ZVByteReader r(body, body_length);
      const uint32_t n = r.GetU32();
      if (!r.Ok() || n > r.Remaining() / 8) return;
      std::vector<CZVEWBGraph_C*> deleted;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t owner = r.GetU32();
        const uint32_t sequence = r.GetU32();
        if (CZVEWBGraph_C* g = graphs_.Find(document, owner, sequence)) deleted.push_back(g);
      }
      if (deleted.size() == 1) {
        graphs_.Remove(deleted.front());
      } else if (!deleted.empty()) {
        graphs_.RemoveIf(
            [&](const CZVEWBGraph_C& g) { return std::find(deleted.begin(), deleted.end(), &g) != deleted.end(); },
            [](CZVEWBGraph_C*) {});
      }
      for (CZVEWBGraph_C* g : deleted) delete g;
    } else if (CZVEWBGraph_C* g = graphs_.Find(document, header.owner, header.sequence)) {
      // The packed size counted point by point, the old points copied, the
      // new ones appended one at a time.
      size_t packed = 12;
      for (int i = 0; i < g->points.GetSize(); ++i) packed += 4;
      benchmark::DoNotOptimize(packed);
      old_points_.assign(g->points.Data(), g->points.Data() + g->points.GetSize());
      CZVEWBGraph_C scratch(g->type, 0, 0, 0, 0);
      if (!scratch.Parse(body, body_length)) return;
      for (int i = 0; i < scratch.points.GetSize(); ++i) g->points.Add(scratch.points.GetAt(i));
    } else {
      auto graph = std::make_unique<CZVEWBGraph_C>(header.type, document, header.sequence, header.owner, header.page);
      if (graph->Parse(body, body_length)) graphs_.Add(graph.release());
    }
  }

  OldGraphList graphs_;
  std::vector<uint32_t> old_points_;
};

// ---------------------------------------------------------------- the linear board

// The receiver's look-up before the index: every record searched the whole
// list.
class LinearBoard {
 public:
  void Apply(const uint8_t* data, size_t length) {
    ZVEWBRecordHeader header;
    if (!ZVEWBReadHeader(data, length, &header)) return;
    const uint8_t* body = data + header.body_offset;
    const size_t body_length = length - header.body_offset;
    for (const auto& g : graphs_) {
      if (g->document_id == header.document_id && g->owner == header.owner && g->sequence == header.sequence) {
        g->Parse(body, body_length);
        return;
      }
    }
    auto graph =
        std::make_unique<CZVEWBGraph_C>(header.type, header.document_id, header.sequence, header.owner, header.page);
    if (graph->Parse(body, body_length)) graphs_.push_back(std::move(graph));
  }
  size_t Size() const { return graphs_.size(); }

 private:
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs_;
};

void ApplyLinear(LinearBoard& board, const Bytes& list) {
  ZVByteReader r(list.data(), list.size());
  const uint32_t count = r.GetU32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = r.GetU32();
    const uint8_t* record = r.GetView(n);
    if (!r.Ok()) break;
    board.Apply(record, n);
  }
}

// ---------------------------------------------------------------- the runs

// What the list and the receiver cost, not the bounds: a board of one
// member's 524,288 graphs is far past them.
const ZVEWBBoardBudget::Bounds kNoBounds{SIZE_MAX / 4, SIZE_MAX / 4, SIZE_MAX / 4, SIZE_MAX / 4};

// The receiver logs by count; nothing per record reaches the terminal.
void Quiet() {
  ZVLog_SetConsoleHook([](const char*, size_t) {});
}

void Rate(benchmark::State& state, double records) {
  state.counters["records_per_s"] =
      benchmark::Counter(records * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Boards(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(400000)->Arg(524288)->Unit(benchmark::kMillisecond);
}

void BM_ApplyBoard(benchmark::State& state) {
  Quiet();
  const Bytes list = EmptyBoard(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    CZVEWBData_C board(nullptr, nullptr, nullptr, 1, kNoBounds);
    board.EWBRcvData(0, list.data(), list.size(), 2);
    benchmark::DoNotOptimize(board.RecordsReceived());
  }
  Rate(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_ApplyBoard)->Apply(Boards);

void BM_ApplyBoardOld(benchmark::State& state) {
  const Bytes list = EmptyBoard(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    OldBoard board;
    board.Receive(list.data(), list.size(), 2);
    benchmark::DoNotOptimize(board.Size());
  }
  Rate(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_ApplyBoardOld)->Apply(Boards);

void BM_ApplyBoardLinear(benchmark::State& state) {
  const Bytes list = EmptyBoard(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    LinearBoard board;
    ApplyLinear(board, list);
    benchmark::DoNotOptimize(board.Size());
  }
  Rate(state, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_ApplyBoardLinear)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr uint32_t kBoardGraphs = 200000;

// The board, then the pairs as live records; counters per pair.
template <typename Board>
void RunPairs(benchmark::State& state, bool deletes, const std::function<void(Board&, const Bytes&, uint32_t)>& feed) {
  Quiet();
  const auto pairs = static_cast<uint32_t>(state.range(0));
  const Bytes board_list = EmptyBoard(kBoardGraphs);
  const std::vector<Bytes> records = Pairs(pairs, deletes);
  double pairs_seconds = 0;
  for (auto _ : state) {
    auto board = std::make_unique<Board>();
    feed(*board, board_list, 2);
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& r : records) feed(*board, r, 0);
    pairs_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    board.reset();
    state.ResumeTiming();
  }
  state.counters["per_pair_ms"] = pairs_seconds * 1000 / static_cast<double>(pairs * state.iterations());
  Rate(state, static_cast<double>(kBoardGraphs + records.size()));
}

void FeedNew(CZVEWBData_C& board, const Bytes& data, uint32_t sub) {
  board.EWBRcvData(0, data.data(), data.size(), sub);
}
void FeedOld(OldBoard& board, const Bytes& data, uint32_t sub) { board.Receive(data.data(), data.size(), sub); }

struct NewBoard : CZVEWBData_C {
  NewBoard() : CZVEWBData_C(nullptr, nullptr, nullptr, 1, kNoBounds) {}
};

void BM_ClearPairs(benchmark::State& state) { RunPairs<NewBoard>(state, false, FeedNew); }
BENCHMARK(BM_ClearPairs)->Arg(2000)->Unit(benchmark::kMillisecond);
void BM_ClearPairsOld(benchmark::State& state) { RunPairs<OldBoard>(state, false, FeedOld); }
BENCHMARK(BM_ClearPairsOld)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_DeletePairs(benchmark::State& state) { RunPairs<NewBoard>(state, true, FeedNew); }
BENCHMARK(BM_DeletePairs)->Arg(2000)->Unit(benchmark::kMillisecond);
void BM_DeletePairsOld(benchmark::State& state) { RunPairs<OldBoard>(state, true, FeedOld); }
BENCHMARK(BM_DeletePairsOld)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

template <typename Board>
void RunGrowth(benchmark::State& state, const std::function<void(Board&, const Bytes&, uint32_t)>& feed) {
  Quiet();
  const auto points = static_cast<uint32_t>(state.range(0));
  const std::vector<Bytes> records = Growth(points);
  double seconds = 0;
  for (auto _ : state) {
    Board board;
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& r : records) feed(board, r, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  state.counters["per_record_us"] = seconds * 1e6 / static_cast<double>(points * state.iterations());
  Rate(state, static_cast<double>(points));
}

void BM_GrowStroke(benchmark::State& state) { RunGrowth<NewBoard>(state, FeedNew); }
BENCHMARK(BM_GrowStroke)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
void BM_GrowStrokeOld(benchmark::State& state) { RunGrowth<OldBoard>(state, FeedOld); }
BENCHMARK(BM_GrowStrokeOld)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------- chosen keys

// The index's hash before it was keyed: a fixed bijection on 64 bits.
uint64_t FixedMix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}
uint64_t FixedUnmix(uint64_t h) {
  constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
  uint64_t inverse = kMultiplier;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  h ^= h >> 33;
  h *= inverse;
  h ^= h >> 33;
  return h;
}

struct GraphKey {
  uint32_t document, owner, sequence;
  bool operator==(const GraphKey&) const = default;
};

// The former index: open addressing with linear probing under the fixed
// hash, at most 70 % full, as it was before the keyed hash.
class FixedHashIndex {
 public:
  bool Insert(const GraphKey& key) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      if (!slots_[i].used) {
        slots_[i] = Slot{key, true};
        ++used_;
        return true;
      }
      if (slots_[i].key == key) return false;
    }
  }
  size_t Size() const { return used_; }

 private:
  struct Slot {
    GraphKey key{};
    bool used = false;
  };
  static size_t Hash(const GraphKey& k) {
    return FixedMix((static_cast<uint64_t>(k.owner) << 32 | k.sequence) ^
                    static_cast<uint64_t>(k.document) * 0x9E3779B97F4A7C15ull);
  }
  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, slots_.size() * 2)));
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) Insert(slot.key);
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

constexpr uint32_t kKeyedGraphs = 100000;

// The keys of the empty graphs of document 0: ordinary, or computed so that
// their fixed hashes all end in the same 32 bits (as a member computes them
// in about a second).
std::vector<GraphKey> Keys(bool chosen) {
  std::vector<GraphKey> keys;
  for (uint32_t i = 0; i < kKeyedGraphs; ++i) {
    if (!chosen) {
      keys.push_back({0, 5000, i + 1});
      continue;
    }
    const uint64_t x = FixedUnmix(static_cast<uint64_t>(i + 1) << 32 | 0x5EED);
    keys.push_back({0, static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)});
  }
  return keys;
}

void BM_ApplyKeys(benchmark::State& state) {
  Quiet();
  std::vector<Bytes> records;
  for (const GraphKey& k : Keys(state.range(0) != 0)) records.push_back(EmptyGraph(k.owner, k.sequence, 0));
  const Bytes list = StatusList(records);
  {
    // Once untimed, so both kinds of keys find the allocator's memory
    // already taken from the system.
    CZVEWBData_C board(nullptr, nullptr, nullptr, 1, kNoBounds);
    board.EWBRcvData(0, list.data(), list.size(), 2);
  }
  for (auto _ : state) {
    CZVEWBData_C board(nullptr, nullptr, nullptr, 1, kNoBounds);
    board.EWBRcvData(0, list.data(), list.size(), 2);
    benchmark::DoNotOptimize(board.RecordsReceived());
  }
  Rate(state, kKeyedGraphs);
}
BENCHMARK(BM_ApplyKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ApplyKeysFixedHash(benchmark::State& state) {
  const std::vector<GraphKey> keys = Keys(state.range(0) != 0);
  for (auto _ : state) {
    FixedHashIndex index;
    for (const GraphKey& k : keys) index.Insert(k);
    benchmark::DoNotOptimize(index.Size());
  }
  Rate(state, kKeyedGraphs);
}
BENCHMARK(BM_ApplyKeysFixedHash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

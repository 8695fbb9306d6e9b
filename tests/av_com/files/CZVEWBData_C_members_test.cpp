// The whiteboard of a session, whose members are known by who the server
// relays them as: no member's record adds to, changes or takes off a graph
// held for another, whatever owner it names; a member without the
// whiteboard right takes off nothing, and only the chair's powers clear;
// an undo takes only what the member drew, also after a server's return
// handed his id to another guest; and a graph taken off stays gone in
// whatever order deletes, clears, graphs and give-backs arrive.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/ZVEWBTombstones.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kDocument = 5;
constexpr uint32_t kChair = 1;

// Who holds each id, as the session's user list says now.
struct Roster {
  std::map<uint32_t, ZVEWBMember> by_id;
  ZVEWBMemberOf Resolver() {
    return [this](uint32_t id) {
      const auto it = by_id.find(id);
      return it == by_id.end() ? ZVEWBMember{} : it->second;
    };
  }
};

Bytes Graph(uint32_t owner, uint32_t sequence, std::initializer_list<uint32_t> points, uint32_t page = 0) {
  CZVEWBGraph_C g(kEWBFreehand, kDocument, sequence, owner, page);
  g.SetStyle(1, 0, 2, 0, 0, 0);
  for (uint32_t p : points) g.points.Add(p);
  return ZVEWBPackGraphRecord(g);
}

void Put(Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

Bytes Delete(const Pairs& pairs) {
  Bytes r = ZVEWBPackDelete(0, pairs.front().first, pairs.front().second, kDocument);
  r.resize(24);
  Put(r, static_cast<uint32_t>(pairs.size()));
  for (const auto& [owner, sequence] : pairs) {
    Put(r, owner);
    Put(r, sequence);
  }
  return r;
}

// A status list: a count, each record behind its length, a closing word
// (a list of graphs nobody holds names there the member who gave them
// back).
Bytes List(const std::vector<Bytes>& records, uint32_t closing = 0) {
  Bytes list;
  Put(list, static_cast<uint32_t>(records.size()));
  for (const Bytes& r : records) {
    Put(list, static_cast<uint32_t>(r.size()));
    list.insert(list.end(), r.begin(), r.end());
  }
  Put(list, closing);
  return list;
}

// A record from a member (sub-command 0) or a list (2).
struct Step {
  uint32_t sender;
  uint32_t sub_command;
  Bytes data;
};

void Send(CZVEWBData_C& wb, const Step& s) { wb.EWBRcvData(s.sender, s.data.data(), s.data.size(), s.sub_command); }

// The points of the graph (document, owner, sequence) held for holder, or
// none when the board holds no such graph.
std::optional<std::vector<uint32_t>> PointsOf(CZVEWBData_C& wb, uint32_t owner, uint32_t sequence, uint64_t holder) {
  std::optional<std::vector<uint32_t>> out;
  (void)wb.ReadHeld(kDocument, owner, sequence, holder, [&out](const CZVEWBGraph_C& g) {
    out.emplace(g.points.Data(), g.points.Data() + g.points.GetSize());
  });
  return out;
}

size_t Count(CZVEWBData_C& wb) {
  size_t n = 0;
  wb.ReadGraphs([&n](const ZVEWBGraphList& list) { n = list.Size(); });
  return n;
}

// Victim 9 and member 8 hold the whiteboard right, 7 does not, 1 is the
// chair; 9 drew (9, 1), 8 drew (8, 2).
TEST(CZVEWBDataMembers, NoRecordActsForAnotherMember) {
  using Points = std::optional<std::vector<uint32_t>>;
  const Points untouched = std::vector<uint32_t>{10, 20};
  struct Row {
    const char* name;
    Step step;
    bool nines;            // (9, 1) still there as it was
    bool eights = true;    // (8, 2) still there
    size_t graphs = 2;     // on the board afterwards
    uint64_t refused = 0;  // records refused
    ZVEWBErase right_of_8 = ZVEWBErase::kOwn;
  };
  const Row rows[] = {
      {"a graph naming another owner", {8, 0, Graph(9, 3, {1})}, true, true, 2, 1},
      {"points for another's graph", {8, 0, Graph(9, 1, {30})}, true, true, 2, 1},
      {"a delete of another's graph", {8, 0, Delete({{9, 1}})}, true, true, 2, 1},
      {"a delete of his own and another's", {8, 0, Delete({{9, 1}, {8, 2}})}, true, false, 1, 1},
      {"the owner's own delete", {9, 0, Delete({{9, 1}})}, false, true, 1, 0},
      {"the chair's delete", {kChair, 0, Delete({{9, 1}})}, false, true, 1, 0},
      {"a clear without the chair's powers", {9, 0, ZVEWBPackClear(0, kDocument, 0)}, true, true, 2, 1},
      {"the chair's clear", {kChair, 0, ZVEWBPackClear(0, kDocument, 0)}, false, false, 0, 0},
      {"a delete of his own without the whiteboard right",
       {8, 0, Delete({{8, 2}})},
       true,
       true,
       2,
       1,
       ZVEWBErase::kNothing},
      {"one without the right names another's graph", {7, 0, Delete({{9, 1}})}, true, true, 2, 1},
      {"a give-back changing another's graph", {8, 2, List({Graph(9, 1, {99})})}, true, true, 2, 0},
      {"a give-back's delete of another's graph", {8, 2, List({Delete({{9, 1}})})}, true, true, 2, 1},
      {"a list from nobody deletes", {kEWBSourceNobody, 2, List({Delete({{9, 1}})})}, true, true, 2, 1},
      {"a list from nobody clears", {kEWBSourceNobody, 2, List({ZVEWBPackClear(0, kDocument, 1)})}, true, true, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Roster roster;
    roster.by_id[9] = {109, ZVEWBErase::kOwn, false};
    roster.by_id[8] = {108, r.right_of_8, false};
    roster.by_id[7] = {107, ZVEWBErase::kNothing, false};
    roster.by_id[kChair] = {101, ZVEWBErase::kAny, true};
    CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
    wb.SetMemberOf(roster.Resolver());
    Send(wb, {9, 0, Graph(9, 1, {10, 20})});
    Send(wb, {8, 0, Graph(8, 2, {5})});
    ASSERT_EQ(Count(wb), 2u);
    Send(wb, r.step);
    EXPECT_EQ(PointsOf(wb, 9, 1, 109), r.nines ? untouched : std::nullopt);
    EXPECT_EQ(PointsOf(wb, 8, 2, 108).has_value(), r.eights);
    EXPECT_EQ(Count(wb), r.graphs);
    EXPECT_EQ(wb.RecordsRefused(), r.refused);
  }
}

// In a member's give-back the graphs that name him are his; the others
// are held for nobody, and only the chair takes them off.
TEST(CZVEWBDataMembers, AGiveBackHoldsForItsSenderOnlyWhatNamesHim) {
  Roster roster;
  roster.by_id[9] = {109, ZVEWBErase::kOwn, false};
  roster.by_id[8] = {108, ZVEWBErase::kOwn, false};
  roster.by_id[kChair] = {101, ZVEWBErase::kAny, true};
  CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
  wb.SetMemberOf(roster.Resolver());
  Send(wb, {8, 2, List({Graph(9, 1, {1}), Graph(8, 2, {2})})});
  EXPECT_TRUE(PointsOf(wb, 9, 1, 0).has_value());
  EXPECT_TRUE(PointsOf(wb, 8, 2, 108).has_value());
  struct Row {
    const char* name;
    Step step;
    bool nines;
    bool eights;
  };
  const Row rows[] = {
      {"9, a guest, cannot tell the copy for his", {9, 0, Delete({{9, 1}})}, true, true},
      {"8 takes back his own", {8, 0, Delete({{8, 2}})}, true, false},
      {"the chair takes off the copy", {kChair, 0, Delete({{9, 1}})}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Send(wb, r.step);
    EXPECT_EQ(PointsOf(wb, 9, 1, 0).has_value(), r.nines);
    EXPECT_EQ(PointsOf(wb, 8, 2, 108).has_value(), r.eights);
  }
}

// A guest drew before a server's return; after it his id went to another
// guest and he has another.  His undo and his clear take only what he
// draws from then on, and nobody's delete reaches his old graph.  A member
// signed in to an account keeps his id and what he drew.
TEST(CZVEWBDataMembers, UndoAndClearTakeOnlyWhatTheMemberDrewAcrossIdChanges) {
  struct Row {
    const char* name;
    bool account;
  };
  const Row rows[] = {{"a guest", false}, {"an account", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Roster roster;
    // Me: id 5; the other guest: id 6.
    roster.by_id[5] = {r.account ? 5005u : 1001u, ZVEWBErase::kOwn, r.account};
    roster.by_id[6] = {1002, ZVEWBErase::kOwn, false};
    CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
    wb.SetMemberOf(roster.Resolver());
    Send(wb, {6, 0, ZVEWBPackPageChange(0, kDocument, "/1/5_4_1.acz")});
    wb.BeginGraph(5, kEWBFreehand, 1, 1);
    wb.EndGraph();
    const uint32_t mine = wb.GetDrawingGraph()->sequence;
    ASSERT_EQ(mine, 1000u);
    // The other guest's graph bears the sequence my next graph would.
    Send(wb, {6, 0, Graph(6, 1001, {7})});

    // The return: a guest me gets id 6 and the other guest my id 5; an
    // account me keeps id 5 and the other guest gets 6 anew.
    roster.by_id.clear();
    const uint32_t my_id = r.account ? 5 : 6;
    const uint32_t other_id = r.account ? 6 : 5;
    roster.by_id[my_id] = {r.account ? 5005u : 2001u, ZVEWBErase::kOwn, r.account};
    roster.by_id[other_id] = {2002, ZVEWBErase::kOwn, false};

    // The other guest, with my old id or his own, names my old graph.
    Send(wb, {other_id, 0, Delete({{5, mine}})});
    EXPECT_EQ(Count(wb), 2u);
    // Nothing of what was drawn before is the guest's now (he is told why,
    // for the board still holds it as drawn by whom he was); the
    // account's graph is still his.
    const CZVEWBData_C::OwnOnPage own = wb.OwnGraphs(kDocument, 0, my_id);
    EXPECT_EQ(own.now, r.account ? 1u : 0u);
    EXPECT_EQ(own.before, r.account ? 0u : 1u);
    std::unique_ptr<CZVEWBGraph_C> undone = wb.UndoGraph(kDocument, 0, my_id);
    EXPECT_EQ(undone != nullptr, r.account);
    if (undone) {
      EXPECT_EQ(undone->sequence, mine);
    }
    EXPECT_TRUE(wb.TakeHeldGraphs(kDocument, 0, my_id, false).empty());
    EXPECT_EQ(Count(wb), r.account ? 1u : 2u);

    // A graph drawn now: a key the board holds is passed by.
    wb.BeginGraph(my_id, kEWBFreehand, 2, 2);
    wb.EndGraph();
    const uint32_t now = wb.GetDrawingGraph()->sequence;
    EXPECT_EQ(now, r.account ? 1001u : 1002u);
    wb.BeginGraph(my_id, kEWBFreehand, 3, 3);
    wb.EndGraph();
    // The clear of what I drew takes both new graphs and nothing else.
    const std::vector<std::unique_ptr<CZVEWBGraph_C>> cleared = wb.TakeHeldGraphs(kDocument, -1, my_id, true);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[0]->sequence, now);
    EXPECT_EQ(wb.UndoGraph(kDocument, 0, my_id), nullptr);
    // Given back by a member who missed the clear, they stay gone.
    Send(wb, {other_id, 2, List({ZVEWBPackGraphRecord(*cleared[0]), ZVEWBPackGraphRecord(*cleared[1])})});
    EXPECT_EQ(Count(wb), r.account ? 1u : 2u);
  }
}

// A graph taken off stays gone whatever order the records come in, from
// the drawer (9, an account), the chair and a member (8) who gives back
// a board that missed the delete; a clear takes only what was on the page
// when it came.
TEST(CZVEWBDataMembers, AGraphTakenOffStaysGoneInWhateverOrder) {
  const Step add{9, 0, Graph(9, 1, {1, 2})};
  const Step more{9, 0, Graph(9, 1, {3})};
  const Step del{9, 0, Delete({{9, 1}})};
  const Step chair_del{kChair, 0, Delete({{9, 1}})};
  const Step clear{kChair, 0, ZVEWBPackClear(0, kDocument, 0)};
  const Step give_back{8, 2, List({Graph(9, 1, {1, 2})})};
  const Step own_give_back{9, 2, List({Graph(9, 1, {1, 2})})};
  struct Row {
    const char* name;
    std::vector<Step> steps;
    size_t graphs;
  };
  const Row rows[] = {
      {"added, deleted, given back", {add, del, give_back}, 0},
      {"deleted before it came, then added", {del, add}, 0},
      {"deleted before it came, then given back", {del, give_back}, 0},
      {"given back, then deleted by its drawer", {give_back, del}, 0},
      {"given back, deleted, given back by its drawer", {give_back, del, own_give_back}, 0},
      {"added, cleared, given back", {add, clear, give_back}, 0},
      {"added, cleared, points added", {add, clear, more}, 0},
      {"added, cleared, given back by its drawer", {add, clear, own_give_back}, 0},
      {"given back, deleted by the chair, added", {give_back, chair_del, add}, 0},
      {"a clear before it came leaves it", {clear, add}, 1},
      {"added and given back is held once", {add, give_back, own_give_back}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Roster roster;
    roster.by_id[9] = {5009, ZVEWBErase::kOwn, true};
    roster.by_id[8] = {108, ZVEWBErase::kOwn, false};
    roster.by_id[kChair] = {5001, ZVEWBErase::kAny, true};
    CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
    wb.SetMemberOf(roster.Resolver());
    for (const Step& s : r.steps) Send(wb, s);
    EXPECT_EQ(Count(wb), r.graphs);
  }
}

// A member's share of the board is his as the server relays him: the
// graphs of his give-back that name others are held for nobody but count
// for him, so owners he makes up do not widen his share, also where the
// server passes them on as a list from nobody naming him as their giver.
// A server's list counts a graph for the member it names when he is here,
// and what names nobody here in one share of what nobody sent, to which
// no member's own bound applies.
TEST(CZVEWBDataMembers, AMembersShareCountsWhatHeSentWhateverOwnersItNames) {
  struct Row {
    const char* name;
    uint32_t sender;
    std::vector<uint32_t> owners;  // one graph each, in one list
    size_t kept;
    std::vector<uint32_t> told;
    size_t eights;   // counted for member 8
    size_t nobodys;  // counted in the share of what nobody sent
    uint32_t closing = 0;
  };
  const Row rows[] = {
      {"a give-back naming made-up owners", 8, {50, 51, 52, 53, 54}, 3, {8}, 3, 0},
      {"a give-back of his own graphs", 8, {8, 8, 8, 8}, 3, {8}, 3, 0},
      {"a server's list of owners who left", 0, {50, 51, 52, 53, 54}, 5, {}, 0, 5},
      {"a server's list of one present member's graphs", 0, {8, 8, 8, 8}, 3, {8}, 3, 0},
      {"nobody's graphs naming made-up owners, given back by 8",
       kEWBSourceNobody,
       {50, 51, 52, 53, 54},
       3,
       {8},
       3,
       0,
       8},
      {"nobody's graphs whose giver is not known", kEWBSourceNobody, {50, 51, 52, 53, 54}, 5, {}, 0, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Roster roster;
    roster.by_id[8] = {108, ZVEWBErase::kOwn, false};
    ZVEWBBoardBudget::Bounds bounds;
    bounds.member_graphs = 3;
    CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000, bounds);
    wb.SetMemberOf(roster.Resolver());
    std::vector<uint32_t> told;
    wb.SetBoundNotice([&told](uint32_t member) { told.push_back(member); });
    std::vector<Bytes> records;
    uint32_t sequence = 1;
    for (uint32_t owner : r.owners) records.push_back(Graph(owner, sequence++, {1}));
    Send(wb, {r.sender, 2, List(records, r.closing)});
    EXPECT_EQ(Count(wb), r.kept);
    EXPECT_EQ(told, r.told);
    EXPECT_EQ(wb.MemberUsage(8).graphs, r.eights);
    EXPECT_EQ(wb.NobodysUsage().graphs, r.nobodys);
    EXPECT_EQ(wb.RoomUsage().graphs, r.kept);
  }
}

// What the board took off is kept by key, oldest first, up to its bound.
TEST(ZVEWBTombstones, KeepsTheNewestKeysWithTheirHolders) {
  ZVEWBTombstones t(3);
  t.Add(1, 9, 1, 0, 5);
  t.Add(1, 9, 2, 109, 5);
  t.Add(1, 9, 1, 109, 5);  // noted before: keeps its place, learns its holder
  EXPECT_EQ(t.Size(), 2u);
  t.Add(2, 9, 1, 0, 5);
  t.Add(1, 8, 7, 108, 5);  // past the bound: the oldest goes
  EXPECT_FALSE(t.Has(1, 9, 1));
  EXPECT_TRUE(t.Has(1, 9, 2));
  EXPECT_TRUE(t.Has(2, 9, 1));
  EXPECT_TRUE(t.Has(1, 8, 7));
  t.Erase(2, 9, 1);
  t.Add(2, 9, 1, 0, 5);  // noted again after it was forgotten: newest now
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  t.ForEach([&seen](const ZVEWBTombstones::Entry& e) { seen.emplace_back(e.document_id, e.holder); });
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 109}, {1, 108}, {2, 0}}));
  t.Clear();
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_FALSE(t.Has(1, 9, 2));
}

// Past the bound the taker who noted the most keys loses his oldest, never
// one who noted fewer, whatever order they came in.
TEST(ZVEWBTombstones, PastTheBoundTheTakerOfTheMostLosesHisOldest) {
  ZVEWBTombstones t(6);
  t.Add(1, 1, 1, 0, 100);  // the chair's clear
  t.Add(1, 1, 2, 0, 100);
  for (uint32_t s = 1; s <= 10; ++s) t.Add(1, 8, s, 0, 108);  // his own keys, one by one
  EXPECT_EQ(t.Size(), 6u);
  EXPECT_TRUE(t.Has(1, 1, 1));
  EXPECT_TRUE(t.Has(1, 1, 2));
  EXPECT_EQ(t.Of(100), 2u);
  EXPECT_EQ(t.Of(108), 4u);
  EXPECT_FALSE(t.Has(1, 8, 6));
  EXPECT_TRUE(t.Has(1, 8, 7));
  t.Add(1, 3, 1, 0, 103);  // a third taker: the most still gives way
  EXPECT_EQ(t.Of(108), 3u);
  EXPECT_TRUE(t.Has(1, 3, 1));
  EXPECT_TRUE(t.Has(1, 1, 1));
}

// A member with the whiteboard right names key after key of his own that
// he never drew, more than the board remembers.  The chair's clear before
// it is still remembered: a member who missed it and gives the cleared
// graph back does not bring it back.
TEST(CZVEWBDataMembers, DeletesOfKeysNeverHeldCannotPushOutWhatOthersTookOff) {
  Roster roster;
  roster.by_id[9] = {5009, ZVEWBErase::kOwn, true};
  roster.by_id[8] = {5008, ZVEWBErase::kOwn, true};
  roster.by_id[7] = {5007, ZVEWBErase::kOwn, true};
  roster.by_id[kChair] = {5001, ZVEWBErase::kAny, true};
  CZVEWBData_C wb(nullptr, nullptr, nullptr, 1000);
  wb.SetMemberOf(roster.Resolver());
  Send(wb, {9, 0, Graph(9, 1, {1, 2})});
  Send(wb, {kChair, 0, ZVEWBPackClear(0, kDocument, 0)});
  ASSERT_EQ(Count(wb), 0u);
  uint32_t sequence = 1;
  while (sequence <= kEWBTombstonesKept + 1) {
    Pairs pairs;
    for (int k = 0; k < 1000; ++k) pairs.emplace_back(8, sequence++);
    Send(wb, {8, 0, Delete(pairs)});
  }
  EXPECT_GE(wb.KeysTakenOffBy(8), kEWBTombstonesKept - 1);
  EXPECT_EQ(wb.KeysTakenOffBy(kChair), 1u);
  Send(wb, {7, 2, List({Graph(9, 1, {1, 2})})});
  EXPECT_EQ(Count(wb), 0u);
}

}  // namespace

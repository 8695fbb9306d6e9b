#include "sdk/core/CGlobalBoardReturn.h"

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVSessionPacket.h"

std::vector<std::vector<uint8_t>> CGlobal_EWB_BoardRecords(CZVEWBData_C& board) {
  std::vector<std::vector<uint8_t>> records;
  // Packed under the lock, sent after it: a record arriving meanwhile
  // waits only for the copy.
  board.ReadGraphs([&records](const ZVEWBGraphList& graphs) {
    records.reserve(graphs.Size());
    graphs.ForEach([&records](const CZVEWBGraph_C& graph) { records.push_back(ZVEWBPackGraphRecord(graph)); });
  });
  return records;
}

std::vector<CGlobalBoardList> CGlobal_EWB_BoardLists(const std::vector<std::vector<uint8_t>>& records,
                                                     size_t max_bytes) {
  std::vector<CGlobalBoardList> lists;
  size_t first = 0;
  while (first < records.size()) {
    size_t end = first;
    size_t bytes = 0;
    // At least one record a list, however large.
    do {
      bytes += 4 + records[end].size();
      ++end;
    } while (end < records.size() && bytes + 4 + records[end].size() <= max_bytes);
    ZVByteAppender body;
    body.U32(static_cast<uint32_t>(end - first));
    for (size_t i = first; i < end; ++i) body.U32(static_cast<uint32_t>(records[i].size())).Bytes(records[i]);
    body.U32(0);
    lists.push_back({std::move(body.b), static_cast<uint32_t>(end - first)});
    first = end;
  }
  return lists;
}

CGlobalGiveBackResult CGlobal_EWB_SendLists(const std::vector<CGlobalBoardList>& lists,
                                            const CGlobalGiveBackPath& path) {
  CGlobalGiveBackResult result;
  size_t next = 0;
  for (; next < lists.size(); ++next) {
    bool sent = false;
    for (uint32_t attempt = 0; attempt < kCGlobalBoardListTries && !sent; ++attempt) {
      if (!path.in_room()) {
        result.room_lost = true;
        break;
      }
      // A refused list waits for the queue to drain: the server reads it
      // as fast as the link allows, and the queue bounds what waits.
      if (attempt > 0) path.wait_for_room(kCGlobalBoardDrainWaitMs);
      sent = path.send(lists[next].body);
    }
    if (!sent) break;
    ++result.lists_sent;
    result.graphs_sent += lists[next].graphs;
  }
  for (; next < lists.size(); ++next) result.graphs_lost += lists[next].graphs;
  return result;
}

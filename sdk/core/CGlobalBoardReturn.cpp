#include "sdk/core/CGlobalBoardReturn.h"

#include <mutex>

#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVSessionPacket.h"

std::vector<std::vector<uint8_t>> CGlobal_EWB_BoardRecords(CZVEWBData_C& board) {
  std::vector<std::vector<uint8_t>> records;
  // Packed under the lock, sent after it: a record arriving meanwhile
  // waits only for the copy.
  board.Lock(true);
  const ZVEWBGraphList& graphs = board.GetGraphList();
  records.reserve(graphs.Size());
  graphs.ForEach([&records](const CZVEWBGraph_C& graph) { records.push_back(ZVEWBPackGraphRecord(graph)); });
  board.Lock(false);
  return records;
}

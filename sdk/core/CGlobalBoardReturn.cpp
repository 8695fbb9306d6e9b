#include "sdk/core/CGlobalBoardReturn.h"

#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"

std::vector<std::vector<uint8_t>> CGlobal_EWB_BoardRecords(CZVEWBData_C& board) {
  std::vector<std::vector<uint8_t>> records;
  // Packed under the lock, sent after it: a record arriving meanwhile
  // waits only for the copy.
  board.Lock(true);
  const CZOvaPtrArray_C* graphs = board.GetGraphList();
  records.reserve(static_cast<size_t>(graphs->GetSize()));
  for (int i = 0; i < graphs->GetSize(); ++i) {
    records.push_back(ZVEWBPackGraphRecord(*static_cast<const CZVEWBGraph_C*>(graphs->GetAt(i))));
  }
  board.Lock(false);
  return records;
}

uint32_t CGlobal_EWB_GiveBack(CGlobal* g) {
  if (g == nullptr) return 0;
  CZVEWBData_C* board = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    board = g->ewb_receiver;
  }
  if (board == nullptr) return 0;
  const std::vector<std::vector<uint8_t>> records = CGlobal_EWB_BoardRecords(*board);
  uint32_t sent = 0;
  for (const std::vector<uint8_t>& record : records) {
    if (CGlobal_SendToGroup(g, kZVRelayWholeRoom, kCGlobalCmdWhiteboard, record) > 0) ++sent;
  }
  ZVLog_Printf(0, "CGlobal_EWB_GiveBack: %u of %zu graphs given back to the room", sent, records.size());
  return sent;
}

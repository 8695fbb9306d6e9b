/*
 * Takes receiver_lock only to read the board pointer and releases it before ReadGraphs, so the
 * reader never runs under receiver_lock.
 */
#include "sdk/core/CGlobalBoardReader.h"

#include <mutex>

#include "av_com/files/CZVEWBData_C.h"
#include "sdk/core/CGlobal.h"

bool CGlobal_EWB_ReadBoard(CGlobal* g, const CGlobalBoardReader& read) {
  if (g == nullptr) return false;
  CZVEWBData_C* board = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    board = g->ewb_receiver;
  }
  // The board lives until CGlobal_Destroy, once made.
  if (board == nullptr) return false;
  board->ReadGraphs(read);
  return true;
}

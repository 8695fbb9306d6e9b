// Feeds a room's board on the local meeting server with records from three
// members (the chair, an account with the whiteboard right, a guest), each
// drawn or given back: a byte picks the member and the way, two bytes the
// record's length, then the record.  A joiner's board is then packed as
// the server sends it: every record a list can carry, and the keys taken
// off as deletes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "server/ZVMeetingServerBoard.h"

namespace {
void Quiet(const char*, size_t) {}
// Above the longest text a board keeps (8 kB), below a graph grown long.
constexpr size_t kMaxRecord = 65536;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVLog_SetConsoleHook(&Quiet);
  using Member = ZVMeetingServerBoard::Member;
  using Erase = ZVMeetingServerBoard::Erase;
  const Member members[] = {
      {1001, (uint64_t{1} << 63) | 1001, Erase::kAny, true},
      {1002, (uint64_t{1} << 63) | 1002, Erase::kOwn, true},
      {5, (uint64_t{1} << 62) | 5, Erase::kOwn, false},
  };
  // Small bounds, so the shares are reached.
  ZVMeetingServerBoard board(ZVEWBBoardBudget::Bounds{1u << 16, 400, 1u << 14, 100}, kMaxRecord);
  ZVByteReader r(data, size);
  while (r.Remaining() >= 3) {
    const uint8_t op = r.GetU8();
    const size_t length = std::min<size_t>(r.GetU16(), r.Remaining());
    const uint8_t* record = r.GetView(length);
    if (!r.Ok()) break;
    const Member& from = members[op % 3];
    if ((op & 4) != 0) {
      (void)board.GivenBack(from, {{record, length}});
    } else {
      (void)board.Drawn(from, record, length);
    }
  }
  const auto runs = board.Runs([&members](uint64_t holder) {
    for (const Member& m : members) {
      if (m.holder == holder) return m.id;
    }
    return 0u;
  });
  std::vector<ZVMeetingServerBoard::Record> records;
  for (const ZVMeetingServerBoard::Run& run : runs) {
    for (size_t entry : run.entries) board.RecordsOf(entry, &records);
  }
  for (const ZVMeetingServerBoard::Record& record : records) {
    if (record.size() > kMaxRecord) __builtin_trap();
  }
  (void)board.TakenOffDeletes();
  return 0;
}

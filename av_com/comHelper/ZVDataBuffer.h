// The record in which the session's receive queues carry one received packet
// from a socket thread to a receive worker.
#pragma once

#include <cstdint>

struct ZVDataBuffer {
  // 1 at creation: Destroy frees data.
  uint8_t owns_data;
  uint8_t* data;
  int32_t size;
  // Filled by the receive queue: the socket the packet came from, the peer's
  // address and port (network byte order) and the socket kind.
  void* source_socket;
  uint32_t remote_address;
  uint16_t remote_port;
  int32_t socket_kind;
};

// A zeroed record with the owns-data flag set, or null.
ZVDataBuffer* ZVDataBuffer_Create();

// Stores a heap copy of size bytes (which Destroy frees) and the size.  A size
// of 0 or less keeps no data (a TCP close notice carries none) but still
// stores the size.  Any data the record owned before is freed first.  1, or 0
// when the copy could not be made (the record then holds no data, size 0).
int ZVDataBuffer_SetData(ZVDataBuffer* record, const uint8_t* bytes, int32_t size);

// Frees the data when the record owns it, then the record.  Null is a no-op.
void ZVDataBuffer_Destroy(ZVDataBuffer* record);

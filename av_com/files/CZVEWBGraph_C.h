// One whiteboard graph and the whiteboard record that carries it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "av_com/comHelper/CZOvaDWordArray_C.h"

// Graph and control types of the whiteboard records.
enum ZVEWBType : uint32_t {
  kEWBFreehand = 2,
  kEWBLine = 3,
  kEWBText = 8,
  kEWBDelete = 9,  // control record
  kEWBClear = 11,  // control record
  kEWBPointsOnly = 12,
  kEWBPageChange = 14,  // control record
  kEWBEmpty = 15,
  kEWBFreehand2 = 16,
  kEWBMark32 = 17,
  kEWBMark8 = 18,
  kEWBPointer = 19,
};

// The source of a status list whose graphs nobody holds (in-room data
// from no member: a server's board sent to a joiner carries the graphs of
// members who are gone under it).  No member has this id.
inline constexpr uint32_t kEWBSourceNobody = 0xFFFFFFFE;

// The type word that announces the two extra header words.
inline constexpr uint32_t kEWBExtendedHeader = 0xFFFF;
inline constexpr size_t kEWBTextBlockSize = 80;

// Points are x in the low 16 bits and y in the high 16 bits.
inline uint32_t ZVEWBPoint(uint32_t x, uint32_t y) { return (x & 0xFFFF) | (y & 0xFFFF) << 16; }

class CZVEWBGraph_C {
 public:
  // CZVEWBGraph_C_Create: zero attributes and no points.
  CZVEWBGraph_C(uint32_t type, uint32_t document_id, uint32_t sequence, uint32_t owner, uint32_t page);

  void SetStyle(uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style, uint32_t fill_mode,
                uint32_t keep);

  // Body length in bytes; with a null buffer only the length is computed, so
  // the caller can size the buffer first.
  size_t Pack(uint8_t* buffer) const;
  // Reads the attributes by the graph's type and appends the points (those
  // already held stay); type 8 also replaces its text.  False, with the graph
  // unchanged, when the body is shorter than its type requires or its text
  // is not NUL-ended within the body: nothing is read past length.
  bool Parse(const uint8_t* body, size_t length);

  void AddFirstPoint(uint32_t x, uint32_t y);
  void AddDrawPoint(uint32_t x, uint32_t y);
  void EndDraw() {}

  uint32_t owner = 0;
  uint32_t sequence = 0;
  uint32_t type = 0;
  uint32_t page = 0;
  uint32_t document_id = 0;
  uint32_t colour = 0;
  uint32_t pen_width = 0;
  uint32_t style = 0;
  uint32_t fill_colour = 0;
  uint32_t fill_mode = 0;
  uint32_t keep = 0;
  std::string text;                                                    // type 8 only
  std::unique_ptr<std::array<uint8_t, kEWBTextBlockSize>> text_block;  // type 8 only
  CZOvaDWordArray_C points;
  // Who the graph is kept for: the member the server relayed it from, as
  // the board that holds it names members (CZVEWBData_C's ZVEWBMember);
  // 0 for nobody, a graph no member may change or take back.  Not on the
  // wire: the owner above is only what the record says.
  uint64_t holder = 0;
};

// Header of a whiteboard record: page, owner, sequence, type, and (type
// 0xFFFF) document id and the real type.
struct ZVEWBRecordHeader {
  uint32_t page = 0;
  uint32_t owner = 0;
  uint32_t sequence = 0;
  uint32_t type = 0;
  uint32_t document_id = 0;
  bool extended = false;
  size_t body_offset = 0;  // 16, or 24 with the extension
};

// False when the record is shorter than its header.
bool ZVEWBReadHeader(const uint8_t* data, size_t length, ZVEWBRecordHeader* header);

// Records as the SDK core writes them, always with the extended header.
std::vector<uint8_t> ZVEWBPackGraphRecord(const CZVEWBGraph_C& graph);
// Page change: written with owner and sequence 0; the name is cut to 255 bytes.
std::vector<uint8_t> ZVEWBPackPageChange(uint32_t page, uint32_t document_id, const std::string& page_name);
// Clear: mode 0 clears the page (keeping kept graphs), 1 and 2 the document.
std::vector<uint8_t> ZVEWBPackClear(uint32_t page, uint32_t document_id, uint8_t mode);
// Delete of one graph, named by the header's owner and sequence.
std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document_id);
// Delete of several graphs in one record (a stroke drawn as a chain of
// graphs): the header names the owner and the sequence of the last of
// them; the body names each as (owner, sequence).
std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t owner, uint32_t document_id,
                                     std::span<const uint32_t> sequences);
// Delete of graphs of any owners, each named (owner, sequence); the header
// names the last of them.
std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t document_id,
                                     std::span<const std::pair<uint32_t, uint32_t>> keys);

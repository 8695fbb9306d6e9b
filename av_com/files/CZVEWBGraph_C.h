// One whiteboard graph and the whiteboard record that carries it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "av_com/files/ZVEWBPoints.h"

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

// A whiteboard view shows at most this many UTF-16 units of a text graph
// (the text is stored as UTF-16 little-endian bytes, each zero byte written
// as 0xFF 0xFF): a record can carry megabytes of text, and no more of it
// than this is ever drawn.
inline constexpr size_t kEWBTextUnitsShown = 4096;

// How many bytes of a stored text hold its first kEWBTextUnitsShown units,
// cut between characters: never inside a 0xFF 0xFF pair or between the two
// units of a surrogate pair.  The whole text when it is no longer.
size_t ZVEWBShownTextBytes(std::string_view stored);

// Kept in the whiteboard's graph pool (ZVEWBGraphPool.h), 48 bytes a graph:
// the attributes that are one byte on the wire are held in one byte each,
// and the points, text and text block share one heap block (ZVEWBPoints.h).
class CZVEWBGraph_C final {
 public:
  // CZVEWBGraph_C_Create: zero attributes and no points.
  CZVEWBGraph_C(uint32_t type, uint32_t document_id, uint32_t sequence, uint32_t owner, uint32_t page);
  CZVEWBGraph_C(CZVEWBGraph_C&&) noexcept = default;
  CZVEWBGraph_C& operator=(CZVEWBGraph_C&&) noexcept = default;

  static void* operator new(size_t size);
  static void operator delete(void* graph, size_t size);

  // Pen width, style and fill mode keep their low byte (what the wire
  // carries); the keep flag is 0 or 1.
  void SetStyle(uint32_t colour, uint32_t fill_colour, uint32_t pen_width, uint32_t style, uint32_t fill_mode,
                uint32_t keep);

  // A graph body as read from a record, before it changes anything: the
  // attributes its type carries (the graph's own where it carries none),
  // and views into the record for the text block, the points and the text.
  struct Body {
    uint32_t colour = 0;
    uint32_t pen_width = 0;
    uint32_t style = 0;
    uint32_t fill_colour = 0;
    uint32_t fill_mode = 0;
    const uint8_t* block = nullptr;   // type 8: 80 bytes
    const uint8_t* points = nullptr;  // count little-endian words
    uint32_t count = 0;
    std::string_view text;  // type 8: cut to what is shown (ZVEWBShownTextBytes)
  };
  // Reads a body by the graph's type; nullopt when it is shorter than its
  // type requires, its text is not NUL-ended within it, or its points would
  // take the graph past INT32_MAX points: nothing is read past length.
  std::optional<Body> ReadBody(const uint8_t* body, size_t length) const;
  // Takes the attributes, appends the points (those held stay) and, for
  // type 8, replaces the text block and the text.
  void Apply(const Body& body);
  // ReadBody, then Apply; false, with the graph unchanged, when the body
  // cannot be read.
  bool Parse(const uint8_t* body, size_t length);
  // Whether the body is this graph as its owner would pack it now (the
  // graph sent again): attributes, text block, every point and the text as
  // kept.
  bool SameAs(const Body& body) const;

  // Body length in bytes; with a null buffer only the length is computed, so
  // the caller can size the buffer first.
  size_t Pack(uint8_t* buffer) const;

  void AddFirstPoint(uint32_t x, uint32_t y);
  void AddDrawPoint(uint32_t x, uint32_t y);
  void EndDraw() {}

  // Type 8: the stored text (no NUL; empty without one) and the 80-byte
  // text block (null while none was set).
  std::string_view Text() const { return points.Text(); }
  const uint8_t* TextBlock() const { return points.TextBlock(); }
  void SetText(std::string_view text) { points.SetText(text); }
  void SetTextBlock(const uint8_t* block) { points.SetTextBlock(block); }

  uint32_t owner = 0;
  uint32_t sequence = 0;
  uint32_t type = 0;
  uint32_t page = 0;
  uint32_t document_id = 0;
  uint32_t colour = 0;
  uint32_t fill_colour = 0;
  uint32_t pen_width : 8 = 0;
  uint32_t style : 8 = 0;
  uint32_t fill_mode : 8 = 0;
  uint32_t keep : 8 = 0;
  ZVEWBPoints points;
  // Who the graph is kept for: a number the board that holds it gives the
  // member the server relayed it from, and the member whose share of the
  // board it counts in (CZVEWBData_C's holdings); 0 for a graph no board
  // numbered.  Not on the wire: the owner above is only what the record
  // says.  Four bytes, not the member's eight, keep the cell small.
  uint32_t holder = 0;

 private:
  friend class ZVEWBGraphList;
  // The graph list's number of the graph while it is listed; 0 otherwise.
  uint32_t arrival_ = 0;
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

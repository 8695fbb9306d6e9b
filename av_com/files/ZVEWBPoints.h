// A whiteboard graph's points and, for a text graph, its text and 80-byte
// text block, in one heap block: none for a graph without points or text,
// one for any other.  A board holds hundreds of thousands of graphs, most
// of them a few points long, so the graph carries one pointer here rather
// than an array, a string and a block of its own.
//
// The block: the point count and capacity, the points (x in the low 16
// bits, y in the high 16), then, once a text or text block was set, the
// text's length, whether the block is set, the 80 bytes and the text with
// its NUL.  Points grow by doubling, so a stroke that grows a few points a
// record is appended in linear time.
//
// The pointer is kept as bytes, so the graph that holds this needs no
// 8-byte alignment and stays 48 bytes in its pool (ZVEWBGraphPool.h).
//
// A long graph's next block can be made ahead (Spare), outside the lock of
// the graph's owner, and adopted under it: there the points are only
// copied, into memory already written, and the block they leave is freed
// after the lock.
//
// Threads: none of its own; the graph's owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ZVEWBPoints {
  // The heap block's start (ZVEWBPoints.cpp).
  struct Head;

 public:
  static constexpr size_t kTextBlockSize = 80;

  // A block for points made ahead: room for capacity points, the first
  // touched of them written, so that a copy into it finds its pages
  // there.  Freed when it goes unless adopted.
  class Spare {
   public:
    Spare() = default;
    Spare(uint32_t capacity, uint32_t touched);
    ~Spare();
    Spare(Spare&& other) noexcept;
    Spare& operator=(Spare&& other) noexcept;
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;
    uint32_t Capacity() const;

   private:
    friend class ZVEWBPoints;
    Head* block_ = nullptr;
  };

  ZVEWBPoints() = default;
  ~ZVEWBPoints();
  ZVEWBPoints(const ZVEWBPoints&) = delete;
  ZVEWBPoints& operator=(const ZVEWBPoints&) = delete;
  ZVEWBPoints(ZVEWBPoints&& other) noexcept;
  ZVEWBPoints& operator=(ZVEWBPoints&& other) noexcept;

  int GetSize() const;
  // Points there is room for before the block must grow.
  int GetCapacity() const;
  // Moves the points into spare when it has room for more of them and no
  // text part is held (a text graph keeps its block); returns the block
  // left behind, to be freed where it costs nobody a wait, or spare as it
  // came when it was not taken.
  Spare Adopt(Spare spare);
  // 0 outside 0..size-1, as the engine's arrays answer.
  uint32_t GetAt(int index) const;
  // Nothing outside 0..size-1.
  void SetAt(int index, uint32_t point);
  // Returns the new point's index.
  int Add(uint32_t point);
  // Appends count points read as little-endian words; the caller checked
  // that count * 4 bytes are there and that the count stays below INT32_MAX.
  void AppendWire(const uint8_t* bytes, uint32_t count);
  // Removes n points from index; nothing unless the whole range lies
  // inside.  Returns the size after.
  int RemoveAt(int index, int n = 1);
  // Removes every point (a text stays).
  void RemoveAll();
  // The points in order; null without any.
  const uint32_t* Data() const;

  // The text part, for CZVEWBGraph_C: the text (empty without one, never
  // holding a NUL) and the text block (null while none was set).
  std::string_view Text() const;
  const uint8_t* TextBlock() const;
  void SetText(std::string_view text);
  void SetTextBlock(const uint8_t* block);

  // Bytes of the heap block (0 without one), for the board's bounds.
  size_t HeapBytes() const;

 private:
  struct TextPart;
  static uint32_t Capacity(const Head* h);
  static uint32_t* PointsOf(Head* h);
  // Null when the block has no text part.
  static TextPart* TextOf(Head* h);
  Head* Block() const {
    Head* p;
    std::memcpy(&p, pointer_, sizeof p);
    return p;
  }
  void SetBlock(Head* p) { std::memcpy(pointer_, &p, sizeof p); }
  // Makes the block hold at least capacity points and a text part of
  // text_bytes when with_text (text parts are never dropped once made).
  void Reshape(uint32_t capacity, bool with_text, uint32_t text_bytes);

  unsigned char pointer_[sizeof(void*)] = {};
};

/*
 * Keeps a graph's points, and once set its text and text block, in one malloc block that is
 * reached through a pointer stored as bytes. The block is a Head, then room for capacity points,
 * then a TextPart that sits past the capacity and not past the count. Reshape is the only path
 * that makes a block with points and text, so any growth moves the text with it. A Spare's block
 * carries no text and is swapped in whole by Adopt.
 */
#include "av_com/files/ZVEWBPoints.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "av_com/comHelper/ZVByteReader.h"

namespace {

// The top bit of the capacity word: a text part follows the points.
constexpr uint32_t kHasTextPart = 0x80000000u;
// The smallest room for points, so a stroke of a few points is one block.
constexpr uint32_t kFirstCapacity = 4;

}  // namespace

struct ZVEWBPoints::Head {
  uint32_t count;
  uint32_t capacity_bits;  // points there is room for, and kHasTextPart
};

// Followed by text_bytes of text and a NUL.
struct ZVEWBPoints::TextPart {
  uint32_t text_bytes;
  uint32_t has_block;
  uint8_t block[kTextBlockSize];
};

namespace {

template <typename Part>
auto* Chars(Part* t) {
  using Char = std::conditional_t<std::is_const_v<Part>, const char, char>;
  return reinterpret_cast<Char*>(t + 1);
}

}  // namespace

// The top bit only marks the text part, so it is masked off here; a null block has room for 0
// points.
uint32_t ZVEWBPoints::Capacity(const Head* h) { return h != nullptr ? h->capacity_bits & ~kHasTextPart : 0; }

uint32_t* ZVEWBPoints::PointsOf(Head* h) { return reinterpret_cast<uint32_t*>(h + 1); }

ZVEWBPoints::TextPart* ZVEWBPoints::TextOf(Head* h) {
  if (h == nullptr || (h->capacity_bits & kHasTextPart) == 0) return nullptr;
  // The text part starts after every slot of capacity, so its place moves whenever the capacity
  // changes.
  return reinterpret_cast<TextPart*>(PointsOf(h) + Capacity(h));
}

ZVEWBPoints::~ZVEWBPoints() { std::free(Block()); }

// The other object is left null, so only one of the two ever frees the block.
ZVEWBPoints::ZVEWBPoints(ZVEWBPoints&& other) noexcept {
  SetBlock(other.Block());
  other.SetBlock(nullptr);
}

ZVEWBPoints& ZVEWBPoints::operator=(ZVEWBPoints&& other) noexcept {
  if (this != &other) {
    std::free(Block());
    SetBlock(other.Block());
    other.SetBlock(nullptr);
  }
  return *this;
}

void ZVEWBPoints::Reshape(uint32_t capacity, bool with_text, uint32_t text_bytes) {
  Head* old = Block();
  const TextPart* old_text = TextOf(old);
  // A text part once made stays, whatever with_text asks.
  with_text = with_text || old_text != nullptr;
  // A smaller capacity cuts the points: with 6 points and capacity 4, the first 4 are kept.
  const uint32_t count = old != nullptr ? std::min(old->count, capacity) : 0;
  // The block is freed only when it would hold neither points nor text.
  if (capacity == 0 && !with_text) {
    std::free(old);
    SetBlock(nullptr);
    return;
  }
  // For example, capacity 8 with a 5-byte text gives 8 + 32 + 88 + 5 + 1 = 134 bytes.
  size_t bytes = sizeof(Head) + size_t{capacity} * 4;
  if (with_text) bytes += sizeof(TextPart) + size_t{text_bytes} + 1;
  auto* h = static_cast<Head*>(std::malloc(bytes));
  if (h == nullptr) throw std::bad_alloc();
  h->count = count;
  h->capacity_bits = capacity | (with_text ? kHasTextPart : 0);
  if (count > 0) std::memcpy(PointsOf(h), PointsOf(old), size_t{count} * 4);
  if (TextPart* t = TextOf(h)) {
    t->text_bytes = text_bytes;
    t->has_block = old_text != nullptr ? old_text->has_block : 0;
    if (old_text != nullptr) {
      std::memcpy(t->block, old_text->block, kTextBlockSize);
      // Only as much of the old text as fits is copied; when the text grows, SetText fills the
      // rest.
      std::memcpy(Chars(t), Chars(old_text), std::min(old_text->text_bytes, text_bytes));
    } else {
      std::memset(t->block, 0, kTextBlockSize);
    }
    Chars(t)[text_bytes] = '\0';
  }
  // The old block is freed only after its points and text have been copied out.
  std::free(old);
  SetBlock(h);
}

ZVEWBPoints::Spare::Spare(uint32_t capacity, uint32_t touched) {
  if (capacity == 0) return;
  block_ = static_cast<Head*>(std::malloc(sizeof(Head) + size_t{capacity} * 4));
  if (block_ == nullptr) throw std::bad_alloc();
  block_->count = 0;
  // No text bit is set, so a spare never has a text part to place.
  block_->capacity_bits = capacity;
  // Only min(touched, capacity) slots are written; the rest stay uninitialised, and count 0 keeps
  // them unread.
  std::memset(PointsOf(block_), 0, size_t{std::min(touched, capacity)} * 4);
}

ZVEWBPoints::Spare::~Spare() { std::free(block_); }

ZVEWBPoints::Spare::Spare(Spare&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

ZVEWBPoints::Spare& ZVEWBPoints::Spare::operator=(Spare&& other) noexcept {
  if (this != &other) {
    std::free(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

uint32_t ZVEWBPoints::Spare::Capacity() const { return ZVEWBPoints::Capacity(block_); }

int ZVEWBPoints::GetCapacity() const { return static_cast<int>(Capacity(Block())); }

ZVEWBPoints::Spare ZVEWBPoints::Adopt(Spare spare) {
  Head* old = Block();
  // A spare that is empty, that is no larger, or that meets a text graph comes back unchanged, and
  // the caller's copy frees it.
  if (spare.block_ == nullptr || TextOf(old) != nullptr || Capacity(spare.block_) <= Capacity(old)) return spare;
  Head* h = spare.block_;
  h->count = old != nullptr ? old->count : 0;
  if (h->count > 0) std::memcpy(PointsOf(h), PointsOf(old), size_t{h->count} * 4);
  SetBlock(h);
  // The graph's old block, null or not, now sits in the spare and is freed when the caller drops
  // it.
  spare.block_ = old;
  return spare;
}

int ZVEWBPoints::GetSize() const {
  const Head* h = Block();
  return h != nullptr ? static_cast<int>(h->count) : 0;
}

uint32_t ZVEWBPoints::GetAt(int index) const {
  Head* h = Block();
  if (h == nullptr || index < 0 || static_cast<uint32_t>(index) >= h->count) return 0;
  return PointsOf(h)[index];
}

void ZVEWBPoints::SetAt(int index, uint32_t point) {
  Head* h = Block();
  if (h == nullptr || index < 0 || static_cast<uint32_t>(index) >= h->count) return;
  PointsOf(h)[index] = point;
}

int ZVEWBPoints::Add(uint32_t point) {
  // The point is laid out as little-endian bytes so that AppendWire reads back the same word.
  uint8_t bytes[4] = {static_cast<uint8_t>(point), static_cast<uint8_t>(point >> 8), static_cast<uint8_t>(point >> 16),
                      static_cast<uint8_t>(point >> 24)};
  AppendWire(bytes, 1);
  return GetSize() - 1;
}

void ZVEWBPoints::AppendWire(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  Head* h = Block();
  const uint32_t have = h != nullptr ? h->count : 0;
  const uint32_t need = have + count;
  if (need > Capacity(h)) {
    // Growth doubles with a floor of 4: capacity 4 plus one point gives 8, and an empty graph
    // adding one gives 4.
    const uint32_t doubled = std::max(kFirstCapacity, Capacity(h) * 2);
    const TextPart* t = TextOf(h);
    // Reshape keeps any existing text part and passes its current length, so the text survives
    // whole.
    Reshape(std::max(need, doubled), false, t != nullptr ? t->text_bytes : 0);
    h = Block();
  }
  ZVByteReader reader(bytes, size_t{count} * 4);
  uint32_t* points = PointsOf(h);
  for (uint32_t i = have; i < need; ++i) points[i] = reader.GetU32();
  h->count = need;
}

int ZVEWBPoints::RemoveAt(int index, int n) {
  Head* h = Block();
  const int size = GetSize();
  // The sum is taken in 64 bits so that a large index + n cannot wrap. Any range outside leaves
  // the points unchanged and returns the size.
  if (h == nullptr || index < 0 || n < 1 || static_cast<int64_t>(index) + n > size) return size;
  uint32_t* points = PointsOf(h);
  // For example, with size 5, RemoveAt(1, 2) moves points 3 and 4 down to 1 and 2, and the size
  // becomes 3.
  std::memmove(points + index, points + index + n, static_cast<size_t>(size - index - n) * 4);
  h->count -= static_cast<uint32_t>(n);
  return static_cast<int>(h->count);
}

void ZVEWBPoints::RemoveAll() {
  const TextPart* t = TextOf(Block());
  // A text graph keeps a block with room for no points; any other graph frees its block.
  Reshape(0, false, t != nullptr ? t->text_bytes : 0);
}

const uint32_t* ZVEWBPoints::Data() const {
  Head* h = Block();
  // Null when the count is 0, even if room is held.
  return h != nullptr && h->count > 0 ? PointsOf(h) : nullptr;
}

std::string_view ZVEWBPoints::Text() const {
  const TextPart* t = TextOf(Block());
  return t != nullptr ? std::string_view(Chars(t), t->text_bytes) : std::string_view();
}

const uint8_t* ZVEWBPoints::TextBlock() const {
  const TextPart* t = TextOf(Block());
  return t != nullptr && t->has_block != 0 ? t->block : nullptr;
}

void ZVEWBPoints::SetText(std::string_view text) {
  // The text goes on the wire NUL-ended: it holds no NUL of its own.
  text = text.substr(0, text.find('\0'));
  Reshape(Capacity(Block()), true, static_cast<uint32_t>(text.size()));
  TextPart* t = TextOf(Block());
  // Reshape has already written the NUL at text_bytes, so only the characters are copied.
  std::memcpy(Chars(t), text.data(), text.size());
}

void ZVEWBPoints::SetTextBlock(const uint8_t* block) {
  TextPart* t = TextOf(Block());
  if (t == nullptr) {
    Reshape(Capacity(Block()), true, 0);
    t = TextOf(Block());
  }
  t->has_block = 1;
  std::memcpy(t->block, block, kTextBlockSize);
}

size_t ZVEWBPoints::HeapBytes() const {
  Head* h = Block();
  if (h == nullptr) return 0;
  // Matches the size that Reshape allocates; a block adopted from a Spare has no text part and
  // counts only points.
  size_t bytes = sizeof(Head) + size_t{Capacity(h)} * 4;
  if (const TextPart* t = TextOf(h)) bytes += sizeof(TextPart) + size_t{t->text_bytes} + 1;
  return bytes;
}

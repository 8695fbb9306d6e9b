/*
 * Writes a recording file. Open creates the main file and two temporary side files, one for
 * attachments and one for whiteboard entries, and reserves a head area. WriteData appends records
 * that each start with an "ACPH" head, while seek, index, screen-region and stream lists build up
 * in memory; AddFile appends attachments to the side file. Close turns the lists and both side
 * files into an ENDR, FLEX and AINF trailer, rewrites the header and deletes the side files. Every
 * public call takes lock_, and a failed write stops recording but trims the file back to its last
 * whole record, so Close can still finish it.
 */
#include "av_com/files/CZVCRecord_C.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVUnaligned.h"
#include "av_com/video/ZVScreenPacket.h"

namespace {

// Unforced seek entries are at most one per 5000 ms: records at 0, 3000 and 6000 ms get seeks at 0
// and 6000.
constexpr uint32_t kSeekInterval = 5000;  // ms between unforced seek entries
// An index entry less than 1000 ms after the previous one overwrites it instead of adding a new
// entry.
constexpr uint32_t kIndexMerge = 1000;    // ms within which an index entry is replaced
// Marks a seek code as forced; forced seeks ignore the interval.
constexpr uint8_t kForced = 0x80;

// Record kinds and the content bit each sets in the header.
struct KindInfo {
  const char* kind;
  uint8_t seek_code;
  uint8_t content_bit;
};
// seek_code is the default seek code of the kind, and content_bit is ORed into header byte 68 once
// a record of that kind is written. VDIF and QESN set no bit, and kinds not listed here, such as
// DCHG, get code 0 and no bit.
constexpr KindInfo kKinds[] = {
    {"VIDO", 0, 1},  {"VOIC", 1, 2},  {"WEBR", 2, 4},   {"EWBR", 3, 8}, {"SCRN", 4, 16},
    {"SEWB", 5, 32}, {"HTML", 6, 64}, {"PGDT", 7, 128}, {"VDIF", 8, 0}, {"QESN", 9, 0},
};

// Compares the four kind bytes; null for unlisted kinds.
const KindInfo* FindKind(ZVRecordKind kind) {
  for (const KindInfo& k : kKinds) {
    if (std::memcmp(k.kind, kind.data(), 4) == 0) return &k;
  }
  return nullptr;
}

bool Is(ZVRecordKind kind, const char (&text)[5]) { return std::memcmp(kind.data(), text, 4) == 0; }

// Reads a whole file, or from offset to its end; false when the file cannot
// be opened or read to that end.
bool ReadFileBytes(const std::string& path, int64_t from, int64_t to, std::vector<uint8_t>* out) {
  out->clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = true;
  if (to < 0) {
    ok = fseeko(f, 0, SEEK_END) == 0;
    to = ftello(f);
  }
  if (ok && to > from) {
    out->resize(static_cast<size_t>(to - from));
    ok = fseeko(f, from, SEEK_SET) == 0 && fread(out->data(), 1, out->size(), f) == out->size();
  }
  fclose(f);
  return ok && to >= 0;
}

// One whole write; a zero-length write always succeeds.
bool WriteAll(ZVFile& file, const void* data, size_t length) {
  return length == 0 || file.Write(data, static_cast<uint32_t>(length)) == length;
}

// The first and second number after the first '_' of a file name.
void NameNumbers(const std::string& path, uint32_t* first, uint32_t* second) {
  *first = *second = 0;
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t pos = name.find('_');
  if (pos == std::string::npos) return;
  *first = static_cast<uint32_t>(std::strtoul(name.c_str() + pos + 1, nullptr, 10));
  pos = name.find('_', pos + 1);
  if (pos == std::string::npos) return;
  *second = static_cast<uint32_t>(std::strtoul(name.c_str() + pos + 1, nullptr, 10));
}

}  // namespace

// Uses the system tick; the other constructor takes any tick source.
CZVCRecord_C::CZVCRecord_C() : CZVCRecord_C(&ZVGetTickCount_C) {}

CZVCRecord_C::CZVCRecord_C(TickSource tick) : tick_(std::move(tick)) {}

// Closing here writes the trailer if a recording is still open.
CZVCRecord_C::~CZVCRecord_C() { Close(); }

// Used only to XOR the fourth description into the DPTN block. The table is built once, on first
// use.
const std::array<uint8_t, 128>& CZVCRecord_C::DescriptionTable() {
  // A fixed mixing table of this format's own (a permutation of 0..255
  // stepped by 167, folded to 128 entries): it hides the text from casual
  // viewing and is the same in every file.  It is not a secret.
  static const std::array<uint8_t, 128> table = [] {
    std::array<uint8_t, 128> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>((i * 167 + 59) & 0xFF);
    return t;
  }();
  return table;
}

// Called by Open so that a new recording starts with empty lists, no seek history and a zeroed
// header.
void CZVCRecord_C::ResetState() {
  attachments_.clear();
  regions_.clear();
  index_.clear();
  seeks_.clear();
  video_streams_.clear();
  audio_streams_.clear();
  has_seek_ = false;
  last_seek_time_ = 0;
  last_webr_.clear();
  last_document_ = last_page_ = -1;
  ewb_count_ = 0;
  video_bits_low_ = video_bits_high_ = voice_bits_ = 0;
  first_attach_end_ = 0;
  last_time_ = 0;
  header_.fill(0);
}

// Returns 1 on success, and 0 when a recording is already open, the path is empty, or a file
// cannot be created or written.
int CZVCRecord_C::Open(const std::string& path) {
  std::scoped_lock guard(lock_);
  if (open_ || path.empty()) return 0;
  ResetState();
  path_ = path;
  attach_path_ = path + ".~tmp";
  ewb_path_ = path + "E.~tmp";
  start_tick_ = Now();
  failed_ = false;
  damaged_ = false;

  // Writable copies of the paths, handed to ZVFile::Open as char pointers.
  std::string p1 = path_, p2 = attach_path_, p3 = ewb_path_;
  if (file_.Open(p1.data(), kZVFileWrite, kZVCreateNew) == 0) {
    ZVLog_Printf(0, "CZVCRecord_C_Open: cannot create %s\n", ZVLog_Escape(path_).c_str());
    return 0;
  }
  // Remove only what this call created.
  auto give_up = [this] {
    file_.Close();
    unlink(path_.c_str());
    if (attach_file_.Close() != 0) unlink(attach_path_.c_str());
    if (ewb_file_.Close() != 0) unlink(ewb_path_.c_str());
    return 0;
  };
  if (attach_file_.Open(p2.data(), kZVFileWrite, kZVCreateNew) == 0 ||
      ewb_file_.Open(p3.data(), kZVFileWrite, kZVCreateNew) == 0) {
    ZVLog_Printf(0, "CZVCRecord_C_Open: cannot create the temporary files of %s\n", ZVLog_Escape(path_).c_str());
    return give_up();
  }

  // The first record's offset moves with the start tick, within 1280..1407. For example, tick 1000
  // gives 1000 % 128 = 104, so 1384.
  const uint32_t first_offset = 1280 + start_tick_ % 128;
  std::memcpy(header_.data(), "ZVCH", 4);
  ZVStoreDWord_C(&header_[4], kZVRecordHeaderSize);
  ZVStoreDWord_C(&header_[8], kZVRecordVersion);
  ZVStoreQWord_C(&header_[32], first_offset);
  // The whole head area is zero-filled first, then the header is written over its start and the
  // file is left positioned at the first record. The attachment file starts with a 2-byte count of
  // 0, the whiteboard file with a 4-byte count of 0.
  const std::vector<uint8_t> filler(first_offset, 0);
  const uint16_t zero16 = 0;
  const uint32_t zero32 = 0;
  const bool written = WriteAll(file_, filler.data(), first_offset) && file_.Seek(0, SEEK_SET) == 0 &&
                       WriteAll(file_, header_.data(), kZVRecordHeaderSize) &&
                       file_.Seek(first_offset, SEEK_SET) == 0 && WriteAll(attach_file_, &zero16, 2) &&
                       WriteAll(ewb_file_, &zero32, 4);
  if (!written) {
    ZVLog_Printf(0, "CZVCRecord_C_Open: cannot write the head of %s (errno %d)\n", ZVLog_Escape(path_).c_str(), errno);
    return give_up();
  }
  length_ = position_ = first_offset;
  first_record_ = true;
  paused_ = false;
  open_ = true;
  return 1;
}

// Only the first failure is logged. Setting open_ to false makes WriteData and AddFile return 0,
// while file_ stays open so Close can still write a trailer.
void CZVCRecord_C::Fail(const char* what) {
  const int error = errno;
  if (!failed_) {
    ZVLog_Printf(0, "CZVCRecord_C: writing %s of %s failed (errno %d), recording stopped\n", what,
                 ZVLog_Escape(path_).c_str(), error);
  }
  failed_ = true;
  open_ = false;
}

// After a short write the file is cut back to position_. If that cut fails, damaged_ makes Close
// skip the trailer. The length and position advance only after a full write.
bool CZVCRecord_C::AppendRecord(const std::vector<uint8_t>& bytes) {
  if (!WriteAll(file_, bytes.data(), bytes.size())) {
    // Take back what reached the file, so it still ends at a whole record.
    if (file_.Truncate(position_) != 0) damaged_ = true;
    return false;
  }
  length_ += static_cast<int64_t>(bytes.size());
  position_ += static_cast<int64_t>(bytes.size());
  return true;
}

// 17 bytes: "ACPH", time, 4-byte kind, channel and payload length; the payload follows.
std::vector<uint8_t> CZVCRecord_C::RecordHead(ZVRecordKind kind, uint8_t channel, uint32_t length, uint32_t time) {
  ZVByteAppender head;
  head.Bytes("ACPH", 4).U32(time).Bytes(kind.data(), 4).U8(channel).U32(length);
  return head.b;
}

// Appends the entry, rewrites the count at offset 0 and returns to the end. old_end receives the
// end before the append so the caller can roll back; a failure here is rolled back at once.
bool CZVCRecord_C::AppendWhiteboard(uint32_t time, uint8_t channel, const uint8_t* data, uint32_t length,
                                    int64_t* old_end) {
  *old_end = ewb_file_.Tell();
  ZVByteAppender entry;
  entry.Bytes("EWBR", 4).U32(time).U8(channel).U32(length).Bytes(data, length);
  const uint32_t count = ewb_count_ + 1;
  if (WriteAll(ewb_file_, entry.b.data(), entry.b.size()) && ewb_file_.Seek(0, SEEK_SET) == 0 &&
      WriteAll(ewb_file_, &count, 4) && ewb_file_.Seek(0, SEEK_END) == 0) {
    ewb_count_ = count;
    return true;
  }
  RestoreWhiteboard(*old_end, ewb_count_);
  return false;
}

// Cuts the file back to end and rewrites count; if any step fails, damaged_ is set.
void CZVCRecord_C::RestoreWhiteboard(int64_t end, uint32_t count) {
  ewb_count_ = count;
  if (ewb_file_.Truncate(end) != 0 || ewb_file_.Seek(0, SEEK_SET) != 0 || !WriteAll(ewb_file_, &count, 4) ||
      ewb_file_.Seek(0, SEEK_END) != 0) {
    damaged_ = true;
  }
}

void CZVCRecord_C::AddSeek(int64_t offset, uint32_t time, uint8_t code, bool forced) {
  if (!forced && has_seek_ && time - last_seek_time_ < kSeekInterval) return;
  seeks_.push_back({offset, time, static_cast<uint8_t>(code | (forced ? kForced : 0))});
  has_seek_ = true;
  last_seek_time_ = time;
}

// Names are cut to 63 bytes so they fit the 64-byte field with a terminator. Numbers are 1-based
// by position, and an overwritten entry keeps its number.
void CZVCRecord_C::AddIndex(int64_t offset, uint32_t time, const std::string& name, uint8_t kind) {
  std::string cut = name.substr(0, 63);
  if (!index_.empty() && time - index_.back().time < kIndexMerge) {
    IndexEntry& last = index_.back();
    last.offset = offset;
    last.time = time;
    last.name = cut;
    last.kind = kind;
    return;
  }
  index_.push_back({static_cast<uint16_t>(index_.size() + 1), offset, time, cut, kind});
}

// Returns 1 on success, and 0 when closed, paused or a write failed. Null data is written as an
// empty record. The first record after Open is stamped 0 whatever time has passed.
int CZVCRecord_C::WriteData(ZVRecordKind kind, uint8_t channel, const uint8_t* data, uint32_t length) {
  std::scoped_lock guard(lock_);
  if (!open_ || paused_) return 0;
  if (data == nullptr) length = 0;
  uint32_t time = Now() - start_tick_;
  if (first_record_) {
    time = 0;
    first_record_ = false;
  }

  // Each piece is the packet head up to regions_offset, with the count byte set to 1, followed by
  // that one region's bytes. All pieces share one time, and pieces written before a failing one
  // stay in the file.
  if (Is(kind, "SCRN")) {
    ZVScreenPacketHead head;
    if (ZVScreenReadHead(data, length, &head) && head.region_count > 1) {
      // One record per region, each a copy of the packet head with a
      // region count of 1 and that region; the first region over the
      // limits ends the packet.
      size_t position = head.regions_offset;
      for (int i = 0; i < head.region_count; ++i) {
        ZVScreenRegion region;
        if (!ZVScreenReadRegion(data, length, &position, &region)) break;
        std::vector<uint8_t> single(data, data + head.regions_offset);
        single[head.region_count_offset] = 1;
        single.insert(single.end(), data + region.head_offset, data + position);
        if (!WriteRecord(kind, channel, single.data(), static_cast<uint32_t>(single.size()), time)) return 0;
      }
      return 1;
    }
  }
  return WriteRecord(kind, channel, data, length, time) ? 1 : 0;
}

bool CZVCRecord_C::WriteRecord(ZVRecordKind kind, uint8_t channel, const uint8_t* data, uint32_t length,
                               uint32_t time) {
  // The offset the record will land at, used by its seek, index and region entries.
  const int64_t offset = position_;
  const KindInfo* info = FindKind(kind);
  bool forced = false;
  uint8_t code = info != nullptr ? info->seek_code : 0;
  bool always_seek = false;

  // Each record goes to the file in one write; what it changes in the
  // recorder's lists happens only once it is there.
  if (Is(kind, "EWBR")) {
    // In the main file the EWBR record holds only the entry's number in the whiteboard file, which
    // is the count before this append, so the third whiteboard record stores 2. The payload itself
    // lives in the side file.
    const uint32_t number = ewb_count_;
    int64_t ewb_end = 0;
    if (!AppendWhiteboard(time, channel, data, length, &ewb_end)) {
      Fail("a whiteboard record");
      return false;
    }
    std::vector<uint8_t> record = RecordHead(kind, channel, 4, time);
    record.insert(record.end(), reinterpret_cast<const uint8_t*>(&number),
                  reinterpret_cast<const uint8_t*>(&number) + 4);
    // If the main file rejects the record, the whiteboard entry is removed again so both files
    // agree.
    if (!AppendRecord(record)) {
      RestoreWhiteboard(ewb_end, number);
      Fail("a record");
      return false;
    }
    // A page change: type 14 without the extended header, whose page or
    // document differs from the last one.
    ZVByteReader r(data, length);
    const uint32_t page = r.GetU32();
    r.Skip(8);
    const uint32_t type = r.GetU32();
    const uint32_t document = r.GetU32();
    if (r.Ok() && type == 14 && (page != last_page_ || document != last_document_)) {
      last_page_ = page;
      last_document_ = document;
      char name[64];
      snprintf(name, sizeof(name), "%u/%u", document, page);
      AddIndex(offset, time, name, 0);
      forced = true;
    }
  } else if (Is(kind, "SCRN")) {
    ZVScreenPacketHead head;
    ZVScreenRegion region;
    size_t position = 0;
    bool full = false;
    bool partial = false;
    // A region whose width or height, times 5/4, is below the screen's is partial. On a 1920-wide
    // screen, 1500 gives 1875 (partial) and 1600 gives 2000 (full). A packet that does not parse
    // is neither.
    if (ZVScreenReadHead(data, length, &head) && head.region_count >= 1 &&
        (position = head.regions_offset, ZVScreenReadRegion(data, length, &position, &region))) {
      partial = static_cast<int64_t>(region.width) * 5 / 4 < head.width ||
                static_cast<int64_t>(region.height) * 5 / 4 < head.height;
      full = !partial;
    }
    ZVByteAppender srif;
    // A full frame carries an SRIF list of the partial regions recorded since the previous full
    // frame, 24 bytes each; the list is then cleared.
    if (full) {
      srif.Bytes("SRIF", 4).U32(static_cast<uint32_t>(regions_.size()));
      for (const Region& g : regions_) {
        srif.U64(static_cast<uint64_t>(g.offset)).U16(g.x).U16(g.y).U16(g.w).U16(g.h).U32(g.time).Zeros(4);
      }
    }
    std::vector<uint8_t> record = RecordHead(kind, channel, length + static_cast<uint32_t>(srif.b.size()), time);
    record.insert(record.end(), data, data + length);
    record.insert(record.end(), srif.b.begin(), srif.b.end());
    if (!AppendRecord(record)) {
      Fail("a record");
      return false;
    }
    // The region lists change only once the record is in the file.
    if (partial) regions_.push_back({offset, region.x, region.y, region.width, region.height, time});
    if (full) {
      regions_.clear();
      forced = true;
    }
  } else {
    std::vector<uint8_t> record = RecordHead(kind, channel, length, time);
    record.insert(record.end(), data, data + length);
    if (!AppendRecord(record)) {
      Fail("a record");
      return false;
    }
    // Only the first VIDO record of each channel 0..127 with at least 5 bytes adds a stream: codec
    // from byte 0, width from byte 1, height from byte 3. Two 64-bit masks remember which channels
    // are seen.
    if (Is(kind, "VIDO") && channel < 128 && length >= 5) {
      uint64_t& bits = channel < 64 ? video_bits_low_ : video_bits_high_;
      const uint64_t bit = uint64_t{1} << (channel & 63);
      if ((bits & bit) == 0) {
        bits |= bit;
        uint16_t w = 0, h = 0;
        ZVCopyWord_C(&w, data + 1);
        ZVCopyWord_C(&h, data + 3);
        video_streams_.push_back({channel, data[0], w, h});
      }
    } else if (Is(kind, "VOIC") && channel < 64 && length >= 1) {
      const uint64_t bit = uint64_t{1} << channel;
      if ((voice_bits_ & bit) == 0) {
        voice_bits_ |= bit;
        audio_streams_.push_back({channel, static_cast<uint16_t>(data[0] & 0x0F), static_cast<uint16_t>(data[0] >> 4)});
      }
    } else if (Is(kind, "WEBR")) {
      // Skips one byte and a length-prefixed block, then reads a length-prefixed text. A change
      // from the last text, ignoring case, adds an index entry of kind 1 named by what follows the
      // third '\' from the end: "a\b\c\d\e.htm" gives "c\d\e.htm". With fewer than three, the name
      // is empty.
      ZVByteReader r(data, length);
      r.GetU8();
      r.Skip(r.GetU32());
      const uint32_t m = r.GetU32();
      const uint8_t* text = r.GetView(m);
      if (text != nullptr) {
        const std::string webr(reinterpret_cast<const char*>(text), m);
        if (strcasecmp(webr.c_str(), last_webr_.c_str()) != 0) {
          last_webr_ = webr;
          // The name is what follows the third '\' counted from the end.
          std::string name;
          size_t pos = webr.size();
          int found = 0;
          while (found < 3 && pos > 0) {
            pos = webr.find_last_of('\\', pos - 1);
            if (pos == std::string::npos) break;
            ++found;
          }
          if (found == 3) name = webr.substr(pos + 1);
          AddIndex(offset, time, name, 1);
          forced = true;
        }
      }
    } else if (Is(kind, "DCHG")) {
      uint32_t which = 0xFFFFFFFF;
      if (length >= 4) ZVCopyDWord_C(&which, data);
      // Values 0, 1 and 2 map to seek codes 2, 3 and 4; any other value, or fewer than 4 bytes,
      // gives 0. The seek is always forced.
      code = which <= 2 ? static_cast<uint8_t>(which + 2) : 0;
      forced = true;
    } else if (Is(kind, "VDIF")) {
      forced = true;
    } else if (Is(kind, "QESN")) {
      // QESN always gets a seek entry; channel bit 0x80 makes it forced.
      always_seek = true;
      forced = (channel & 0x80) != 0;
    }
  }

  // Bypasses the 5000 ms interval for QESN without marking the entry forced.
  if (always_seek && !forced) {
    seeks_.push_back({offset, time, code});
    has_seek_ = true;
    last_seek_time_ = time;
  } else {
    AddSeek(offset, time, code, forced);
  }
  // Header byte 68 accumulates the content bits; offset 12 holds the latest record's time.
  if (info != nullptr) header_[68] |= info->content_bit;
  last_time_ = time;
  ZVStoreDWord_C(&header_[12], time);
  return true;
}

// Returns 1 when the path is already attached (ignoring case) or is appended, and 0 otherwise. The
// whole file is read into memory; files over 4 GiB are refused. For "doc_3_2.ppt" with kind 1 the
// packed word is 1 | 3<<16 | 2<<8 = 0x030201.
int CZVCRecord_C::AddFile(const std::string& path, uint32_t kind_value, uint32_t value) {
  std::scoped_lock guard(lock_);
  if (!open_ || paused_) return 0;
  for (const std::string& known : attachments_) {
    if (strcasecmp(known.c_str(), path.c_str()) == 0) return 1;
  }
  std::vector<uint8_t> content;
  if (!ReadFileBytes(path, 0, -1, &content) || content.size() > UINT32_MAX) {
    ZVLog_Printf(0, "CZVCRecord_C_AddFile: cannot read %s\n", ZVLog_Escape(path).c_str());
    return 0;
  }
  uint32_t first = 0, second = 0;
  NameNumbers(path, &first, &second);
  ZVByteAppender entry;
  entry.Bytes("~POS", 4)
      .U32(kind_value | first << 16 | second << 8)
      .U32(value)
      .U32(static_cast<uint32_t>(content.size()));
  entry.Bytes(content);
  // The file starts with count 1 and the first attachment; from the second
  // on, the latest count sits right after the first attachment.
  const uint16_t count = static_cast<uint16_t>(attachments_.size() + 1);
  // The first attachment updates the count at offset 0. The second writes a new count at
  // first_attach_end_, which is then the file's end, and appends after it. From the third on, that
  // count is overwritten in place, which is why the rollback rewrites the old count only when
  // count_at is below old_end.
  const int64_t count_at = attachments_.empty() ? 0 : first_attach_end_;
  const int64_t old_end = attach_file_.Seek(0, SEEK_END) == 0 ? attach_file_.Tell() : -1;
  const bool written = old_end >= 0 && attach_file_.Seek(count_at, SEEK_SET) == 0 &&
                       WriteAll(attach_file_, &count, 2) && attach_file_.Seek(0, SEEK_END) == 0 &&
                       WriteAll(attach_file_, entry.b.data(), entry.b.size());
  if (!written) {
    // Back to the file as it was: its old end and, where the count was
    // rewritten inside it, the old count.
    const uint16_t old_count = static_cast<uint16_t>(attachments_.size());
    if (old_end < 0 || attach_file_.Truncate(old_end) != 0 ||
        (count_at < old_end &&
         (attach_file_.Seek(count_at, SEEK_SET) != 0 || !WriteAll(attach_file_, &old_count, 2)))) {
      damaged_ = true;
    }
    Fail("an attachment");
    return 0;
  }
  // length_ includes attachment bytes even though they reach the main file only in the trailer.
  if (attachments_.empty()) first_attach_end_ = attach_file_.Tell();
  attachments_.push_back(path);
  length_ += static_cast<int64_t>(content.size());
  // Header byte 69 bit 0 marks that attachments exist.
  header_[69] |= 1;
  return 1;
}

void CZVCRecord_C::SetDescription(const std::string& text1, const std::string& text2, const std::string& text3,
                                  const std::string& text4) {
  std::scoped_lock guard(lock_);
  // The first three texts are cut to 255 bytes for their one-byte length in DPTN, the fourth to
  // 65535 for its two-byte length.
  descriptions_ = {text1.substr(0, 255), text2.substr(0, 255), text3.substr(0, 255), text4.substr(0, 65535)};
}

// Paused time is left out of record times: paused at tick 10000 and resumed at 13000, start_tick_
// moves forward by 3000. A repeated call with the same state is ignored.
void CZVCRecord_C::Pause(bool pause) {
  std::scoped_lock guard(lock_);
  if (pause == paused_) return;
  if (pause) {
    pause_tick_ = Now();
  } else {
    start_tick_ += Now() - pause_tick_;
  }
  paused_ = pause;
}

// Appends ENDR, then a FLEX record with the attachments after the first, then an AINF record of
// tagged blocks, and stores AINF's offset at header offset 40. Any failed step returns false.
bool CZVCRecord_C::WriteTrailer() {
  if (!AppendRecord(RecordHead(ZVKind("ENDR"), 0, 0, 0))) return false;

  const int64_t flex_offset = position_;
  std::vector<uint8_t> flex;
  // With no attachments first_attach_end_ is 0, so the whole side file, just its zero count, is
  // copied.
  if (!ReadFileBytes(attach_path_, first_attach_end_, -1, &flex)) return false;
  std::vector<uint8_t> flex_record = RecordHead(ZVKind("FLEX"), 0, static_cast<uint32_t>(flex.size()), 0);
  flex_record.insert(flex_record.end(), flex.begin(), flex.end());
  if (!AppendRecord(flex_record)) return false;

  ZVByteAppender blocks;
  // Each block is a 4-byte tag, a flag byte, a 4-byte length and the content.
  auto block = [&blocks](const char* tag, uint8_t flag, const std::vector<uint8_t>& content) {
    blocks.Bytes(tag, 4).U8(flag).U32(static_cast<uint32_t>(content.size())).Bytes(content);
  };
  block("AKEY", 0, {});
  ZVByteAppender idex;
  // IDEX entries are 96 bytes each: 2+2+4+8+4+64+1+3+4+4.
  idex.U16(static_cast<uint16_t>(index_.size())).U16(96);
  for (const IndexEntry& e : index_) {
    char text[64] = {};
    std::memcpy(text, e.name.data(), e.name.size() < 63 ? e.name.size() : 63);
    idex.U16(e.number)
        .U16(0)
        .Zeros(4)
        .U64(static_cast<uint64_t>(e.offset))
        .U32(e.time)
        .Bytes(text, 64)
        .U8(e.kind)
        .Zeros(3)
        .U32(0)
        .Zeros(4);
  }
  block("IDEX", 0, idex.b);
  ZVByteAppender seek;
  // SEEK entries are 16 bytes each: offset 8, time 4, a zero byte, the code and 2 zero bytes.
  seek.U32(static_cast<uint32_t>(seeks_.size())).U16(16);
  for (const SeekEntry& e : seeks_) seek.U64(static_cast<uint64_t>(e.offset)).U32(e.time).U8(0).U8(e.code).Zeros(2);
  block("SEEK", 0, seek.b);
  ZVByteAppender dptn;
  for (int i = 0; i < 3; ++i)
    dptn.U8(static_cast<uint8_t>(descriptions_[static_cast<size_t>(i)].size()))
        .Bytes(descriptions_[static_cast<size_t>(i)].data(), descriptions_[static_cast<size_t>(i)].size());
  const std::string& text4 = descriptions_[3];
  dptn.U16(static_cast<uint16_t>(text4.size()));
  const auto& table = DescriptionTable();
  // Each byte of the fourth text is XORed with table entry (1+i) % 128; DPTN is the one block
  // written with flag 1.
  for (size_t i = 0; i < text4.size(); ++i) dptn.U8(static_cast<uint8_t>(text4[i]) ^ table[(1 + i) % 128]);
  block("DPTN", 1, dptn.b);
  std::vector<uint8_t> ewb;
  std::vector<uint8_t> first_attachment;
  // EBIF takes the whole whiteboard file with its count; FILE takes the attachment file up to the
  // end of the first attachment, which is empty when nothing was attached.
  if (!ReadFileBytes(ewb_path_, 0, -1, &ewb) ||
      (first_attach_end_ > 0 && !ReadFileBytes(attach_path_, 0, first_attach_end_, &first_attachment))) {
    return false;
  }
  block("EBIF", 0, ewb);
  block("FILE", 0, first_attachment);
  ZVByteAppender flex_ref;
  // Points back at the FLEX record's offset in the main file.
  flex_ref.Bytes("~POS", 4).U32(0).U64(static_cast<uint64_t>(flex_offset));
  block("FLEX", 0, flex_ref.b);
  block("EINF", 0, {});

  const int64_t ainf_offset = position_;
  std::vector<uint8_t> ainf = RecordHead(ZVKind("AINF"), 0, static_cast<uint32_t>(blocks.b.size()), 0);
  ainf.insert(ainf.end(), blocks.b.begin(), blocks.b.end());
  if (!AppendRecord(ainf)) return false;
  ZVStoreQWord_C(&header_[40], static_cast<uint64_t>(ainf_offset));
  return true;
}

// Fills in the stream counts and rewrites the header at offset 0, followed by an STMF stream table
// only when 8v + 6a ≤ 843. For example, 100 video and 6 audio streams give 836 and fit.
bool CZVCRecord_C::WriteHeader() {
  ZVStoreDWord_C(&header_[20], static_cast<uint32_t>(video_streams_.size()));
  ZVStoreDWord_C(&header_[24], static_cast<uint32_t>(audio_streams_.size()));
  ZVByteAppender head;
  head.Bytes(header_.data(), kZVRecordHeaderSize);
  const size_t v = video_streams_.size();
  const size_t a = audio_streams_.size();
  if (8 * v + 6 * a <= 843) {
    head.Bytes("STMF", 4).U32(static_cast<uint32_t>(8 + 8 * v + 6 * a)).U16(static_cast<uint16_t>(v)).U16(8);
    for (const VideoStream& s : video_streams_) head.U16(s.channel).U16(s.codec).U16(s.width).U16(s.height);
    head.U16(static_cast<uint16_t>(a)).U16(6);
    for (const AudioStream& s : audio_streams_) head.U16(s.channel).U16(s.codec).U16(s.format);
  }
  return file_.Seek(0, SEEK_SET) == 0 && WriteAll(file_, head.b.data(), head.b.size());
}

// Returns 1 only when both trailer and header were written. The main file is kept either way and
// the side files are deleted. Calling this without an open file returns 0 and only resets state.
int CZVCRecord_C::Close() {
  std::scoped_lock guard(lock_);
  first_record_ = true;
  bool complete = false;
  if (file_.IsOpen()) {
    // The trailer copies both temporary files: close them first so every
    // byte written to them is on disk.  After a failed write the file
    // still ends at its last whole record, so a trailer there gives a
    // readable recording of everything that was accepted.
    attach_file_.Close();
    ewb_file_.Close();
    complete = !damaged_ && WriteTrailer() && WriteHeader();
    file_.Close();
    unlink(attach_path_.c_str());
    unlink(ewb_path_.c_str());
    if (!complete) {
      ZVLog_Printf(0, "CZVCRecord_C_Close: %s was left without a whole trailer (errno %d)\n",
                   ZVLog_Escape(path_).c_str(), errno);
    }
  }
  open_ = false;
  paused_ = false;
  failed_ = false;
  damaged_ = false;
  attachments_.clear();
  regions_.clear();
  index_.clear();
  seeks_.clear();
  video_streams_.clear();
  audio_streams_.clear();
  return complete ? 1 : 0;
}

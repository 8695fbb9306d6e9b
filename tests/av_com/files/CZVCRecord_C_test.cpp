/*
 * Exercises CZVCRecord_C end to end, checking what a recording holds and what its calls return.
 * Each test opens a recording in a temporary directory and feeds it packets built by the
 * little-endian helpers below, under a clock it moves by hand. It then closes the file and parses
 * it back with ZVReadRecording to check records, stream tables, seek entries, indexes and side
 * blocks. Open has to come before WriteData, AddFile and Pause, and Close finishes the file. Later
 * tests drive one recorder from several threads, or under a lowered file-size limit, and compare
 * the reported length with the length on disk.
 */
#include "av_com/files/CZVCRecord_C.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZVRecordingReader.h"
#include "ZvTempDir.h"
#include "av_com/files/CZVEWBGraph_C.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A clock the test moves by hand.
struct FakeTick {
  // The tests expect the first record at 1280 + now % 128 bytes, which is 1280 + 32 = 1312 for
  // this start value.
  uint32_t now = 100000;
  // The returned function reads now through this on every call, so the FakeTick must outlive the
  // recorder and must not be moved after the recorder takes the function; a change to now is seen
  // by the next recorder call.
  CZVCRecord_C::TickSource Source() {
    return [this] { return now; };
  }
};

// Writes v low byte first: 0x1234 appends 0x34 then 0x12. Put32 below does the same over four
// bytes.
void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit screen packet of a 640x480 area with the given regions.
Bytes ScreenPacket(const std::vector<std::array<uint16_t, 4>>& regions, uint8_t codec = 1) {
  // Layout: one codec byte, then a 40-byte header (size 40, width 640, height 480, one plane, 24
  // bits, then 24 zero bytes), so the header ends after byte 41. The region count follows as a
  // single byte, which caps a packet at 255 regions.
  Bytes p = {codec};
  Put32(p, 40);
  Put32(p, 640);
  Put32(p, 480);
  Put16(p, 1);
  Put16(p, 24);
  p.resize(p.size() + 24, 0);  // compression .. colours important
  p.push_back(static_cast<uint8_t>(regions.size()));
  // Each region is x, y, width and height as 16-bit values, then a 32-bit length of 3 and three
  // data bytes; split records are compared against packets rebuilt by this same function.
  for (const auto& r : regions) {
    for (uint16_t v : r) Put16(p, v);
    Put32(p, 3);
    p.insert(p.end(), {0xA, 0xB, 0xC});
  }
  return p;
}

// One codec byte, 16-bit width and height, then three filler bytes: eight bytes in all, which is
// why the stream-table test passes a length of exactly 8.
Bytes VideoPacket(uint8_t codec, uint16_t w, uint16_t h) {
  Bytes p = {codec};
  Put16(p, w);
  Put16(p, h);
  p.insert(p.end(), {1, 2, 3});
  return p;
}

// Members are built in declaration order: path needs dir and rec needs tick, so reordering them
// would hand an unbuilt object to its user.
struct Fixture {
  ZvTempDir dir;
  FakeTick tick;
  std::string path = dir.Sub("meeting.zvr");
  CZVCRecord_C rec{tick.Source()};
  // Close comes first so the trailer and side blocks exist when the file is parsed;
  // DescriptionTable is passed so the reader can recover the description texts.
  ZVRecording Finish() {
    rec.Close();
    return ZVReadRecording(path, CZVCRecord_C::DescriptionTable().data());
  }
};

TEST(CZVCRecord, OpenRefusesExistingFilesAndLeavesNothingBehind) {
  ZvTempDir dir;
  struct Row {
    const char* name;
    const char* existing;
  };
  const Row rows[] = {
      {"recording exists", "r.zvr"},
      {"attachment temporary exists", "r.zvr.~tmp"},
      {"whiteboard temporary exists", "r.zvrE.~tmp"},
  };
  // Each row starts from a directory holding only its one pre-existing file, so the final listing
  // shows that Open created nothing, or removed whatever it created.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* f : {"r.zvr", "r.zvr.~tmp", "r.zvrE.~tmp"}) fs::remove(dir.path() / f);
    std::ofstream(dir.Sub(row.existing)) << "keep";
    // Open returns 0 when the recording, its attachment temporary or its whiteboard temporary
    // already exists. The recorder then stays idle, and WriteData is refused even with a null,
    // empty payload.
    CZVCRecord_C rec;
    EXPECT_EQ(rec.Open(dir.Sub("r.zvr")), 0);
    EXPECT_FALSE(rec.IsRecording());
    EXPECT_EQ(rec.WriteData(ZVKind("VIDO"), 0, nullptr, 0), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{row.existing});
  }
}

TEST(CZVCRecord, EmptyRecordingHasEveryStructure) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  EXPECT_TRUE(f.rec.IsRecording());
  const ZVRecording r = f.Finish();
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  // The clock stood at 100000 at Open, and 100000 % 128 is 32, so the first record would start at
  // byte 1312.
  EXPECT_EQ(r.first_record, 1280u + 100000u % 128u);
  EXPECT_TRUE(r.records.empty());
  // Flex holds only the 16-bit attachment count, here a little-endian zero.
  EXPECT_EQ(r.flex, (Bytes{0, 0}));  // the count 0
  EXPECT_TRUE(r.blocks.at("FILE").content.empty());
  EXPECT_TRUE(r.has_stream_table);
  // Close must remove both temporary files even when nothing went into them.
  EXPECT_FALSE(fs::exists(f.path + ".~tmp"));
  EXPECT_FALSE(fs::exists(f.path + "E.~tmp"));
  EXPECT_FALSE(f.rec.IsRecording());
}

TEST(CZVCRecord, MediaRecordsStreamsTimesAndSeekEntries) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  f.tick.now += 700;  // the first record is stamped 0 whatever the clock
  const Bytes video = VideoPacket(3, 640, 480);
  EXPECT_EQ(f.rec.WriteData(ZVKind("VIDO"), 2, video.data(), static_cast<uint32_t>(video.size())), 1);
  f.tick.now += 3000;
  // Times count from Open, except that the first record is forced to 0. Open happened at 100000
  // and the first write at 100700 is stamped 0. This write at 103700 is stamped 3700, the voice at
  // 106700 gets 6700, and VDIF at 106710 sets last_time.
  EXPECT_EQ(f.rec.WriteData(ZVKind("VIDO"), 2, video.data(), static_cast<uint32_t>(video.size())), 1);
  const Bytes voice = {0x2E, 9, 9};  // codec 14, format index 2
  f.tick.now += 3000;
  // 0x2E splits into a low nibble of 14, the codec, and a high nibble of 2, the format index,
  // giving the audio stream {channel 5, 14, 2}.
  f.rec.WriteData(ZVKind("VOIC"), 5, voice.data(), static_cast<uint32_t>(voice.size()));
  const Bytes vdif = {1};
  f.tick.now += 10;
  f.rec.WriteData(ZVKind("VDIF"), 0, vdif.data(), 1);
  // The code 0x89 is the QESN code 9 plus the forced bit 0x80, just as VDIF's 0x88 is 8 plus 0x80.
  f.rec.WriteData(ZVKind("QESN"), 0x81, vdif.data(), 1);
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.records.size(), 5u);
  EXPECT_EQ(r.records[0].time, 0u);
  EXPECT_EQ(r.records[1].time, 3700u);
  EXPECT_EQ(r.records[2].time, 6700u);
  EXPECT_EQ(r.records[0].payload, video);
  EXPECT_EQ(r.last_time, 6710u);
  // A video stream is listed as channel, codec, width and height; both VIDO writes use channel 2,
  // so they make one stream.
  EXPECT_EQ(r.video_streams, (std::vector<std::vector<uint16_t>>{{2, 3, 640, 480}}));
  EXPECT_EQ(r.audio_streams, (std::vector<std::vector<uint16_t>>{{5, 14, 2}}));
  // Content bit 1 marks video and bit 2 voice; VDIF and QESN add none.
  EXPECT_EQ(r.content_bits, 1 | 2);
  // Video at 0 (first), the video 3.7 s later is under 5 s: no entry; voice
  // at 6.7 s: entry; VDIF forced; QESN always, forced by channel bit 7.
  ASSERT_EQ(r.seeks.size(), 4u);
  EXPECT_EQ(r.seeks[0].offset, r.records[0].offset);
  EXPECT_EQ(r.seeks[0].code, 0);
  EXPECT_EQ(r.seeks[1].code, 1);
  EXPECT_EQ(r.seeks[2].code, 0x88);
  EXPECT_EQ(r.seeks[3].code, 0x89);
}

TEST(CZVCRecord, StreamTableOnlyWhenItFits) {
  struct Row {
    int video;
    int audio;
    bool table;
  };
  // Streams are counted either way, but the table is written only when they fit: 105 video streams
  // fit, 110 do not, and 10 video plus 10 audio do.
  const Row rows[] = {{10, 10, true}, {110, 0, false}, {105, 0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.video);
    Fixture f;
    ASSERT_EQ(f.rec.Open(f.path), 1);
    const Bytes video = VideoPacket(1, 176, 144);
    const Bytes voice = {0x00};
    // Every channel number starts a new stream, so row.video writes give row.video video streams.
    for (int c = 0; c < row.video; ++c) f.rec.WriteData(ZVKind("VIDO"), static_cast<uint8_t>(c), video.data(), 8);
    for (int c = 0; c < row.audio; ++c) f.rec.WriteData(ZVKind("VOIC"), static_cast<uint8_t>(c), voice.data(), 1);
    const ZVRecording r = f.Finish();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.has_stream_table, row.table);
    EXPECT_EQ(r.video_count, static_cast<uint32_t>(row.video));
    EXPECT_EQ(r.audio_count, static_cast<uint32_t>(row.audio));
  }
}

TEST(CZVCRecord, ScreenPacketsAreSplitAndFullRegionsCloseThePartialList) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  // Three regions that do not cover the 640x480 area become three records of one region each.
  const Bytes three = ScreenPacket({{0, 0, 100, 100}, {100, 0, 50, 50}, {0, 100, 60, 60}});
  f.rec.WriteData(ZVKind("SCRN"), 0, three.data(), static_cast<uint32_t>(three.size()));
  f.tick.now += 20;
  // A region covering the whole area ends the run of partial regions, and its record carries an
  // SRIF list naming the earlier partial records.
  const Bytes full = ScreenPacket({{0, 0, 640, 480}});
  f.rec.WriteData(ZVKind("SCRN"), 0, full.data(), static_cast<uint32_t>(full.size()));
  // The middle region is 6000 wide, past the 640-wide area. The first region is still written,
  // splitting stops at the middle one, and the third region is dropped.
  const Bytes hostile = ScreenPacket({{0, 0, 10, 10}, {0, 0, 6000, 10}, {0, 0, 10, 10}});
  f.rec.WriteData(ZVKind("SCRN"), 0, hostile.data(), static_cast<uint32_t>(hostile.size()));
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.records.size(), 5u);  // three, one full, one before the over-large region
  EXPECT_EQ(r.records[0].payload, ScreenPacket({{0, 0, 100, 100}}));
  EXPECT_EQ(r.records[2].payload, ScreenPacket({{0, 100, 60, 60}}));
  EXPECT_FALSE(r.records[0].has_srif);
  ASSERT_TRUE(r.records[3].has_srif);
  EXPECT_EQ(r.records[3].srif_count, 3u);
  EXPECT_EQ(r.records[3].srif[0], static_cast<uint8_t>(r.records[0].offset));  // first partial region's offset
  // 16 is the screen content bit, and no other kind was written.
  EXPECT_EQ(r.content_bits, 16);
  bool forced_full = false;
  // The full-screen record needs a forced seek entry, code 0x80 | 4 = 0x84, at its own offset.
  for (const ZVRecSeek& s : r.seeks) forced_full |= s.offset == r.records[3].offset && s.code == (0x80 | 4);
  EXPECT_TRUE(forced_full);
}

TEST(CZVCRecord, WhiteboardRecordsAndPageChangesMakeIndexEntries) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  // Page change records as received without the extended header.
  auto page_change = [](uint32_t page, uint32_t doc) {
    Bytes b;
    // Six 32-bit fields (page, two zeros, 14, document and 3) are followed by four bytes; only
    // page and document are checked, through the index names.
    for (uint32_t v : {page, 0u, 0u, 14u, doc, 3u}) Put32(b, v);
    b.insert(b.end(), {'a', '_', '1', 1});
    return b;
  };
  const Bytes p1 = page_change(1, 7);
  f.rec.WriteData(ZVKind("EWBR"), 1, p1.data(), static_cast<uint32_t>(p1.size()));
  f.tick.now += 2000;
  CZVEWBGraph_C g(kEWBFreehand, 7, 1, 9, 1);
  g.points.Add(5);
  const Bytes graph = ZVEWBPackGraphRecord(g);
  // A graph record goes into the whiteboard block like the page changes but adds no index entry.
  f.rec.WriteData(ZVKind("EWBR"), 1, graph.data(), static_cast<uint32_t>(graph.size()));
  f.tick.now += 2000;
  const Bytes p2 = page_change(2, 7);
  f.rec.WriteData(ZVKind("EWBR"), 1, p2.data(), static_cast<uint32_t>(p2.size()));
  f.tick.now += 500;  // within a second: replaces the entry just made
  const Bytes p3 = page_change(3, 7);
  f.rec.WriteData(ZVKind("EWBR"), 1, p3.data(), static_cast<uint32_t>(p3.size()));
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.records.size(), 4u);
  // Each main record keeps only a 4-byte little-endian number, the position of its body in the
  // whiteboard block: 0 to 3 here.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(r.records[i].payload, (Bytes{static_cast<uint8_t>(i), 0, 0, 0}));
  ASSERT_EQ(r.index.size(), 2u);
  EXPECT_EQ(r.index[0].name, "7/1");
  // Index names are document/page. Page 2's entry at 4000 ms was overwritten by page 3 at 4500 ms,
  // which still reports number 2.
  EXPECT_EQ(r.index[1].name, "7/3");
  EXPECT_EQ(r.index[1].number, 2);
  EXPECT_EQ(r.index[1].time, 4500u);
  // The whiteboard block holds the count and each record.
  const Bytes& ebif = r.blocks.at("EBIF").content;
  ASSERT_GE(ebif.size(), 4u);
  EXPECT_EQ(ebif[0], 4);
  EXPECT_EQ(Bytes(ebif.begin() + 4, ebif.begin() + 8), (Bytes{'E', 'W', 'B', 'R'}));
  // After the 4-byte count, each stored entry is a 13-byte header starting with the kind EWBR,
  // then its payload: three page changes and one graph.
  EXPECT_EQ(ebif.size(), 4 + 3 * (13 + p1.size()) + 13 + graph.size());
}

TEST(CZVCRecord, WebTextChangesAreIndexedByTheirTail) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  // Payload layout: a leading 1, a 32-bit length with its two bytes, then the 32-bit text length
  // and the text.
  auto webr = [](const std::string& text) {
    Bytes b = {1};
    Put32(b, 2);
    b.insert(b.end(), {'x', 'y'});
    Put32(b, static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  const Bytes a = webr("C:\\docs\\share\\deck\\slide1.html");
  f.rec.WriteData(ZVKind("WEBR"), 0, a.data(), static_cast<uint32_t>(a.size()));
  f.tick.now += 2000;
  const Bytes same = webr("c:\\DOCS\\share\\deck\\SLIDE1.html");  // differs only in case
  f.rec.WriteData(ZVKind("WEBR"), 0, same.data(), static_cast<uint32_t>(same.size()));
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  // The case-only change gives the same lower-cased name, so it adds no second entry.
  ASSERT_EQ(r.index.size(), 1u);
  EXPECT_EQ(r.index[0].name, "share\\deck\\slide1.html");
  EXPECT_EQ(r.index[0].kind, 1);
  // 4 is the web content bit.
  EXPECT_EQ(r.content_bits, 4);
}

TEST(CZVCRecord, AttachmentsDescriptionsAndPauses) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  // The numbers in the name doc_12_3 end up packed into the stored type word checked below.
  const std::string first = f.dir.Sub("doc_12_3.pdf");
  const std::string second = f.dir.Sub("other.txt");
  std::ofstream(first) << "PDFDATA";
  std::ofstream(second) << "xyz";
  EXPECT_EQ(f.rec.AddFile(first, 5, 77), 1);
  EXPECT_EQ(f.rec.AddFile(first, 5, 77), 1);  // once only
  EXPECT_EQ(f.rec.AddFile(second, 6, 88), 1);
  // A file that cannot be read is refused with 0 and leaves no entry.
  EXPECT_EQ(f.rec.AddFile(f.dir.Sub("missing"), 6, 88), 0);
  // Description texts carry 8-bit lengths, so the 300-byte second text comes back cut to 255; the
  // third text is empty.
  f.rec.SetDescription("title", std::string(300, 'b'), "", "secret-looking text");
  const Bytes voice = {0};
  f.rec.WriteData(ZVKind("VOIC"), 0, voice.data(), 1);
  f.rec.Pause(true);
  EXPECT_TRUE(f.rec.IsPaused());
  EXPECT_EQ(f.rec.WriteData(ZVKind("VOIC"), 0, voice.data(), 1), 0);
  // While the recording is paused, both records and attachments are refused.
  EXPECT_EQ(f.rec.AddFile(second, 1, 1), 0);
  f.tick.now += 10000;
  f.rec.Pause(false);
  f.tick.now += 40;
  f.rec.WriteData(ZVKind("VOIC"), 0, voice.data(), 1);
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1].time, 40u);  // the paused 10 s are left out
  EXPECT_EQ(r.file_bit, 1);
  // FILE: count 1 and the first attachment; FLEX: the latest count and the second.
  Bytes file_block = {1, 0, '~', 'P', 'O', 'S'};
  // Type 5 sits in the low byte, 3 in the next and 12 in the third, all from doc_12_3.pdf: 5 |
  // 0x300 | 0xC0000 = 0xC0305.
  Put32(file_block, 5 | 12 << 16 | 3 << 8);
  Put32(file_block, 77);
  Put32(file_block, 7);
  for (char c : std::string("PDFDATA")) file_block.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(r.blocks.at("FILE").content, file_block);
  // FLEX's count is 2, the attachment total, but its entry is only the second file: other.txt with
  // type 6, value 88 and length 3.
  Bytes flex = {2, 0, '~', 'P', 'O', 'S'};
  Put32(flex, 6);
  Put32(flex, 88);
  Put32(flex, 3);
  flex.insert(flex.end(), {'x', 'y', 'z'});
  EXPECT_EQ(r.flex, flex);
  ASSERT_EQ(r.descriptions.size(), 4u);
  EXPECT_EQ(r.descriptions[0], "title");
  EXPECT_EQ(r.descriptions[1], std::string(255, 'b'));  // cut to its 8-bit length
  EXPECT_EQ(r.descriptions[3], "secret-looking text");
  // The fourth text is not stored in the clear.
  const Bytes& dptn = r.blocks.at("DPTN").content;
  const std::string stored(dptn.begin(), dptn.end());
  EXPECT_EQ(stored.find("secret-looking"), std::string::npos);
}

TEST(CZVCRecord, ControlKindsTable) {
  struct Row {
    const char* kind;
    Bytes payload;
    uint8_t channel;
    uint8_t code;
  };
  // DCHG's code follows the payload's first byte: 0 gives 0x82, 2 gives 0x84 and 9 gives plain
  // 0x80. Only the DCHG rows have bit 7 set, and the unknown kind gets code 0.
  const Row rows[] = {
      {"DCHG", {0, 0, 0, 0}, 0, 0x82},
      {"DCHG", {2, 0, 0, 0}, 0, 0x84},
      {"DCHG", {9, 0, 0, 0}, 0, 0x80},
      {"SEWB", {1}, 0, 5},
      {"HTML", {1}, 0, 6},
      {"PGDT", {1}, 0, 7},
      {"QESN", {1}, 0, 9},
      {"XXXX", {1}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Fixture f;
    ASSERT_EQ(f.rec.Open(f.path), 1);
    // The kind is built directly from its four characters, so the unknown XXXX reaches the
    // recorder too.
    const ZVRecordKind kind = {row.kind[0], row.kind[1], row.kind[2], row.kind[3]};
    f.rec.WriteData(kind, row.channel, row.payload.data(), static_cast<uint32_t>(row.payload.size()));
    const ZVRecording r = f.Finish();
    ASSERT_TRUE(r.errors.empty()) << r.errors.front();
    // Each single record here yields exactly one seek entry, the unknown kind included.
    ASSERT_EQ(r.seeks.size(), 1u);
    EXPECT_EQ(r.seeks[0].code, row.code);
  }
}

TEST(CZVCRecord, RecordsFromSeveralThreadsStayWhole) {
  Fixture f;
  ASSERT_EQ(f.rec.Open(f.path), 1);
  std::vector<std::thread> writers;
  // Four threads each write 200 records of 50 bytes filled with their own channel number, so a
  // torn or interleaved record would show as a payload that does not match its channel.
  for (uint8_t t = 0; t < 4; ++t) {
    writers.emplace_back([&f, t] {
      const Bytes voice(50, t);
      for (int i = 0; i < 200; ++i) f.rec.WriteData(ZVKind("VOIC"), t, voice.data(), 50);
    });
  }
  for (auto& w : writers) w.join();
  // The length is read before Close so the trailer is not counted: 1312 + 800 × 67, each record
  // being 17 bytes of framing plus 50 bytes of payload.
  const int64_t before_close = f.rec.GetFileLength();
  const ZVRecording r = f.Finish();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.records.size(), 800u);
  for (const ZVRecRecord& one : r.records) EXPECT_EQ(one.payload, Bytes(50, one.channel));
  EXPECT_EQ(before_close, static_cast<int64_t>(r.first_record + 800 * 67));
  EXPECT_EQ(r.audio_streams.size(), 4u);
}

// Media threads ask for every packet whether a recording is on, and the
// window polls its length and time, while the recording opens, writes,
// pauses and closes on another thread.
TEST(CZVCRecord, ItsStateIsReadWhileAnotherThreadRecords) {
  Fixture f;
  std::atomic<bool> done = false;
  // The reader polls the getters until the writer has closed, so the polls overlap Open, writes,
  // pauses and Close.
  std::thread reader([&] {
    while (!done) {
      (void)f.rec.IsRecording();
      (void)f.rec.IsPaused();
      EXPECT_GE(f.rec.GetFileLength(), 0);
      (void)f.rec.GetLastTime();
    }
  });
  ASSERT_EQ(f.rec.Open(f.path), 1);
  const Bytes voice(50, 1);
  for (int i = 0; i < 200; ++i) {
    f.tick.now += 10;
    f.rec.WriteData(ZVKind("VOIC"), 1, voice.data(), 50);
    // Pause is switched on at i = 49, off at 99, on at 149 and off at 199, so some writes land
    // while paused and the recording is resumed before Close.
    if (i % 50 == 49) f.rec.Pause(i % 100 == 49);
  }
  const ZVRecording r = f.Finish();
  // done is set only after Finish, so the reader also runs during Close.
  done = true;
  reader.join();
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_FALSE(f.rec.IsRecording());
}

// Holds the process's file-size limit for one test, so a write past it
// fails as on a full disk (EFBIG instead of ENOSPC; SIGXFSZ is ignored so
// the write reports the failure instead of ending the process).
class FileSizeLimit {
 public:
  // The old limit and SIGXFSZ handler are saved first so Lift can restore both; only the soft
  // limit is lowered, which leaves the hard limit free for the restore.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Lift may already have run, and calling it again puts back the same saved values.
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
};

// On a full file system every refused record is reported, the recording
// stops, and nothing is claimed written that is not in the file.
TEST(CZVCRecord, FullFileSystemStopsTheRecordingAndLosesNothingAccepted) {
  struct Row {
    const char* name;
    const char* kind;
    uint32_t payload;  // bytes per record
    bool lift_before_close;
    int closed;  // what Close says
  };
  const Row rows[] = {
      // A large record that does not fit leaves room for the trailer.
      {"large records: the trailer still fits", "VIDO", 3000, false, 1},
      // Each record here adds a forced seek entry to the trailer, so the
      // trailer is as large as the records and cannot follow them.
      {"small forced-seek records: no room for the trailer", "VDIF", 0, false, 0},
      {"space found again before the close", "VDIF", 0, true, 1},
  };
  // 48 KiB is 49152 bytes.
  constexpr rlim_t kLimit = 48 * 1024;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    FileSizeLimit limit(kLimit);
    ASSERT_EQ(f.rec.Open(f.path), 1);
    const ZVRecordKind kind = {row.kind[0], row.kind[1], row.kind[2], row.kind[3]};
    Bytes payload = VideoPacket(2, 320, 240);
    // Resizing to 3000 pads the video packet with zeros; resizing to 0 gives empty VDIF records,
    // each only 17 bytes on disk.
    payload.resize(row.payload);
    size_t accepted = 0;
    int last = 1;
    // Writes go on until the first refusal, with 5000 as a bound so a recorder that never fails
    // still ends the loop.
    for (int i = 0; i < 5000 && last == 1; ++i) {
      f.tick.now += 10;
      last = f.rec.WriteData(kind, 1, payload.data(), static_cast<uint32_t>(payload.size()));
      if (last == 1) ++accepted;
    }
    ASSERT_EQ(last, 0) << "no write failed below the limit";
    EXPECT_FALSE(f.rec.IsRecording());
    EXPECT_EQ(f.rec.WriteData(kind, 1, payload.data(), static_cast<uint32_t>(payload.size())), 0);
    // The length claimed is the length on disk: the refused record is gone.
    EXPECT_EQ(f.rec.GetFileLength(), static_cast<int64_t>(fs::file_size(f.path)));
    // With this clock start the file is 1312 bytes plus 17 + payload per accepted record, for
    // example 1312 + n × 3017 for the large-record row.
    EXPECT_EQ(f.rec.GetFileLength(), static_cast<int64_t>(1280 + 100000 % 128 + accepted * (17 + row.payload)));
    // With the limit lifted, the trailer that could not fit before can now be written, so Close
    // returns 1.
    if (row.lift_before_close) limit.Lift();
    // Close reports 0 when the trailer could not be written, and the temporary must be gone in
    // either case.
    EXPECT_EQ(f.rec.Close(), row.closed);
    EXPECT_FALSE(fs::exists(f.path + ".~tmp"));
    if (row.closed == 1) {
      const ZVRecording r = ZVReadRecording(f.path, CZVCRecord_C::DescriptionTable().data());
      ASSERT_TRUE(r.errors.empty()) << r.errors.front();
      EXPECT_EQ(r.records.size(), accepted);
    }
  }
}

// A whiteboard record or an attachment that does not fit stops the
// recording the same way; what was accepted before stays readable.
TEST(CZVCRecord, FullFileSystemRefusesWhiteboardRecordsAndAttachments) {
  Fixture f;
  const std::string big = f.dir.Sub("big_1_1.bin");
  // 40000 bytes is more than the 32 KiB (32768-byte) limit set next.
  std::ofstream(big) << std::string(40000, 'a');
  FileSizeLimit limit(32 * 1024);
  ASSERT_EQ(f.rec.Open(f.path), 1);
  const Bytes record(100, 7);
  EXPECT_EQ(f.rec.WriteData(ZVKind("EWBR"), 0, record.data(), 100), 1);
  // The refused attachment stops the recording, so the parsed file shows no attachment: file_bit
  // is 0 and flex holds a zero count.
  EXPECT_EQ(f.rec.AddFile(big, 1, 1), 0);  // larger than the limit
  EXPECT_FALSE(f.rec.IsRecording());
  limit.Lift();
  ASSERT_EQ(f.rec.Close(), 1);
  const ZVRecording r = ZVReadRecording(f.path, CZVCRecord_C::DescriptionTable().data());
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.file_bit, 0);
  EXPECT_EQ(r.flex, (Bytes{0, 0}));  // no attachment
  // The whiteboard file holds its one record and its count.
  const Bytes& ebif = r.blocks.at("EBIF").content;
  // A 4-byte count, then a 13-byte entry header and the 100-byte payload.
  ASSERT_EQ(ebif.size(), 4u + 13u + 100u);
  EXPECT_EQ(ebif[0], 1);
}

TEST(CZVCRecord, RecordingFileIsOwnerOnly) {
  Fixture f;
  // Under umask 022 a plainly created file would get 0644; the check below expects 0600, so Open
  // must set the mode itself.
  const mode_t old_mask = umask(022);
  ASSERT_EQ(f.rec.Open(f.path), 1);
  umask(old_mask);
  EXPECT_EQ(fs::status(f.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(f.rec.Close(), 1);
  EXPECT_EQ(f.rec.Close(), 0);  // nothing open
}

}  // namespace

// The local file server on loopback, spoken to by hand-made clients: the
// answer bytes of each command, the framing (fragments, byte-by-byte
// delivery, bad frames), uploads with page conversion, downloads, the
// storage folder's confinement and the test switches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "FsPeer.h"
#include "ZvChildProcess.h"
#include "ZvTempDir.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/fileserver/ZVFileServerStream.h"
#include "server/fileserver/ZVFileStore.h"
#include "server/fileserver/ZVPageConverter.h"

namespace {

namespace fs = std::filesystem;
using zvfs::Cmd;

// Turns an expected-answer string into bytes: spaces are skipped and each other pair of characters
// is read as one hex byte, so groups may be any width; a lone final character is dropped by the i
// + 1 < size bound.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Returns the whole file as bytes; a missing file gives an empty string.
std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a test can plant files in room folders the server has not
// made yet.
void WriteWhole(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The same seed gives the same bytes, so uploaded content can be rebuilt and compared with what
// the server stores.
std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 0);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Fragment frames of a payload, each in a TCP length frame, cut at `piece`
// payload bytes per fragment.
std::vector<Bytes> FragmentFrames(const Bytes& payload, uint16_t piece, uint32_t packet_id) {
  std::vector<Bytes> frames;
  // Ceiling division: 2920 bytes in pieces of 1005 gives 3 fragments, the last of 910.
  const uint16_t count = static_cast<uint16_t>((payload.size() + piece - 1) / piece);
  for (uint16_t i = 0; i < count; ++i) {
    // Inner frame: two marker bytes, a check placeholder filled below and the '1' byte; then the
    // packet id, total size, fragment count, index and piece size ahead of the slice.
    Bytes f = {0xCB, 0xAD, 0, 0, '1'};
    Pkt head(packet_id);
    head.U32(static_cast<uint32_t>(payload.size())).U16(count).U16(i).U16(piece);
    f.insert(f.end(), head.b.begin(), head.b.end());
    const size_t from = static_cast<size_t>(i) * piece;
    const size_t to = std::min(payload.size(), from + piece);
    f.insert(f.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
             payload.begin() + static_cast<std::ptrdiff_t>(to));
    // The check covers everything after the frame's first four bytes, so it can only be computed
    // once the slice is appended.
    const uint16_t check = ZVFrameCheck(f.data() + 4, static_cast<int32_t>(f.size() - 4));
    f[2] = check & 0xFF;
    f[3] = check >> 8;
    // Outer length frame: marker, check, the inner frame's length as four little-endian bytes,
    // then the inner frame; its check also starts at byte 4 and so covers the length too.
    Bytes outer = {0xCB, 0xAD, 0, 0};
    const uint32_t n = static_cast<uint32_t>(f.size());
    for (int b = 0; b < 4; ++b) outer.push_back(static_cast<uint8_t>(n >> (8 * b)));
    outer.insert(outer.end(), f.begin(), f.end());
    const uint16_t outer_check = ZVFrameCheck(outer.data() + 4, static_cast<int32_t>(outer.size() - 4));
    outer[2] = outer_check & 0xFF;
    outer[3] = outer_check >> 8;
    frames.push_back(outer);
  }
  return frames;
}

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer()); }

  // Stops first so a test can restart the server with other options; the storage folder is always
  // this test's store_, whatever the options said.
  bool StartServer(ZVFileServerOptions options = {}) {
    server_.Stop();
    options.storage_dir = store_.string();
    return server_.Start(options);
  }

  uint16_t Port(int instance = 0) { return server_.Port(instance); }

  std::optional<Bytes> OpenAnswer(FsConn& c, const std::string& path) { return c.Ask(OpenReq(c.session, path)); }

  // Polls FILE_CONVERT until the pages are reported; the page count.
  uint32_t WaitForPages(FsConn& c, uint32_t room, uint32_t file_id) {
    // Up to 300 polls 50 ms apart, about 15 s. A missing answer, or one that is not 12 bytes
    // (word, converted flag, page count), gives 0 at once, as does running out of polls.
    for (int i = 0; i < 300; ++i) {
      auto a = c.Ask(ConvertReq(room, file_id));
      if (!a || a->size() != 12) return 0;
      if (LE32(*a, 4) != 0) return LE32(*a, 8);
      usleep(50 * 1000);
    }
    return 0;
  }

  ZvTempDir tmp_;
  // Built after tmp_ because members are initialised in declaration order; the folder itself is
  // made by the server on Start.
  fs::path store_ = tmp_.path() / "store";
  ZVFileServer server_;
};

// ------------------------------------------------------------- answers

TEST_F(FileServerTest, AnswersEachCommandWithItsWord) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  // One connection, one request after the other; rows without an answer
  // are followed by a row whose answer must be the next thing read.
  struct Row {
    const char* name;
    Bytes request;
    std::string answer;  // hex; empty: no answer
  };
  // Ids count from 1 on this server: the two creates get file ids 1 and 2 and the open gets handle
  // 1. The open's leading slash still finds 7/temp/a.txt, and a read at offset 5 of the 5-byte
  // file succeeds with no data.
  const Row rows[] = {
      {"login", LoginReq().b, "295A3102 E9030000 10270000"},
      {"keep-alive", KeepAliveReq(1001).b, ""},
      {"create", CreateReq(7, "7\\temp\\a.txt", 5, 1).b, "00162102 00 01000000"},
      {"send data", SendDataReq(7, 1, 0, "hello").b, ""},
      {"send end", SendEndReq(7, 1).b, "02162102 00 01000000"},
      {"open", OpenReq(1001, "/7/temp/a.txt").b, "145A2102 00 01000000 0500000000000000"},
      {"read", ReadReq(1001, 1, 0, 9216).b, "175A2102 01 0000000000000000 05000000 68656C6C6F"},
      {"read at the end", ReadReq(1001, 1, 5, 9216).b, "175A2102 01 0500000000000000 00000000"},
      {"close", CloseReq(1001, 1).b, ""},
      {"read after close", ReadReq(1001, 1, 0, 9216).b, "175A2102 00"},
      {"open a missing file", OpenReq(1001, "7/temp/none.txt").b, "145A2102 01"},
      {"create a document", CreateReq(7, "7\\temp\\9\\9.doc", 3, 255).b, "00162102 00 02000000"},
      {"send its data", SendDataReq(7, 2, 0, "a\fb").b, ""},
      {"end it", SendEndReq(7, 2).b, "02162102 00 02000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A row with no answer is sent without waiting, so the next row's answer also proves the
    // silent row produced none.
    ASSERT_TRUE(c.tcp.Send(r.request));
    if (r.answer.empty()) continue;
    auto a = c.tcp.Read(10000);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, Hex(r.answer));
  }
  EXPECT_EQ(ReadWhole(store_ / "7/temp/a.txt"), "hello");
  // The conversion answer: the converted flag and the page count.
  uint32_t pages = 0;
  // Conversion runs in the background, so the poll repeats every 20 ms until the flag is 1; the
  // document "a\fb" has one form feed and so two pages.
  for (int i = 0; i < 300 && pages == 0; ++i) {
    auto a = c.Ask(ConvertReq(7, 2));
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->size(), 12u);
    EXPECT_EQ(LE32(*a, 0), W(zvfs::FILE_CONVERT));
    if (LE32(*a, 4) == 1) pages = LE32(*a, 8);
    if (pages == 0) usleep(20 * 1000);
  }
  EXPECT_EQ(pages, 2u);
  // Logout ends the connection.
  ASSERT_TRUE(c.tcp.Send(LogoutReq(1001)));
  EXPECT_TRUE(c.tcp.ClosedByPeer(10000));
  // Counts are kept per command and per instance; this connection used instance 0, so instance 1
  // counted no logout.
  EXPECT_EQ(server_.CommandCount(Cmd::kKeepAlive), 1);
  EXPECT_EQ(server_.CommandCount(Cmd::kSendData), 2);
  EXPECT_EQ(server_.CommandCount(Cmd::kLogout, 1), 0);
}

TEST_F(FileServerTest, KeepAliveIntervalAndVersionByteEchoed) {
  // The interval set here shows up in the login answer's third word: 45000 is C8AF0000
  // little-endian.
  server_.SetKeepAliveInterval(45000);
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  // A login word whose last byte is 0x03; the answer's word keeps that byte.
  ASSERT_TRUE(c.tcp.Send(Bytes{0x28, 0x5A, 0x31, 0x03}));
  auto a = c.tcp.Read(10000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Hex("295A3103 E9030000 C8AF0000"));
  // A second login on the same connection keeps its session.
  ASSERT_TRUE(c.tcp.Send(LoginReq()));
  a = c.tcp.Read(10000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(LE32(*a, 4), 1001u);
  // Each connection has a session of its own.
  FsConn d;
  // Port(1) is the second instance; session ids are not counted per instance, so this session
  // follows the first connection's 1001 with 1002.
  ASSERT_TRUE(d.Connect(Port(1)));
  EXPECT_EQ(d.Login(), 1002u);
}

TEST_F(FileServerTest, RequestsNeedALoginAndTheirSession) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  struct Row {
    const char* name;
    Bytes request;
    std::string answer;
  };
  // Before login a create fails with result 06 and id 0, an open with 06, and a read gets the same
  // bare failure an unknown handle gets.
  const Row before_login[] = {
      {"create", CreateReq(1, "1\\a", 1, 1).b, "00162102 06 00000000"},
      {"open", OpenReq(0, "1/a").b, "145A2102 06"},
      {"read", ReadReq(0, 1, 0, 10).b, "175A2102 00"},
  };
  for (const Row& r : before_login) {
    SCOPED_TRACE(r.name);
    auto a = c.Ask(r.request);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, Hex(r.answer));
  }
  ASSERT_EQ(c.Login(), 1001u);
  WriteWhole(store_ / "1/a", "x");
  // A logged-in connection that sends a wrong session id is refused as if it were not logged in.
  auto a = c.Ask(OpenReq(999, "1/a"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Hex("145A2102 06"));
  a = c.Ask(OpenReq(1001, "1/a"));
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ((*a)[4], zvfs::kOpenOk);
  const uint32_t handle = LE32(*a, 5);
  a = c.Ask(ReadReq(999, handle, 0, 10));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Hex("175A2102 00"));
  // A handle of another connection is not this one's.
  FsConn d;
  ASSERT_TRUE(d.Connect(Port()));
  ASSERT_NE(d.Login(), 0u);
  // d sends its own valid session, so the only thing wrong is that the handle belongs to c.
  a = d.Ask(ReadReq(d.session, handle, 0, 10));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Hex("175A2102 00"));
}

// ------------------------------------------------------------- framing

TEST_F(FileServerTest, ReassemblesFragmentsInAnyOrderAndSkipsBadFrames) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  const std::string content = RandomText(2900, 7);
  const std::string name = "3\\temp\\frag.bin";
  auto created = c.Ask(CreateReq(3, name, static_cast<uint32_t>(content.size()), 1));
  ASSERT_TRUE(created.has_value());
  // The file id is the four bytes after the create answer's result byte.
  const uint32_t id = LE32(*created, 5);

  const Bytes data = SendDataReq(3, id, 0, content).b;
  // Built here only to check that the 20-byte send-data header plus 2900 bytes splits into three
  // pieces of 1005.
  std::vector<Bytes> frames = FragmentFrames(data, 1005, 0x00050001);
  ASSERT_EQ(frames.size(), 3u);
  struct Row {
    const char* name;
    std::vector<int> order;
  };
  const Row rows[] = {{"in order", {0, 1, 2}}, {"reversed", {2, 1, 0}}, {"one twice", {1, 0, 1, 2}}};
  // Each round gets a fresh packet id so its fragments are not mixed with an earlier round's;
  // every round writes the same content at offset 0.
  uint32_t packet = 0x00060001;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    frames = FragmentFrames(data, 1005, packet++);
    // The "one twice" order repeats fragment 1 ahead of the others; the file must still come out
    // whole.
    for (int i : r.order) ASSERT_TRUE(c.tcp.SendRaw(frames[static_cast<size_t>(i)]));
  }
  // Junk, a frame with a wrong check and a fragment that declares a
  // request larger than any file-server request are all skipped.
  ASSERT_TRUE(c.tcp.SendRaw(Bytes(8, 0x55)));
  Bytes bad = TcpFrame(SendDataReq(3, id, 0, "XXXX").b);
  // Flipping the last payload byte leaves the length right but the check wrong.
  bad.back() ^= 0xFF;
  ASSERT_TRUE(c.tcp.SendRaw(bad));
  const Bytes huge(20000, 1);
  // Only the first fragment of a 20000-byte request is sent; the total size it declares is what
  // gets it skipped.
  ASSERT_TRUE(c.tcp.SendRaw(FragmentFrames(huge, 1005, 0x00070001)[0]));
  // The end request, one byte at a time.
  const Bytes end = TcpFrame(SendEndReq(3, id).b);
  // One byte per send makes the server assemble the frame across many partial reads.
  for (uint8_t b : end) ASSERT_TRUE(c.tcp.SendRaw(Bytes{b}));
  auto a = c.tcp.Read(10000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(LE32(*a, 0), W(zvfs::FILE_SEND_END));
  EXPECT_EQ(ReadWhole(store_ / "3/temp/frag.bin"), content);
  // One count per round: the duplicated fragment, the bad-check frame and the oversized fragment
  // add none.
  EXPECT_EQ(server_.CommandCount(Cmd::kSendData), 3);
}

TEST_F(FileServerTest, LongAnswersGoAsFragmentsInLengthFrames) {
  const std::string content = RandomText(20000, 11);
  WriteWhole(store_ / "2/big.bin", content);
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  auto a = OpenAnswer(c, "2/big.bin");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ((*a)[4], zvfs::kOpenOk);
  const uint32_t handle = LE32(*a, 5);
  // The open answer carries the handle at 5 and the file size at 9.
  EXPECT_EQ(LE32(*a, 9), 20000u);
  // Reads of the client's buffer size: each answer is 9216 + 21 bytes,
  // cut into fragments of 1005 payload bytes.
  std::string got;
  while (got.size() < content.size()) {
    SCOPED_TRACE(got.size());
    // Each read starts where the last one ended; 20000 bytes take two reads of 9216 and a last one
    // of 1568.
    a = c.Ask(ReadReq(c.session, handle, got.size(), 9216));
    ASSERT_TRUE(a.has_value());
    // Byte 4 is the read's success flag; the data length is at 13 and the data starts at 17.
    ASSERT_EQ((*a)[0 + 4], 1);
    const uint32_t n = LE32(*a, 13);
    ASSERT_EQ(a->size(), 17u + n);
    got.append(reinterpret_cast<const char*>(a->data() + 17), n);
  }
  EXPECT_EQ(got, content);
  // The frames themselves: the packer's frames of an answer, each in a
  // length frame, with the check the clients verify.
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;
  // FrameAnswer needs a packer set to the stream's MTU and an allocator; both are created here by
  // class id.
  CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
  packer->SetMTU(ZVFileServerStream::kMtu);
  const Bytes answer =
      zvfs::ReadAnswer(W(zvfs::FILE_READ), true, 0, reinterpret_cast<const uint8_t*>(content.data()), 2000);
  const Bytes wire = ZVFileServerStream::FrameAnswer(packer.get(), allocator.get(), answer);
  size_t at = 0;
  int frames = 0;
  // Walks the length frames: each is 8 header bytes plus n, and both the outer frame and the inner
  // fragment must pass the check.
  while (at < wire.size()) {
    ASSERT_GE(wire.size() - at, 8u);
    const uint32_t n = LE32(wire, at + 4);
    ASSERT_TRUE(ZVFrameCheckValid(wire.data() + at, static_cast<int32_t>(8 + n)));
    ASSERT_TRUE(ZVFrameCheckValid(wire.data() + at + 8, static_cast<int32_t>(n)));
    EXPECT_EQ(wire[at + 12], '1');
    at += 8 + n;
    ++frames;
  }
  EXPECT_EQ(frames, 3);  // 2017 bytes of payload in pieces of 1005
}

// ------------------------------------------------------------- uploads

TEST_F(FileServerTest, UploadsLandInTheStorageFolder) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  struct Row {
    const char* name;
    std::string remote;
    std::string content;
    fs::path stored;
  };
  // "exact chunk" is one full 4096-byte chunk sent with a leading slash; "same name again" writes
  // shorter content over one.txt, so the stored file must end up truncated, not just overwritten
  // at its start.
  const Row rows[] = {
      {"empty file", "1234\\temp\\empty.txt", "", "1234/temp/empty.txt"},
      {"one chunk", "1234\\temp\\one.txt", "one chunk", "1234/temp/one.txt"},
      {"many chunks", "1234\\temp\\many.bin", RandomText(10000, 3), "1234/temp/many.bin"},
      {"exact chunk", "/1234/temp/exact.bin", RandomText(4096, 4), "1234/temp/exact.bin"},
      {"same name again", "1234\\temp\\one.txt", "shorter", "1234/temp/one.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NE(c.Upload(1234, r.remote, r.content, 1), 0u);
    EXPECT_EQ(ReadWhole(store_ / r.stored), r.content);
  }
  // Stored files give no rights to the group or to others.
  const auto mode = fs::status(store_ / "1234/temp/one.txt").permissions();
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(FileServerTest, IncompleteUploadsAreNotConfirmed) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  struct Row {
    const char* name;
    uint32_t declared;
    uint32_t offset;
    std::string chunk;
  };
  // The first row declares 10 bytes and sends 5; the second writes 3 bytes at offset 2, ending at
  // 5, past the declared 4.
  const Row rows[] = {
      {"bytes missing", 10, 0, "12345"},
      {"chunk past the declared size", 4, 2, "345"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The remote name is the row name's first letter, 'b' or 'c', under room folder 5.
    auto created = c.Ask(CreateReq(5, std::string("5\\") + r.name[0], r.declared, 1));
    ASSERT_TRUE(created.has_value());
    const uint32_t id = LE32(*created, 5);
    ASSERT_TRUE(c.tcp.Send(SendDataReq(5, id, r.offset, r.chunk)));
    ASSERT_TRUE(c.tcp.Send(SendEndReq(5, id)));
    // No answer to the end: the next answer read is the open's.
    auto a = OpenAnswer(c, "5/none");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(LE32(*a, 0), W(zvfs::FILE_OPEN));
    // Nor a partial file: it was removed before the open was answered.
    EXPECT_FALSE(fs::exists(store_ / (std::string("5/") + r.name[0])));
  }
  // One byte over 64 MiB is refused when the file is created, before any data is sent.
  auto a = c.Ask(CreateReq(5, "5\\big", (64u << 20) + 1, 1));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)[4], zvfs::kCreateTooLarge);
}

TEST_F(FileServerTest, DocumentsBecomeNumberedJpegPages) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  // Held back first: the poll says "not yet".
  server_.SetConvertDelay(600000);
  // Two form feeds, so three pages.
  const uint32_t id = c.Upload(1234, "1234\\temp\\55\\55.ppt", "page one\fpage two\fpage three", 255);
  ASSERT_NE(id, 0u);
  auto a = c.Ask(ConvertReq(1234, id));
  ASSERT_TRUE(a.has_value());
  // Not converted yet: flag 0 and page count 0.
  EXPECT_EQ(*a, Hex("0D162102 00000000 00000000"));
  server_.SetConvertDelay(0);
  ASSERT_EQ(WaitForPages(c, 1234, id), 3u);

  for (uint32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    // Page names are the document's base name, the page count and the page number counted from 1,
    // in the document's folder.
    const std::string name = "1234/temp/55/55_3_" + std::to_string(i) + ".jpg";
    const std::string jpeg = ReadWhole(store_ / name);
    ASSERT_GT(jpeg.size(), 4u);
    // Every page must begin with the JPEG start marker FF D8 and end with the end marker FF D9.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    // RenderPage takes only the page number and the count, so rendering again must give the stored
    // bytes exactly.
    const std::vector<uint8_t> again = ZVPageConverter::RenderPage(i, 3);
    EXPECT_EQ(jpeg, std::string(again.begin(), again.end()));
    // A page is downloadable like any file.
    a = OpenAnswer(c, name);
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ((*a)[4], zvfs::kOpenOk);
    EXPECT_EQ(LE32(*a, 9), jpeg.size());
  }
  // Pages of one document differ from one another.
  EXPECT_NE(ReadWhole(store_ / "1234/temp/55/55_3_1.jpg"), ReadWhole(store_ / "1234/temp/55/55_3_2.jpg"));

  // FFmpeg's own reader sees a 320x240 JPEG image.
  const std::string cmd = "ffprobe -v error -threads 1 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                          (store_ / "1234/temp/55/55_3_2.jpg").string() + "'";
  // The path is single-quoted inside the shell command; ffprobe prints one line of codec, width
  // and height, and pclose gives 0 when it exits normally.
  FILE* probe = popen(cmd.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, probe), nullptr);
  EXPECT_EQ(pclose(probe), 0);
  EXPECT_STREQ(line, "mjpeg,320,240\n");

  // A fixed page count, and a poll for an upload that was not a document.
  server_.SetConvertPages(5);
  const uint32_t id2 = c.Upload(1234, "1234\\temp\\56\\56.pdf", "x", 255);
  ASSERT_EQ(WaitForPages(c, 1234, id2), 5u);
  EXPECT_TRUE(fs::exists(store_ / "1234/temp/56/56_5_5.jpg"));
  const uint32_t plain = c.Upload(1234, "1234\\temp\\plain.txt", "x", 1);
  // A convert poll for a file that is not a document gets no answer, so the next answer read is
  // the open's.
  ASSERT_TRUE(c.tcp.Send(ConvertReq(1234, plain)));
  a = OpenAnswer(c, "1234/temp/plain.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(LE32(*a, 0), W(zvfs::FILE_OPEN));
}

// The count is one more than the number of form feeds, so at least 1, and is capped at kMaxPages;
// a nonzero fixed count replaces it but is capped too.
TEST(FileServerPages, CountAndNames) {
  struct Row {
    const char* name;
    std::string document;
    uint32_t fixed;
    uint32_t pages;
  };
  const Row rows[] = {
      {"no form feed", "text", 0, 1},
      {"two form feeds", "a\fb\fc", 0, 3},
      {"empty", "", 0, 1},
      {"capped", std::string(500, '\f'), 0, ZVPageConverter::kMaxPages},
      {"fixed", "a\fb", 7, 7},
      {"fixed above the cap", "", 1000, ZVPageConverter::kMaxPages},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(
        ZVPageConverter::PageCount(reinterpret_cast<const uint8_t*>(r.document.data()), r.document.size(), r.fixed),
        r.pages);
  }
  // The extension is removed only from the last component: in "5.d/5" the dot belongs to a
  // folder's name and stays.
  EXPECT_EQ(ZVPageConverter::PageName("1234/temp/5/5.ppt", 12, 1), "1234/temp/5/5_12_1.jpg");
  EXPECT_EQ(ZVPageConverter::PageName("1234/temp/5.d/5", 2, 2), "1234/temp/5.d/5_2_2.jpg");
}

// A member asks for a page as soon as the speaker shows it, which may be
// while the converter writes it: a reader finds each page whole or not at
// all, while the document is converted again and again.
TEST(FileServerPages, AReaderFindsEachPageWholeOrNotAtAll) {
  ZvTempDir dir;
  ZVFileStore store;
  ASSERT_TRUE(store.Open(dir.Sub("files")));
  const std::string document = "1234/temp/77/77.ppt";
  const std::string text = "x";
  ASSERT_TRUE(store.WriteWhole(document, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  constexpr uint32_t kPages = 6;
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> pages;
  for (uint32_t i = 1; i <= kPages; ++i) {
    // Expected paths and bytes are computed up front, so the reader thread only compares.
    paths.push_back(dir.Sub("files/" + ZVPageConverter::PageName(document, kPages, i)));
    pages.push_back(ZVPageConverter::RenderPage(i, kPages));
  }
  // Names a client could upload ahead of the writing do not stop it.
  ASSERT_TRUE(fs::create_directories(dir.Sub("files/1234/temp/77/.zvpart-0")));
  for (int n = 0; n < 2000; ++n) {
    // Each name is built from this process's id and a counter.
    std::ofstream(dir.Sub("files/1234/temp/77/.zvpart-" + std::to_string(getpid()) + "-" + std::to_string(n)));
  }
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (size_t i = 0; i < paths.size(); ++i) {
        std::ifstream in(paths[i], std::ios::binary);
        // A page that is absent is skipped; only a page that exists with bytes other than its
        // expected ones counts as torn.
        if (!in) continue;  // not written yet
        const std::string got(std::istreambuf_iterator<char>(in), {});
        reads.fetch_add(1);
        if (got != std::string(pages[i].begin(), pages[i].end())) torn.fetch_add(1);
      }
    }
  });
  // Thirty full conversions rewrite the same six pages while the reader runs, which gives a torn
  // read many chances to show.
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(ZVPageConverter::Convert(store, document, kPages, 1 << 20), kPages);
  }
  done.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  // Nothing of the writing is left beside the pages and the planted names.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Sub("files/1234/temp/77"))) ++entries;
  // Six pages, the document itself and the 2001 planted names, so the writing leaves nothing else
  // behind.
  EXPECT_EQ(entries, kPages + 1 + 2001);
}

// ------------------------------------------------------------- confinement

TEST_F(FileServerTest, NoClientNameReachesOutsideTheStorageFolder) {
  // Targets reachable through the store: a folder link, a file link and a FIFO, all inside it but
  // leading outside or to something that is not a plain file.
  const fs::path outside = tmp_.path() / "outside";
  WriteWhole(outside / "secret.txt", "secret");
  fs::create_directories(store_ / "ok");
  fs::create_directory_symlink(outside, store_ / "linkdir");
  fs::create_symlink(outside / "secret.txt", store_ / "ok" / "link.txt");
  ASSERT_EQ(mkfifo((store_ / "ok" / "fifo").c_str(), 0600), 0);

  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  // Names longer than a create may carry are not even a request.
  constexpr uint8_t kNotARequest = 0xFF;
  struct Row {
    const char* name;
    std::string remote;
    uint8_t create_result;
    uint8_t open_result;
  };
  // Badly shaped names are refused by their shape; names through links, to a FIFO or to a folder
  // are well shaped and fail on the file itself, as a failed create and a not-found open.
  const Row rows[] = {
      {"parent", "../outside/evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"parent inside", "ok/../../outside/evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"parent with backslashes", "ok\\..\\..\\outside\\evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"absolute", "//tmp/evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"absolute with backslashes", "\\\\tmp\\evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"NUL inside", std::string("ok/evil\0.txt", 12), zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"line break", "ok/evil\r\n", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"space", "ok/evil file", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"empty", "", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"only a slash", "/", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"empty component", "ok//evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"dot component", "ok/./evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"trailing slash", "ok/evil/", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"component of 256", "ok/" + std::string(256, 'e'), kNotARequest, zvfs::kOpenRefusedPath},
      {"17 levels", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/evil", zvfs::kCreateRefusedPath, zvfs::kOpenRefusedPath},
      {"through a linked folder", "linkdir/evil", zvfs::kCreateFailed, zvfs::kOpenNotFound},
      {"a linked folder's file", "linkdir/secret.txt", zvfs::kCreateFailed, zvfs::kOpenNotFound},
      {"a linked file", "ok/link.txt", zvfs::kCreateFailed, zvfs::kOpenNotFound},
      {"a FIFO", "ok/fifo", zvfs::kCreateFailed, zvfs::kOpenNotFound},
      {"a folder", "ok", zvfs::kCreateFailed, zvfs::kOpenNotFound},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<Bytes> a;
    if (r.create_result != kNotARequest) {
      // The create declares 4 bytes; no data is ever sent.
      a = c.Ask(CreateReq(1, r.remote, 4, 1));
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ((*a)[4], r.create_result);
    }
    a = OpenAnswer(c, r.remote);
    ASSERT_TRUE(a.has_value());
    // Every refused open answer is just the word and the result byte, 5 bytes.
    EXPECT_EQ(a->size(), 5u);
    EXPECT_EQ((*a)[4], r.open_result);
  }
  // Over-long paths: 1012 bytes are still a path, 1013 are not even a
  // request (the connection stays usable).
  std::string deep = "ok";
  while (deep.size() + 101 + 2 <= 1012) deep += "/" + std::string(100, 'd');
  // The loop above stops at 911 bytes (2 plus nine segments of 101); this line adds a slash and
  // 100 'f', for exactly 1012.
  deep += "/" + std::string(1012 - deep.size() - 1, 'f');
  ASSERT_EQ(deep.size(), 1012u);
  auto a = OpenAnswer(c, deep);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)[4], zvfs::kOpenNotFound);
  // The 1013-byte path gets no answer; an answer to the open that follows shows the connection
  // still works.
  ASSERT_TRUE(c.tcp.Send(OpenReq(c.session, deep + "x")));
  a = OpenAnswer(c, "ok/none");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)[4], zvfs::kOpenNotFound);

  // Nothing outside changed, nothing named "evil" anywhere.
  EXPECT_EQ(ReadWhole(outside / "secret.txt"), "secret");
  int outside_entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++outside_entries;
  EXPECT_EQ(outside_entries, 1);
  // Searches the whole temp folder, the store and the outside folder alike, for any file named
  // with "evil".
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
    EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
  }
  // The file link itself is still a link, not replaced by a created file.
  EXPECT_TRUE(fs::is_symlink(store_ / "ok" / "link.txt"));
}

// ------------------------------------------------------------- downloads

TEST_F(FileServerTest, DownloadsReadEveryByteAndRespectLimits) {
  WriteWhole(store_ / "9/a.bin", RandomText(5000, 9));
  WriteWhole(store_ / "9/b.bin", "");
  ZVFileServerOptions options;
  // At most two open handles, and reads capped at 4000 bytes.
  options.max_open_files = 2;
  options.max_read = 4000;
  ASSERT_TRUE(StartServer(options));
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  auto a = OpenAnswer(c, "9/a.bin");
  ASSERT_TRUE(a.has_value());
  const uint32_t h = LE32(*a, 5);
  a = OpenAnswer(c, "\\9\\b.bin");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ((*a)[4], zvfs::kOpenOk);
  // The empty file's size field, eight bytes at 9, is zero.
  EXPECT_EQ(LE32(*a, 9) | LE32(*a, 13), 0u);
  a = OpenAnswer(c, "9/a.bin");
  ASSERT_TRUE(a.has_value());
  // A third open is refused with result 04 while two handles are already open.
  EXPECT_EQ(*a, Hex("145A2102 04"));
  struct Row {
    const char* name;
    uint64_t offset;
    uint32_t want;
    uint32_t got;
  };
  // On the 5000-byte file the cap gives 4000 and the next read from 4000 gets the last 1000;
  // offsets at or past the end, one of them above 32 bits, succeed with no data.
  const Row rows[] = {
      {"capped at the server's limit", 0, 9216, 4000},
      {"the rest", 4000, 9216, 1000},
      {"less than asked", 100, 10, 10},
      {"nothing asked", 0, 0, 0},
      {"past the end", 5001, 9216, 0},
      {"offset above 4 GiB", 0x100000000ull, 10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a = c.Ask(ReadReq(c.session, h, r.offset, r.want));
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ((*a)[4], 1);
    // The answer echoes the 64-bit offset as two little-endian halves, at 5 and at 9.
    EXPECT_EQ(LE32(*a, 5) | (static_cast<uint64_t>(LE32(*a, 9)) << 32), r.offset);
    EXPECT_EQ(LE32(*a, 13), r.got);
    EXPECT_EQ(a->size(), 17u + r.got);
  }
}

// ------------------------------------------------------------- switches

TEST_F(FileServerTest, BusyAnswersThenTheFile) {
  WriteWhole(store_ / "1/f", "data");
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  // The next two opens are answered busy, then the file opens normally.
  server_.SetBusyOpens(2);
  const std::string want[] = {"145A2102 02", "145A2102 02", "145A2102 00 01000000 0400000000000000"};
  for (const std::string& w : want) {
    auto a = OpenAnswer(c, "1/f");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, Hex(w));
  }
  // With -1 every open stays busy.
  server_.SetBusyOpens(-1);
  for (int i = 0; i < 3; ++i) {
    auto a = OpenAnswer(c, "1/f");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)[4], zvfs::kOpenBusy);
  }
}

TEST_F(FileServerTest, RedirectNamesTheSecondInstance) {
  WriteWhole(store_ / "1/f", "data");
  // Opens on instance 0 are answered with a redirect instead of a handle.
  server_.SetRedirectOpens(true);
  FsConn c;
  ASSERT_TRUE(c.Connect(Port(0)));
  ASSERT_EQ(c.Login(), 1001u);
  auto a = OpenAnswer(c, "1/f");
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->size(), 4u + 1 + 4 + 248);
  EXPECT_EQ((*a)[4], zvfs::kOpenRedirect);
  EXPECT_EQ(LE32(*a, 9), 2u);
  // The address bytes at 17 are at record offset 8, in network order; the port is at record offset
  // 16.
  EXPECT_EQ(Bytes(a->begin() + 17, a->begin() + 21), (Bytes{127, 0, 0, 1}));
  const uint16_t port = LE16(*a, 9 + 16);
  EXPECT_EQ(port, Port(1));
  // The named server serves the file.
  FsConn d;
  ASSERT_TRUE(d.Connect(port));
  ASSERT_EQ(d.Login(), 1002u);
  a = OpenAnswer(d, "1/f");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)[4], zvfs::kOpenOk);
  // Each instance counted one open: the redirected one on instance 0 and the served one on
  // instance 1.
  EXPECT_EQ(server_.CommandCount(Cmd::kOpen, 0), 1);
  EXPECT_EQ(server_.CommandCount(Cmd::kOpen, 1), 1);
}

TEST_F(FileServerTest, SilenceAndRefusalSwitches) {
  WriteWhole(store_ / "1/f", "data");
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  auto opened = OpenAnswer(c, "1/f");
  ASSERT_TRUE(opened.has_value());
  const uint32_t h = LE32(*opened, 5);
  // The follower is a request with a known answer, sent right after each row's request; which
  // answer comes first tells whether the row's request was answered.
  const Bytes follower = OpenReq(1001, "1/none").b;
  const std::string follower_answer = "145A2102 01";
  // Rows that switch opens use this read of an unknown handle as their follower, because an open
  // follower would be affected by the switch too.
  const Bytes other_follower = ReadReq(1001, 999, 0, 4).b;
  const std::string other_follower_answer = "175A2102 00";
  struct Row {
    const char* name;
    std::function<void()> set;
    Bytes request;
    std::string answer;  // empty: none (the follower is answered first)
    std::function<void()> reset;
    bool other_follower;
  };
  const Row rows[] = {
      {"silent open", [&] { server_.SetSilent(Cmd::kOpen, true); }, OpenReq(1001, "1/f").b, "",
       [&] { server_.SetSilent(Cmd::kOpen, false); }, true},
      {"silent create", [&] { server_.SetSilent(Cmd::kCreate, true); }, CreateReq(1, "1\\g", 1, 1).b, "",
       [&] { server_.SetSilent(Cmd::kCreate, false); }, false},
      {"silent read", [&] { server_.SetSilent(Cmd::kRead, true); }, ReadReq(1001, h, 0, 4).b, "",
       [&] { server_.SetSilent(Cmd::kRead, false); }, false},
      {"silent login", [&] { server_.SetSilent(Cmd::kLogin, true); }, LoginReq().b, "",
       [&] { server_.SetSilent(Cmd::kLogin, false); }, false},
      {"refused create", [&] { server_.SetCreateResult(9); }, CreateReq(1, "1\\g", 1, 1).b, "00162102 09 00000000",
       [&] { server_.SetCreateResult(-1); }, false},
      {"refused open", [&] { server_.SetOpenResult(107); }, OpenReq(1001, "1/f").b, "145A2102 6B",
       [&] { server_.SetOpenResult(-1); }, true},
      {"refused read", [&] { server_.SetRefuseReads(true); }, ReadReq(1001, h, 0, 4).b, "175A2102 00",
       [&] { server_.SetRefuseReads(false); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.set();
    ASSERT_TRUE(c.tcp.Send(r.request));
    ASSERT_TRUE(c.tcp.Send(r.other_follower ? other_follower : follower));
    std::optional<Bytes> a;
    if (!r.answer.empty()) {
      a = c.tcp.Read(10000);
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(*a, Hex(r.answer));
    }
    a = c.tcp.Read(10000);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, Hex(r.other_follower ? other_follower_answer : follower_answer));
    // Switched back only once the follower is answered: the switch and the
    // request travel different ways to the loop.
    r.reset();
  }
  // Silent everywhere: the login gets nothing.
  server_.SetSilentAll(true);
  FsConn d;
  ASSERT_TRUE(d.Connect(Port()));
  ASSERT_TRUE(d.tcp.Send(LoginReq()));
  EXPECT_FALSE(d.tcp.Read(300).has_value());
  // Three logins reached the server: c's, the silenced one in the table, and d's.
  EXPECT_EQ(server_.CommandCount(Cmd::kLogin), 3);
}

TEST_F(FileServerTest, DroppedLinksAndRefusedConnections) {
  FsConn c;
  ASSERT_TRUE(c.Connect(Port()));
  ASSERT_EQ(c.Login(), 1001u);
  // The second chunk of an upload ends the link; the upload is abandoned.
  server_.DropOn(Cmd::kSendData, 2);
  auto created = c.Ask(CreateReq(1, "1\\dropped", 8192, 1));
  ASSERT_TRUE(created.has_value());
  const uint32_t id = LE32(*created, 5);
  ASSERT_TRUE(c.tcp.Send(SendDataReq(1, id, 0, std::string(4096, 'a'))));
  ASSERT_TRUE(c.tcp.Send(SendDataReq(1, id, 4096, std::string(4096, 'b'))));
  EXPECT_TRUE(c.tcp.ClosedByPeer(10000));
  // The abandoned upload leaves no partial document behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(store_ / "1/dropped") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(store_ / "1/dropped"));

  // Every link at once.
  FsConn d, e;
  ASSERT_TRUE(d.Connect(Port(0)));
  ASSERT_TRUE(e.Connect(Port(1)));
  ASSERT_NE(d.Login(), 0u);
  ASSERT_NE(e.Login(), 0u);
  // c was dropped above, so only d and e are logged in.
  EXPECT_EQ(server_.LoggedInCount(), 2);
  server_.DropAllConnections();
  EXPECT_TRUE(d.tcp.ClosedByPeer(10000));
  EXPECT_TRUE(e.tcp.ClosedByPeer(10000));
  EXPECT_EQ(server_.ConnectionCount(), 0);

  // Refused: accepted and closed at once.
  server_.SetRefuseConnections(true);
  FsConn f;
  ASSERT_TRUE(f.Connect(Port()));
  EXPECT_TRUE(f.tcp.ClosedByPeer(10000));
  server_.SetRefuseConnections(false);
  FsConn g;
  ASSERT_TRUE(g.Connect(Port()));
  EXPECT_NE(g.Login(), 0u);
}

TEST_F(FileServerTest, QuietConnectionsTimeOut) {
  struct Row {
    const char* name;
    uint32_t login_timeout_ms;
    uint32_t idle_timeout_ms;
    bool login;
  };
  // Each row makes one timeout short and the other ten minutes, so only the timeout under test can
  // close the connection.
  const Row rows[] = {
      {"never logs in", 200, 600000, false},
      {"logs in, then says nothing", 600000, 300, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVFileServerOptions options;
    options.login_timeout_ms = r.login_timeout_ms;
    options.idle_timeout_ms = r.idle_timeout_ms;
    ASSERT_TRUE(StartServer(options));
    FsConn c;
    ASSERT_TRUE(c.Connect(Port()));
    if (r.login) {
      ASSERT_NE(c.Login(), 0u);
    }
    EXPECT_TRUE(c.tcp.ClosedByPeer(10000));
  }
}

TEST(FileServerStart, RefusesAStorageFolderThatIsALink) {
  ZvTempDir tmp;
  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  ZVFileServer server;
  ZVFileServerOptions options;
  options.storage_dir = (tmp.path() / "link").string();
  // A storage folder that is a symlink is refused, although it points at a real folder.
  EXPECT_FALSE(server.Start(options));
  options.storage_dir = (tmp.path() / "new").string();
  ASSERT_TRUE(server.Start(options));
  // A folder the server creates gives rights to its owner only.
  EXPECT_EQ(fs::status(tmp.path() / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  options.bind_address = "not an address";
  EXPECT_FALSE(server.Start(options));
}

// ------------------------------------------------------------- program

TEST(FileServerProgram, ListensAndStopsOnSignals) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ZvTempDir tmp;
    ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/fileserver/zvfile-server",
                          {"--storage", tmp.Sub("files")});
    std::string line;
    // The program prints one listening line naming both instances; the test waits for it before
    // connecting.
    ASSERT_TRUE(server.WaitFor("zvfile-server: file", &line)) << server.Output();
    unsigned port = 0, port2 = 0;
    // Both instances listen on loopback, on ports chosen at run time.
    ASSERT_EQ(sscanf(line.c_str(), "zvfile-server: file 127.0.0.1:%u file2 127.0.0.1:%u", &port, &port2), 2);
    FsConn c;
    ASSERT_TRUE(c.Connect(static_cast<uint16_t>(port)));
    EXPECT_EQ(c.Login(), 1001u);
    FsConn d;
    ASSERT_TRUE(d.Connect(static_cast<uint16_t>(port2)));
    EXPECT_EQ(d.Login(), 1002u);
    // Stop sends the signal and returns the exit status; 0 is a clean shutdown on either signal.
    EXPECT_EQ(server.Stop(sig), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Sub("files")));
  }
}

// Every refused command line ends the program with status 2 before it
// serves; the "=" form of an option is the same option.
TEST(FileServerProgram, OptionLoop) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool serves;
  };
  const Row rows[] = {
      {"value after =", {"--port=0", "--pages=2"}, true},
      {"unknown option", {"--bogus", "1"}, false},
      {"missing value", {"--port"}, false},
      {"port out of range", {"--port", "65536"}, false},
      {"negative keep-alive", {"--keepalive", "-1"}, false},
      {"too many pages", {"--pages", "65"}, false},
      {"number with a tail", {"--convert-delay", "10ms"}, false},
      {"stray operand", {"files"}, false},
      {"short option", {"-p", "0"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    // Each row gets its own storage folder ahead of its own options.
    std::vector<std::string> args = {"--storage", tmp.Sub("files")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/fileserver/zvfile-server", args);
    // A refusal closes the output without the listening line.
    const bool served = server.WaitFor("zvfile-server: file");
    EXPECT_EQ(served, r.serves) << server.Output();
    // SIGKILL reaches only a program that neither served nor ended.
    EXPECT_EQ(server.Stop(served ? SIGTERM : SIGKILL), served ? 0 : 2);
  }
}

// With a meeting fixture the program listens where its [FileServer1]
// says, unless the command line says otherwise; a fixture without a file
// server is refused.  On an address of its own, so that no other test is
// in the way of the fixture's port.
TEST(FileServerProgram, ListensWhereTheFixtureSays) {
  const std::string fixtures = std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int port;  // -1: refused; 0: any other than the fixture's
  } const rows[] = {
      {"the fixture's port", {"--fixture", fixtures + "desktop.ini", "--address", "127.0.0.5"}, 11030},
      {"--port replaces it", {"--port", "0", "--fixture", fixtures + "desktop.ini", "--address", "127.0.0.5"}, 0},
      {"no file server in the fixture", {"--fixture", fixtures + "demo.ini"}, -1},
      {"no fixture file", {"--fixture", fixtures + "none.ini"}, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    std::vector<std::string> args = {"--storage", tmp.Sub("files")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ZvChildProcess server(std::string(ZV_BUILD_DIR) + "/server/fileserver/zvfile-server", args);
    std::string line;
    const bool served = server.WaitFor("zvfile-server: file", &line);
    ASSERT_EQ(served, r.port >= 0) << server.Output();
    if (!served) {
      // A refused fixture ends the program with status 2 before it listens.
      EXPECT_EQ(server.Stop(SIGKILL), 2);
      continue;
    }
    unsigned port = 0;
    ASSERT_EQ(sscanf(line.c_str(), "zvfile-server: file 127.0.0.5:%u", &port), 1) << line;
    if (r.port > 0) {
      EXPECT_EQ(port, static_cast<unsigned>(r.port));
    } else {
      // With --port 0 the port may be anything but the fixture's 11030.
      EXPECT_NE(port, 11030u);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
}

}  // namespace

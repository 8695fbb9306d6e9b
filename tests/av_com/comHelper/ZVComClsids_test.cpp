/*
 * Checks the identifier constants and the class table against their written forms. Each constant
 * must print as its braced text, and no two may print alike. The first three words must be stored
 * little-endian. Every table entry must give its name, category and version both directly and
 * through a filled descriptor, and identifiers outside the table must be refused. The last test
 * pins, in order, the identifiers that some components list as answered.
 */
#include "av_com/comHelper/ZVComClsids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// The identifier as it is written: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string Text(const GUID& g) {
  // The braced form is 38 characters, so 40 bytes hold it with its NUL. The first two Data4 bytes
  // form the fourth group and the last six form the fifth.
  char buf[40];
  std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

TEST(ZVComClsids, ConstantsMatchTheirWrittenForm) {
  struct Row {
    GUID id;
    const char* text;
  };
  const Row rows[] = {
      {CLSID_ZVComManager, "{79B13EA1-83FB-7865-6565-565634581278}"},
      {CLSID_ZVAVFrameManager, "{79B13EA1-83FB-7865-6565-565634581256}"},
      {CLSID_ZVSocketManager, "{79B13EA1-83FB-5698-8789-234934581234}"},
      {CLSID_ZVSocketPacker, "{79B13EA1-83FB-5698-8789-234934582235}"},
      {CLSID_ZVMemAllocator, "{79B13EA1-83FB-5698-1234-234934581922}"},
      {CLSID_ZVRingBuffer, "{79B13EA1-83FB-5698-1234-234934580981}"},
      {CLSID_ZVColorSpace, "{79B13EA1-83FB-49FD-A0D0-3F10C4470000}"},
      {CLSID_ZVAudioResample, "{79B13EA1-83FB-49FD-0202-0202C534AAAA}"},
      {CLSID_ZVAVFilterChannel, "{79B13EA1-83FB-7865-6565-565634583298}"},
      {CLSID_ZVAudioMixer, "{79B13EA1-83FB-49FD-0202-0202C534CCAC}"},
      {CLSID_ZVDeInterlace, "{79B13EA1-83FB-49FD-A0D0-3F10C4479999}"},
      {CLSID_ZVOSXAudioDevice, "{79B13EA1-83FB-5864-CDEF-7889C5841122}"},
      {CLSID_ZVSpeexCodec, "{79B13EA1-83FB-5864-0101-0101C5341111}"},
      {CLSID_ZVG7231Codec, "{79B13EA1-83FB-5864-0101-0101C5343333}"},
      {CLSID_ZViLBCCodec, "{79B13EA1-83FB-5864-0101-0101C5344444}"},
      {CLSID_ZVSpeexAEC, "{79B13EA1-83FB-49FD-0202-0202C534BBBB}"},
      {CLSID_ZVVideoCodec2393, "{79B13EA1-83FB-5864-3545-3AC3C5842393}"},
      {CLSID_ZVVideoCodec2797, "{79B13EA1-83FB-5864-3545-3AC3C5842797}"},
      {CLSID_ZVVideoCodec2396, "{79B13EA1-83FB-5864-3545-3AC3C5842396}"},
      {CLSID_ZVVideoCodec2494, "{79B13EA1-83FB-5864-3545-3AC3C5842494}"},
      {IID_ZVVideoCodec2595, "{79B13EA1-83FB-5864-3545-3AC3C5842595}"},
      {CLSID_ZVOpenGLRender, "{79B13EA1-83FB-5864-7864-3AC3C5841122}"},
      {CLSID_ZVLZMACodec, "{79B13EA1-83FB-5864-4165-8795B2C80003}"},
      {CLSID_ZVMemCell, "{79B13EA1-83FB-5698-1234-234934581911}"},
      {CLSID_ZVListenSocket, "{79B13EA1-83FB-5698-8789-234934583344}"},
      {CLSID_ZVTCPSocket, "{79B13EA1-83FB-5698-8789-234934584455}"},
      {CLSID_ZVUDPSocket, "{79B13EA1-83FB-5698-8789-234934585566}"},
      {CLSID_ZVRAWSocket, "{79B13EA1-83FB-5698-8789-234934585577}"},
      {CLSID_ZVAVFrame, "{79B13EA1-83FB-7865-6565-565634581050}"},
      {CLSID_ZVH323CallManager, "{79B13EA1-83FB-6600-1234-230101010101}"},
      {CLSID_ZVSipCallManager, "{79B13EA1-83FB-6600-1234-230101010102}"},
      {CLSID_ZVVideoResizer, "{79B13EA1-83FB-49FD-A0D0-3F10C447AAAA}"},
      {CLSID_ZVAudioDevice1111, "{79B13EA1-83FB-5864-ABCD-7889C5841111}"},
      {CLSID_ZVAudioDevice1133, "{79B13EA1-83FB-5864-ABCD-7889C5841133}"},
      {CLSID_ZVAudioCodec1212, "{79B13EA1-83FB-5864-0101-0101C5341212}"},
      {CLSID_ZVVideoCodec2198, "{79B13EA1-83FB-5864-3545-3AC3C5842198}"},
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
  };
  // Collects the texts so that two constants with the same value are reported as a duplicate.
  std::set<std::string> seen;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Text(r.id), r.text);
    EXPECT_TRUE(seen.insert(r.text).second) << "duplicate";
  }
}

// Data1 0x79B13EA1 is stored as A1 3E B1 79, Data2 as FB 83 and Data3 as 65 78, followed by the 8
// Data4 bytes as written. The memcmp assumes the GUID occupies exactly 16 bytes.
TEST(ZVComClsids, FirstThreeWordsAreStoredLittleEndian) {
  const uint8_t expected[16] = {0xA1, 0x3E, 0xB1, 0x79, 0xFB, 0x83, 0x65, 0x78,
                                0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x12, 0x78};
  EXPECT_EQ(std::memcmp(&CLSID_ZVComManager, expected, 16), 0);
}

TEST(ZVComClsids, ClassTableGivesNameCategoryAndVersion) {
  struct Row {
    GUID id;
    const char* name;
    uint32_t category;
    uint32_t version;
  };
  const Row rows[] = {
      {CLSID_ZVComManager, "ZV Com manager", 8, 1},
      {CLSID_ZVAVFrameManager, "ZV AVFrame manager", 8, 1},
      {CLSID_ZVSocketManager, "ZV socket manager", 9, 1},
      {CLSID_ZVSocketPacker, "ZV socket Packer", 9, 1},
      {CLSID_ZVMemAllocator, "ZV MemAllocator", 8, 1},
      {CLSID_ZVRingBuffer, "Ring buffer", 8, 1},
      {CLSID_ZVColorSpace, "zVVideo ColorSpace", 1, 1},
      {CLSID_ZVAudioResample, "zVAudio Resample filter", 5, 1},
      {CLSID_ZVAVFilterChannel, "AVFilter channel", 8, 1},
      {CLSID_ZVAudioMixer, "zVAudio Mixer", 5, 1},
      {CLSID_ZVDeInterlace, "zVVideo DeInterlace", 1, 1},
      {CLSID_ZVOSXAudioDevice, "OSX AudioDevice", 4, 1},
      {CLSID_ZVSpeexCodec, "zVSpeex Codec", 6, 1},
      {CLSID_ZVG7231Codec, "G723.1 Codec", 6, 1},
      {CLSID_ZViLBCCodec, "iLBC Codec", 6, 1},
      {CLSID_ZVSpeexAEC, "zVSpeex AEC filter", 8, 1},
      {CLSID_ZVVideoCodec2393, "zVVideo Mp42/H263/H264 Codec", 2, 1},
      {CLSID_ZVVideoCodec2797, "zVVideo Mp42/H263/H264 Codec", 2, 1},
      {CLSID_ZVVideoCodec2396, "zVVideo Mp42/H263/H264 Codec", 2, 1},
      {CLSID_ZVVideoCodec2494, "zVVideo Mp42/H263/H264 Codec", 2, 1},
      {CLSID_ZVOpenGLRender, "iOS OpenGL Video Render", 3, 1},
      {CLSID_ZVLZMACodec, "LZMA Codec", 11, 2},
      {CLSID_ZVMemCell, "ZV Mem Cell", 8, 1},
      {CLSID_ZVListenSocket, "ZV Listen socket", 9, 1},
      {CLSID_ZVTCPSocket, "ZV TCP socket", 9, 1},
      {CLSID_ZVUDPSocket, "ZV UDP/Multicast socket", 9, 1},
      {CLSID_ZVRAWSocket, "ZV RAW socket", 9, 1},
      {CLSID_ZVAVFrame, "ZV AVFrame", 8, 1},
      {CLSID_ZVH323CallManager, "H323 Call Manager", 8, 1},
      {CLSID_ZVSipCallManager, "Sip Call Manager", 8, 1},
  };
  // Matching sizes mean that a table entry with no row here fails the test, even though the loop
  // below only looks up the rows. Four video codec entries share one name, so names alone do not
  // identify a class.
  EXPECT_EQ(std::size(kZVComClassTable), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ZVComClassInfo* c = ZVFindComClass(r.id);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, r.name);
    EXPECT_EQ(c->category, r.category);
    EXPECT_EQ(c->version, r.version);
    ZV_COM_OBJ_INFO_ info;
    // Filling from the table must give the 304-byte descriptor, with the clsid and name of the
    // entry.
    ASSERT_TRUE(ZVFillComObjInfoFromTable(&info, r.id));
    EXPECT_EQ(info.size, 304u);
    EXPECT_TRUE(info.clsid == r.id);
    EXPECT_STREQ(info.name, r.name);
  }
}

// Every entry shares the same Data1 and Data2, and its Data3 must be one of the five families.
TEST(ZVComClsids, EveryClassSharesTheLeadingPartAndAKnownFamily) {
  const std::set<uint16_t> families = {0x5698, 0x7865, 0x49FD, 0x5864, 0x6600};
  for (const ZVComClassInfo& c : kZVComClassTable) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.clsid.Data1, 0x79B13EA1u);
    EXPECT_EQ(c.clsid.Data2, 0x83FB);
    EXPECT_TRUE(families.count(c.clsid.Data3));
  }
}

// These identifiers have constants but no table entry, so lookup returns null and filling returns
// false. The descriptor is zero-initialised, so the call receives defined memory.
TEST(ZVComClsids, UnknownAndUnansweredIdentifiersAreNotClasses) {
  for (const GUID& id : {CLSID_ZVVideoResizer, CLSID_ZVAudioDevice1111, CLSID_ZVAudioDevice1133, CLSID_ZVAudioCodec1212,
                         CLSID_ZVVideoCodec2198, IID_ZVVideoCodec2595, IID_IUnknown, GUID_NULL}) {
    SCOPED_TRACE(Text(id));
    EXPECT_EQ(ZVFindComClass(id), nullptr);
    ZV_COM_OBJ_INFO_ info{};
    EXPECT_FALSE(ZVFillComObjInfoFromTable(&info, id));
  }
}

// The lists are compared by index, so their order is checked too. Comparing the printed forms
// gives readable failure output.
TEST(ZVComClsids, QueryInterfaceExceptions) {
  struct Row {
    const char* name;
    const GUID* ids;
    size_t count;
    std::vector<GUID> expected;
  };
  const Row rows[] = {
      {"iLBC answers the G723.1 identifier",
       kZVAnswered_iLBCCodec,
       std::size(kZVAnswered_iLBCCodec),
       {IID_IUnknown, CLSID_ZVG7231Codec}},
      {"TCP socket answers the listen socket identifier",
       kZVAnswered_TCPSocket,
       std::size(kZVAnswered_TCPSocket),
       {IID_IUnknown, CLSID_ZVListenSocket}},
      {"video codec answers 2393, 2494, 2595, 2797",
       kZVAnswered_VideoCodec,
       std::size(kZVAnswered_VideoCodec),
       {IID_IUnknown, CLSID_ZVVideoCodec2393, CLSID_ZVVideoCodec2494, IID_ZVVideoCodec2595, CLSID_ZVVideoCodec2797}},
      {"registry answers itself and the null identifier",
       kZVAnswered_ComManager,
       std::size(kZVAnswered_ComManager),
       {CLSID_ZVComManager, GUID_NULL}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Checking the count first keeps the loop from indexing past the expected list.
    ASSERT_EQ(r.count, r.expected.size());
    for (size_t i = 0; i < r.count; ++i) EXPECT_EQ(Text(r.ids[i]), Text(r.expected[i])) << i;
  }
}

}  // namespace

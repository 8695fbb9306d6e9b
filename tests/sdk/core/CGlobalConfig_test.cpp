// The configuration files read into a record and written back: the edge
// cases of each key as rows of small ini texts, the master list, and the
// remembered passwords that live in the secret store.
#include "sdk/core/CGlobalConfig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRecordWire.h"

namespace {

// One scenario run through both load passes: the text appended to ZVSDKConfig.dat, the whole of
// aclient.dat and netcfg.dat, and a check on the record they were loaded into.
struct Row {
  const char* name;
  const char* sdk;     // ZVSDKConfig.dat after the test keys
  const char* client;  // aclient.dat
  const char* net;     // netcfg.dat
  // Called with the record after both loads, so a row's check may read fields set by either pass.
  std::function<void(const CGlobal&)> check;
};

// ProgramDir and BareRecord are built inside the loop, so each row starts from a fresh directory
// and a fresh record, and nothing loaded by one row is seen by the next.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Puts the row name on any failure raised inside this iteration, since every row runs under
    // the same test name.
    SCOPED_TRACE(row.name);
    // Because TestSdkConfig() always comes first, a row with an empty sdk text still gets the test
    // keys; the web signing row relies on this.
    ProgramDir program(TestSdkConfig() + row.sdk);
    BareRecord r;
    // An empty string still writes the file, with no keys in it, so the defaults rows see built-in
    // values for every key.
    WriteFile(r.Client(), row.client);
    WriteFile(r.Net(), row.net);
    // LoadConfig reads ZVSDKConfig.dat and aclient.dat and LoadNetConfig reads netcfg.dat; the
    // rows run them in this order, as the other tests here do.
    CGlobal_LoadConfig(&r.g);
    CGlobal_LoadNetConfig(&r.g);
    row.check(r.g);
  }
}

// The rows show three rules: Count bounds how many UMXAPIn keys are looked at, reading stops at
// the first empty one, and at most four addresses are kept.
TEST(CGlobalConfig, WebApiAddresses) {
  RunRows({
      {"Count 7 with seven addresses gives four",
       "[UMXAPI]\nCount=7\nUMXAPI0=a\nUMXAPI1=b\nUMXAPI2=c\nUMXAPI3=d\nUMXAPI4=e\nUMXAPI5=f\nUMXAPI6=g\n", "", "",
       [](const CGlobal& g) {
         // Seven addresses are given but only four are kept.
         EXPECT_EQ(g.web_api_count, 4);
         // The four kept are the first four, in file order: slot 3 holds the fourth value.
         EXPECT_STREQ(g.web_api[3], "d");
       }},
      {"Count 3 with the second empty gives one", "[UMXAPI]\nCount=3\nUMXAPI0=a\nUMXAPI1=\nUMXAPI2=c\n", "", "",
       [](const CGlobal& g) { EXPECT_EQ(g.web_api_count, 1); }},
      {"no Count gives no address (none is built in)", "", "", "",
       [](const CGlobal& g) { EXPECT_EQ(g.web_api_count, 0); }},
      {"negative Count gives none", "[UMXAPI]\nCount=-1\nUMXAPI0=a\n", "", "",
       [](const CGlobal& g) { EXPECT_EQ(g.web_api_count, 0); }},
  });
}

// With no address configured, loading still chooses slot 0 and writes one log line; it does not
// stop the load.
TEST(CGlobalConfig, NoWebApiAddressIsOneLogLine) {
  ProgramDir program;
  BareRecord r;
  ZvLogCapture log;
  CGlobal_LoadConfig(&r.g);
  // The index is 0 even though web_api_count is 0.
  EXPECT_EQ(r.g.web_api_index, 0);
  // This compares pointers: web_api_current is the first slot itself, not a copy of its text.
  EXPECT_EQ(r.g.web_api_current, r.g.web_api[0]);
  EXPECT_TRUE(log.Contains("no web API address"));
}

// Clamps seen in the rows: KeyFrameNum0 lies in 1..180 (0 gives 1, 500 gives 180), ScrKeySec in
// 15..108000, VideoFPS0 and ImageFPS have a floor of 1, and VocCmpMode outside its range falls
// back to 2 (5 and -1 give 2, while 4 stays).
TEST(CGlobalConfig, OptionsAndClamps) {
  RunRows({
      {"defaults", "", "", "",
       [](const CGlobal& g) {
         // All three files are empty apart from the test keys, so every value checked here is a
         // built-in default.
         EXPECT_EQ(g.RcvVideoMaxCount, 16);
         EXPECT_EQ(g.H264Profile, 66);
         EXPECT_EQ(g.H264Level, 31);
         EXPECT_EQ(g.VideoDecodeBuffer, 500);
         EXPECT_EQ(g.DisplayAsyncWidth, 1024);
         EXPECT_EQ(g.VocCmpMode, 2);
         EXPECT_EQ(g.VocCap, 7);
         EXPECT_EQ(g.VolumeTimes, 3);
         EXPECT_EQ(g.aud.half_mode, 1);
         // Comparing the four as one vector prints all of them if any one differs.
         EXPECT_EQ((std::vector<int>{g.DSV, g.AEC, g.NOC, g.AGC}), (std::vector<int>{1, 1, 1, 1}));
         EXPECT_EQ(g.video_config.size.cx, 352);
         EXPECT_EQ(g.video_config.size.cy, 288);
         EXPECT_EQ(g.video_config.key_frame_interval, 120);
         EXPECT_STREQ(g.video_config.pan_protocol_name, "Sony D100");
         EXPECT_STREQ(g.video_config.serial_port_name, "COM1");
         EXPECT_EQ(g.video_config.font_color, 0xFFFFFFu);
         EXPECT_EQ(g.video_config.preview, 1);
         // The default channel is -1, not 0.
         EXPECT_EQ(g.video_config.channel, -1);
         EXPECT_EQ(g.ScrKeySec, 60);
         EXPECT_EQ(g.SendScrBlockByBlock, 1);
         EXPECT_EQ(g.FileSendSpeed, 1024);
         EXPECT_EQ(g.vpn_port, 443);
         // With no VideoDriver key the status still has bit 0 set, the same result the VideoDriver
         // -2 row gets.
         EXPECT_EQ(g.video_dev_status, 1u);
       }},
      {"VocCmpMode 5 is read as 2", "", "[Format]\nVocCmpMode=5\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.VocCmpMode, 2); }},
      {"VocCmpMode -1 is read as 2", "", "[Format]\nVocCmpMode=-1\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.VocCmpMode, 2); }},
      {"VocCmpMode 4 stays", "", "[Format]\nVocCmpMode=4\n", "", [](const CGlobal& g) { EXPECT_EQ(g.VocCmpMode, 4); }},
      {"key-frame interval 0 is 1", "", "[Format]\nKeyFrameNum0=0\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.video_config.key_frame_interval, 1); }},
      {"key-frame interval 500 is 180", "", "[Format]\nKeyFrameNum0=500\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.video_config.key_frame_interval, 180); }},
      {"frame rate -3 is 1", "", "[Format]\nVideoFPS0=-3\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.video_config.frame_rate, 1); }},
      {"ImageFPS 0 is 1", "", "[Format]\nImageFPS=0\n", "", [](const CGlobal& g) { EXPECT_EQ(g.ImageFPS, 1); }},
      {"ScrKeySec 10 is 15", "", "[Format]\nScrKeySec=10\n", "", [](const CGlobal& g) { EXPECT_EQ(g.ScrKeySec, 15); }},
      {"ScrKeySec 200000 is 108000", "", "[Format]\nScrKeySec=200000\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.ScrKeySec, 108000); }},
      {"VideoDriver -2 is 0 and sets bit 0", "", "[Format]\nVideoDriver=-2\n", "",
       [](const CGlobal& g) {
         // A negative driver is raised to 0, which gives the same status as the default.
         EXPECT_EQ(g.VideoDriver, 0);
         // Bit 0 comes from the driver value and not from a VideoDevStatus key, which this row
         // does not have.
         EXPECT_EQ(g.video_dev_status, 1u);
       }},
      {"VideoDriver 3 with VideoDevStatus 1 gives 9", "", "[Format]\nVideoDriver=3\nVideoDevStatus=1\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.video_dev_status, 9u); }},
      {"VideoDriver 33 sets bit 1", "", "[Format]\nVideoDriver=33\n", "",
       [](const CGlobal& g) { EXPECT_EQ(g.video_dev_status, 2u); }},
      {"AudioEff is DSV, AEC, NOC, AGC", "", "[Format]\nAudioEff=0 1 2 3\n", "",
       [](const CGlobal& g) {
         // The four space-separated numbers go to DSV, AEC, NOC and AGC in that order, and they
         // are kept as given: 2 and 3 are not cut to 1.
         EXPECT_EQ((std::vector<int>{g.DSV, g.AEC, g.NOC, g.AGC}), (std::vector<int>{0, 1, 2, 3}));
       }},
      {"preset names split at an unescaped bar", "", "[Format]\nPanPrevPosName0=door\\|hall|window|desk\n", "",
       [](const CGlobal& g) { EXPECT_STREQ(g.video_config.pan_preset_name, "door\\|hall"); }},
      {"a long first preset name is cut to 31 characters", "",
       "[Format]\nPanPrevPosName0=abcdefghijklmnopqrstuvwxyz0123456789|x\n", "",
       [](const CGlobal& g) { EXPECT_STREQ(g.video_config.pan_preset_name, "abcdefghijklmnopqrstuvwxyz01234"); }},
      {"a device name is read up to 31 characters", "", "[Format]\nVideoName0=abcdefghijklmnopqrstuvwxyz0123456789\n",
       "", [](const CGlobal& g) { EXPECT_STREQ(g.video_config.device_name, "abcdefghijklmnopqrstuvwxyz01234"); }},
      {"[Option] keys of ZVSDKConfig.dat", "[Option]\nRcvVideoMaxSizeWidth=640\nH264Complex=5\n", "", "",
       [](const CGlobal& g) {
         // These keys are read from the [Option] section of ZVSDKConfig.dat, not from aclient.dat.
         EXPECT_EQ(g.RcvVideoMaxSizeWidth, 640);
         EXPECT_EQ(g.H264Complex, 5);
       }},
      {"web signing keys are kept", "", "", "",
       [](const CGlobal& g) {
         // This row's own texts are empty, so these values come from the TestSdkConfig() text that
         // RunRows puts in front.
         EXPECT_STREQ(g.web_sign.prefix, "testprefix1");
         EXPECT_STREQ(g.web_sign.key, "testsigningkey012345");
       }},
  });
}

TEST(CGlobalConfig, NetworkSection) {
  RunRows({
      {"defaults", "", "", "",
       [](const CGlobal& g) {
         // param is dereferenced once here; every field below is a default, since netcfg.dat is
         // empty.
         const ZVMParam& p = *g.param;
         EXPECT_STREQ(p.ServerListenIP, "");
         EXPECT_EQ(p.ServerListenPort, 11010);
         EXPECT_EQ(p.NetworkSpeed, 3);
         EXPECT_EQ(p.AskUserType, 3);
         EXPECT_STREQ(p.TarvelServer, "");
         // The default bind address is the all-zeros address, not an empty string.
         EXPECT_STREQ(p.MulticastBindIP, "0.0.0.0");
         EXPECT_EQ(p.RemberPass, 1);
         EXPECT_EQ(p.ServerUTF8, 0);
         EXPECT_EQ(p.AnonymousUser, 0);
         EXPECT_EQ(p.AppVer, 18);
         EXPECT_EQ(p.ProxyServerPort, 1080);
         // No proxy address is configured, so the numeric form stays 0.
         EXPECT_EQ(p.dwProxyIP, 0u);
         EXPECT_EQ(p.m_bSupportRUDP, 1);
         EXPECT_EQ(p.MD5Pass, 1);
         EXPECT_STREQ(p.DefaultProxyServerIP, "");
         EXPECT_STREQ(p.DefaultProxyServerUSERNAME, "");
         EXPECT_STREQ(p.DefaultProxyServerPASSWORD, "");
         EXPECT_EQ(p.DefaultProxyServerPort, 443);
         EXPECT_EQ(p.DefaultProxyConnectType, 2);
         EXPECT_EQ(p.MultiMaster, 1);
       }},
      {"ServerType 1 forces ServerUTF8 and makes the user anonymous", "", "", "[NETWORK]\nServerType=1\nServerUTF8=0\n",
       [](const CGlobal& g) {
         // ServerType 1 wins over an explicit ServerUTF8=0 in the same section, whatever the order
         // of the keys.
         EXPECT_EQ(g.param->ServerUTF8, 1);
         EXPECT_EQ(g.param->AnonymousUser, 1);
       }},
      {"ServerType 2 forces ServerUTF8 only", "", "", "[NETWORK]\nServerType=2\n",
       [](const CGlobal& g) {
         // ServerType 2 sets UTF-8 but leaves AnonymousUser at its default of 0.
         EXPECT_EQ(g.param->ServerUTF8, 1);
         EXPECT_EQ(g.param->AnonymousUser, 0);
       }},
      {"Username names the own record too", "", "", "[NETWORK]\nUsername=carol\nProxyServerIP=10.1.2.3\n",
       [](const CGlobal& g) {
         // One Username key fills three places: the parameter block and both the user name and the
         // nick name of my own user record.
         EXPECT_STREQ(g.param->UserName, "carol");
         EXPECT_STREQ(g.status->MyUserInfo.szUserName, "carol");
         EXPECT_STREQ(g.status->MyUserInfo.szNickName, "carol");
         // The proxy address is also stored in the numeric network byte order form that inet_addr
         // gives.
         EXPECT_EQ(g.param->dwProxyIP, inet_addr("10.1.2.3"));
       }},
      {"the fall-back proxy comes from the file", "", "",
       "[NETWORK]\nDefaultProxyServerIP=relay.example\nDefaultProxyServerUSERNAME=u\nDefaultProxyServerPASSWORD=p;w%\n",
       [](const CGlobal& g) {
         // The fall-back proxy settings come from the file, since their built-in defaults are
         // empty.
         EXPECT_STREQ(g.param->DefaultProxyServerIP, "relay.example");
         EXPECT_STREQ(g.param->DefaultProxyServerUSERNAME, "u");
         // A value containing ';' and '%' is taken whole; the reader does not cut it at either
         // character.
         EXPECT_STREQ(g.param->DefaultProxyServerPASSWORD, "p;w%");
       }},
      {"RemberPass 0: the Password key is not read", "", "", "[NETWORK]\nRemberPass=0\nPassword=Ym9iMTIz\n",
       [](const CGlobal& g) { EXPECT_EQ(g.param->Password[0], 0); }},
      {"an old file's password is used", "", "", "[NETWORK]\nPassword=Ym9iMTIz\n",
       [](const CGlobal& g) { EXPECT_STREQ(g.param->Password, "bob123"); }},
      {"a password that is not strict Base64 leaves a zeroed block", "", "", "[NETWORK]\nPassword=Ym9iMTIz*\n",
       [](const CGlobal& g) {
         // The whole Password block is compared byte by byte over its full size, so no partly
         // decoded text may be left after the terminator either.
         const std::vector<char> zero(sizeof g.param->Password, 0);
         EXPECT_EQ(std::vector<char>(g.param->Password, g.param->Password + sizeof g.param->Password), zero);
       }},
  });
}

// The netcfg.dat shipped in the source tree is used, found relative to ZV_TEST_DATA_DIR, so this
// test fails if that file changes.
TEST(CGlobalConfig, ShippedNetConfigHoldsTheFallBackProxy) {
  ProgramDir program;
  BareRecord r;
  WriteFile(r.Net(), ReadFile(ZV_TEST_DATA_DIR "/../sdk/core/defaults/netcfg.dat"));
  CGlobal_LoadNetConfig(&r.g);
  // The shipped file supplies the proxy user name and password; its port and connect type match
  // the built-in defaults in NetworkSection.
  EXPECT_STREQ(r.g.param->DefaultProxyServerUSERNAME, "zOvantiProxy");
  EXPECT_STREQ(r.g.param->DefaultProxyServerPASSWORD, "Relay_qx;f;j'unt7%.org");
  EXPECT_EQ(r.g.param->DefaultProxyServerPort, 443);
  EXPECT_EQ(r.g.param->DefaultProxyConnectType, 2);
}

// A 40-byte password fills the Password block and goes on in the reserved
// bytes after it.
TEST(CGlobalConfig, LongPasswordIsKeptWhole) {
  // 40 bytes is more than the 32-byte Password block holds, so the last 8 must go to the reserved
  // bytes.
  const std::string password = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(password.size(), 40u);
  char text[64] = {};
  // Base64 of 40 bytes is 14 groups of 4 characters, which makes 56 characters; the buffer of 64
  // leaves room for them.
  ASSERT_EQ(ZVBase64_Encode(password.data(), password.size(), text, sizeof text), 56u);
  ProgramDir program;
  BareRecord r;
  // The password is put only in the secret store, so the load must take it from there, because
  // netcfg.dat is absent.
  ASSERT_EQ(r.store.Write(kCGlobalSecretPassword, text), ZVSecretStatus::kOk);
  CGlobal_LoadNetConfig(&r.g);
  // Building a string from exactly 32 bytes does not depend on a terminator, because the block is
  // full.
  EXPECT_EQ(std::string(r.g.param->Password, 32), password.substr(0, 32));
  // The remaining 8 bytes, "ABCD" and the 4 before it, must follow in byReserved5.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.g.param->byReserved5), 8), password.substr(32));
  // Saving joins the two parts again, so the store holds the same 56 characters of Base64 text and
  // not a copy cut to 32 bytes.
  CGlobal_SaveNetConfig(&r.g);
  const ZVSecretRead stored = r.store.Read(kCGlobalSecretPassword);
  ASSERT_EQ(stored.status, ZVSecretStatus::kOk);
  EXPECT_EQ(stored.secret, text);
}

// LoginKey sets global state in two modules: the protocol's login key and the DES default key. No
// log line may hold either key value.
TEST(CGlobalConfig, KeysGoToTheirModules) {
  struct KeyRow {
    const char* name;
    const char* sdk;
    bool login_key;
  };
  const KeyRow rows[] = {
      {"both keys", "[Keys]\nLoginKey=zvdemokey\nRoomPasswordKey=zvdemoroomkey15\n", true},
      {"no keys", "", false},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // ProgramDir is given the row text alone, without TestSdkConfig(), so the "no keys" row really
    // has no [Keys] section.
    ProgramDir program(row.sdk);
    BareRecord r;
    ZvLogCapture log;
    CGlobal_LoadConfig(&r.g);
    EXPECT_EQ(SZVProtocolAM_HasLoginKey(), row.login_key);
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The crypt call returns 1 only when a default key has been set, so this checks that
    // LoadConfig passed the key on.
    EXPECT_EQ(ZVDES_CryptWithDefaultKey(block, block, sizeof block, 1), row.login_key ? 1 : 0);
    EXPECT_EQ(log.Contains("no [Keys] LoginKey"), !row.login_key);
    // Every captured line is searched for both key values, including lines that do not mention
    // keys.
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("zvdemokey"), std::string::npos) << line;
      EXPECT_EQ(line.find("zvdemoroomkey15"), std::string::npos) << line;
    }
  }
  // Both keys are process-wide, so they are cleared here; otherwise a later test would start with
  // the demo key already set.
  SZVProtocolAM_SetLoginKey(nullptr, 0);
  ZVDES_SetDefaultKey(nullptr, 0);
}

TEST(CGlobalConfig, MasterList) {
  struct MasterRow {
    const char* name;
    const char* net;
    std::vector<uint16_t> ports;
  };
  // A Count of 2147483647 with one listed entry is expected to give two entries, the second one
  // with port 0, and not to read billions of keys.
  const MasterRow rows[] = {
      {"two entries",
       "[Master]\nCount=2\nMasterIP_0=10.0.0.1\nMasterPort_0=1\nMasterIP_1=10.0.0.2\nMasterPort_1=2\n",
       {1, 2}},
      {"the same address and port twice is dropped",
       "[Master]\nCount=2\nMasterIP_0=10.0.0.1\nMasterPort_0=1\nMasterIP_1=10.0.0.1\nMasterPort_1=1\n",
       {1}},
      {"MultiMaster 0 adds none",
       "[NETWORK]\nMultiMaster=0\n[Master]\nCount=1\nMasterIP_0=10.0.0.1\nMasterPort_0=1\n",
       {}},
      {"a huge Count is cut", "[Master]\nCount=2147483647\nMasterIP_0=10.0.0.1\nMasterPort_0=1\n", {1, 0}},
  };
  for (const MasterRow& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramDir program;
    BareRecord r;
    WriteFile(r.Net(), row.net);
    CGlobal_LoadNetConfig(&r.g);
    std::vector<uint16_t> ports;
    // GetSize returns an int, and GetAt returns a pointer that has to be cast to ZV_MASTERINFO to
    // read its port.
    for (int i = 0; i < r.g.param->pMasterList->GetSize(); ++i) {
      ports.push_back(static_cast<const ZV_MASTERINFO*>(r.g.param->pMasterList->GetAt(i))->wPort);
    }
    EXPECT_EQ(ports, row.ports);
  }
}

// The third argument of AddMasterList forces the add, so MultiMaster=0 from the file does not
// block it.
TEST(CGlobalConfig, ForcedMasterIsAddedEvenWithMultiMasterOff) {
  ProgramDir program;
  BareRecord r;
  WriteFile(r.Net(), "[NETWORK]\nMultiMaster=0\n");
  CGlobal_LoadNetConfig(&r.g);
  ZV_MASTERINFO* m = ZV_MASTERINFO_New();
  std::strcpy(m->szAddress, "10.0.0.9");
  // Both the text and the numeric address are filled in, as a record from the file would have
  // them.
  m->llAddress = inet_addr("10.0.0.9");
  m->wPort = 9;
  ZvLogCapture log;
  EXPECT_EQ(AddMasterList(&r.g, m, 1), 1);
  // The log line has the form "AddMasterList[address - port]".
  EXPECT_TRUE(log.Contains("AddMasterList[10.0.0.9 - 9]"));
  EXPECT_EQ(r.g.param->pMasterList->GetSize(), 1);
}

// The block has a 4-byte entry size and a 4-byte count, both copied in host byte order, followed
// by `present` entries of entry_size bytes each. Passing a count larger than present builds a
// block that claims more than it holds: MasterBlock(72, 3, 2) is 152 bytes but says 3.
std::vector<uint8_t> MasterBlock(uint32_t entry_size, uint32_t count, uint32_t present) {
  std::vector<uint8_t> block(8 + size_t{entry_size} * present, 0);
  std::memcpy(block.data(), &entry_size, 4);
  std::memcpy(block.data() + 4, &count, 4);
  for (uint32_t k = 0; k < present; ++k) {
    ZV_MASTERINFO m{};
    m.dwMasterID = 70 + k;
    snprintf(m.szName, sizeof m.szName, "m%u", k);
    snprintf(m.szAddress, sizeof m.szAddress, "10.9.0.%u", k + 1);
    // The port goes into the record in network byte order, yet the list later reads 4000 and 4001.
    m.wPort = htons(static_cast<uint16_t>(4000 + k));
    // Each record is written into its own slot of entry_size bytes, so entries wider than a record
    // keep their extra bytes as zero.
    SZVProtocolAM_WriteMasterRecord(block.data() + 8 + size_t{k} * entry_size, entry_size, &m);
  }
  return block;
}

// Port 5 is the single entry loaded from netcfg.dat, so {5} shows that a rejected block left the
// list as it was loaded.
TEST(CGlobalConfig, MasterListFromTheMaster) {
  struct BlockRow {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<uint16_t> ports;  // the list afterwards; {5} means untouched
  };
  const BlockRow rows[] = {
      {"two entries replace the list and fill [Master]", MasterBlock(72, 2, 2), {4000, 4001}},
      {"wider entries are read at their size", MasterBlock(80, 2, 2), {4000, 4001}},
      {"one entry changes nothing", MasterBlock(72, 1, 1), {5}},
      {"a count beyond the bytes changes nothing", MasterBlock(72, 3, 2), {5}},
      {"entries shorter than a record change nothing", MasterBlock(40, 2, 2), {5}},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramDir program;
    BareRecord r;
    // MultiPort Count with one zero port adds no extra entry.
    WriteFile(r.Net(), "[Master]\nCount=1\nMasterIP_0=10.0.0.1\nMasterPort_0=5\n[MultiPort]\nCount=1\nPort0=0\n");
    CGlobal_LoadNetConfig(&r.g);
    // Any block that is accepted both replaces the list in memory and rewrites the [Master]
    // section of netcfg.dat.
    CGlobal_OnMasterList(&r.g, row.block.data(), row.block.size());
    std::vector<uint16_t> ports;
    for (int i = 0; i < r.g.param->pMasterList->GetSize(); ++i) {
      ports.push_back(static_cast<const ZV_MASTERINFO*>(r.g.param->pMasterList->GetAt(i))->wPort);
    }
    EXPECT_EQ(ports, row.ports);
    if (row.ports.size() == 2) {
      EXPECT_EQ(IniValue(r.Net(), "Master", "Count"), "2");
      EXPECT_EQ(IniValue(r.Net(), "Master", "MasterIP_1"), "10.9.0.2");
      EXPECT_EQ(IniValue(r.Net(), "Master", "MasterName_0"), "m0");
      EXPECT_EQ(IniValue(r.Net(), "Master", "MasterPort_1"), "4001");
      EXPECT_EQ(IniValue(r.Net(), "Master", "MasterID_1"), "71");
    }
  }
}

// With no [MultiPort] section, extra entries use 443 and 11010, without the one equal to the
// master port: port 443 gives 11010, the default 11010 gives 443, and 80 gives both. A listed
// section replaces that pair, and zero ports are skipped.
TEST(CGlobalConfig, ExtraPortsOfTheMaster) {
  struct PortRow {
    const char* name;
    const char* net;
    uint8_t no_extra_ports;
    std::vector<uint16_t> ports;
  };
  const PortRow rows[] = {
      {"no [MultiPort], master port 443: 11010 only",
       "[NETWORK]\nServerListenIP=10.0.0.1\nServerListenPort=443\n",
       0,
       {11010}},
      {"no [MultiPort], master port 11010: 443 only", "[NETWORK]\nServerListenIP=10.0.0.1\n", 0, {443}},
      {"no [MultiPort], another port: both",
       "[NETWORK]\nServerListenIP=10.0.0.1\nServerListenPort=80\n",
       0,
       {443, 11010}},
      {"listed ports, zeros skipped",
       "[NETWORK]\nServerListenIP=10.0.0.1\n[MultiPort]\nCount=3\nPort0=8080\nPort1=0\nPort2=9090\n",
       0,
       {8080, 9090}},
      {"negative Count: none", "[NETWORK]\nServerListenIP=10.0.0.1\n[MultiPort]\nCount=-2\n", 0, {}},
      {"no extra ports", "[NETWORK]\nServerListenIP=10.0.0.1\n", 1, {}},
  };
  for (const PortRow& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramDir program;
    BareRecord r;
    WriteFile(r.Net(), row.net);
    CGlobal_LoadNetConfig(&r.g);
    // no_extra_ports is set after loading, so it overrides anything the load left in it.
    r.g.no_extra_ports = row.no_extra_ports;
    CGlobal_AddMultiPortMasters(&r.g);
    std::vector<uint16_t> ports;
    // netcfg.dat has no [Master] section, so the list holds only what CGlobal_AddMultiPortMasters
    // added.
    for (int i = 0; i < r.g.param->pMasterList->GetSize(); ++i) {
      const auto* m = static_cast<const ZV_MASTERINFO*>(r.g.param->pMasterList->GetAt(i));
      // Every extra entry takes the address from ServerListenIP.
      EXPECT_STREQ(m->szAddress, "10.0.0.1");
      ports.push_back(m->wPort);
    }
    EXPECT_EQ(ports, row.ports);
  }
}

TEST(CGlobalConfig, WriteBackSectionsAndKeys) {
  ProgramDir program;
  BareRecord r;
  WriteFile(r.Client(), "[Format]\nSendScrBlockByBlock=0\nScrKeySec=30\nAudioHalfMode=0\n[VPN]\nPassword=vpnsecret\n");
  WriteFile(r.Net(),
            "[NETWORK]\nServerListenIP=10.0.0.1\nUsername=bob\nAnonymousUser=0\nAnonymousRoomID=77\n"
            "Password=Ym9iMTIz\nProxyServerPASSWORD=proxysecret\nMultiMaster=1\n");
  CGlobal_LoadConfig(&r.g);
  CGlobal_LoadNetConfig(&r.g);
  // These changes are made in memory only, after loading, so the saved files must show them and
  // not the values that were loaded.
  r.g.video_config.size.cx = 640;
  std::strcpy(r.g.video_config.pan_preset_name, "door");
  r.g.SendScrBlockByBlock = 1;
  r.g.ScrKeySec = 45;
  CGlobal_SaveConfig(&r.g);
  CGlobal_SaveNetConfig(&r.g);

  const std::string a = r.Client();
  const std::string n = r.Net();
  // AudioEff was not in the file but is written from the defaults.
  EXPECT_EQ(IniValue(a, "Format", "AudioEff"), "1 1 1 1");
  EXPECT_EQ(IniValue(a, "Format", "VideoWidth0"), "640");
  // The preset name is written with a closing bar.
  EXPECT_EQ(IniValue(a, "Format", "PanPrevPosName0"), "door|");
  // Where they are read, not under [Option]: the changed values hold.
  EXPECT_EQ(IniValue(a, "Format", "SendScrBlockByBlock"), "1");
  EXPECT_EQ(IniValue(a, "Format", "ScrKeySec"), "45");
  // nullopt means the key is missing from the section, which is not the same as being written
  // empty.
  EXPECT_EQ(IniValue(a, "Option", "ScrKeySec"), std::nullopt);
  EXPECT_EQ(IniValue(a, "Format", "AudioHalfMode"), "0");  // untouched, not written
  // The VPN password key is left empty; the password itself goes to the store, and Port is written
  // from the default of 443.
  EXPECT_EQ(IniValue(a, "VPN", "Password"), "");
  EXPECT_EQ(IniValue(a, "VPN", "Port"), "443");
  EXPECT_EQ(IniValue(n, "NETWORK", "ServerListenIP"), "10.0.0.1");
  EXPECT_EQ(IniValue(n, "NETWORK", "Username"), "bob");
  // With AnonymousUser=0 the room ID is reset to 0 in the record and in the file; compare
  // AnonymousRoomIdIsKeptForAnAnonymousUser.
  EXPECT_EQ(IniValue(n, "NETWORK", "AnonymousRoomID"), "0");
  EXPECT_EQ(r.g.param->AnonymousRoomID, 0);
  EXPECT_EQ(IniValue(n, "NETWORK", "Password"), "");
  EXPECT_EQ(IniValue(n, "NETWORK", "ProxyServerPASSWORD"), "");
  EXPECT_EQ(IniValue(n, "NETWORK", "MultiMaster"), "1");  // read, never written: the old line stays
  // The raw text of both files is searched for every secret, the encoded form and the decoded form
  // of the account password included.
  for (const std::string& file : {a, n}) {
    const std::string text = ReadFile(file);
    for (const char* secret : {"vpnsecret", "proxysecret", "Ym9iMTIz", "bob123"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret;
    }
  }
  // Moved to the store.
  EXPECT_EQ(r.store.Read(kCGlobalSecretPassword).secret, "Ym9iMTIz");
  // The proxy and VPN passwords are stored as they stood in the file, and the account password is
  // stored in its Base64 form.
  EXPECT_EQ(r.store.Read(kCGlobalSecretProxyPassword).secret, "proxysecret");
  EXPECT_EQ(r.store.Read(kCGlobalSecretVpnPassword).secret, "vpnsecret");
}

// Set against WriteBackSectionsAndKeys: only AnonymousUser=1 keeps the room ID through a save.
TEST(CGlobalConfig, AnonymousRoomIdIsKeptForAnAnonymousUser) {
  ProgramDir program;
  BareRecord r;
  WriteFile(r.Net(), "[NETWORK]\nAnonymousUser=1\nAnonymousRoomID=77\n");
  CGlobal_LoadNetConfig(&r.g);
  CGlobal_SaveNetConfig(&r.g);
  EXPECT_EQ(IniValue(r.Net(), "NETWORK", "AnonymousRoomID"), "77");
}

// With RemberPass=0, saving removes a password already in the store instead of only leaving it
// unused.
TEST(CGlobalConfig, ForgottenPasswordLeavesTheStore) {
  ProgramDir program;
  BareRecord r;
  ASSERT_EQ(r.store.Write(kCGlobalSecretPassword, "Ym9iMTIz"), ZVSecretStatus::kOk);
  WriteFile(r.Net(), "[NETWORK]\nRemberPass=0\n");
  CGlobal_LoadNetConfig(&r.g);
  CGlobal_SaveNetConfig(&r.g);
  EXPECT_EQ(IniValue(r.Net(), "NETWORK", "Password"), "");
  EXPECT_EQ(r.store.Read(kCGlobalSecretPassword).status, ZVSecretStatus::kNotFound);
}

// A store that is never there: nothing is remembered, nothing reaches a
// file.
class MissingStore final : public IZVSecretStore {
 public:
  ZVSecretRead Read(const std::string&) override { return {}; }
  // Every write reports kUnavailable, so a save can never remember anything in it.
  ZVSecretStatus Write(const std::string&, const std::string&) override { return ZVSecretStatus::kUnavailable; }
  ZVSecretStatus Remove(const std::string&) override { return ZVSecretStatus::kUnavailable; }
};

TEST(CGlobalConfig, UnavailableStoreRemembersNothing) {
  ProgramDir program;
  BareRecord r;
  MissingStore missing;
  // g.secrets points at a local object, so it must stay alive for as long as the record is used in
  // this test.
  r.g.secrets = &missing;
  WriteFile(r.Net(), "[NETWORK]\nPassword=Ym9iMTIz\n");
  ZvLogCapture log;
  CGlobal_LoadNetConfig(&r.g);
  EXPECT_STREQ(r.g.param->Password, "bob123");  // the old file's value, used once
  CGlobal_SaveNetConfig(&r.g);
  // Even with no store to use, the key is written empty and the password is not kept in the file
  // instead.
  EXPECT_EQ(IniValue(r.Net(), "NETWORK", "Password"), "");
  // The log line names the file, the section and the key that could not be remembered.
  EXPECT_TRUE(log.Contains("netcfg.dat/NETWORK/Password not remembered"));
}

TEST(CGlobalConfig, AudioCodecSettings) {
  BareRecord r;
  CGlobal_InitAudioCodecIndex(&r.g);
  // Each tuple is codec id, PCM flag, name and bitrate, listed in table order; the two Speex
  // entries share id 14 and differ only in name and bitrate.
  const std::vector<std::tuple<int, uint32_t, std::string, int>> expected = {{0, 0x10000000, "G723.1", 6400},
                                                                             {8, 0x10000000, "iLBC", 13000},
                                                                             {14, 0x20000000, "Speex-24Kbps", 24000},
                                                                             {14, 0x20000000, "Speex-40Kbps", 42000},
                                                                             {4, 0x10000000, "PCM", 128000}};
  for (int i = 0; i < kCGlobalAudioCodecCount; ++i) {
    const AUDIO_CODEC_INDEX& e = r.g.audio_codec[i];
    // Each entry's index equals its position in the table.
    EXPECT_EQ(e.index, i);
    EXPECT_EQ(std::make_tuple(e.codec_id, e.pcm_flag, std::string(e.name), e.bitrate), expected[i]);
  }
  // The PCM entry is compared with IID_IUnknown and the Speex entries with CLSID_ZVSpeexCodec,
  // using GUID equality.
  EXPECT_TRUE(r.g.audio_codec[4].clsid == IID_IUnknown);
  EXPECT_TRUE(r.g.audio_codec[2].clsid == CLSID_ZVSpeexCodec);
}

}  // namespace

// The record's lifecycle: folders and configuration paths, the state of a
// fresh record, the registration of the program's components and the codec
// tables in their order, the status answers, the dispatcher's door, the
// facade's hooks, and the write-back when the record is destroyed.
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/audcodec/CZVPCMCodec_C.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/vidcodec/ZVVideoPacket.h"
#include "sdk/core/CGlobalConfig.h"
#include "ComHelperTestHooks.h"

namespace {

// Lets Record call CGlobal_Destroy when it leaves scope or is reset, so each test that reads files
// afterwards sees what destruction wrote back.
struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

TEST(CGlobal, ConfigurationFolders) {
  // kNone passes a null work folder, kShort passes the three-character "/tm", and kGiven passes
  // the temporary folder with a trailing "/".
  enum class Work { kNone, kShort, kGiven };
  struct Row {
    const char* name;
    Work work;
    const char* program_client;  // the program folder's aclient.dat
    const char* work_client;     // null: none in the work folder
    bool redirect;
    // Both redirect rows expect the redirect folder plus "/", so a trailing backslash in
    // RedirectDir gives the same path as none.
    const char* redirect_end;  // appended to the redirect folder's path
    bool in_work;              // the files used are the work folder's
    int voc_cap;               // VocCap read
  };
  // VocCap tells which aclient.dat was read: 5 is the program folder's value, and 6 appears only
  // when the work folder already had its own file. The UseSysTemp=0 row keeps the program folder
  // even though a work folder is given.
  const Row rows[] = {
      {"no work folder", Work::kNone, "[Format]\nVocCap=5\n", nullptr, false, "", false, 5},
      {"a work folder shorter than 4 characters", Work::kShort, "[Format]\nVocCap=5\n", nullptr, false, "", false, 5},
      {"UseSysTemp 0", Work::kGiven, "[Option]\nUseSysTemp=0\n[Format]\nVocCap=5\n", nullptr, false, "", false, 5},
      {"missing files are copied first, then read", Work::kGiven, "[Format]\nVocCap=5\n", nullptr, false, "", true, 5},
      {"an empty file is replaced", Work::kGiven, "[Format]\nVocCap=5\n", "", false, "", true, 5},
      {"an existing file is not overwritten", Work::kGiven, "[Format]\nVocCap=5\n", "[Format]\nVocCap=6\n", false, "",
       true, 6},
      {"RedirectDir without a backslash gets one", Work::kGiven, "[Format]\nVocCap=5\n", nullptr, true, "", true, 5},
      {"RedirectDir ending with a backslash", Work::kGiven, "[Format]\nVocCap=5\n", nullptr, true, "\\", true, 5},
  };
  // The folders are built inside the loop, so no row sees files left by an earlier one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramDir program;
    ZvTempDir work;
    ZvTempDir redirect;
    std::string program_client = row.program_client;
    // RedirectDir is appended as its own [Option] section after the row's text.
    if (row.redirect) program_client += "[Option]\nRedirectDir=" + redirect.path().string() + row.redirect_end + "\n";
    WriteFile(program.Path("aclient.dat"), program_client);
    WriteFile(program.Path("netcfg.dat"), "[NETWORK]\nUsername=dave\n");
    if (row.work_client != nullptr) {
      WriteFile(work.Sub("aclient.dat"), row.work_client);
      // A kept file therefore has mode 0644, while a file copied by the record has 0600 (checked
      // below).
      ASSERT_EQ(chmod(work.Sub("aclient.dat").c_str(), 0644), 0);
    }
    // The expected work_dir is exactly this string, trailing "/" included.
    const std::string work_arg = row.work == Work::kShort ? "/tm" : work.path().string() + "/";
    Record g(CGlobal_Create(row.work == Work::kNone ? nullptr : work_arg.c_str(), work.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g, nullptr);
    // Expected folder, in order of precedence: the redirect folder, then the work folder,
    // otherwise the program folder.
    const std::string folder = row.redirect ? redirect.path().string() + "/" : row.in_work ? work_arg : program.Dir();
    EXPECT_EQ(std::string(g->client_config_path), folder + "aclient.dat");
    EXPECT_EQ(std::string(g->net_config_path), folder + "netcfg.dat");
    EXPECT_EQ(std::string(g->work_dir), row.in_work ? work_arg : program.Dir());
    EXPECT_EQ(g->VocCap, row.voc_cap);
    EXPECT_STREQ(g->param->UserName, "dave");
    if (row.in_work) {
      // Copies are the owner's alone; a file that was there keeps its mode.
      EXPECT_EQ(FileMode(folder + "netcfg.dat"), 0600u);
      // Only a non-empty file the work folder already had keeps its 0644. An empty one is
      // replaced, as the row "an empty file is replaced" shows, and so gets 0600.
      const bool kept = row.work_client != nullptr && row.work_client[0] != 0 && !row.redirect;
      EXPECT_EQ(FileMode(folder + "aclient.dat"), kept ? 0644u : 0600u);
      // netcfg.dat never exists in the work folder here, so the copy must match the program
      // folder's text byte for byte.
      if (row.work_client == nullptr || row.work_client[0] == 0) {
        EXPECT_EQ(ReadFile(folder + "netcfg.dat"), "[NETWORK]\nUsername=dave\n");
      }
    }
    // A non-empty aclient.dat in the work folder must be left as it was.
    if (row.work_client != nullptr && row.work_client[0] != 0) {
      EXPECT_EQ(ReadFile(work.Sub("aclient.dat")), row.work_client);
    }
    // With a null skin argument, the skin path falls back to the program folder.
    EXPECT_EQ(std::string(g->skin_path), program.Dir() + "skin.dat");
  }
}

// Checks the defaults of a record made with an explicit temp folder and skin path.
TEST(CGlobal, FreshRecord) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp/").c_str(), "/x/skin.dat"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ui_scale_x, 1.0f);
  EXPECT_EQ(g->ui_scale_y, 1.0f);
  EXPECT_EQ(g->web_api_index, 0);
  // alive starts at 1. The dispatcher test below shows that 0 makes posting fail.
  EXPECT_EQ(g->alive.load(), 1);
  // Both loss queries start at 1.
  EXPECT_EQ(g->upload_loss_query.load(), 1);
  EXPECT_EQ(g->download_loss_query.load(), 1);
  for (const std::atomic<uint8_t>* flag :
       {&g->room.AdminMode, &g->room.SpeakFreeMode, &g->room.GroupDiscussMode, &g->room.VoiceStimulated,
        &g->room.StartClass, &g->room.status_bit_0x80, &g->room.BanText, &g->room.AllowRecord, &g->room.AllowWB,
        &g->room.BanP2P, &g->room.BanSendFile, &g->room.BanHandup, &g->room.StuRcvTxt}) {
    EXPECT_EQ(flag->load(), 0);
  }
  // Indices 0 and 5 must give the same answer.
  EXPECT_EQ(CGlobal_GetVideoConfig(g.get(), 0), CGlobal_GetVideoConfig(g.get(), 5));
  // The temp folder is kept as given, trailing "/" included.
  EXPECT_EQ(std::string(g->temp_dir), work.Sub("tmp/"));
  EXPECT_STREQ(g->skin_path, "/x/skin.dat");
  EXPECT_EQ(g->aud.target_group.load(), -1);
  EXPECT_NE(g->registry->GetAVFrameManager(), nullptr);
  // The record and its protocol share one parameter block, so values written to g->param are the
  // ones the protocol sees.
  EXPECT_EQ(g->param, g->protocol->m_pAMParam);
}

// With a null temp folder, downloads go to the cache folder, which must exist with mode 0700.
TEST(CGlobal, WithoutATempFolderDownloadsGoToTheCacheFolder) {
  TempHome home;
  ProgramDir program;
  Record g(CGlobal_Create(home.ConfigDir().c_str(), nullptr, nullptr));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::string(g->temp_dir), home.CacheDir());
  EXPECT_EQ(FileMode(home.CacheDir()), 0700u);
}

// The factory always fails. Only the entry it is registered under matters to the order check.
ZVHRESULT FakeRendererCreate(ZVComManagerInterface*, const GUID&, void** out) {
  *out = nullptr;
  return kZV_NOT_REGISTERED;
}

TEST(CGlobal, StaticComponentsAreRegisteredInOrder) {
  // The same check runs with a renderer set before registration and without one.
  for (bool with_renderer : {true, false}) {
    SCOPED_TRACE(with_renderer ? "with a renderer" : "without a renderer");
    ProgramDir program;
    ZvTempDir work;
    ZvLogCapture log;
    Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
    ASSERT_NE(g, nullptr);
    if (with_renderer) {
      CGlobal_SetRendererComponent(g.get(),
                                   {CLSID_ZVOpenGLRender, &FakeRendererCreate, &ZVComObjInfoOf<CLSID_ZVOpenGLRender>});
    }
    CGlobal_RegisterStaticComponents(g.get());
    auto* registry = static_cast<CZVComManager_C*>(g->registry);
    // Expected order: the built-in entries first, then kCGlobalStaticComponents in table order,
    // with the OpenGL renderer left out when none was set.
    std::vector<GUID> expected(std::begin(kZVComBuiltInOrder), std::end(kZVComBuiltInOrder));
    for (const GUID& clsid : kCGlobalStaticComponents) {
      if (with_renderer || !(clsid == CLSID_ZVOpenGLRender)) expected.push_back(clsid);
    }
    // The count must match exactly, so no entry may be doubled or added.
    ASSERT_EQ(ComHelperTestHooks::EntryCount(*registry), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(ComHelperTestHooks::EntryClsid(*registry, i) == expected[i]) << "entry " << i;
    }
    // The missing renderer is logged only in the run without one.
    EXPECT_EQ(log.Contains("no renderer component"), !with_renderer);
    // Asked for by the tables, provided by no component.
    for (const GUID& clsid : {CLSID_ZVVideoCodec2198, CLSID_ZVAudioCodec1212}) {
      // These classes are named by the codec tables, yet creating them must report
      // kZV_NOT_REGISTERED.
      void* object = nullptr;
      EXPECT_EQ(g->registry->CreateInstance(clsid, &object), kZV_NOT_REGISTERED);
    }
    ZVComPtr<IZVComObject> pcm;
    // The PCM codec, in contrast, must be creatable from the registry.
    EXPECT_EQ(g->registry->CreateInstance(CLSID_ZVPCMCodec, pcm.OutPtr()), kZV_OK);
  }
}

// Flattens a codec table into (codec id, class) pairs in table order and checks that each key
// equals the id widened to 64 bits. A null table yields an empty vector, which then fails the size
// check.
std::vector<std::pair<int32_t, GUID>> Entries(const CZOvaPtrArray_C* table) {
  std::vector<std::pair<int32_t, GUID>> out;
  for (int i = 0; table != nullptr && i < table->GetSize(); ++i) {
    const auto* e = static_cast<const ZVCodecListEntry*>(table->GetAt(i));
    EXPECT_EQ(table->GetKeyAt(i), static_cast<uint64_t>(e->codec_id));
    out.emplace_back(e->codec_id, e->clsid);
  }
  return out;
}

TEST(CGlobal, CodecTables) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g, nullptr);
  // What the facade's message object writes before building the tables.
  g->codec_clsid[8] = CLSID_ZVVideoCodec2396;
  // The encoder table pairs id 0x10003 (65539) with this slot, next to id 3 from slot 8.
  g->codec_clsid[9] = CLSID_ZVVideoCodec2198;
  // The decoder table takes its id 3 class from this slot instead of slot 8.
  g->codec_clsid[10] = CLSID_ZVVideoCodec2797;
  CGlobal_InitCodecTables(g.get());
  using E = std::vector<std::pair<int32_t, GUID>>;
  // Each row names a table and the exact (id, class) sequence it must hold, in order.
  struct Row {
    const char* name;
    const CZOvaPtrArray_C* table;
    E entries;
  };
  // In the audio table, the PCM codec with id 4 comes after the other four entries.
  const Row rows[] = {
      {"video encoders", g->video_enc_codecs,
       E{{3, CLSID_ZVVideoCodec2396}, {0x10003, CLSID_ZVVideoCodec2198}, {1, CLSID_ZVVideoCodec2494}}},
      {"video decoders", g->video_dec_codecs,
       E{{3, CLSID_ZVVideoCodec2797}, {1, CLSID_ZVVideoCodec2494}, {0, CLSID_ZVVideoCodec2494}}},
      {"audio, with the PCM codec after the four", g->audio_codecs,
       E{{14, CLSID_ZVSpeexCodec},
         {0, CLSID_ZVG7231Codec},
         {8, CLSID_ZViLBCCodec},
         {15, CLSID_ZVAudioCodec1212},
         {4, CLSID_ZVPCMCodec}}},
      {"screen", g->screen_codecs, E{{2, CLSID_ZVLZMACodec}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const E got = Entries(row.table);
    ASSERT_EQ(got.size(), row.entries.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, row.entries[i].first);
      EXPECT_TRUE(got[i].second == row.entries[i].second) << "entry " << i;
    }
  }
  // Voice codec 4 finds its class only through the table.
  GUID clsid{};
  // The lookup goes through the audio table, so it finds the PCM class only if the entry above is
  // present.
  ASSERT_TRUE(CZVVideoDec_GetCodecGuid(g->audio_codecs, kZVVoiceCodecPCM, &clsid));
  EXPECT_TRUE(clsid == CLSID_ZVPCMCodec);
  CGlobal_InitCodecTables(g.get());  // a second call rebuilds, leaking nothing
  // The size stays at 5 after the second build, so rebuilding replaces the entries instead of
  // appending.
  EXPECT_EQ(g->audio_codecs->GetSize(), 5);
}

// Records each forwarded (code, core answer) pair and returns a fixed result. This shows both what
// the core would have answered and that the callback's return value is what the caller gets.
struct ForwardLog {
  std::vector<std::pair<uint32_t, int32_t>> calls;  // code, core answer
  int result = 0;
  static int Forward(uint32_t code, void*, uint32_t, void* user, int32_t answer) {
    auto* self = static_cast<ForwardLog*>(user);
    self->calls.emplace_back(code, answer);
    return self->result;
  }
};

TEST(CGlobal, StatusAnswers) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g, nullptr);
  struct Row {
    uint32_t code;
    int answer;
  };
  // With no callback set, 1000, 1003 and 1003 | (2 << 16) = 132075 are answered 1. Codes 4, 1004,
  // 11 and 65555 get 0.
  const Row rows[] = {{1000, 1}, {1003, 1}, {1003 | (2u << 16), 1}, {4, 0}, {1004, 0}, {11, 0}, {65555, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(CGlobal_OnProtocolStatus(row.code, nullptr, 0, g.get()), row.answer);
  }
  ForwardLog forward;
  forward.result = 7;
  // Once a callback is set, every code returns the callback's 7. The callback still receives the
  // core's own answer as its last argument, checked pair by pair below.
  CGlobal_SetProtocolStatusCallback(g.get(), &ForwardLog::Forward, &forward);
  for (const Row& row : rows) {
    EXPECT_EQ(CGlobal_OnProtocolStatus(row.code, nullptr, 0, g.get()), 7);
  }
  ASSERT_EQ(forward.calls.size(), std::size(rows));
  for (size_t i = 0; i < forward.calls.size(); ++i) {
    EXPECT_EQ(forward.calls[i], std::make_pair(rows[i].code, static_cast<int32_t>(rows[i].answer)));
  }
  // forward is destroyed before g, so the callback is cleared first and the record holds no
  // pointer to it while it is destroyed.
  CGlobal_SetProtocolStatusCallback(g.get(), nullptr, nullptr);
}

// Atomic because the handler runs while the test polls the count.
std::atomic<int> g_handled{0};
int32_t CountingHandler(uint32_t, int32_t, int32_t, void*) {
  g_handled.fetch_add(1);
  return 0;
}

TEST(CGlobal, DispatcherDoorClosesWhenTheRecordIsNoLongerAlive) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g, nullptr);
  g_handled = 0;
  CZVMsgDispatcher_C_AddHandler(g->dispatcher, 5000, &CountingHandler);
  // Posting returns 1 and handling happens later, hence the wait that follows.
  EXPECT_EQ(CGlobal_PostMessage(g.get(), 5000, 1, 2, g.get()), 1);
  EXPECT_TRUE(ZvWaitUntil([] { return g_handled.load() == 1; }));
  {
    // alive is cleared under post_lock. After that, posting returns 0 and the bandwidth question
    // is answered 0.
    std::scoped_lock lock(g->post_lock);
    g->alive.store(0);
  }
  EXPECT_EQ(CGlobal_PostMessage(g.get(), 5000, 1, 2, g.get()), 0);
  EXPECT_EQ(CGlobal_OnSmartNetBWLoss(0, g.get()), 0);
}

TEST(CGlobal, BandwidthLossAnswers) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g, nullptr);
  // Direction 1 (upload) answers -1 in this setup, while direction 0 answers 0, also for a null
  // record.
  EXPECT_EQ(CGlobal_OnSmartNetBWLoss(1, g.get()), -1);  // no upload measurement here
  EXPECT_EQ(CGlobal_OnSmartNetBWLoss(0, g.get()), 0);
  EXPECT_EQ(CGlobal_OnSmartNetBWLoss(0, nullptr), 0);
}

// Records download notices and the channel it was asked about, so the hooks' forwarding can be
// checked.
class FakeFacade final : public IZVSDKFacade {
 public:
  void SendMsg_EWBData(I_GraphDraw*) override {}
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME*) override {}
  void SendMsg_ChatData(I_ChatFrame*) override {}
  void SendMsg_DownloadOK(const char* path, void* user, uint32_t type, const char* text) override {
    downloads.emplace_back(std::string(path) + "|" + std::to_string(type) + "|" + text);
    EXPECT_EQ(user, this);
  }
  uint8_t IsCastVideo(int32_t channel) override {
    asked_channel = channel;
    return 1;
  }
  uint8_t SVideoIsPreview() override { return 1; }
  bool IsCanRcvNewVideo(uint32_t, int32_t, int32_t) override { return false; }
  void CreateRVideoView() override {}
  void OnStartRcvVideo(uint32_t, int32_t, int32_t) override {}
  void OnStopRcvVideo(uint32_t, int32_t, int32_t) override {}

  std::vector<std::string> downloads;
  int32_t asked_channel = -1;
};

TEST(CGlobal, FacadeHooks) {
  ProgramDir program;
  ZvTempDir work;
  Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(g, nullptr);
  // Without a facade, both hooks answer 0.
  EXPECT_EQ(CGlobal_IsCastVideo(g.get(), 3), 0);
  EXPECT_EQ(CGlobal_IsSVideoPreview(g.get()), 0);
  FakeFacade facade;
  g->facade = &facade;
  EXPECT_EQ(CGlobal_IsCastVideo(g.get(), 3), 1);
  // The record asks the facade about channel 0 even though 3 was passed.
  EXPECT_EQ(facade.asked_channel, 0);
  EXPECT_EQ(CGlobal_IsSVideoPreview(g.get()), 1);
  // The download notice is forwarded to the facade given as user and stored as "path|type|text".
  CGlobal_SetDownloadCallback(g.get(), &CGlobal_FacadeDownloadOK, &facade);
  CGlobal_FacadeDownloadOK("/d/page_1.jpg", &facade, 4, "t");
  EXPECT_EQ(facade.downloads, std::vector<std::string>{"/d/page_1.jpg|4|t"});
}

// Create, change, destroy: both files are written back into the work
// folder with their mode, no password stays in a file, an old file's
// password moves to the store and a 40-byte one comes back whole.
TEST(CGlobal, WriteBackRoundTrip) {
  // Forty bytes: the first 32 fill param->Password and the last 8 land in byReserved5, as the
  // second record below shows.
  const std::string password = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  char encoded[64] = {};
  ASSERT_GT(ZVBase64_Encode(password.data(), password.size(), encoded, sizeof encoded), 0u);
  ProgramDir program;
  // The old-style netcfg.dat holds the Base64 password, a proxy password and anonymous settings.
  // Destruction must move the passwords out of the file.
  WriteFile(program.Path("netcfg.dat"), std::string("[NETWORK]\nUsername=bob\nPassword=") + encoded +
                                            "\nProxyServerPASSWORD=proxysecret\nAnonymousUser=0\nAnonymousRoomID=9\n");
  WriteFile(program.Path("aclient.dat"), "[VPN]\nPassword=vpnsecret\n");
  ZvTempDir work;
  ZVMemorySecretStore store;
  {
    Record g(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store));
    ASSERT_NE(g, nullptr);
    // The record reads the Base64 password from the file and decodes it.
    EXPECT_EQ(std::string(g->param->Password, 32), password.substr(0, 32));
    // These changes must appear in aclient.dat after destruction.
    g->video_config.size.cx = 704;
    g->VocCmpMode = 3;
  }
  const std::string a = work.Sub("aclient.dat");
  const std::string n = work.Sub("netcfg.dat");
  EXPECT_EQ(IniValue(a, "Format", "VideoWidth0"), "704");
  EXPECT_EQ(IniValue(a, "Format", "VocCmpMode"), "3");
  EXPECT_EQ(IniValue(a, "VPN", "Password"), "");
  EXPECT_EQ(IniValue(n, "NETWORK", "Username"), "bob");
  EXPECT_EQ(IniValue(n, "NETWORK", "Password"), "");
  EXPECT_EQ(IniValue(n, "NETWORK", "ProxyServerPASSWORD"), "");
  // AnonymousRoomID is written back as 0 although the file held 9.
  EXPECT_EQ(IniValue(n, "NETWORK", "AnonymousRoomID"), "0");
  EXPECT_EQ(FileMode(a), 0600u);
  EXPECT_EQ(FileMode(n), 0600u);
  // None of the three secrets may remain anywhere in either file's text.
  for (const std::string& file : {a, n}) {
    const std::string text = ReadFile(file);
    for (const std::string& secret : {std::string(encoded), std::string("proxysecret"), std::string("vpnsecret")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << file;
    }
  }
  // The store keeps the main password in its Base64 form and the proxy and VPN passwords as plain
  // text.
  EXPECT_EQ(store.Read(kCGlobalSecretPassword).secret, encoded);
  EXPECT_EQ(store.Read(kCGlobalSecretProxyPassword).secret, "proxysecret");
  EXPECT_EQ(store.Read(kCGlobalSecretVpnPassword).secret, "vpnsecret");
  // The next start reads them from the store.
  Record again(CGlobal_Create(work.path().c_str(), work.Sub("tmp").c_str(), nullptr, &store));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->param->Password, 32), password.substr(0, 32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->param->byReserved5), 8), password.substr(32));
  EXPECT_STREQ(again->param->ProxyServerPASSWORD, "proxysecret");
  EXPECT_STREQ(again->vpn_password, "vpnsecret");
  EXPECT_EQ(again->video_config.size.cx, 704);
}

// Two records get separate registries and protocols. Destroying one leaves the other alive, and
// each writes back only into its own work folder.
TEST(CGlobal, TwoRecordsInOneProcess) {
  ProgramDir program;
  ZvTempDir work1;
  ZvTempDir work2;
  WriteFile(work1.Sub("netcfg.dat"), "[NETWORK]\nUsername=alice\n");
  WriteFile(work2.Sub("netcfg.dat"), "[NETWORK]\nUsername=bob\n");
  Record one(CGlobal_Create(work1.path().c_str(), work1.Sub("tmp").c_str(), nullptr));
  Record two(CGlobal_Create(work2.path().c_str(), work2.Sub("tmp").c_str(), nullptr));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one->registry, two->registry);
  EXPECT_NE(one->protocol, two->protocol);
  EXPECT_STREQ(one->param->UserName, "alice");
  EXPECT_STREQ(two->param->UserName, "bob");
  one->video_config.size.cx = 111;
  two->video_config.size.cx = 222;
  one.reset();
  EXPECT_EQ(two->alive.load(), 1);
  two.reset();
  EXPECT_EQ(IniValue(work1.Sub("aclient.dat"), "Format", "VideoWidth0"), "111");
  EXPECT_EQ(IniValue(work2.Sub("aclient.dat"), "Format", "VideoWidth0"), "222");
}

}  // namespace

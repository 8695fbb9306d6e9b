// zv_room_member: a headless member of a room on the local meeting server,
// run by the room window's tests as a child process (the audio back end and
// the program folder are process-wide).  It logs in with the SDK object
// (headless views, the synthetic camera), starts the camera's preview so
// that whoever asks to view him gets his picture, prints "ready <user id>"
// once in the room with the camera's first frame taken, and stays until it
// is killed or its parent ends.  Each whiteboard graph another member drew
// is printed once it has come whole: "graph <owner> <x>,<y> <x>,<y> ..."
// (its page points).
//
// Arguments: --port <master port> --user <name> --password <password>
// --room <room id> --program-dir <folder holding ZVSDKConfig.dat>.  HOME
// names a folder of the member's own; its .config/zvmeeting/netcfg.dat
// says "a direct link".
//
// Threads: the main thread runs the headless main queue, where the SDK
// object calls the delegate.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/HeadlessMainQueue.h"
#include "sdk/platform/ZVMemorySecretStore.h"
#include "sdk/platform/ZVNotificationCenter.h"

namespace {

class MemberDelegate final : public dARazaravARADelegate {
 public:
  ~MemberDelegate() override { DetachFromSDK(); }
  void OnLoginRoomOK() override { entered = true; }
  void OnLoginError(int32_t code) override {
    std::printf("login error %d\n", code);
    std::fflush(stdout);
  }
  bool entered = false;  // main thread
};

// Prints the graphs of others after the first `printed` of the list; the
// number of graphs the list holds now (a flush empties it).
int PrintGraphs(CGlobal* global, uint32_t me, int printed) {
  int count = 0;
  int at = 0;
  (void)CGlobal_EWB_ReadBoard(global, [&](const ZVEWBGraphList& graphs) {
    count = static_cast<int>(graphs.Size());
    graphs.ForEach([&](const CZVEWBGraph_C& graph) {
      if (at++ < printed || graph.owner == me) return;
      std::string line = "graph " + std::to_string(graph.owner);
      for (int p = 0; p < graph.points.GetSize(); ++p) {
        const uint32_t packed = graph.points.GetAt(p);
        line += " " + std::to_string(packed & 0xFFFF) + "," + std::to_string(packed >> 16);
      }
      std::printf("%s\n", line.c_str());
    });
  });
  std::fflush(stdout);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  // The test's end ends the member too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key : {"--port", "--user", "--password", "--room", "--program-dir"}) {
    if (args.count(key) == 0) {
      std::fprintf(stderr, "zv_room_member: %s missing\n", key);
      return 2;
    }
  }
  ZVSetModuleDir_C(args["--program-dir"].c_str());
  ZVAudioBackendSettings audio;
  audio.kind = ZVAudioBackendKind::kFile;
  ZVSetAudioBackendSettings(audio);

  HeadlessMainQueue queue;
  ZVNotificationCenter center;
  ZVMemorySecretStore store;
  ZVHeadlessViewFactory views;
  MemberDelegate delegate;
  dARazaravARA sdk;
  sdk.SetPlatform(&queue, &center, &store, &views);
  if (!sdk.InitSDK(kZVAppTypeDesktop, &delegate)) return 1;
  ZVLoginString login;
  login.Add("SrvIP", "127.0.0.1").Add("SrvTCPPort", args["--port"]).Add("UserName", args["--user"]);
  login.Add("Password", args["--password"]).Add("WantMemberlist", 1).Add("MultiPort", 0).Add("RoomID", args["--room"]);
  if (!sdk.LoginServer(login.Text())) return 1;
  if (!queue.RunUntil([&] { return delegate.entered; }, std::chrono::seconds(60))) {
    std::printf("not entered\n");
    return 1;
  }
  ZVSVideoView* camera = sdk.SVideoCreate();
  if (camera == nullptr) return 1;
  sdk.SVideoPreview(true);
  // A viewer's request finds a camera of known size only after its first
  // frame: ready after that.
  if (!queue.RunUntil([&] { return camera->Width() > 0; }, std::chrono::seconds(60))) {
    std::printf("no camera frame\n");
    return 1;
  }
  if (sdk.EWBViewCreate() == nullptr) return 1;
  const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
  std::printf("ready %u\n", me ? me->dwUserID : 0u);
  std::fflush(stdout);
  int printed = 0;
  for (;;) {
    queue.RunUntil([] { return false; }, std::chrono::milliseconds(100));
    printed = PrintGraphs(sdk.Global(), me ? me->dwUserID : 0u, printed);
  }
}

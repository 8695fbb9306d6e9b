// Runs from a folder with no "lib" beside it: the managers fail to start
// with one log line and never look anywhere else for the libraries.
#include <gtest/gtest.h>

#include <string>

#include "CallTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"

using namespace zvcalltest;

TEST(CallManagerNoLibrary, StartFailsWithOneLine) {
  struct Row {
    const char* name;
    ZVComCreateFn create;
    const char* library;
    const char* line;
  };
  const Row rows[] = {
      {"sip", &CZVSipManager_C_CreateInstance, "libzvsip.so", "Sip:Failed to load zvsip dll:"},
      {"h323", &CZVH323Manager_C_CreateInstance, "libzVH323Dll.so", "H323:Failed to load h323 dll:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture capture;
    ComEnv env;
    ZVComPtr<IZVCallManager> manager;
    ASSERT_EQ(r.create(env.registry(), GUID_NULL, manager.OutPtr()), kZV_OK);
    EXPECT_FALSE(manager->StartManager(1));
    char path[4096];
    ASSERT_TRUE(ZVCallLibraryPath(r.library, path, sizeof(path)));
    EXPECT_TRUE(capture.Contains(std::string(r.line) + path + "!"));
    char token[kZVCallTokenSize];
    EXPECT_EQ(manager->Call("127.0.0.7", token, 1), -1);
    manager->StopManager();  // nothing loaded: nothing to do
  }
}

// Runs beside stand-in libraries that each lack one function the managers
// require: both managers must refuse to start.
#include <gtest/gtest.h>

#include <string>

#include "CallTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"
#include "av_com/endpoint/ZVEPCallGlue.h"

using namespace zvcalltest;

// Each row pairs a manager kind with the log line proving its library did load and the lookup line
// showing one required function came back as address 0, so the refusal has to follow from that
// lookup and not from a failed load.
TEST(CallManagerRefusal, LibraryWithoutARequiredFunctionIsRefused) {
  struct Row {
    const char* name;
    int32_t kind;
    const char* missing_lookup;
    const char* loaded_line;
  };
  const Row rows[] = {
      {"sip", kZVCallKindSip, "SIP:LOAD_SIP_DLL_FUN SipSetCallBack address:0", "Sip:Success to load zvsip dll:"},
      {"h323", kZVCallKindH323, "H323:LOAD_H323_DLL_FUN CreateH323Endpoint address:0",
       "H323:Success to load h323 dll:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture capture;
    ComEnv env;
    FakeHost host(env.registry());
    ZVEPCallGlue* glue = ZV_EP_CreateCallGlue(&host);
    host.glue = glue;
    // Creating through the glue starts the manager; with the lookup failed it returns false and
    // registers no manager, so the get below finds nothing either.
    EXPECT_FALSE(ZV_EP_CreateCallManager(glue, r.kind));
    EXPECT_FALSE(ZV_EP_GetCallManager(glue, r.kind));
    EXPECT_TRUE(capture.Contains(r.loaded_line));
    EXPECT_TRUE(capture.Contains(r.missing_lookup));
    EXPECT_TRUE(capture.Contains(std::string("ZV_EP: StartManager ") + r.name + " res: 0 !"));
    // With no manager registered for the kind, a call through the glue returns 0 and places
    // nothing.
    EXPECT_EQ(ZV_EP_CallH323SIP(glue, "127.0.0.7", r.kind), 0);
    ZV_EP_DestroyCallGlue(glue);

    // The manager alone: refused, and every operation that needs the
    // library fails.
    ZVComPtr<IZVCallManager> manager;
    (void)(r.kind == kZVCallKindH323 ? CZVH323Manager_C_CreateInstance : CZVSipManager_C_CreateInstance)(
        env.registry(), GUID_NULL, manager.OutPtr());
    // The manager object itself is still created; only StartManager refuses, and Call, AcceptCall
    // and StartGatekeeper then fail because nothing was started.
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->StartManager(1));
    char token[kZVCallTokenSize];
    EXPECT_EQ(manager->Call("1000", token, 0), -1);
    EXPECT_FALSE(manager->AcceptCall("t"));
    EXPECT_FALSE(manager->StartGatekeeper("gk", "1", "u", "p", 0));
  }
}

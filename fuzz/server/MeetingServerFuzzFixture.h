// The one meeting server a meeting-server harness talks to for its whole
// run, on the default loopback options, with the log kept off the console
// (millions of inputs would otherwise spend their time printing).  Made on
// the first input, as a function-local static, so libFuzzer's own start-up
// runs first.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "av_com/comHelper/ZVLog.h"
#include "server/ZVMeetingServer.h"

struct MeetingServerFuzzFixture {
  MeetingServerFuzzFixture() {
    ZVLog_SetConsoleHook([](const char*, size_t) {});
    if (!server.Start(ZVMeetingServerOptions{})) std::abort();
  }
  ZVMeetingServer server;
};

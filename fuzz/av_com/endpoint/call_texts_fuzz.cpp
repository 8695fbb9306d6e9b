// The texts a call library hands the H.323 call manager with a status:
// remote host and address (with its "$address:port" part), the registration
// and discovery results, the H.239 answer, the log text and its selector,
// the video send channel's "type width height level profile bitrate" line,
// and the token.  Each status is handled as the manager's worker would, and
// the texts it passes on are read to their end by the status callback.
//
// First byte: bits 0-6 the status (an index into the statuses the manager
// reads texts of), bit 7 an incoming call with the same texts first; the
// rest is split at its first two zero bytes into text 1, text 2 and the
// token, each in a heap buffer of exactly its size so that a read past a
// text is caught.  One manager per input, so every input starts
// with no call; no library is loaded, so the library's queries fail as they
// do when the library refuses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ZvFrameComEnv.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/endpoint/CZVH323Manager_C.h"
#include "EndpointTestHooks.h"

namespace {

void QuietLog(const char*, size_t) {}

volatile size_t g_sink;

void ReadStatus(IZVCallManager*, void*, int32_t status, const char* text1, const char* text2, const char* token,
                int32_t, void*) {
  g_sink = static_cast<size_t>(status) + strlen(text1 != nullptr ? text1 : "") + strlen(text2 != nullptr ? text2 : "") +
           strlen(token != nullptr ? token : "");
}

// A text as the library leaves it: its bytes and a terminating zero, no more.
std::unique_ptr<char[]> ExactText(const uint8_t* data, size_t length) {
  auto text = std::make_unique<char[]>(length + 1);
  if (length > 0) memcpy(text.get(), data, length);
  text[length] = '\0';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (ZVLog_SetConsoleHook(&QuietLog), true);
  (void)quiet;
  static ZvFrameComEnv env;
  static const int32_t statuses[] = {
      kZVCallEstablished,          kZVCallIncoming,
      kZVCallEndedRemote,          kZVCallManagerWorking,
      kZVCallLibraryLog,           kZVCallH239SendAnswer,
      kZVCallH239RemoteStart,      kZVCallH239RemoteStop,
      kZVCallContentChannelClosed, kZVCallVideoSendChannelOpen,
      kZVCallGatekeeperDiscovery,  kZVCallRegistration,
  };
  if (size < 1) return 0;
  const size_t count = sizeof(statuses) / sizeof(statuses[0]);
  const int32_t status = statuses[(data[0] & 0x7F) % count];
  // The high bit runs an incoming call first, so the established, ended and
  // H.239 rules see a call in progress with the same token.
  const bool with_call = (data[0] & 0x80) != 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  const auto* end = rest + length;
  const auto* a = static_cast<const uint8_t*>(memchr(rest, 0, length));
  const auto* b =
      a != nullptr ? static_cast<const uint8_t*>(memchr(a + 1, 0, static_cast<size_t>(end - a - 1))) : nullptr;
  const auto text1 = ExactText(rest, static_cast<size_t>((a != nullptr ? a : end) - rest));
  const auto text2 =
      a != nullptr ? ExactText(a + 1, static_cast<size_t>((b != nullptr ? b : end) - a - 1)) : ExactText(nullptr, 0);
  const auto token = b != nullptr ? ExactText(b + 1, static_cast<size_t>(end - b - 1)) : ExactText(nullptr, 0);

  ZVComPtr<IZVCallManager> manager;
  (void)CZVH323Manager_C_CreateInstance(env.registry(), CLSID_ZVH323CallManager, manager.OutPtr());
  if (!manager) return 0;
  manager->SetConnectionStatusCallback(&ReadStatus, nullptr);
  auto* h323 = static_cast<CZVH323Manager_C*>(manager.get());
  if (with_call) EndpointTestHooks::HandleStatus(*h323, 0, kZVCallIncoming, text1.get(), text2.get(), token.get());
  EndpointTestHooks::HandleStatus(*h323, 0, status, text1.get(), text2.get(), token.get());
  // A second log text goes to the buffer the selector chose before.
  if (status == kZVCallLibraryLog)
    EndpointTestHooks::HandleStatus(*h323, 0, status, text2.get(), text1.get(), token.get());
  g_sink = strlen(manager->GetCurVideoCodec(token.get()) != nullptr ? manager->GetCurVideoCodec(token.get()) : "");
  manager->StopManager();
  return 0;
}

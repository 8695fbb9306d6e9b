// The local web API server's input side: a request head read within its
// bound, the form body split and judged, and every method's handler run on
// the pairs (signature or not), with its answer turned into JSON text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/webapi/ZVWebApiForm.h"
#include "server/webapi/ZVWebApiHttp.h"
#include "server/webapi/ZVWebApiMethods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZVWebApiHttpHead head;
  std::string_view body = text;
  if (ZVWebApiHttp_ParseHead(text, 4096, &head) == ZVWebApiHeadResult::kDone) {
    if (head.head_length > size || head.head_length > 4096) __builtin_trap();
    body = text.substr(head.head_length);
  }
  const std::vector<ZVWebApiPair> pairs = ZVWebApiForm_Split(body);
  (void)ZVWebApiForm_Check(pairs, "zvdemoweb11", "zvdemowebsignkey2020");
  ZVWebApiState state;
  state.meeting = ZVServerFixture_Demo();
  // The first byte picks the method, so every handler sees the pairs.
  static const std::vector<std::string> kNames = ZVWebApiMethods_Names();
  const std::string& method = kNames[size == 0 ? 0 : data[0] % kNames.size()];
  ZVWebApiAnswer answer;
  if (!ZVWebApiMethods_Answer(state, method, pairs, &answer)) __builtin_trap();
  if (ZVWebApiMethods_Text(answer, size % 2 == 0).empty()) __builtin_trap();
  return 0;
}

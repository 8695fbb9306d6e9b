// Feeds arbitrary bytes to the peer endpoint's envelope path: the carrier's
// length field, the envelope parser, the second parse of header and body,
// and the body accessors the endpoint uses.  A parsed envelope is packed
// again and must parse to the same integers.  Input is copied into a buffer
// of exactly its size so that any read past it is caught.
#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "av_com/endpoint/ZVJsonMsg.h"

namespace {

const char* const kKeys[] = {"ack_code", "uid",  "uname",   "utf8",    "mcu",     "uport",
                             "rx-p",     "code", "uport-L", "uport-o", "layinfo", "nickname"};

void UseBody(const char* text) {
  json_object* body = ZVJsonMsg_ParseObject(text, static_cast<int32_t>(std::strlen(text)));
  if (body == nullptr) return;
  for (const char* key : kKeys) {
    int32_t value = 0;
    int16_t short_value = 0;
    ZVJsonMsg_GetInt(body, key, &value);
    ZVJsonMsg_GetShort(body, key, &short_value);
    const char* s = ZVJsonMsg_GetString(body, key);
    if (s == nullptr) std::abort();
    (void)std::strlen(s);
    uint8_t layout[1024];
    int32_t count = -1;
    const bool found = ZVJsonMsg_GetByteArray(body, key, layout, sizeof(layout), &count);
    if (count < 0 || (!found && count != 0)) std::abort();
  }
  json_object_put(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const std::vector<uint8_t> input(data + 1, data + size);
  const char* envelope = reinterpret_cast<const char*>(input.data());
  int32_t length = static_cast<int32_t>(input.size());
  if ((data[0] & 1) != 0) {
    // As received: a carrier payload with its length field.
    if (!ZVJsonMsg_CarrierEnvelope(input.data(), length, &envelope, &length)) return 0;
  }
  ZVJsonMsg* message = ZVJsonMsg_Parse(envelope, length);
  if (message == nullptr) return 0;
  if (std::memchr(message->mac, '\0', sizeof(message->mac)) == nullptr) std::abort();
  if (message->body != nullptr) {
    UseBody(message->body);
    // Packed again, the envelope parses to the same integers and body.
    std::vector<char> out(std::strlen(message->body) * 2 + 256);
    const int32_t n = ZVJsonMsg_Pack(message->method, message->serial, message->version, message->body, out.data(),
                                     static_cast<int32_t>(out.size()));
    if (n > 0) {
      ZVJsonMsg* again = ZVJsonMsg_Parse(out.data(), n);
      if (again == nullptr || again->method != message->method || again->serial != message->serial ||
          again->version != message->version || again->body == nullptr ||
          std::strcmp(again->body, message->body) != 0) {
        std::abort();
      }
      ZVJsonMsg_Free(again);
    }
  }
  ZVJsonMsg_Free(message);
  return 0;
}

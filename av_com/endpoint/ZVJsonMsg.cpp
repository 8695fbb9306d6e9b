/*
 * Builds and reads the call-control envelope with json-c. ZVJsonMsg_Pack turns a body's JSON text
 * into an envelope object holding a fixed mac string, the header's JSON text and the body text,
 * and ZVJsonMsg_Parse goes the other way, parsing the header string a second time through
 * ReadHeader. ZVJsonMsg_ParseObject is the one strict parser for received text, used by the
 * envelope parser and by callers that parse a body; ZVJsonMsg_CarrierEnvelope locates the envelope
 * inside a carrier payload before that. Every member accessor goes through Has, so key lookup
 * ignores case and the last matching member wins. No state is kept between calls.
 */
#include "av_com/endpoint/ZVJsonMsg.h"

#include <json-c/json.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"

namespace {

constexpr char kMacText[] = "zvc-none";
// Compact text: the body is escaped once more inside the envelope, so every
// byte saved here is saved twice.
constexpr int kWriteFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

// Copies text into a field of size bytes, cut and always terminated.
void CopyBounded(char* out, size_t size, const char* text) {
  // The field is zeroed first, so when strncpy stops at size - 1 without a terminator the last
  // byte still ends the text; for example a 100-character mac in the 65-byte field keeps its first
  // 64 characters.
  std::memset(out, 0, size);
  if (text != nullptr) std::strncpy(out, text, size - 1);
}

// Takes the three header integers out of the header's JSON text.  A text
// that does not parse (or is no object) leaves them as they are.
void ReadHeader(const char* text, ZVJsonMsg* message) {
  if (text == nullptr) return;
  // The header goes through the same strict parser, so trailing bytes or a header that is no
  // object leave all three values at the zero Parse set just before.
  json_object* header = ZVJsonMsg_ParseObject(text, static_cast<int32_t>(std::strlen(text)));
  if (header == nullptr) return;
  // Members are visited in order, so a repeated key such as two "serial" members leaves the later
  // value.
  json_object_object_foreach(header, key, value) {
    if (strcasecmp(key, "method") == 0) {
      message->method = json_object_get_int(value);
    } else if (strcasecmp(key, "serial") == 0) {
      message->serial = json_object_get_int(value);
    } else if (strcasecmp(key, "version") == 0) {
      message->version = json_object_get_int(value);
    }
  }
  json_object_put(header);
}

}  // namespace

json_object* ZVJsonMsg_ParseObject(const char* text, int32_t length) {
  // The length bounds the parse, so the text needs no terminator.
  if (text == nullptr || length <= 0) return nullptr;
  // A NUL byte is never valid JSON; json-c would take it for the end.
  if (std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr) return nullptr;
  json_tokener* tokener = json_tokener_new();  // nesting limited to 32
  if (tokener == nullptr) return nullptr;
  json_object* object = json_tokener_parse_ex(tokener, text, length);
  // parse_ex returns null for an incomplete value such as an object with no closing brace, so both
  // a value and a success status are required.
  const bool complete = object != nullptr && json_tokener_get_error(tokener) == json_tokener_success;
  // The parse end is the offset just after the value: for "{} \n" of length 4 it is 2 and the two
  // white-space bytes pass the loop, while "{}x" is refused.
  size_t end = complete ? json_tokener_get_parse_end(tokener) : 0;
  json_tokener_free(tokener);
  if (!complete) {
    json_object_put(object);
    return nullptr;
  }
  // Only white space may follow the value.
  for (; end < static_cast<size_t>(length); ++end) {
    const char c = text[end];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      json_object_put(object);
      return nullptr;
    }
  }
  // A complete value of another type, such as "[1]" or "5", is refused here.
  if (!json_object_is_type(object, json_type_object)) {
    json_object_put(object);
    return nullptr;
  }
  return object;
}

const char* ZVJsonMsg_PackHeader(json_object* header, int32_t method, int32_t serial, int32_t version) {
  if (header == nullptr) return nullptr;
  json_object_object_add(header, "method", json_object_new_int(method));
  json_object_object_add(header, "serial", json_object_new_int(serial));
  json_object_object_add(header, "version", json_object_new_int(version));
  // The returned text belongs to header and lives until header changes or is put.
  return json_object_to_json_string_ext(header, kWriteFlags);
}

int32_t ZVJsonMsg_Pack(int32_t method, int32_t serial, int32_t version, const char* body_text, char* out,
                       int32_t capacity) {
  if (body_text == nullptr) return kZVJsonPackNoObject;
  json_object* header = json_object_new_object();
  if (header == nullptr) return kZVJsonPackNoObject;
  const char* header_text = ZVJsonMsg_PackHeader(header, method, serial, version);
  json_object* envelope = json_object_new_object();
  json_object* mac = json_object_new_string(kMacText);
  // The header text belongs to the header object, so it is copied into a string object of its own.
  json_object* header_string = header_text != nullptr ? json_object_new_string(header_text) : nullptr;
  json_object* body = json_object_new_string(body_text);
  // json_object_put ignores null, so one cleanup covers whichever objects were made.
  if (envelope == nullptr || mac == nullptr || header_string == nullptr || body == nullptr) {
    json_object_put(mac);
    json_object_put(header_string);
    json_object_put(body);
    json_object_put(envelope);
    json_object_put(header);
    return kZVJsonPackNoObject;
  }
  json_object_object_add(envelope, "mac", mac);
  json_object_object_add(envelope, "header", header_string);
  json_object_object_add(envelope, "body", body);
  size_t length = 0;
  const char* text = json_object_to_json_string_length(envelope, kWriteFlags, &length);
  int32_t result = kZVJsonPackNoObject;
  if (text != nullptr) {
    // The length excludes the terminator, so the text plus terminator must fit: capacity 100 takes
    // a 99-byte text, while a 100-byte text gives kZVJsonPackNoRoom.
    if (out == nullptr || capacity <= 0 || length >= static_cast<size_t>(capacity)) {
      result = kZVJsonPackNoRoom;
    } else {
      std::memcpy(out, text, length + 1);
      result = static_cast<int32_t>(length);
    }
  }
  // After the adds the envelope owns mac, header string and body, so this one put frees them; the
  // header object is put separately.
  json_object_put(envelope);
  json_object_put(header);
  return result;
}

ZVJsonMsg* ZVJsonMsg_Parse(const char* text, int32_t length) {
  json_object* envelope = ZVJsonMsg_ParseObject(text, length);
  if (envelope == nullptr) return nullptr;
  // calloc zeroes the record, so absent members leave method, serial and version 0, mac empty and
  // body null.
  auto* message = static_cast<ZVJsonMsg*>(std::calloc(1, sizeof(ZVJsonMsg)));
  if (message == nullptr) {
    json_object_put(envelope);
    return nullptr;
  }
  json_object_object_foreach(envelope, key, value) {
    if (strcasecmp(key, "mac") == 0) {
      // For a member that is no string json_object_get_string gives its JSON text, so a numeric
      // mac is kept as its digits.
      CopyBounded(message->mac, sizeof(message->mac), json_object_get_string(value));
    } else if (strcasecmp(key, "header") == 0) {
      // A later header replaces an earlier one whole.
      message->method = message->serial = message->version = 0;
      // A header sent as a JSON object instead of a string works too, because its JSON text comes
      // back here and ReadHeader parses it.
      ReadHeader(json_object_get_string(value), message);
    } else if (strcasecmp(key, "body") == 0) {
      // The earlier body is freed when "body" occurs again, so only the last one is kept.
      std::free(message->body);
      const char* body = json_object_get_string(value);
      message->body = body != nullptr ? strdup(body) : nullptr;
    }
  }
  json_object_put(envelope);
  return message;
}

void ZVJsonMsg_Free(ZVJsonMsg* message) {
  if (message == nullptr) return;
  std::free(message->body);
  std::free(message);
}

bool ZVJsonMsg_CarrierEnvelope(const uint8_t* payload, int32_t length, const char** envelope,
                               int32_t* envelope_length) {
  if (payload == nullptr || length < 4) return false;
  // The cast makes a field of 0x80000000 or more negative and refused. Example: a 10-byte payload
  // declaring 6 is accepted, declaring 7 is refused since only 6 bytes follow the 4-byte field.
  const auto declared = static_cast<int32_t>(ZVByteReader::U32At(payload, static_cast<size_t>(length), 0));
  if (declared < 0 || declared > kZVJsonMaxEnvelope || declared > length - 4) return false;
  *envelope = reinterpret_cast<const char*>(payload + 4);
  *envelope_length = declared;
  return true;
}

namespace {

// Whether the key is present at all (a JSON null member counts).
bool Has(json_object* object, const char* key, json_object** member) {
  *member = nullptr;
  // A null key or an object of another type, such as an array, counts as not found.
  if (object == nullptr || key == nullptr || !json_object_is_type(object, json_type_object)) return false;
  bool seen = false;
  json_object_object_foreach(object, name, value) {
    // The loop does not stop at the first match, so the last matching member is the one returned.
    if (strcasecmp(name, key) == 0) {
      *member = value;
      seen = true;
    }
  }
  return seen;
}

}  // namespace

json_object* ZVJsonMsg_Find(json_object* object, const char* key) {
  json_object* member = nullptr;
  Has(object, key, &member);
  return member;
}

bool ZVJsonMsg_GetInt(json_object* object, const char* key, int32_t* value) {
  json_object* member = nullptr;
  if (!Has(object, key, &member)) return false;
  if (value != nullptr) *value = json_object_get_int(member);
  return true;
}

bool ZVJsonMsg_GetShort(json_object* object, const char* key, int16_t* value) {
  json_object* member = nullptr;
  if (!Has(object, key, &member)) return false;
  // The integer is cut to its low 16 bits: 70000 becomes 4464 and 40000 becomes -25536.
  if (value != nullptr) *value = static_cast<int16_t>(static_cast<uint16_t>(json_object_get_int(member)));
  return true;
}

const char* ZVJsonMsg_GetString(json_object* object, const char* key) {
  json_object* member = nullptr;
  // A missing member gives an empty literal, never null, so callers may test the first character
  // directly.
  if (!Has(object, key, &member)) return "";
  const char* text = json_object_get_string(member);
  return text != nullptr ? text : "";
}

json_object* ZVJsonMsg_NewByteArray(const uint8_t* bytes, int32_t count) {
  json_object* array = json_object_new_array();
  if (array == nullptr || bytes == nullptr) return array;
  for (int32_t i = 0; i < count; ++i) {
    // Each byte is stored as a signed value, so 0xFF becomes -1 and 0x7F stays 127; null bytes or
    // a count of 0 or less give an empty array.
    json_object_array_add(array, json_object_new_int(static_cast<int8_t>(bytes[i])));
  }
  return array;
}

bool ZVJsonMsg_GetByteArray(json_object* object, const char* key, uint8_t* buffer, int32_t capacity, int32_t* count) {
  json_object* member = nullptr;
  if (!Has(object, key, &member) || !json_object_is_type(member, json_type_array)) {
    if (count != nullptr) *count = 0;
    return false;
  }
  const size_t n = json_object_array_length(member);
  // At most capacity elements are copied, and none without a buffer; an element -1 from
  // ZVJsonMsg_NewByteArray comes back as 0xFF.
  const size_t fill = buffer != nullptr && capacity > 0 ? std::min(n, static_cast<size_t>(capacity)) : 0;
  for (size_t i = 0; i < fill; ++i) {
    buffer[i] = static_cast<uint8_t>(json_object_get_int(json_object_array_get_idx(member, i)));
  }
  // The full element count is reported even when fewer were copied, so a count above capacity
  // tells the caller the data was cut.
  if (count != nullptr) *count = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
  return true;
}

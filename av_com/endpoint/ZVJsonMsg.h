// The JSON envelope of the peer endpoint's call-control messages, the
// session packet that carries it, and the typed member accessors used on
// message bodies.
//
// An envelope is one JSON object {"mac": "zvc-none", "header": "<JSON text
// of {method, serial, version}>", "body": "<JSON text of the body>"}: header
// and body travel as strings holding JSON text and are parsed a second time.
// Member keys are compared without regard to case everywhere, and when a key
// occurs twice the later member wins.
//
// All functions are free of shared state and may be called from any thread.
#pragma once

#include <cstdint>

struct json_object;

// The carrier packet: a kind-1 session command of version 1 (0x53), then a
// 32-bit little-endian envelope length, then the envelope text.
inline constexpr uint32_t kZVJsonCarrierWord = 0x01215300;
inline constexpr int32_t kZVJsonCarrierHead = 8;
inline constexpr int32_t kZVJsonMaxEnvelope = 102400;
// Envelopes whose method lies outside this range are dropped after parsing.
inline constexpr int32_t kZVJsonMinMethod = 50;
inline constexpr int32_t kZVJsonMaxMethod = 80;

// Results of ZVJsonMsg_Pack besides the text length.
inline constexpr int32_t kZVJsonPackNoRoom = -1;
inline constexpr int32_t kZVJsonPackNoObject = -2;

// A parsed envelope, owned by whoever called the parser; freed with
// ZVJsonMsg_Free.
struct ZVJsonMsg {
  int32_t method;  // 0 when absent
  int32_t serial;
  int32_t version;
  char mac[65];  // at most 64 characters, always terminated
  char* body;    // heap copy of the body's JSON text, null when absent
};

// Adds "method", "serial" and "version" to an empty object and returns its
// JSON text, which belongs to the object.  Null without an object.
const char* ZVJsonMsg_PackHeader(json_object* header, int32_t method, int32_t serial, int32_t version);

// Builds the envelope around body_text and copies it, terminated, into
// out.  The text length; kZVJsonPackNoRoom (nothing copied) when the length
// is not below capacity; kZVJsonPackNoObject when a JSON object could not be
// made or body_text is null.
int32_t ZVJsonMsg_Pack(int32_t method, int32_t serial, int32_t version, const char* body_text, char* out,
                       int32_t capacity);

// Parses exactly length bytes (no terminator needed).  Null for a null
// text, a negative length, text that is not one complete JSON value, or a
// value that is not an object.
ZVJsonMsg* ZVJsonMsg_Parse(const char* text, int32_t length);
// Null is accepted.
void ZVJsonMsg_Free(ZVJsonMsg* message);

// Parses a JSON text of given length into a new object (the caller puts it
// with json_object_put); null unless it is one complete JSON object.
json_object* ZVJsonMsg_ParseObject(const char* text, int32_t length);

// The envelope inside a carrier payload (the bytes after the command word):
// false when the length field is missing, negative, above 102400 or larger
// than the bytes behind it.
bool ZVJsonMsg_CarrierEnvelope(const uint8_t* payload, int32_t length, const char** envelope, int32_t* envelope_length);

// Member accessors on a body object; a missing key (or a null object)
// leaves the output untouched.
//
// The member's integer (numbers and booleans convert, a numeric string is
// read by its leading integer).
bool ZVJsonMsg_GetInt(json_object* object, const char* key, int32_t* value);
// The same, cut to 16 bits.
bool ZVJsonMsg_GetShort(json_object* object, const char* key, int16_t* value);
// The member's string, or the JSON text of a member that is not a string;
// "" when missing.  The text belongs to the object.
const char* ZVJsonMsg_GetString(json_object* object, const char* key);
// A new array of one integer per byte, each taken as signed 8-bit.
json_object* ZVJsonMsg_NewByteArray(const uint8_t* bytes, int32_t count);
// True when the member exists and is an array: count is its element count
// and the low 8 bits of the first min(count, capacity) elements go into
// buffer (when given).  False with count 0 otherwise.
bool ZVJsonMsg_GetByteArray(json_object* object, const char* key, uint8_t* buffer, int32_t capacity, int32_t* count);
// The member itself (later member wins), or null.  Belongs to the object.
json_object* ZVJsonMsg_Find(json_object* object, const char* key);

/*
 * Tests the JSON envelope helpers. ZVJsonMsg_Pack puts method, serial and version into a header
 * string and writes it beside a mac and a body string. ZVJsonMsg_Parse reads such an envelope back
 * into a ZVJsonMsg, which ZVJsonMsg_Free releases. The Get accessors read typed members from a
 * body parsed with ZVJsonMsg_ParseObject. Each test runs a table of rows under SCOPED_TRACE, so a
 * failure names its case, and MsgPtr and ObjectPtr own every parsed result, so an early return
 * from a failed ASSERT leaks nothing.
 */
#include "av_com/endpoint/ZVJsonMsg.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr release a parsed message through the library's own free function rather than
// delete.
struct MsgDeleter {
  void operator()(ZVJsonMsg* m) const { ZVJsonMsg_Free(m); }
};
using MsgPtr = std::unique_ptr<ZVJsonMsg, MsgDeleter>;
// Drops one json-c reference; json_object_put frees the object once its count reaches zero.
struct ObjectDeleter {
  void operator()(json_object* o) const { json_object_put(o); }
};
using ObjectPtr = std::unique_ptr<json_object, ObjectDeleter>;

// Parses a whole envelope from a copy of the text; the result is empty when the text is not an
// envelope.
MsgPtr Parse(const std::string& text) {
  // An exact-size copy, so a read past the given length is caught.
  std::vector<char> copy(text.begin(), text.end());
  // An empty vector's data() may be null, so an empty literal with length 0 is passed instead; the
  // "empty" row then tests empty input, and the null pointer case is tested on its own.
  return MsgPtr(ZVJsonMsg_Parse(copy.empty() ? "" : copy.data(), static_cast<int32_t>(copy.size())));
}

// Parses a bare body object, not an envelope; the returned reference belongs to the ObjectPtr.
ObjectPtr Object(const std::string& text) {
  return ObjectPtr(ZVJsonMsg_ParseObject(text.data(), static_cast<int32_t>(text.size())));
}

// Reads a fixture as raw bytes from the test data directory; a missing file gives an empty string,
// which the rows reject with ASSERT_FALSE on empty.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/av_com/endpoint/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packs into a 4096-byte buffer and turns any negative result code into an empty string, so
// callers test failure with empty().
std::string Packed(int32_t method, int32_t serial, int32_t version, const char* body) {
  std::vector<char> out(4096);
  const int32_t n = ZVJsonMsg_Pack(method, serial, version, body, out.data(), static_cast<int32_t>(out.size()));
  // A non-negative result is the length of the text without its terminating NUL, as the capacity
  // test below shows.
  return n < 0 ? std::string() : std::string(out.data(), static_cast<size_t>(n));
}

TEST(JsonMsg, PackThenParseGivesTheSameMessage) {
  struct Row {
    const char* name;
    int32_t method;
    int32_t serial;
    const char* body;
  };
  const Row rows[] = {
      {"call answer", 51, 0,
       R"({"ack_code":23,"uid":305419896,"uname":"peer","utf8":1,"mcu":0,"uport":-1000,"rx-p":1})"},
      {"quotes and backslashes in the body", 54, 7, R"({"uid":1,"note":"a \"b\" \\ c / d"})"},
      {"negative serial and an empty body", 58, -5, ""},
      {"layout bytes", 59, 2147483647, R"({"layinfo":[1,-56,127,-128],"uid":9})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Version is fixed at 1 for every row, so only method, serial and body vary.
    const std::string text = Packed(r.method, r.serial, 1, r.body);
    ASSERT_FALSE(text.empty());
    MsgPtr message = Parse(text);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, r.method);
    EXPECT_EQ(message->serial, r.serial);
    EXPECT_EQ(message->version, 1);
    // The mac is not an argument: Pack writes the value zvc-none itself.
    EXPECT_STREQ(message->mac, "zvc-none");
    ASSERT_NE(message->body, nullptr);
    EXPECT_STREQ(message->body, r.body);
    // The three members are written in order: "mac", "header", "body".
    const size_t mac = text.find("\"mac\"");
    const size_t header = text.find("\"header\"");
    const size_t body = text.find("\"body\"");
    EXPECT_LT(mac, header);
    EXPECT_LT(header, body);
    // The header travels as a string inside the envelope, so its quotes appear escaped in the
    // packed text.
    EXPECT_NE(text.find(R"({\"method\":)"), std::string::npos) << text;
  }
}

TEST(JsonMsg, HeaderTextHoldsTheThreeIntegersInOrder) {
  ObjectPtr header(json_object_new_object());
  // PackHeader fills the given object and returns its text, with the members in this order; a null
  // object gives null.
  const char* text = ZVJsonMsg_PackHeader(header.get(), 51, 3, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, R"({"method":51,"serial":3,"version":1})");
  EXPECT_EQ(ZVJsonMsg_PackHeader(nullptr, 1, 2, 3), nullptr);
}

// Envelopes from fixtures and hand-written text: keys in any case, a header given as an object,
// missing members, duplicate members and surrounding white space.
TEST(JsonMsg, EnvelopesOfOtherWritersAndKeyCases) {
  struct Row {
    const char* name;
    std::string text;
    int32_t method;
    int32_t serial;
    const char* mac;
    const char* body_key;  // a key the body must hold, null for no body
  };
  const Row rows[] = {
      {"another writer's spacing and escapes", Fixture("envelope_other_writer.json"), 51, 7, "zvc-none", "uname"},
      {"upper and mixed case keys", Fixture("envelope_mixed_case_keys.json"), 54, 3, "zvc-none", "code"},
      {"header as an object, not a string",
       R"({"mac":"zvc-none","header":{"method":56,"serial":4,"version":1},"body":"{\"uid\":5}"})", 56, 4, "zvc-none",
       "uid"},
      {"no body", R"({"mac":"zvc-none","header":"{\"method\":58,\"serial\":1,\"version\":1}"})", 58, 1, "zvc-none",
       nullptr},
      {"later member wins",
       R"({"body":"{\"a\":1}","header":"{\"method\":1}","HEADER":"{\"method\":57,\"serial\":2,\"Serial\":9}",)"
       R"("Body":"{\"uid\":2}","mac":"x","mac":"y"})",
       57, 9, "y", "uid"},
      {"header that does not parse", R"({"mac":"zvc-none","header":"{method:","body":"{}"})", 0, 0, "zvc-none",
       nullptr},
      {"no members at all", "{}", 0, 0, "", nullptr},
      {"white space around", " \r\n\t{\"header\":\"{\\\"method\\\":55}\"}\n ", 55, 0, "", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.text.empty());
    MsgPtr message = Parse(r.text);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, r.method);
    EXPECT_EQ(message->serial, r.serial);
    EXPECT_STREQ(message->mac, r.mac);
    // When no body key is expected, a body may still come back; if it parses, it must be an empty
    // object.
    if (r.body_key == nullptr) {
      if (message->body != nullptr) {
        ObjectPtr body = Object(message->body);
        if (body) {
          EXPECT_EQ(json_object_object_length(body.get()), 0);
        }
      }
    } else {
      ASSERT_NE(message->body, nullptr);
      ObjectPtr body = Object(message->body);
      ASSERT_TRUE(body);
      EXPECT_NE(ZVJsonMsg_Find(body.get(), r.body_key), nullptr);
    }
  }
  // The fixture's body reads back through the accessors.
  MsgPtr other = Parse(Fixture("envelope_other_writer.json"));
  ASSERT_TRUE(other && other->body);
  ObjectPtr body = Object(other->body);
  ASSERT_TRUE(body);
  int16_t port = 0;
  // The upper-case key finds the fixture's member, and -1000 fits the 16-bit short.
  EXPECT_TRUE(ZVJsonMsg_GetShort(body.get(), "UPORT", &port));
  EXPECT_EQ(port, -1000);
  // Escaped quotes and UTF-8 bytes survive unchanged.
  EXPECT_STREQ(ZVJsonMsg_GetString(body.get(), "uname"), "Zo\xC3\xAB \"quoted\"");
}

// Everything here must give null: text that is not one complete JSON object, arrays, scalars,
// embedded NULs and nesting that is too deep.
TEST(JsonMsg, WhatIsNoEnvelopeGivesNull) {
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"empty", ""},
      {"not JSON", "mac=zvc-none"},
      {"cut short", R"({"mac":"zvc-none","header":"{}")"},
      {"trailing bytes", R"({"mac":"zvc-none"} x)"},
      {"two objects", R"({}{})"},
      {"array", R"([{"mac":"zvc-none"}])"},
      {"number", "51 "},
      {"string", R"("zvc-none")"},
      {"NUL inside", std::string("{\"mac\":\"a\0b\"}", 14)},
      {"nested far too deep", std::string(5000, '[') + std::string(5000, ']')},
      {"deep objects",
       [] {
         // Builds 200 nested objects of the form {"a":{"a":...1}}; this depth is rejected too.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "{\"a\":";
         s += "1";
         for (int i = 0; i < 200; ++i) s += "}";
         return s;
       }()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(Parse(r.text));
  }
  // A null text or a negative length is rejected before anything is parsed.
  EXPECT_EQ(ZVJsonMsg_Parse(nullptr, 10), nullptr);
  EXPECT_EQ(ZVJsonMsg_Parse("{}", -1), nullptr);
  // Only the given bytes count: a complete object followed by more text
  // outside the length parses.
  const char text[] = R"({"mac":"m"}garbage)";
  // 11 is the length of {"mac":"m"}, so the garbage after it lies outside the given bytes.
  MsgPtr message(ZVJsonMsg_Parse(text, 11));
  ASSERT_TRUE(message);
  EXPECT_STREQ(message->mac, "m");
  // The test passes only if freeing null is accepted without a crash.
  ZVJsonMsg_Free(nullptr);
}

// The mac is cut to 64 characters plus its terminating NUL, and a mac that is not a string is kept
// as its JSON text.
TEST(JsonMsg, MacKeepsAtMost64CharactersAndItsEnd) {
  const std::string long_mac(100, 'm');
  MsgPtr message = Parse(R"({"mac":")" + long_mac + R"("})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::string(message->mac), std::string(64, 'm'));
  MsgPtr exact = Parse(R"({"mac":")" + std::string(64, 'n') + R"("})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(std::string(exact->mac), std::string(64, 'n'));
  MsgPtr number = Parse(R"({"mac":12})");
  ASSERT_TRUE(number);
  EXPECT_STREQ(number->mac, "12");
}

// Pack needs a capacity of at least length + 1, and a failed pack must leave the output buffer
// untouched.
TEST(JsonMsg, PackNeedsRoomForTheTextAndItsEnd) {
  const std::string text = Packed(51, 1, 1, R"({"uid":1})");
  ASSERT_FALSE(text.empty());
  const int32_t length = static_cast<int32_t>(text.size());
  struct Row {
    const char* name;
    int32_t capacity;
    int32_t result;
  };
  const Row rows[] = {
      {"capacity equal to the length", length, kZVJsonPackNoRoom},
      {"one short", length - 1, kZVJsonPackNoRoom},
      {"room for the end too", length + 1, length},
      {"no room at all", 0, kZVJsonPackNoRoom},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // At least one byte, so out[0] exists even for capacity 0; the '#' fill shows whether anything
    // was written.
    std::vector<char> out(static_cast<size_t>(std::max(r.capacity, 1)), '#');
    EXPECT_EQ(ZVJsonMsg_Pack(51, 1, 1, R"({"uid":1})", out.data(), r.capacity), r.result);
    if (r.result > 0) {
      EXPECT_EQ(std::string(out.data()), text);
    } else {
      EXPECT_EQ(out[0], '#');  // nothing copied
    }
  }
  char out[16];
  // A null body has its own result code, distinct from lack of room.
  EXPECT_EQ(ZVJsonMsg_Pack(51, 1, 1, nullptr, out, sizeof(out)), kZVJsonPackNoObject);
  // Escaping grows the envelope by one byte per quote or backslash.
  const std::string plain = Packed(51, 1, 1, "aaaa");
  const std::string quoted = Packed(51, 1, 1, R"("\"\)");
  EXPECT_EQ(quoted.size(), plain.size() + 4);
}

// A carrier is a 4-byte length followed by the envelope; the declared length must lie between 0
// and 102400 and must not exceed the bytes after the field.
TEST(JsonMsg, CarrierLengthField) {
  // Writes declared least significant byte first, then present spaces; -1 becomes 0xFFFFFFFF and
  // is rejected as negative.
  auto carrier = [](int64_t declared, size_t present) {
    std::vector<uint8_t> payload(4 + present, ' ');
    const uint32_t word = static_cast<uint32_t>(declared);
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(word >> (8 * i));
    return payload;
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    bool ok;
  };
  const Row rows[] = {
      {"102400 with enough bytes", carrier(102400, 102400), true},
      {"one above 102400", carrier(102401, 102401), false},
      {"negative", carrier(-1, 10), false},
      {"larger than the payload", carrier(11, 10), false},
      {"exactly the payload", carrier(10, 10), true},
      {"zero", carrier(0, 0), true},
      {"length field cut", std::vector<uint8_t>{1, 0, 0}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const char* envelope = nullptr;
    // Preset to -7 so the check can tell whether the call wrote anything.
    int32_t length = -7;
    EXPECT_EQ(ZVJsonMsg_CarrierEnvelope(r.payload.data(), static_cast<int32_t>(r.payload.size()), &envelope, &length),
              r.ok);
    if (r.ok) {
      EXPECT_EQ(envelope, reinterpret_cast<const char*>(r.payload.data() + 4));
      // On success the envelope starts right after the length field and fits within the bytes that
      // follow it.
      EXPECT_LE(length, static_cast<int32_t>(r.payload.size()) - 4);
    }
  }
  // The word of the carrier: version 1, group 2, kind 1, command 0x53.
  EXPECT_EQ(kZVJsonCarrierWord, 0x01215300u);
}

// GetInt and GetShort read the same members; a key is found in any case, and most non-integer
// values still count as found.
TEST(JsonMsg, IntegerAccessors) {
  ObjectPtr body =
      Object(R"({"n":42,"neg":-7,"t":true,"f":false,"s":"42abc","big":70000,"Mixed":5,"nul":null,"d":3.9,"x":"abc"})");
  ASSERT_TRUE(body);
  struct Row {
    const char* name;
    const char* key;
    bool found;
    int32_t value;
    int16_t short_value;
  };
  // 70000 cut to 16 bits is 70000 - 65536 = 4464; "42abc" gives its leading 42, 3.9 is cut to 3,
  // and null or non-numeric text gives 0 but is found; a missing key leaves both outputs at 1234.
  const Row rows[] = {
      {"number", "n", true, 42, 42},
      {"negative", "neg", true, -7, -7},
      {"true", "t", true, 1, 1},
      {"false", "f", true, 0, 0},
      {"numeric string by its leading integer", "s", true, 42, 42},
      {"above 16 bits", "big", true, 70000, 4464},
      {"key of another case", "MIXED", true, 5, 5},
      {"null member", "nul", true, 0, 0},
      {"fraction", "d", true, 3, 3},
      {"text", "x", true, 0, 0},
      {"missing", "none", false, 1234, 1234},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int32_t value = 1234;
    int16_t short_value = 1234;
    EXPECT_EQ(ZVJsonMsg_GetInt(body.get(), r.key, &value), r.found);
    EXPECT_EQ(ZVJsonMsg_GetShort(body.get(), r.key, &short_value), r.found);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(short_value, r.short_value);
  }
  int32_t untouched = 8;
  // A null object returns false without touching the output.
  EXPECT_FALSE(ZVJsonMsg_GetInt(nullptr, "n", &untouched));
  EXPECT_EQ(untouched, 8);
}

// Members that are not strings come back as their JSON text; a missing key gives an empty string
// rather than null.
TEST(JsonMsg, StringAccessor) {
  ObjectPtr body = Object(R"({"s":"text","n":5,"o":{"a":1},"U":"upper"})");
  ASSERT_TRUE(body);
  struct Row {
    const char* name;
    const char* key;
    const char* text;
  };
  const Row rows[] = {
      {"string", "s", "text"},
      {"number as its JSON text", "n", "5"},
      {"object as its JSON text", "o", nullptr},
      {"key of another case", "u", "upper"},
      {"missing", "none", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const char* text = ZVJsonMsg_GetString(body.get(), r.key);
    ASSERT_NE(text, nullptr);
    if (r.text != nullptr) {
      EXPECT_STREQ(text, r.text);
    } else {
      // The nested object's text is checked by parsing it back, so the test does not depend on
      // json-c's spacing.
      ObjectPtr again = Object(text);
      ASSERT_TRUE(again);
      int32_t a = 0;
      EXPECT_TRUE(ZVJsonMsg_GetInt(again.get(), "a", &a));
      EXPECT_EQ(a, 1);
    }
  }
}

// Bytes are written as signed 8-bit numbers and read back into unsigned bytes.
TEST(JsonMsg, ByteArrays) {
  const uint8_t bytes[] = {0, 1, 127, 128, 200, 255};
  ObjectPtr body(json_object_new_object());
  json_object_object_add(body.get(), "layinfo", ZVJsonMsg_NewByteArray(bytes, 6));
  json_object_object_add(body.get(), "notarray", json_object_new_int(3));
  // 200 travels as -56.
  const std::string text = json_object_to_json_string_ext(body.get(), JSON_C_TO_STRING_PLAIN);
  // 128 becomes -128, 200 becomes -56 and 255 becomes -1.
  EXPECT_NE(text.find("[0,1,127,-128,-56,-1]"), std::string::npos) << text;
  ObjectPtr back = Object(text);
  ASSERT_TRUE(back);
  struct Row {
    const char* name;
    const char* key;
    int32_t capacity;
    bool found;
    int32_t count;
    int32_t filled;
  };
  // The count reports the whole array length even when the buffer is smaller; at most capacity
  // bytes are copied, and none when the capacity is 0.
  const Row rows[] = {
      {"whole array", "LAYINFO", 16, true, 6, 6}, {"buffer smaller than the array", "layinfo", 4, true, 6, 4},
      {"count only", "layinfo", 0, true, 6, 0},   {"not an array", "notarray", 16, false, 0, 0},
      {"missing", "none", 16, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 17 bytes, so the index just past the filled bytes (at most 16) is still inside the buffer
    // for the guard check.
    uint8_t buffer[17];
    std::memset(buffer, 0xEE, sizeof(buffer));
    int32_t count = -1;
    EXPECT_EQ(ZVJsonMsg_GetByteArray(back.get(), r.key, buffer, r.capacity, &count), r.found);
    EXPECT_EQ(count, r.count);
    for (int32_t i = 0; i < r.filled; ++i) EXPECT_EQ(buffer[i], bytes[i]);
    EXPECT_EQ(buffer[r.filled], 0xEE);  // nothing past what was allowed
  }
  // A null source gives an empty array rather than null, whatever count is passed.
  ObjectPtr empty(ZVJsonMsg_NewByteArray(nullptr, 5));
  ASSERT_TRUE(empty);
  EXPECT_EQ(json_object_array_length(empty.get()), 0u);
}

}  // namespace

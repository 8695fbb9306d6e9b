// The server's reading of form bodies and request heads, without sockets.
#include "server/webapi/ZVWebApiForm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "WebApiPeer.h"
#include "ZvTempDir.h"
#include "server/webapi/ZVWebApiHttp.h"

namespace {

const char kPrefix[] = "zvdemoweb11";
const char kKey[] = "zvdemowebsignkey2020";

std::string Joined(const std::vector<ZVWebApiPair>& pairs) {
  std::string out;
  for (const auto& p : pairs) out += "[" + p.name + "|" + p.value + "]";
  return out;
}

// Each row's body must split at every '&' and then at the first '=' of each piece only. Empty
// pieces are dropped, a piece without '=' keeps an empty value, and "%41", "+" and "%20" stay as
// raw text.
TEST(WebApiForm, SplitsAtAmpersandAndTheFirstEqualsWithoutDecoding) {
  struct Row {
    const char* name;
    const char* body;
    const char* pairs;
  } const rows[] = {
      {"client body ending with &", "method=umx.user.get&userId=7&", "[method|umx.user.get][userId|7]"},
      {"= inside a value stays", "name=a=b&x==&", "[name|a=b][x|=]"},
      {"nothing is decoded", "q=%41+b%20&", "[q|%41+b%20]"},
      {"empty pieces are skipped", "&&a=1&&", "[a|1]"},
      {"a name without =", "flag&a=", "[flag|][a|]"},
      {"empty body", "", ""},
  };
  // SCOPED_TRACE adds the row's name to any failure message, so a failing row can be told apart
  // from the rest.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Joined(ZVWebApiForm_Split(r.body)), r.pairs);
  }
}

// The result is compared as upper-case hex. The second body checks that a value holding '=' and a
// sign pair already in the input still give the fixed reference value.
TEST(WebApiForm, SignatureIsUpperCaseMd5OfPrefixNamesValuesAndKey) {
  // Reference values from Python's hashlib over the same texts.
  EXPECT_EQ(ZVWebApiForm_Signature(ZVWebApiForm_Split("method=umx.user.get&timestamp=20260102030405&userId=1001&"),
                                   kPrefix, kKey),
            "4D3848713B3561464277ACF1C6A39E0E");
  EXPECT_EQ(ZVWebApiForm_Signature(
                ZVWebApiForm_Split("method=umx.contacts.edit&name=a=b&timestamp=20260102030405&userId=1001&sign=X&"),
                kPrefix, kKey),
            "6451A3E4CA2A381190BCDF418FB4D293");
}

TEST(WebApiForm, JudgesRequestsAsTheServiceDoes) {
  const std::string good = "method=umx.user.get&timestamp=20260102030405&userId=1001&";
  // This sign is the reference signature of the first body in the previous test, so good + sign is
  // a correctly signed request.
  const std::string sign = "sign=4D3848713B3561464277ACF1C6A39E0E&";
  // Only a matching upper-case sign found once counts as signed. Names must be ascending and
  // unrepeated, and the timestamp must be present with all 14 characters digits. Breaking any of
  // these gives a bad signature even with the right hash. A body with no sign at all gets its own
  // verdict.
  struct Row {
    const char* name;
    std::string body;
    ZVWebApiVerdict verdict;
  } const rows[] = {
      {"signed", good + sign, ZVWebApiVerdict::kSigned},
      {"sign first is still found", sign + good, ZVWebApiVerdict::kSigned},
      {"no sign", good, ZVWebApiVerdict::kNoSignature},
      {"lower-case sign", good + "sign=4d3848713b3561464277acf1c6a39e0e&", ZVWebApiVerdict::kBadSignature},
      {"sign of other values", "method=umx.user.get&timestamp=20260102030405&userId=1002&" + sign,
       ZVWebApiVerdict::kBadSignature},
      {"sign twice", good + sign + sign, ZVWebApiVerdict::kBadSignature},
      {"names out of order", "timestamp=20260102030405&method=umx.user.get&userId=1001&" + sign,
       ZVWebApiVerdict::kBadSignature},
      {"name repeated", "method=umx.user.get&timestamp=20260102030405&userId=1001&userId=1001&" + sign,
       ZVWebApiVerdict::kBadSignature},
      {"stamp of 13 digits", "method=umx.user.get&timestamp=2026010203040&userId=1001&" + sign,
       ZVWebApiVerdict::kBadSignature},
      {"stamp with a letter", "method=umx.user.get&timestamp=2026010203040x&userId=1001&" + sign,
       ZVWebApiVerdict::kBadSignature},
      {"no stamp", "method=umx.user.get&userId=1001&" + sign, ZVWebApiVerdict::kBadSignature},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Check returns more than a verdict; only the verdict is compared here.
    EXPECT_EQ(ZVWebApiForm_Check(ZVWebApiForm_Split(r.body), kPrefix, kKey).verdict, r.verdict);
  }
}

// The demo prefix has 11 characters and the key 20. One character short or long is refused, as is
// empty. The control-character row keeps the key at 20 characters, so only its trailing newline
// makes it unusable.
TEST(WebApiForm, KeysMustHaveTheServiceLengthsAndBePrintable) {
  struct Row {
    const char* name;
    std::string prefix, key;
    bool usable;
  } const rows[] = {
      {"demo keys", kPrefix, kKey, true},
      {"prefix of 10", "zvdemoweb1", kKey, false},
      {"key of 21", kPrefix, std::string(kKey) + "x", false},
      {"empty", "", "", false},
      {"control character", kPrefix, std::string("zvdemowebsignkey202\n"), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVWebApiForm_KeysUsable(r.prefix, r.key), r.usable);
  }
}

// Every row is parsed with a bound of 128 bytes. The over-bound text is 205 bytes with no blank
// line, so it is too long rather than unfinished. A head without Content-Length reports -1.
TEST(WebApiHttp, ReadsRequestHeadsWithinTheBound) {
  struct Row {
    const char* name;
    std::string text;
    ZVWebApiHeadResult result;
    const char* method;
    const char* target;
    int64_t length;
  } const rows[] = {
      {"POST with length", "POST /api HTTP/1.0\r\nHost: x\r\nContent-Length: 12\r\n\r\nbody", ZVWebApiHeadResult::kDone,
       "POST", "/api", 12},
      {"GET, LF only, name in any case", "GET /m.plist?a=1 HTTP/1.1\ncontent-LENGTH:0\n\n", ZVWebApiHeadResult::kDone,
       "GET", "/m.plist?a=1", 0},
      {"GET without length", "GET / HTTP/1.0\r\n\r\n", ZVWebApiHeadResult::kDone, "GET", "/", -1},
      {"head not ended yet", "POST /api HTTP/1.0\r\nHost: x\r\n", ZVWebApiHeadResult::kNeedMore, "", "", -1},
      {"head over the bound", "GET /" + std::string(200, 'a'), ZVWebApiHeadResult::kTooLong, "", "", -1},
      {"no version", "GET /\r\n\r\n", ZVWebApiHeadResult::kBad, "", "", -1},
      {"lower-case method", "get / HTTP/1.0\r\n\r\n", ZVWebApiHeadResult::kBad, "", "", -1},
      {"length not a number", "POST / HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", ZVWebApiHeadResult::kBad, "", "", -1},
      {"two lengths that differ", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       ZVWebApiHeadResult::kBad, "", "", -1},
      {"header line without colon", "POST / HTTP/1.0\r\nbroken\r\n\r\n", ZVWebApiHeadResult::kBad, "", "", -1},
      {"empty first line", "\r\n\r\n", ZVWebApiHeadResult::kBad, "", "", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVWebApiHttpHead head;
    // ASSERT rather than EXPECT: a wrong result returns from the whole test, skipping the field
    // checks and any rows after it.
    ASSERT_EQ(ZVWebApiHttp_ParseHead(r.text, 128, &head), r.result);
    // Only a finished head has fields worth comparing.
    if (r.result != ZVWebApiHeadResult::kDone) continue;
    EXPECT_EQ(head.method, r.method);
    EXPECT_EQ(head.target, r.target);
    EXPECT_EQ(head.content_length, r.length);
    // head_length runs through the blank line, so the rest is the body: "body" for the POST row,
    // and "" for the GET rows, whose text ends at the blank line.
    EXPECT_EQ(r.text.substr(head.head_length), r.method == std::string("POST") ? "body" : "");
  }
}

TEST(WebApiHttp, AnswersAreHttp10WithLengthAndClose) {
  // Content-Length is the byte count of the body, 2 for "{}", and the reply asks for the
  // connection to be closed.
  EXPECT_EQ(ZVWebApiHttp_Answer(200, "application/json", "{}"),
            "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
}

TEST(WebApiFixture, DemoFixtureHasUsableKeysAndTheWebData) {
  const ZVWebApiFixture web = DemoWeb();
  EXPECT_TRUE(ZVWebApiForm_KeysUsable(web.sign_prefix, web.sign_key));
  ASSERT_EQ(web.groups.size(), 3u);
  ASSERT_EQ(web.groups[0].contacts.size(), 2u);
  EXPECT_EQ(web.groups[0].contacts[1].name, "Frank");
  EXPECT_EQ(web.groups[0].contacts[1].memo, "");
  EXPECT_TRUE(web.groups[2].contacts.empty());
  EXPECT_EQ(web.users.size(), 4u);
  EXPECT_EQ(web.cards.size(), 2u);
  // A fixture file that does not exist gives no value, not an empty fixture.
  EXPECT_FALSE(ZVWebApiFixture_Load(FixturePath("no-such-fixture.ini")).has_value());
}

// A contact group is its owner's; one without an owner is the first web
// user's.
TEST(WebApiFixture, GroupsBelongToTheirOwner) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("web.ini");
  // The ofstream temporary is flushed and closed at the end of this statement, so the whole file
  // is on disk before the load below.
  std::ofstream(path) << "[WebUser1]\nID=1001\n[WebUser2]\nID=1002\n"
                         "[Group1]\nID=1\nOwner=1002\nName=Mates\n[Group2]\nID=2\nName=Friends\n";
  const std::optional<ZVWebApiFixture> web = ZVWebApiFixture_Load(path);
  ASSERT_TRUE(web.has_value());
  ASSERT_EQ(web->groups.size(), 2u);
  // Group1 names its owner; Group2 has no Owner key and gets 1001, the ID under [WebUser1].
  EXPECT_EQ(web->groups[0].owner, 1002u);
  EXPECT_EQ(web->groups[1].owner, 1001u);
  EXPECT_EQ(DemoWeb().groups[0].owner, 1001u);
}

}  // namespace

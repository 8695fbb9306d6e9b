// A core record against the local web API server over loopback: bodies and
// signatures as the server records and checks them, refused commands, the
// raw forms 65533 and 65534, answers empty and large, the fail-over over
// several ports, the address list, requests without keys or address, the
// web proxy (tinyproxy), the update manifest, the log and the destruction
// with requests pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"
#include "ZvWait.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalHttp.h"
#include "sdk/core/CGlobalWebApi.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

// Lets a unique_ptr own a core record and end it through CGlobal_Destroy instead of delete, so a
// Record's reset() runs the core's own teardown; the destruction test relies on that to drop a
// record that still has a request pending.
struct RecordDeleter {
  void operator()(CGlobal* g) const { CGlobal_Destroy(g); }
};
using Record = std::unique_ptr<CGlobal, RecordDeleter>;

// The timestamp text that FixedClock should produce: 2026, 01, 02, 03, 04, 05 written one after
// another. Bodies are compared byte for byte against it.
constexpr char kStamp[] = "20260102030405";

// Packs a date and time into one 64-bit value: the year takes the low 16 bits, then month, day,
// hour, minute and second get 8 bits each from bit 16 upward. For example Packed(2026, 1, 2, 3, 4,
// 5) is 2026 | 1<<16 | 2<<24 | 3<<32 | 4<<40 | 5<<48. Shifts bind tighter than |, so no
// parentheses are needed.
uint64_t Packed(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute, uint64_t second) {
  return year | month << 16 | day << 24 | hour << 32 | minute << 40 | second << 48;
}

// 2 January 2026 03:04:05, and a clock one second on at each reading.
uint64_t FixedClock() { return Packed(2026, 1, 2, 3, 4, 5); }
// Shared by every test that installs TickingClock. It is atomic so that clock reads from different
// threads each get their own count.
std::atomic<uint64_t> g_ticks{0};
// Seconds run from 10 to 49 and wrap after 40 readings, so two readings in a row always differ. A
// body stamped by this clock can never carry kStamp, whose seconds are 05; the retry tests use
// this to tell a re-stamped body from the first one.
uint64_t TickingClock() { return Packed(2026, 1, 2, 3, 4, 10 + g_ticks.fetch_add(1) % 40); }

// Loads the demo fixture relative to the test data directory. If the load fails, the tests get a
// default-constructed fixture instead of stopping here.
ZVWebApiFixture DemoWeb() {
  auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
  return web ? *web : ZVWebApiFixture{};
}

// One completion callback's arguments, plus the thread it ran on so tests can check that results
// never arrive on the test thread.
struct Delivery {
  uint32_t code = 0;
  // A null text from the core stays nullopt, so it can be told apart from an empty string.
  std::optional<std::string> text;
  uint32_t number = 0;
  std::thread::id thread;
};

// Collects the completion callbacks of one test.
class Inbox {
 public:
  // Static so it fits the C callback signature; user is the Inbox. The text is copied into a
  // std::string before the lock is taken, so the record never holds the caller's pointer.
  static void Callback(uint32_t code, const char* text, uint32_t number, void* user) {
    auto* self = static_cast<Inbox*>(user);
    Delivery d{code, text != nullptr ? std::optional<std::string>(text) : std::nullopt, number,
               std::this_thread::get_id()};
    std::scoped_lock lock(self->mutex_);
    self->got_.push_back(std::move(d));
  }
  // Counts are cumulative over the whole test, which is why callers pass running totals (i + 1,
  // ++i). It returns false on timeout, and the tests ASSERT on that result.
  bool WaitFor(size_t count) {
    return ZvWaitUntil([&] { return Size() >= count; }, 30000);
  }
  size_t Size() {
    std::scoped_lock lock(mutex_);
    return got_.size();
  }
  // Returns a copy taken under the lock. at() throws on a missing index instead of reading past
  // the end.
  Delivery At(size_t i) {
    std::scoped_lock lock(mutex_);
    return got_.at(i);
  }

 private:
  std::mutex mutex_;
  std::vector<Delivery> got_;
};

// A signed body as the service expects it, from the test's own signer.
std::string SignedBody(const std::vector<std::pair<std::string, std::string>>& pairs, const ZVWebApiFixture& web) {
  // Builds the body the server should see. The signed text is the prefix, then each name and value
  // joined with nothing between them in the order given, then the key. The body is name=value& for
  // each pair, followed by sign=...&. Callers must therefore list the pairs already sorted, as
  // every row here does (attendees, method, roomId, timestamp, userId).
  std::string text = web.sign_prefix, body;
  for (const auto& [name, value] : pairs) {
    text += name + value;
    body += name + "=" + value + "&";
  }
  return body + "sign=" + CGlobal_UMXSign(text + web.sign_key) + "&";
}

// Any of these three status strings counts as the server rejecting a body; tests assert it is
// absent to show the server accepted the body.
bool Refused(const ZVWebApiRecord& r) { return r.code == "401" || r.code == "402" || r.code == "403"; }

class WebApiClientTest : public ::testing::Test {
 protected:
  // A server with count ports and a record whose ZVSDKConfig.dat names
  // them all (or none), with the fixture's keys unless keys is given.
  void Start(size_t count, bool addresses = true, std::optional<std::string> keys = std::nullopt) {
    // Each 0 asks for a port to be picked. The real numbers are read back through Port(i) once the
    // server has started.
    ZVWebApiServerOptions o;
    o.ports.assign(count, 0);
    o.web = web_;
    ASSERT_TRUE(server_.Start(o));
    MakeRecord(addresses, std::move(keys));
  }
  // A fresh record over the running server.
  void MakeRecord(bool addresses, std::optional<std::string> keys = std::nullopt) {
    // The old record is destroyed before its configuration is rewritten and replaced.
    record_.reset();
    // A given keys string replaces the whole [Keys] section; an empty string leaves the
    // configuration with no keys at all.
    std::string config =
        keys ? *keys : "[Keys]\nWebSignPrefix=" + web_.sign_prefix + "\nWebSignKey=" + web_.sign_key + "\n";
    config += "[UMXAPI]\n";
    // Without addresses, [UMXAPI] carries no Count and no entries, so the new record starts with
    // no web API address.
    if (addresses) {
      config += "Count=" + std::to_string(server_.PortCount()) + "\n";
      for (size_t i = 0; i < server_.PortCount(); ++i) config += "UMXAPI" + std::to_string(i) + "=" + Url(i) + "\n";
    }
    // Always written. It is empty unless the test set update_url_ before Start.
    config += "UpdateURL=" + update_url_ + "\n";
    program_.reset();
    // The old ProgramDir is reset first, so only one exists at a time.
    program_.emplace(config);
    record_.reset(CGlobal_Create(home_.ConfigDir().c_str(), nullptr, nullptr));
    ASSERT_NE(record_, nullptr);
    // With a fixed clock every timestamp equals kStamp, which lets bodies be compared with
    // SignedBody exactly.
    CGlobal_SetWebClock(record_.get(), &FixedClock);
  }
  std::string Url(size_t i, const std::string& path = "/umxapi") const {
    return "http://127.0.0.1:" + std::to_string(server_.Port(i)) + path;
  }
  // The Inbox is passed as user data, so every result of this test lands in inbox_.
  void Send(const std::string& text) {
    CGlobal_UMXWebServicesAPI(record_.get(), text.c_str(), &Inbox::Callback, &inbox_);
  }
  // Read under web_api_lock, the lock the tests also take when they move the position, because
  // requests run on other threads.
  int32_t Position() {
    std::scoped_lock lock(record_->web_api_lock);
    return record_->web_api_index;
  }

  // Declared before the other members, so the keys are ready when Start and MakeRecord read them.
  ZVWebApiFixture web_ = DemoWeb();
  std::string update_url_;
  // Declared before record_, so the server outlives the record; a record's pending requests never
  // face a server that is already gone.
  ZVWebApiServer server_;
  TempHome home_;
  std::optional<ProgramDir> program_;
  Inbox inbox_;
  Record record_;  // last: destroyed first
};

TEST_F(WebApiClientTest, BodiesAreSignedInByteOrderAndAccepted) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // pairs are the expected body pairs in sorted order. number is the value the callback must
  // report, which is the command number.
  struct Row {
    const char* name;
    const char* request;
    uint32_t number;
    Pairs pairs;  // before the signature
  } const rows[] = {
      {"command 21 with user 7",
       "cmd=21&userId=7",
       21,
       {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "7"}}},
      {"names in upper case",
       "CMD=21&USERID=7",
       21,
       {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "7"}}},
      {"user id -1",
       "cmd=21&userId=-1",
       21,
       {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "4294967295"}}},
      {"user id written unsigned",
       "cmd=21&userId=4294967295",
       21,
       {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "4294967295"}}},
      {"an absent number is 0", "cmd=21", 21, {{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "0"}}},
      {"no cmd runs command 0; a value with =",
       "userId=1001&attendees=a=b&roomId=101",
       0,
       {{"attendees", "a=b"},
        {"method", "umx.room.invite"},
        {"roomId", "101"},
        {"timestamp", kStamp},
        {"userId", "1001"}}},
      {"an absent text is left out",
       "cmd=0&userId=1001",
       0,
       {{"method", "umx.room.invite"}, {"roomId", "0"}, {"timestamp", kStamp}, {"userId", "1001"}}},
      {"command 1 with a mobile number only",
       "cmd=1&mphone=13900000009&password=pw",
       1,
       {{"method", "umx.user.register"}, {"mphone", "13900000009"}, {"password", "pw"}, {"timestamp", kStamp}}},
  };
  // One port is enough here; each row's request must succeed on its first try.
  Start(1);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Send(r.request);
    // Rows run one at a time, so delivery i and server request i belong to the same row. In the -1
    // row this shows the user id sent as its 32-bit unsigned form, 2^32 - 1 = 4294967295.
    ASSERT_TRUE(inbox_.WaitFor(i + 1));
    const Delivery d = inbox_.At(i);
    const ZVWebApiRecord rec = server_.Requests().at(i);
    ++i;
    EXPECT_EQ(rec.http_method, "POST");
    EXPECT_EQ(rec.body, SignedBody(r.pairs, web_));
    EXPECT_FALSE(Refused(rec)) << rec.code;
    EXPECT_EQ(d.code, 0u);
    EXPECT_EQ(d.number, r.number);
    ASSERT_TRUE(d.text.has_value());
    EXPECT_NE(d.text->find("\"return\""), std::string::npos);
    // The callback runs on a thread other than the one that sent the request.
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
}

// Four requests the core must refuse without sending anything. Command 15 is refused outright.
// Command 1 lacks its mobile number. 999 is far past the table. 43 is one past the last row, since
// the table has 43 rows, 0 to 42.
TEST_F(WebApiClientTest, RefusedCommandsSendNothingAndNeverCallBack) {
  Start(1);
  ZvLogCapture log;
  Send("cmd=15&userId=1001");
  Send("cmd=1&password=pw");
  Send("cmd=999&userId=1");
  Send("cmd=43");
  // A last request that is answered: everything before it has been handled.
  Send("cmd=21&userId=1001");
  // Only one delivery is awaited, and the count is checked again afterwards, so none of the
  // refused requests called back.
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).number, 21u);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].api_method, "umx.user.get");
  EXPECT_TRUE(log.Contains("CGlobal_UMXUserRegister Param Error!"));
  EXPECT_EQ(inbox_.Size(), 1u);
}

// Command 65533 carries the caller's own pairs and signing text; the text is quoted because it
// holds "&" and "=".
TEST_F(WebApiClientTest, RawSignedRequestAndPlainUrlRequest) {
  Start(1);
  server_.SetRoute("/version.txt", 200, "2.1.15.3");
  // The caller's own form, quoted because it holds "&" and "=".
  const std::string param = std::string("method=umx.user.get&timestamp=") + kStamp + "&userId=1001&";
  // The caller's signing text holds only the joined pairs. The expected body below is signed with
  // the prefix and key around it, which shows the core wraps the caller's text before hashing.
  const std::string sign = std::string("methodumx.user.gettimestamp") + kStamp + "userId1001";
  Send("cmd=65533&param=\"" + param + "\"&sign=\"" + sign + "\"");
  ASSERT_TRUE(inbox_.WaitFor(1));
  Send("cmd=65534&urlVersion=" + Url(0, "/version.txt"));
  ASSERT_TRUE(inbox_.WaitFor(2));

  const auto recs = server_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].body, SignedBody({{"method", "umx.user.get"}, {"timestamp", kStamp}, {"userId", "1001"}}, web_));
  EXPECT_EQ(recs[0].code, "200");
  EXPECT_EQ(inbox_.At(0).code, 0u);
  // The raw form reports this constant, not 65533, and the next line fixes its signed value as
  // well.
  EXPECT_EQ(inbox_.At(0).number, kCGlobalUMXSignedNumber);
  EXPECT_EQ(static_cast<int>(inbox_.At(0).number), -131075);

  // Command 65534 is a plain GET of urlVersion, and its answer text comes back as it was sent.
  EXPECT_EQ(recs[1].http_method, "GET");
  EXPECT_EQ(recs[1].target, "/version.txt");
  EXPECT_EQ(inbox_.At(1).code, 0u);
  EXPECT_EQ(inbox_.At(1).number, 0u);  // the same number as command 0
  EXPECT_EQ(inbox_.At(1).text, "2.1.15.3");
}

// Each row sets a fault on port 0 that stays until the next row replaces it.
TEST_F(WebApiClientTest, AnswersEmptyLargeAndNotJson) {
  struct Row {
    const char* name;
    ZVWebApiFault fault;
    bool text;
    size_t min_length;
  } const rows[] = {
      {"empty 200: success without text", ZVWebApiFault::kEmpty200, false, 0},
      {"200 KB answer whole", ZVWebApiFault::kLarge200, true, kZVWebApiLargeAnswerBytes},
      {"no JSON: handed on as it came", ZVWebApiFault::kNotJson, true, 1},
  };
  Start(1);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.SetFault(0, r.fault);
    Send("cmd=21&userId=1001");
    ASSERT_TRUE(inbox_.WaitFor(++i));
    const Delivery d = inbox_.At(i - 1);
    EXPECT_EQ(d.code, 0u);
    EXPECT_EQ(d.number, 21u);
    // An empty 200 answer is a success with a null text, not an empty string.
    ASSERT_EQ(d.text.has_value(), r.text);
    if (r.text) {
      EXPECT_GE(d.text->size(), r.min_length);
    }
  }
}

// All three ports fail, each in a way the core must treat as a failed attempt.
TEST_F(WebApiClientTest, FailOverFromPositionOneOverThreePorts) {
  Start(3);
  // A ticking clock gives each attempt its own timestamp, so the three bodies must differ.
  CGlobal_SetWebClock(record_.get(), &TickingClock);
  server_.SetFault(0, ZVWebApiFault::kStatus500);
  server_.SetFault(1, ZVWebApiFault::kStatus500);
  server_.SetFault(2, ZVWebApiFault::kCloseWithoutAnswer);
  {
    // The index and the current address are always set together under the lock; current must point
    // at the entry for the index.
    std::scoped_lock lock(record_->web_api_lock);
    record_->web_api_index = 1;
    record_->web_api_current = record_->web_api[1];
  }
  // Starting from position 1, the attempts go to 1, then 2, then wrap to 0. Each address is tried
  // once, then the request fails with no text and number 0 instead of 21.
  Send("cmd=21&userId=1001");
  ASSERT_TRUE(inbox_.WaitFor(1));
  const Delivery d = inbox_.At(0);
  EXPECT_EQ(d.code, kZVHttpStateFailed);
  EXPECT_FALSE(d.text.has_value());
  EXPECT_EQ(d.number, 0u);
  const auto recs = server_.Requests();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].port_index, 1u);
  EXPECT_EQ(recs[1].port_index, 2u);
  EXPECT_EQ(recs[2].port_index, 0u);
  // Each attempt has its own stamp and signature, the rest unchanged.
  EXPECT_NE(recs[0].body, recs[1].body);
  EXPECT_NE(recs[1].body, recs[2].body);
  for (const auto& rec : recs) {
    // The prefix fixes year, month, day and hour. Only the minute and seconds fields move with the
    // ticking clock.
    EXPECT_EQ(rec.body.find("method=umx.user.get&timestamp=2026010203"), 0u);
    EXPECT_NE(rec.body.find("&userId=1001&sign="), std::string::npos);
  }
  // The position stays where the last attempt went.
  EXPECT_EQ(Position(), 0);

  // The next request starts there; a refused port is passed over too.
  server_.ClearRequests();
  // Port 0 refuses the connection, so that attempt never appears among the server's records. Port
  // 1 then answers, and the request is recorded there alone.
  server_.SetFault(0, ZVWebApiFault::kRefused);
  server_.SetFault(1, ZVWebApiFault::kNone);
  Send("cmd=21&userId=1001");
  ASSERT_TRUE(inbox_.WaitFor(2));
  EXPECT_EQ(inbox_.At(1).code, 0u);
  EXPECT_EQ(inbox_.At(1).number, 21u);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].port_index, 1u);
  EXPECT_EQ(Position(), 1);
}

// A value holding "=" must survive being split back into pairs for a retry. Only the first "="
// separates name from value, so a=b=c stays whole.
TEST_F(WebApiClientTest, RetriedValueWithEqualsIsSignedAsTheFirstAttempt) {
  struct Row {
    const char* name;
    std::string request;
    const char* method;
  } const rows[] = {
      {"builder's pairs", "cmd=0&attendees=a=b=c&roomId=101&userId=1001", "umx.room.invite"},
      {"raw signed request",
       std::string("cmd=65533&param=\"attendees=x=y&method=umx.room.invite&roomId=101&timestamp=") + kStamp +
           "&userId=1001&\"&sign=\"attendeesx=ymethodumx.room.inviteroomId101timestamp" + kStamp + "userId1001\"",
       "umx.room.invite"},
  };
  Start(2);
  CGlobal_SetWebClock(record_.get(), &TickingClock);
  // Port 0 fails, so each row's second attempt goes to port 1 with a fresh stamp and a fresh
  // signature.
  server_.SetFault(0, ZVWebApiFault::kStatus500);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      // The position is reset before each row, because a success on port 1 leaves the position at
      // 1.
      std::scoped_lock lock(record_->web_api_lock);
      record_->web_api_index = 0;
      record_->web_api_current = record_->web_api[0];
    }
    server_.ClearRequests();
    Send(r.request);
    ASSERT_TRUE(inbox_.WaitFor(++i));
    EXPECT_EQ(inbox_.At(i - 1).code, 0u);
    const auto recs = server_.Requests();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].port_index, 1u);
    EXPECT_EQ(recs[1].api_method, r.method);
    // A 200 means the server accepted the re-signed retry. That is only possible if the pairs were
    // split and rejoined exactly.
    EXPECT_EQ(recs[1].code, "200") << recs[1].body;
    EXPECT_EQ(recs[1].body.find(std::string("timestamp=") + kStamp), std::string::npos);
  }
}

// A signed body handed straight to the request layer fails over like the
// builder's own: its pairs are read back at "&" and the first "=".
TEST_F(WebApiClientTest, SignedBodyGivenToTheRequestLayerFailsOver) {
  // The body is handed straight to the request layer under the web API kind, and the failover must
  // re-sign it as well.
  Start(2);
  CGlobal_SetWebClock(record_.get(), &TickingClock);
  server_.SetFault(0, ZVWebApiFault::kStatus500);
  const std::string body =
      SignedBody({{"attendees", "a=b"}, {"method", "umx.room.invite"}, {"roomId", "101"}, {"timestamp", kStamp}}, web_);
  CGlobal_HttpRequest(record_.get(), Url(0).c_str(), kZVHttpKindWebApi, 0, body.c_str(),
                      static_cast<int32_t>(body.size()), &Inbox::Callback, &inbox_);
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).code, 0u);
  const auto recs = server_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  // The first attempt sends the given body unchanged. The retry carries a new stamp, so kStamp
  // disappears from it.
  EXPECT_EQ(recs[0].body, body);
  EXPECT_EQ(recs[1].code, "200") << recs[1].body;
  EXPECT_EQ(recs[1].body.find(std::string("timestamp=") + kStamp), std::string::npos);
}

// With a single address there is nowhere to fail over to, so exactly one request is made.
TEST_F(WebApiClientTest, OneAddressFailsWithoutAnotherAttempt) {
  Start(1);
  server_.SetFault(0, ZVWebApiFault::kStatus500);
  Send("cmd=21&userId=1001");
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).code, kZVHttpStateFailed);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// A plain URL request that fails is not retried on the second port, and the position does not
// move.
TEST_F(WebApiClientTest, PlainUrlRequestFailsWithoutFailOver) {
  Start(2);
  Send("cmd=65534&urlVersion=" + Url(0, "/missing"));
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).code, kZVHttpStateFailed);
  EXPECT_EQ(inbox_.At(0).number, 0u);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(Position(), 0);
}

// The rows set out the list rules. Keys must run in order from 0, so api2 is ignored without api1.
// At most four entries are taken. Names match in any case. A list without api0 leaves the table
// alone. A position past the new end goes back to 0. An address of over 1100 characters ends the
// list.
TEST_F(WebApiClientTest, AddressLists) {
  struct Row {
    const char* name;
    std::string list;
    int32_t position_before;
    std::vector<std::string> table;
    int32_t position_after;
  } const rows[] = {
      {"keys 0 and 2: only the first", "api0=http://a/x&api2=http://c/x", 0, {"http://a/x"}, 0},
      {"keys 0 to 5: four",
       "api0=http://a/&api1=http://b/&api2=http://c/&api3=http://d/&api4=http://e/&api5=http://f/",
       1,
       {"http://a/", "http://b/", "http://c/", "http://d/"},
       1},
      {"names in any case", "API0=http://a/&Api1=http://b/", 0, {"http://a/", "http://b/"}, 0},
      {"no key 0: unchanged", "api1=http://b/", 0, {"u0", "u1", "u2"}, 0},
      {"shorter than the position: back to 0", "api0=http://a/&api1=http://b/", 2, {"http://a/", "http://b/"}, 0},
      {"an address too long ends the list",
       "api0=http://a/&api1=http://" + std::string(1100, 'b'),
       0,
       {"http://a/"},
       0},
  };
  // No addresses come from the configuration; each row seeds its own three-entry table, u0 to u2.
  Start(1, false);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock lock(record_->web_api_lock);
      for (int i = 0; i < 3; ++i) snprintf(record_->web_api[i], kCGlobalWebApiSize, "u%d", i);
      record_->web_api_count = 3;
      record_->web_api_index = r.position_before;
      record_->web_api_current = record_->web_api[r.position_before];
    }
    // The lock is not held across this call.
    SetUMXAPI(record_.get(), r.list.c_str());
    // The lock lasts to the end of the loop body, so it is released before the next row takes it
    // again.
    std::scoped_lock lock(record_->web_api_lock);
    ASSERT_EQ(record_->web_api_count, static_cast<int32_t>(r.table.size()));
    for (size_t i = 0; i < r.table.size(); ++i) EXPECT_EQ(record_->web_api[i], r.table[i]);
    EXPECT_EQ(record_->web_api_index, r.position_after);
    EXPECT_EQ(record_->web_api_current, record_->web_api[r.position_after]);
  }
}

// With no address nothing reaches the server. The failure still arrives through a callback on
// another thread.
TEST_F(WebApiClientTest, NoAddressFailsThroughThePoll) {
  Start(1, false);
  Send("cmd=21&userId=1001");
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).code, kZVHttpStateFailed);
  EXPECT_NE(inbox_.At(0).thread, std::this_thread::get_id());
  EXPECT_TRUE(server_.Requests().empty());
}

// Neither the built command nor the raw signed form may go out without usable keys; each fails
// with no text and number 0.
TEST_F(WebApiClientTest, WithoutUsableKeysNothingIsSent) {
  struct Row {
    const char* name;
    std::string keys;
  } const rows[] = {
      {"no [Keys]", ""},
      {"prefix too short", "[Keys]\nWebSignPrefix=zvdemoweb1\nWebSignKey=zvdemowebsignkey2020\n"},
      {"no key", "[Keys]\nWebSignPrefix=zvdemoweb11\n"},
  };
  Start(1);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh record with this row's keys, made over the server that is already running.
    MakeRecord(true, r.keys);
    ZvLogCapture log;
    Send("cmd=21&userId=1001");
    Send(std::string("cmd=65533&param=\"timestamp=") + kStamp + "&\"&sign=\"timestamp" + kStamp + "\"");
    // Two sends per row, so the expected count rises by two.
    i += 2;
    ASSERT_TRUE(inbox_.WaitFor(i));
    for (size_t k = i - 2; k < i; ++k) {
      EXPECT_EQ(inbox_.At(k).code, kZVHttpStateFailed);
      EXPECT_FALSE(inbox_.At(k).text.has_value());
      EXPECT_EQ(inbox_.At(k).number, 0u);
      EXPECT_NE(inbox_.At(k).thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(log.Contains("no usable signing keys"));
  }
}

// The proxy accepts only zvuser with zvsecret1. With a wrong password the request fails and never
// reaches the server.
TEST_F(WebApiClientTest, ThroughTinyproxy) {
  struct Row {
    const char* name;
    const char* password;
    uint32_t code;
  } const rows[] = {
      {"right credentials", "zvsecret1", 0},
      {"wrong credentials", "wrongsecret", kZVHttpStateFailed},
  };
  Start(1);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new proxy for each row, stopped when the row ends.
    ZvTinyproxy proxy;
    ASSERT_TRUE(proxy.Start("zvuser", "zvsecret1"));
    ZvLogCapture log;
    CGlobal_SetWebProxy(record_.get(), 1, "127.0.0.1", proxy.port(), "zvuser", r.password);
    server_.ClearRequests();
    Send("cmd=1&mphone=13900000001&password=alice123");
    ASSERT_TRUE(inbox_.WaitFor(++i));
    EXPECT_EQ(inbox_.At(i - 1).code, r.code);
    EXPECT_EQ(server_.Requests().size(), r.code == 0 ? 1u : 0u);
    if (r.code == 0) {
      EXPECT_EQ(server_.Requests()[0].code, "200");
    }
    // The proxy password given must not appear in the log.
    EXPECT_FALSE(log.Contains(r.password));
  }
  // Turning the proxy off sends the next request directly, and it succeeds.
  CGlobal_SetWebProxy(record_.get(), 0, nullptr, 0, nullptr, nullptr);
  Send("cmd=21&userId=1001");
  ASSERT_TRUE(inbox_.WaitFor(++i));
  EXPECT_EQ(inbox_.At(i - 1).code, 0u);
}

TEST_F(WebApiClientTest, TheLogMasksPasswords) {
  Start(1);
  ZvLogCapture log;
  Send("cmd=1&mphone=13900000001&password=alice123");
  ASSERT_TRUE(inbox_.WaitFor(1));
  // The password's value is logged as [set], and the signing key is never logged.
  EXPECT_TRUE(log.Contains("UMX_API: method=umx.user.register&mphone=13900000001&password=[set]&timestamp="));
  EXPECT_FALSE(log.Contains("alice123"));
  EXPECT_FALSE(log.Contains(web_.sign_key));
}

TEST_F(WebApiClientTest, UpdateManifest) {
  // Only a placeholder. The server's port is not known until Start, so the record's update_url is
  // overwritten afterwards.
  update_url_ = "http://127.0.0.1:1/unused";  // replaced once the port is known
  Start(1);
  snprintf(record_->update_url, sizeof record_->update_url, "%s", Url(0, "/manifest.plist").c_str());
  server_.SetRoute("/manifest.plist", 200,
                   "<plist><dict><key>bundle-version</key><string>2.1.15.3</string></dict></plist>");
  CGlobal_CheckUpdate(record_.get(), &Inbox::Callback, &inbox_);
  ASSERT_TRUE(inbox_.WaitFor(1));
  EXPECT_EQ(inbox_.At(0).code, 0u);
  EXPECT_EQ(inbox_.At(0).number, 0x030F0102u);
  EXPECT_FALSE(inbox_.At(0).text.has_value());

  // An empty update URL fails with number 0.
  record_->update_url[0] = 0;
  CGlobal_CheckUpdate(record_.get(), &Inbox::Callback, &inbox_);
  ASSERT_TRUE(inbox_.WaitFor(2));
  EXPECT_EQ(inbox_.At(1).code, kZVHttpStateFailed);
  EXPECT_EQ(inbox_.At(1).number, 0u);
}

// Each row replaces the /db answer. Only an answer that starts with OVANTICENTERDBCALL and has no
// ERROR after it succeeds. The number is passed back unchanged either way.
TEST_F(WebApiClientTest, DBCallThroughTheRequestLayer) {
  Start(1);
  struct Row {
    const char* name;
    uint32_t number;
    const char* body;
    uint32_t code;
  } const rows[] = {
      {"group list", 1006, "OVANTICENTERDBCALL1;1|a;", 0},
      {"error of the gatekeeper list", 1008, "OVANTICENTERDBCALLERROR x", kZVHttpStateFailed},
      {"no prefix", 1006, "SOMETHING ELSE ENTIRELY", kZVHttpStateFailed},
  };
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.SetRoute("/db", 200, r.body);
    CGlobal_HttpGet(record_.get(), Url(0, "/db").c_str(), kZVHttpKindDBCall, r.number, &Inbox::Callback, &inbox_);
    ASSERT_TRUE(inbox_.WaitFor(++i));
    EXPECT_EQ(inbox_.At(i - 1).code, r.code);
    EXPECT_EQ(inbox_.At(i - 1).number, r.number);
  }
}

TEST_F(WebApiClientTest, AllTimerIdsBusyFailsThroughThePoll) {
  Start(1);
  // Drains the process-wide timer id pool until Take returns nothing, so the next request cannot
  // get an id.
  std::vector<uint32_t> taken;
  while (auto id = ZVHttpTimerIds_Process().Take()) taken.push_back(*id);
  Send("cmd=21&userId=1001");
  const bool delivered = inbox_.WaitFor(1);
  // The ids go back before the assertion, so a failure here cannot leave the pool empty for later
  // tests.
  for (uint32_t id : taken) ZVHttpTimerIds_Process().Release(id);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(inbox_.At(0).code, kZVHttpStateFailed);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebApiClientTest, DestroyEndsPendingRequestsWithoutCallback) {
  Start(1);
  // The delay keeps the first request pending for as long as the test needs.
  server_.SetDelay(0, 20000);
  Send("cmd=21&userId=1001");
  Send("cmd=43");
  ASSERT_TRUE(server_.WaitForRequests(1, 30000));
  // Only one request is pending, because command 43 is refused and never becomes a request.
  EXPECT_EQ(CGlobal_HttpPendingCount(record_.get()), 1u);
  record_.reset();
  // Destroying the record ends the pending request without running its callback.
  EXPECT_EQ(inbox_.Size(), 0u);
}

// Every command of the table: the method each number sends, with every key
// of its row given, all sent at once; the server checks byte order and
// signature on its own.
TEST_F(WebApiClientTest, EveryCommandIsSentAsItsMethod) {
  // The method name for each command number, by index.
  const char* const methods[] = {
      "umx.room.invite",
      "umx.user.register",
      "umx.user.fastregister",
      "umx.user.isReg",
      "umx.user.send.regpass",
      "umx.user.login",
      "umx.user.regLogin",
      "umx.room.join.verify",
      "umx.room.get",
      "umx.room.create",
      "umx.room.create.fee",
      "umx.room.edit",
      "umx.room.remove",
      "umx.user.edit",
      "umx.room.edit.info",
      "umx.room.exists.course",
      "umx.user.account.balance",
      "umx.room.invite.count",
      "umx.contacts.sync",
      "umx.online.userinfo",
      "umx.contacts.get",
      "umx.user.get",
      "umx.mphone.invited.room",
      "umx.join.room.get",
      "umx.host.room.get",
      "umx.user.verifycode.get",
      "umx.user.register.rt",
      "umx.contacts.edit",
      "umx.contacts.remove",
      "umx.room.join.verify.rt",
      "umx.user.send.dynamicpass",
      "umx.user.edit.password",
      "umx.user.fee.recharge",
      "umx.user.fee.recharge.get",
      "umx.contacts.group.get",
      "umx.contacts.group.edit",
      "umx.contacts.group.remove",
      "umx.contacts.groups",
      "umx.get.upgrade.url",
      "umx.org.user.cancmt",
      "umx.org.user.get.dept",
      "umx.org.dept.get.user",
      "umx.room.get.limits",
  };
  // The list must cover the core's whole table, so a new row fails the test until it is added
  // here.
  ASSERT_EQ(CGlobal_UMXRows().size(), std::size(methods));
  Start(1);
  std::vector<std::string> expected;
  for (uint32_t n = 0; n < std::size(methods); ++n) {
    const CGlobalUMXRow* row = CGlobal_UMXFindRow(n);
    ASSERT_NE(row, nullptr) << n;
    EXPECT_STREQ(row->method, methods[n]);
    std::string text = "cmd=" + std::to_string(n);
    size_t given = 0;
    for (const CGlobalUMXParam& p : row->params) {
      // Text keys get distinct values v0, v1 and so on; number keys all get 7.
      if (p.kind == CGlobalUMXKind::kText) text += "&" + std::string(p.name) + "=v" + std::to_string(given++);
      if (p.kind == CGlobalUMXKind::kNumber) text += "&" + std::string(p.name) + "=7";
    }
    Send(text);
    // Command 15 is refused without a request or a callback, as the refusal test shows, so it is
    // not expected.
    if (n != 15) expected.push_back(methods[n]);
  }
  ASSERT_TRUE(inbox_.WaitFor(expected.size()));
  ASSERT_TRUE(server_.WaitForRequests(expected.size(), 30000));
  std::vector<std::string> sent;
  for (const auto& rec : server_.Requests()) {
    SCOPED_TRACE(rec.body);
    sent.push_back(rec.api_method);
    EXPECT_FALSE(Refused(rec)) << rec.code;
    // Every key given reached the body.
    const CGlobalUMXRow* row = nullptr;
    // Finds the table row for the method the server recorded.
    for (const CGlobalUMXRow& r : CGlobal_UMXRows()) {
      if (rec.api_method == r.method) row = &r;
    }
    ASSERT_NE(row, nullptr);
    for (const CGlobalUMXParam& p : row->params) {
      EXPECT_NE(rec.body.find(std::string(p.name) + "="), std::string::npos) << p.name;
    }
  }
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  // Every callback that arrived reports success.
  for (size_t i = 0; i < inbox_.Size(); ++i) EXPECT_EQ(inbox_.At(i).code, 0u);
}

// The conditions and defaults of single rows.
TEST_F(WebApiClientTest, ConditionalAndDefaultParameters) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The rows set out each rule. Room list type 0 is left out, while type 3 is placed in sorted
  // order. A department or organisation id of 0 or of all ones (-1, 4294967295) is left out. A
  // room id written (null) becomes 0. Login without a name sends no name key.
  struct Row {
    const char* name;
    const char* request;
    Pairs pairs;
  } const rows[] = {
      {"room list type 0 is left out",
       "cmd=8&userId=1001&type=0",
       {{"method", "umx.room.get"}, {"timestamp", kStamp}, {"userId", "1001"}}},
      {"room list type 3 between timestamp and userId",
       "cmd=8&userId=1001&type=3",
       {{"method", "umx.room.get"}, {"timestamp", kStamp}, {"type", "3"}, {"userId", "1001"}}},
      {"department 0, organisation 5",
       "cmd=41&deptId=0&orgId=5",
       {{"method", "umx.org.dept.get.user"}, {"orgId", "5"}, {"timestamp", kStamp}}},
      {"department -1, organisation 4294967295",
       "cmd=41&deptId=-1&orgId=4294967295",
       {{"method", "umx.org.dept.get.user"}, {"timestamp", kStamp}}},
      {"a missing room id written as (null)",
       "cmd=0&roomId=(null)&userId=1001",
       {{"method", "umx.room.invite"}, {"roomId", "0"}, {"timestamp", kStamp}, {"userId", "1001"}}},
      {"login without a name",
       "cmd=5&password=alice123",
       {{"method", "umx.user.login"}, {"password", "alice123"}, {"timestamp", kStamp}}},
  };
  Start(1);
  size_t i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Send(r.request);
    ASSERT_TRUE(inbox_.WaitFor(++i));
    const ZVWebApiRecord rec = server_.Requests().at(i - 1);
    EXPECT_EQ(rec.body, SignedBody(r.pairs, web_));
    EXPECT_FALSE(Refused(rec)) << rec.code;
  }
}

}  // namespace

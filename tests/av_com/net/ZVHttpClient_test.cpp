/*
 * Drives the HTTP client from outside: its URL splitter, status-line and Content-Length readers,
 * and whole requests against a local origin server, a proxy and a TLS front of the test's own.
 * Every request reports through Answer::Callback: code 200 carries a body block, and one final
 * code, 0 for success or -1 for failure, ends it. With the last argument 1,
 * ZVHttpClient_SendRequestEx returns after that final report. The threaded calls return 1 at once,
 * and the test waits on Answer's condition variable. Some tests set fields of the client directly
 * (time-outs, deadline, body cap) before sending, and read its proxy fields back.
 */
#include "av_com/net/ZVHttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvNetPeers.h"
#include "ZvTempDir.h"
#include "av_com/net/ZVNameLookup.h"

namespace {

// What a request reported through its callback.
struct Answer {
  // Guards every field, since a threaded request runs the callback on the client's own thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::string body;
  // Holds the final codes, 0 or -1. A finished request leaves exactly one here.
  std::vector<int32_t> codes;  // every code except the 200 chunks
  // Counts the 200 reports, each one a body block.
  int32_t chunks = 0;
  size_t largest_chunk = 0;
  // Stays true only while every block has a NUL byte just past its length.
  bool chunk_terminated = true;

  // `user` is the Answer passed with the request. The lock is held while appending, so readers
  // that take the mutex see whole blocks.
  static void Callback(int32_t code, const char* data, int32_t length, void* user) {
    auto* self = static_cast<Answer*>(user);
    std::scoped_lock lock(self->mutex);
    if (code == 200) {
      self->body.append(data, length);
      ++self->chunks;
      self->largest_chunk = std::max(self->largest_chunk, static_cast<size_t>(length));
      // This reads data[length], one byte past the block, to check the client's terminating NUL.
      if (data[length] != '\0') self->chunk_terminated = false;
    } else {
      self->codes.push_back(code);
    }
    // Wakes both WaitEnd and the Close test's wait for a first block.
    self->changed.notify_all();
  }
  // Waits for the final report (0 or -1).
  bool WaitEnd(int ms = 5000) {
    std::unique_lock lock(mutex);
    // Returns false if no final code arrives within `ms` milliseconds (5000 by default).
    return changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !codes.empty(); });
  }
};

// Destroys the client even when an ASSERT leaves the test early.
struct ClientHandle {
  ZVHttpClient* client = ZVHttpClient_Create();
  ~ClientHandle() { ZVHttpClient_Destroy(client); }
};

std::string Url(const ZvPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// A URL without a scheme gets "HTTP", and the default port follows the scheme: 80, or 443 for
// https in either case. Brackets around an IPv6 address are removed. The query string stays in the
// path. Control characters, blanks, "..", a port over 65535, an empty host and an overlong scheme
// make the split fail.
TEST(HttpClientUrl, Split) {
  struct Row {
    const char* name;
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
  };
  const Row rows[] = {
      {"port and path", "http://api.example.com:8080/api", true, "http", "api.example.com", 8080, "/api"},
      {"no path", "http://api.example.com", true, "http", "api.example.com", 80, "/"},
      {"query kept", "HTTP://h/a/b?x=1&y=a..b", true, "HTTP", "h", 80, "/a/b?x=1&y=a..b"},
      {"no scheme", "hostonly/path", true, "HTTP", "hostonly", 80, "/path"},
      {"secure scheme", "https://h/x", true, "https", "h", 443, "/x"},
      {"secure scheme with port", "HTTPS://h:8443/x", true, "HTTPS", "h", 8443, "/x"},
      {"IPv6 address", "http://[::1]:8080/api", true, "http", "::1", 8080, "/api"},
      {"IPv6 address, default port", "https://[fe80::1]/", true, "https", "fe80::1", 443, "/"},
      {"IPv6 address unclosed", "http://[::1/x", false, "", "", 0, ""},
      {"IPv6 brackets round a name", "http://[host]/x", false, "", "", 0, ""},
      {"IPv6 port not a number", "http://[::1]:x/", false, "", "", 0, ""},
      {"CR LF in path", "http://h/a\r\nX-Injected: 1", false, "", "", 0, ""},
      {"space in path", "http://h/a b", false, "", "", 0, ""},
      {"dot-dot in path", "http://h/a/../etc", false, "", "", 0, ""},
      {"port out of range", "http://h:70000/", false, "", "", 0, ""},
      {"empty host", "http:///x", false, "", "", 0, ""},
      {"scheme too long", "abcdefghijklmnopqrstuvwxyz://h/", false, "", "", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVHttpUrl url;
    ASSERT_EQ(ZVHttpClient_SplitUrl(r.url, &url), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(url.scheme, r.scheme);
    EXPECT_EQ(url.host, r.host);
    EXPECT_EQ(url.port, r.port);
    EXPECT_EQ(url.path, r.path);
  }
  // A path of 1100 characters is refused as a whole rather than cut.
  const std::string long_path = "http://h/" + std::string(1100, 'p');
  ZVHttpUrl url;
  EXPECT_FALSE(ZVHttpClient_SplitUrl(long_path.c_str(), &url));
}

// Blanks after the version are skipped. A code with nothing after it, or a line that ends at the
// version, gives -1.
TEST(HttpClientUrl, ResCode) {
  EXPECT_EQ(GetHttpResCode("HTTP/1.0 200 OK\r\n"), 200);
  EXPECT_EQ(GetHttpResCode("HTTP/1.1   404 Not Found\r\n"), 404);
  EXPECT_EQ(GetHttpResCode("HTTP/1.0 200\r\n"), -1);
  EXPECT_EQ(GetHttpResCode("HTTP/1.0"), -1);
}

// The largest length taken is 2^40 = 1099511627776. One more gives -1 instead of a number read
// from its leading digits.
TEST(HttpClientUrl, ContentLength) {
  struct Row {
    const char* name;
    const char* head;
    int64_t length;
  } const rows[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5},
      {"name in any case, no blank", "HTTP/1.1 200 OK\r\ncontent-LENGTH:12\r\n", 12},
      {"none", "HTTP/1.1 200 OK\r\n\r\n", -1},
      {"no digits", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n", -1},
      {"the largest taken", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n", int64_t{1} << 40},
      {"one more: no length, not its first digits", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627777\r\n", -1},
      {"twenty digits", "HTTP/1.0 404 Not Found\r\nContent-Length: 99999999999999999999\r\n", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVHttpClient_ContentLength(r.head), r.length);
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Each test gets a freshly started origin, and its log is shown if it failed to start.
  void SetUp() override { ASSERT_TRUE(origin_.Start()) << origin_.Log(); }
  ZvHttpOrigin origin_;
};

// The last argument 1 makes the call return after the final report, so results are read without
// waiting.
TEST_F(HttpClientTest, GetAndPostSynchronous) {
  ClientHandle h;
  Answer get;
  EXPECT_EQ(
      ZVHttpClient_SendRequestEx(h.client, Url(origin_, "/hello").c_str(), nullptr, 0, &Answer::Callback, &get, 1), 1);
  EXPECT_EQ(get.body, "hello world");
  EXPECT_EQ(get.codes, std::vector<int32_t>{0});
  EXPECT_TRUE(get.chunk_terminated);

  Answer post;
  const std::string body = "a=1&b=two";
  EXPECT_EQ(ZVHttpClient_SendRequestEx(h.client, Url(origin_, "/echo").c_str(), body.data(),
                                       static_cast<int32_t>(body.size()), &Answer::Callback, &post, 1),
            1);
  EXPECT_EQ(post.codes, std::vector<int32_t>{0});
  // The /echo path answers with the raw request it got. This shows the client sends HTTP/1.0, a
  // Host line without the port, a form content type by default, and Content-Length 9 for
  // "a=1&b=two".
  EXPECT_EQ(post.body,
            "POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
            "Content-Length: 9\r\n\r\na=1&b=two");
}

// The extra header carries its own CRLF and lands between Content-Type and Content-Length. The
// last argument 0 returns at once, so the test waits, then reads under the lock.
TEST_F(HttpClientTest, RequestWithTypeAndExtraHeaderOnThread) {
  ClientHandle h;
  Answer answer;
  const std::string body = "{}";
  ASSERT_EQ(ZVHttpClient_Request(h.client, Url(origin_, "/echo").c_str(), "application/json", "X-Extra: 1\r\n",
                                 body.data(), 2, &Answer::Callback, &answer, 0),
            1);
  ASSERT_TRUE(answer.WaitEnd());
  std::scoped_lock lock(answer.mutex);
  EXPECT_EQ(answer.codes, std::vector<int32_t>{0});
  EXPECT_EQ(answer.body,
            "POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "X-Extra: 1\r\nContent-Length: 2\r\n\r\n{}");
}

TEST_F(HttpClientTest, AnswersAndFailures) {
  struct Row {
    const char* name;
    std::string url;
    int32_t result;
    std::vector<int32_t> codes;
    std::string body;
  };
  // Each failure gives one final -1. /cut still hands over the 10 bytes it sent before closing.
  // https to the plain origin fails instead of being retried in the clear.
  const std::vector<Row> rows = {
      {"no path asks for /", Url(origin_, ""), 1, {0}, "root"},
      {"not found", Url(origin_, "/status/404"), 0, {-1}, ""},
      {"server error", Url(origin_, "/status/500"), 0, {-1}, ""},
      {"long header read to its end", Url(origin_, "/longheader"), 1, {0}, "after-long-header"},
      {"body cut short", Url(origin_, "/cut"), 0, {-1}, "0123456789"},
      {"closed without answer", Url(origin_, "/closeearly"), 0, {-1}, ""},
      {"TLS to a plain server fails, never falls back",
       "https://127.0.0.1:" + std::to_string(origin_.port()) + "/hello",
       0,
       {-1},
       ""},
      {"other scheme refused", "ftp://127.0.0.1:" + std::to_string(origin_.port()) + "/hello", 0, {-1}, ""},
      {"injection refused", Url(origin_, "/hello\r\nX: 1"), 0, {-1}, ""},
      {"unknown host", "http://no-such-host.invalid/hello", 0, {-1}, ""},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(ZvFreePort()) + "/", 0, {-1}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh client per row, so no connection or state carries from one row to the next.
    ClientHandle h;
    Answer answer;
    const int32_t result =
        ZVHttpClient_SendRequestEx(h.client, r.url.c_str(), nullptr, 0, &Answer::Callback, &answer, 1);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(answer.codes, r.codes);
    EXPECT_EQ(answer.body, r.body);
  }
}

TEST_F(HttpClientTest, LargeBodyStreamsInBlocks) {
  ClientHandle h;
  Answer answer;
  EXPECT_EQ(
      ZVHttpClient_SendRequestEx(h.client, Url(origin_, "/big").c_str(), nullptr, 0, &Answer::Callback, &answer, 1), 1);
  ASSERT_EQ(answer.body.size(), 100000u);
  for (size_t i = 0; i < answer.body.size(); ++i) {
    // The pattern i % 251 repeats with a prime period, so a block dropped, repeated or out of
    // order shows at its first byte.
    ASSERT_EQ(static_cast<uint8_t>(answer.body[i]), i % 251) << i;
  }
  // Streamed in bounded blocks, never handed over whole.
  EXPECT_GE(answer.chunks, static_cast<int32_t>((100000 + kZVHttpBodyBlock - 1) / kZVHttpBodyBlock));
  EXPECT_LE(answer.largest_chunk, kZVHttpBodyBlock);
  EXPECT_EQ(answer.codes, std::vector<int32_t>{0});
}

TEST_F(HttpClientTest, StalledBodyTimesOutAsFailure) {
  ClientHandle h;
  // /stall sends "stall" and then nothing. After 300 ms of silence the request fails and keeps the
  // five bytes.
  h.client->recv_timeout_ms = 300;
  Answer answer;
  EXPECT_EQ(
      ZVHttpClient_SendRequestEx(h.client, Url(origin_, "/stall").c_str(), nullptr, 0, &Answer::Callback, &answer, 1),
      0);
  EXPECT_EQ(answer.body, "stall");
  EXPECT_EQ(answer.codes, std::vector<int32_t>{-1});
}

// However slowly an answer comes, each byte well within the receive
// time-out, the request ends at its overall deadline as a failure; an
// answer over the size cap fails as soon as it shows: by its announced
// length before any body byte, or when its bytes pass the cap.
TEST_F(HttpClientTest, SlowAndOversizedAnswersFail) {
  struct Row {
    const char* name;
    const char* path;
    int32_t deadline_ms;
    size_t most_body;
    const char* log;
  };
  // /drip and /driphead send one byte at a time, each within the receive time-out, so only the
  // 1500 ms deadline ends them. /announcebig fails on its header with no body (at most 0 bytes).
  // /bignolength hands over no more than the 1000000-byte cap.
  const Row rows[] = {
      {"body a byte at a time", "/drip", 1500, 100, "over its 1500 ms"},
      {"header a byte at a time", "/driphead", 1500, 0, "over its 1500 ms"},
      {"announced length over the cap", "/announcebig", 30000, 0, "over the 1000000"},
      {"body without length runs past the cap", "/bignolength", 30000, 1000000, "over the 1000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ClientHandle h;
    // These settings are made before the request, and the log records which limit ended it.
    h.client->deadline_ms = r.deadline_ms;
    h.client->max_body = 1000000;
    ZvLogCapture log;
    Answer answer;
    EXPECT_EQ(
        ZVHttpClient_SendRequestEx(h.client, Url(origin_, r.path).c_str(), nullptr, 0, &Answer::Callback, &answer, 1),
        0);
    EXPECT_EQ(answer.codes, std::vector<int32_t>{-1});
    EXPECT_LE(answer.body.size(), r.most_body);
    EXPECT_TRUE(log.Contains(r.log));
  }
}

TEST_F(HttpClientTest, CloseEndsABlockedRequestWithoutReport) {
  ClientHandle h;
  Answer answer;
  // ZVHttpClient_SendRequest returns 1 once the request is under way.
  ASSERT_EQ(ZVHttpClient_SendRequest(h.client, Url(origin_, "/stall").c_str(), nullptr, 0, &Answer::Callback, &answer),
            1);
  {
    std::unique_lock lock(answer.mutex);
    // A first block shows the request is now blocked reading the stalled body.
    ASSERT_TRUE(answer.changed.wait_for(lock, std::chrono::seconds(5), [&] { return answer.chunks > 0; }));
  }
  const auto start = std::chrono::steady_clock::now();
  // Close has to break the blocked read within 3 seconds, and ends the request without any final
  // report.
  ZVHttpClient_Close(h.client);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(answer.codes.empty());
}

// A name server that takes every query and answers none, on a loopback
// address of its own; the process's resolver is pointed at it through a
// resolv.conf bound over the system's in a mount namespace of this process
// alone (the test program runs as root in its loopback-only network).
class BlackholeResolver {
 public:
  // false when the namespace or the server could not be set up.
  bool Start(std::string* why) {
    // A new mount namespace, with / made recursively private, keeps the bind mount below from
    // reaching the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = "no private mount namespace";
      return false;
    }
    // The resolver would wait minutes for this server on its own.
    ZvWriteFile(conf_.Sub("resolv.conf"), "nameserver 127.0.0.85\noptions timeout:30 attempts:5\n");
    // Binds the test's resolv.conf over the system's, only inside this namespace.
    if (::mount(conf_.Sub("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      *why = "resolv.conf not replaced";
      return false;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.0.0.85", &at.sin_addr);
    // If the socket failed, the short-circuit skips bind and reports the failure.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      *why = "127.0.0.85:53 not bound";
      return false;
    }
    // Counts each query and never answers. The 50 ms poll lets a stop request end the loop
    // quickly.
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        char query[1500];
        if (::poll(&p, 1, 50) == 1 && ::recv(fd_, query, sizeof query, 0) > 0) ++queries_;
      }
    });
    return true;
  }
  ~BlackholeResolver() {
    // Assigning an empty jthread requests stop and joins before the socket is closed, so the loop
    // never polls a closed descriptor. The mount is then removed.
    thread_ = std::jthread();
    if (fd_ >= 0) ::close(fd_);
    ::umount("/etc/resolv.conf");
  }
  int queries() const { return queries_.load(); }

 private:
  ZvTempDir conf_;
  int fd_ = -1;
  // Atomic because the server thread writes it while the test reads it.
  std::atomic<int> queries_{0};
  std::jthread thread_;
};

// A name whose resolver never answers: the request still ends at its own
// deadline as a failure, and a Close ends it at once, long before the
// resolver would give up (it is set to wait minutes).
TEST(HttpClientLookup, ANameWhoseResolverNeverAnswersEndsAtTheDeadline) {
  BlackholeResolver resolver;
  std::string why;
  if (!resolver.Start(&why)) GTEST_SKIP() << why;
  const std::string url = "http://webapi.blackhole.example:8080/hello";
  constexpr auto kGenerous = std::chrono::seconds(60);
  {
    SCOPED_TRACE("deadline");
    ClientHandle h;
    h.client->deadline_ms = 1500;
    ZvLogCapture log;
    Answer answer;
    // Run asynchronously, so a request that never ended would fail the wait instead of hanging the
    // test.
    auto request = std::async(std::launch::async, [&] {
      return ZVHttpClient_SendRequestEx(h.client, url.c_str(), nullptr, 0, &Answer::Callback, &answer, 1);
    });
    ASSERT_EQ(request.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(request.get(), 0);
    EXPECT_EQ(answer.codes, std::vector<int32_t>{-1});
    // Proves the look-up really reached the silent server.
    EXPECT_GT(resolver.queries(), 0);
    EXPECT_TRUE(log.Contains("name look-up of webapi.blackhole.example unanswered at the request's deadline"));
    EXPECT_TRUE(log.Contains("over its 1500 ms"));
  }
  {
    SCOPED_TRACE("close");
    ClientHandle h;
    // A ten-minute deadline leaves Close as the only way the request can end in time.
    h.client->deadline_ms = 600000;
    Answer answer;
    const int before = resolver.queries();
    ASSERT_EQ(ZVHttpClient_SendRequest(h.client, url.c_str(), nullptr, 0, &Answer::Callback, &answer), 1);
    // Waits up to 6000 × 10 ms = 60 seconds for a new query, which shows the request is blocked in
    // its look-up.
    for (int i = 0; i < 6000 && resolver.queries() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(resolver.queries(), before);
    auto close = std::async(std::launch::async, [&] { ZVHttpClient_Close(h.client); });
    ASSERT_EQ(close.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(answer.codes.empty());
  }
  // Both look-ups still wait for the resolver on their own workers, which
  // the process ends with.
  EXPECT_GE(ZVNameLookup_Running(), 1);
  // The look-up workers are capped, however many look-ups are left waiting.
  EXPECT_LE(ZVNameLookup_Running(), kZVNameLookupMaxWorkers);
}

TEST_F(HttpClientTest, ThroughTinyproxy) {
  struct Row {
    const char* name;
    const char* proxy_user;  // tinyproxy's BasicAuth user, empty for none
    const char* user;
    const char* password;
    int32_t result;
  };
  // A refused proxy login makes the request fail with 0. A proxy that needs no credentials accepts
  // a request that sends none.
  const Row rows[] = {
      {"proxy without credentials", "", "", "", 1},
      {"proxy with right credentials", "zvuser", "zvuser", "zvsecret1", 1},
      {"proxy with wrong credentials", "zvuser", "zvuser", "wrongsecret", 0},
      {"proxy wants credentials, none given", "zvuser", "", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTinyproxy proxy;
    ASSERT_TRUE(proxy.Start(r.proxy_user, "zvsecret1"));
    ClientHandle h;
    ZvLogCapture log;
    ASSERT_EQ(ZVHttpClient_SetProxy(h.client, 1, "127.0.0.1", proxy.port(), r.user, r.password), 1);
    Answer answer;
    EXPECT_EQ(
        ZVHttpClient_SendRequestEx(h.client, Url(origin_, "/hello").c_str(), nullptr, 0, &Answer::Callback, &answer, 1),
        r.result);
    if (r.result == 1) {
      EXPECT_EQ(answer.body, "hello world");
      EXPECT_EQ(answer.codes, std::vector<int32_t>{0});
    } else {
      EXPECT_EQ(answer.codes, std::vector<int32_t>{-1});
      EXPECT_TRUE(log.Contains("http proxy connect error 127.0.0.1"));
    }
    // The password must never appear in any logged line.
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// https:// addresses: TLS to the origin through a TLS front of the test's
// own, whose self-signed certificate the test trusts (SSL_CERT_FILE); a
// certificate it does not trust, or one for other names, fails the
// request and nothing goes out in the clear.  IPv6 addresses too.
class HttpsClientTest : public HttpClientTest {
 protected:
  // "front" and "stranger" cover the same names but only one is trusted per row. "othername"
  // covers only other.example. The fronts forward to the origin, and plain6_ passes plain HTTP
  // over IPv6. SSL_CERT_FILE is saved so TearDown can restore it.
  void SetUp() override {
    HttpClientTest::SetUp();
    const std::string dir = certs_.path().string();
    ASSERT_TRUE(ZvMakeCertificate(dir, "front", "DNS:localhost,IP:127.0.0.1,IP:::1"));
    ASSERT_TRUE(ZvMakeCertificate(dir, "stranger", "DNS:localhost,IP:127.0.0.1,IP:::1"));
    ASSERT_TRUE(ZvMakeCertificate(dir, "othername", "DNS:other.example"));
    ASSERT_TRUE(front_.Start(certs_.Sub("front.pem"), certs_.Sub("front.key"), origin_.port())) << front_.Log();
    ASSERT_TRUE(wrong_name_.Start(certs_.Sub("othername.pem"), certs_.Sub("othername.key"), origin_.port()));
    ASSERT_TRUE(plain6_.Start("plain", "", origin_.port()));
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) old_cert_file_ = old;
  }
  void TearDown() override {
    if (old_cert_file_) {
      setenv("SSL_CERT_FILE", old_cert_file_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  ZvTempDir certs_;
  ZvTlsFront front_;
  ZvTlsFront wrong_name_;
  ZvTlsFront plain6_;
  std::optional<std::string> old_cert_file_;
};

TEST_F(HttpsClientTest, TrustedCertificatesAndTheirNamesOnly) {
  const std::string tls = std::to_string(front_.port());
  struct Row {
    const char* name;
    std::string url;
    const char* trust;  // the certificate file trusted
    int32_t result;
    const char* log;  // a line of the failure
  };
  const std::vector<Row> rows = {
      {"IPv4 address", "https://127.0.0.1:" + tls + "/hello", "front", 1, ""},
      {"IPv6 address", "https://[::1]:" + tls + "/hello", "front", 1, ""},
      {"host name", "https://localhost:" + tls + "/hello", "front", 1, ""},
      {"posted body", "https://127.0.0.1:" + tls + "/echo", "front", 1, ""},
      {"plain HTTP over IPv6", "http://[::1]:" + std::to_string(plain6_.port()) + "/hello", "front", 1, ""},
      {"certificate not trusted", "https://127.0.0.1:" + tls + "/hello", "stranger", 0, "certificate of 127.0.0.1"},
      {"certificate for another name", "https://127.0.0.1:" + std::to_string(wrong_name_.port()) + "/hello",
       "othername", 0, "certificate of 127.0.0.1"},
      {"plain HTTP to the TLS port", "http://127.0.0.1:" + tls + "/hello", "front", 0, "GetHttpResCode error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Sets the trusted certificate file before the row's client is made.
    setenv("SSL_CERT_FILE", certs_.Sub(std::string(r.trust) + ".pem").c_str(), 1);
    ClientHandle h;
    h.client->deadline_ms = 10000;
    ZvLogCapture log;
    Answer answer;
    // A secret in a posted body checks that it arrives through the TLS front, and that nothing
    // goes out on a failed handshake.
    const std::string body = "password=secret1";
    const bool post = r.url.ends_with("/echo");
    EXPECT_EQ(ZVHttpClient_SendRequestEx(h.client, r.url.c_str(), post ? body.data() : nullptr,
                                         post ? static_cast<int32_t>(body.size()) : 0, &Answer::Callback, &answer, 1),
              r.result)
        << front_.Log();
    if (r.result == 1) {
      EXPECT_EQ(answer.codes, std::vector<int32_t>{0});
      if (post) {
        EXPECT_TRUE(answer.body.ends_with("\r\n\r\npassword=secret1")) << answer.body;
      } else {
        EXPECT_EQ(answer.body, "hello world");
      }
    } else {
      EXPECT_EQ(answer.codes, std::vector<int32_t>{-1});
      // A failed handshake hands over no body at all.
      EXPECT_TRUE(answer.body.empty());
      EXPECT_TRUE(log.Contains(r.log));
    }
  }
}

TEST(HttpClientProxy, SetProxy) {
  ClientHandle h;
  ZvLogCapture log;
  EXPECT_EQ(ZVHttpClient_SetProxy(h.client, 1, "127.0.0.1", 3128, "u", "p"), 1);
  EXPECT_TRUE(h.client->proxy_on);
  // "u:p" in Base64 is "dTpw".
  EXPECT_EQ(h.client->proxy_credentials, "dTpw");  // Base64 of "u:p"
  EXPECT_TRUE(log.Contains("http SetProxy 127.0.0.1:3128  User u"));
  // A long user name and password are kept whole.
  const std::string user(300, 'u');
  const std::string password(300, 'p');
  EXPECT_EQ(ZVHttpClient_SetProxy(h.client, 1, "127.0.0.1", 3128, user.c_str(), password.c_str()), 1);
  // 300 + 1 + 300 = 601 bytes of "user:password" make 4 × ceil(601/3) = 804 Base64 characters.
  EXPECT_EQ(h.client->proxy_credentials.size(), 4 * ((601 + 2) / 3));
  // An unknown host leaves the proxy as it was.
  EXPECT_EQ(ZVHttpClient_SetProxy(h.client, 1, "no-such-host.invalid", 1, "", ""), 0);
  EXPECT_EQ(h.client->proxy_port, 3128);
  EXPECT_EQ(ZVHttpClient_SetProxy(h.client, 0, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_FALSE(h.client->proxy_on);
  EXPECT_TRUE(log.Contains("http SetProxy Disable"));
  // The password is never written to the log.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("ppp"), std::string::npos);
}

}  // namespace

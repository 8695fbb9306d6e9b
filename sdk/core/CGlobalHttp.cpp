/*
 * Runs each HTTP request on a client of its own and finishes it from a poll on the session timer.
 * Start registers a ZVHttpDownload in the record's pending list, takes a process-wide timer id and
 * sends the first attempt. The client's thread fills the answer and then publishes Done or Failed
 * through the atomic state. OnZVHttpDownloadCB, every kZVHttpPollMs, skips a pending request,
 * moves a failed web API request to the next address with a fresh stamp, or else unregisters it,
 * releases its id, calls the callback and frees it. Failures found before sending are queued for
 * DeliverFailures, and CGlobal_HttpEndAll ends whatever is left.
 */
#include "sdk/core/CGlobalHttp.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVTimer.h"
#include "av_com/net/ZVHttpClient.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVBaseProtocol.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalWebApi.h"

// One request, from CGlobal_HttpRequest to its delivery.
struct ZVHttpDownload {
  CGlobal* global = nullptr;
  int32_t kind = 0;
  // For a DB call, the call number given to CGlobal_DBCallAnswer and back to the callback; for a
  // web API request, it is passed back only on success.
  uint32_t number = 0;
  CGlobalHttpCallback callback = nullptr;
  void* user = nullptr;
  ZVHttpClient* client = nullptr;  // owned
  ZVHttpAnswer answer;             // written by the client's thread until state leaves pending
  bool overflow = false;           // client's thread, like answer
  std::atomic<uint32_t> state{kZVHttpStatePending};
  // Counts fail-overs made; TryNextAPI gives up once it reaches the number of web API addresses.
  uint32_t attempts = 0;
  // Taken once in Start and reused by every attempt; it is released only when the request is
  // delivered or ended.
  uint32_t timer_id = 0;
  std::unique_ptr<ZVHttpResign> resign;  // null: no fail-over
};

namespace {

// CGlobal_DBCallAnswer tests the error text first, because it begins with the plain prefix.
constexpr char kDBCallPrefix[] = "OVANTICENTERDBCALL";
constexpr char kDBCallError[] = "OVANTICENTERDBCALLERROR";
constexpr uint32_t kDBCallGroupList = 1006;
constexpr uint32_t kDBCallUserList = 1007;
constexpr uint32_t kDBCallGKList = 1008;
// Bounds how far strnlen scans a caller's proxy text; the field's own size still bounds the copy.
constexpr size_t kProxyTextMax = 250;

// Null when the record has no protocol or dispatcher; Start then drops the request with no
// callback, and CGlobal_HttpFailLater queues nothing.
ZVTimer* SessionTimer(CGlobal* g) {
  if (g == nullptr || g->protocol == nullptr || g->protocol->dispatcher == nullptr) return nullptr;
  return ZVBaseProtocol_Timer(g->protocol->dispatcher);
}

// A copy of the record's proxy fields, so the send runs without web_api_lock held; the password is
// wiped when the copy is destroyed.
struct ProxySetting {
  bool on = false;
  std::string host, user, password;
  int32_t port = 0;
  ~ProxySetting() {
    if (!password.empty()) explicit_bzero(password.data(), password.size());
  }
};

// Host, port and credentials are copied only while the proxy is on; otherwise they stay empty.
ProxySetting CopyProxy(CGlobal* g) {
  ProxySetting p;
  std::scoped_lock lock(g->web_api_lock);
  p.on = g->web_proxy_on != 0;
  if (p.on) {
    p.host = g->web_proxy_host;
    p.port = g->web_proxy_port;
    p.user = g->web_proxy_user;
    p.password = g->web_proxy_password;
  }
  return p;
}

// The client's data callback, on its thread: chunks into the answer, then
// the state, last.
void ZVHttpDownload_SetCode(int32_t code, const char* data, int32_t length, void* user) {
  auto* r = static_cast<ZVHttpDownload*>(user);
  // Code 200 carries a chunk. After one chunk overflows, later chunks are dropped, and the end
  // code below then becomes Failed.
  if (code == 200) {
    if (!r->overflow && length > 0 && !ZVHttpDownload_Append(&r->answer, data, static_cast<uint32_t>(length))) {
      ZVLog_Printf(0, "ZVHttpDownload: answer over %u bytes", kZVHttpAnswerMax);
      r->overflow = true;
    }
    return;
  }
  ZVLog_Printf(0, "ZVHttpDownload SetCode[%d]", code);
  // Any end code other than 0, or an answer that passed kZVHttpAnswerMax, is a failure.
  const uint32_t state = code == 0 && !r->overflow ? kZVHttpStateDone : kZVHttpStateFailed;
  // Release store last, so the poll's acquire load that sees Done or Failed also sees the whole
  // answer.
  r->state.store(state, std::memory_order_release);
}

// Sends one attempt of the request on its client, through the web proxy
// when it is on; a failure to start becomes the attempt's failure.
void SendAttempt(ZVHttpDownload* r, const std::string& url, const char* body, int32_t length) {
  ZVHttpClient_Close(r->client);  // also turns a previous attempt's proxy off
  // The answer and overflow flag of a failed attempt are dropped, so the retry starts empty.
  r->answer = ZVHttpAnswer{};
  r->overflow = false;
  r->state.store(kZVHttpStatePending, std::memory_order_release);
  // Read on each attempt, so a deadline set through CGlobal_SetHttpDeadline also applies to later
  // fail-overs.
  r->client->deadline_ms = r->global->http->deadline_ms.load();
  // An answer past the cap fails as soon as it shows, not after all of it
  // has come in.
  r->client->max_body = kZVHttpAnswerMax;
  // Copied on each attempt, so a proxy change made between attempts reaches the next fail-over.
  const ProxySetting proxy = CopyProxy(r->global);
  if (proxy.on && ZVHttpClient_SetProxy(r->client, 1, proxy.host.c_str(), proxy.port, proxy.user.c_str(),
                                        proxy.password.c_str()) == 0) {
    // Never around the proxy the user set.
    r->state.store(kZVHttpStateFailed, std::memory_order_release);
    return;
  }
  // A zero return means the request never started; marking it Failed lets the next poll deliver it
  // or fail it over like any other failure.
  if (ZVHttpClient_SendRequest(r->client, url.c_str(), body, length, &ZVHttpDownload_SetCode, r) == 0) {
    r->state.store(kZVHttpStateFailed, std::memory_order_release);
  }
}

// Called only after the request has left the pending list, so neither the poll nor
// CGlobal_HttpEndAll can reach it afterwards.
void ZVHttpDownload_Free(ZVHttpDownload* r) {
  if (r == nullptr) return;
  ZVHttpClient_Destroy(r->client);  // joins its thread
  delete r;
}

void Unregister(ZVHttpDownload* r) {
  CGlobalHttpState& s = *r->global->http;
  std::scoped_lock lock(s.lock);
  std::erase(s.pending, r);
}

// The fail-over of a kind-2 request: true when another attempt started.
bool ZVHttpDownload_TryNextAPI(ZVHttpDownload* r, ZVTimer* timer);

// A pending state returns early and leaves the timer entry in place, so the check repeats on the
// next tick.
void OnZVHttpDownloadCB(uint32_t id, void* user) {
  auto* r = static_cast<ZVHttpDownload*>(user);
  const uint32_t state = r->state.load(std::memory_order_acquire);
  if (state != kZVHttpStateDone && state != kZVHttpStateFailed) return;
  ZVTimer* timer = SessionTimer(r->global);
  // The entry is removed before any work, so a fail-over adds a fresh entry under the same id.
  ZVTimer_RemoveTimer(timer, id);
  ZVLog_Printf(0, "OnZVHttpDownloadCB End[%d]", static_cast<int32_t>(state));
  // The callback's code is the state (0 or 4294967295), except for a finished DB call, where it is
  // the answer check's 0 or -1 cast to uint32.
  uint32_t code = state;
  uint32_t number = 0;
  const char* text = nullptr;
  switch (r->kind) {
    case kZVHttpKindDBCall:
      number = r->number;
      if (state == kZVHttpStateDone) {
        code =
            static_cast<uint32_t>(CGlobal_DBCallAnswer(r->global, r->number, r->answer.data.get(), r->answer.length));
      }
      break;
    case kZVHttpKindDownload:
      if (state == kZVHttpStateDone && r->answer.length > 0) {
        // The number becomes the packed manifest version; for example "1.2.3" gives 0x030201.
        number = CGlobal_ManifestVersion(std::string_view(r->answer.data.get(), r->answer.length));
      }
      break;
    default:
      if (state == kZVHttpStateDone) {
        number = r->number;
        if (r->answer.length > 0) text = r->answer.data.get();
      } else if (ZVHttpDownload_TryNextAPI(r, timer)) {
        return;
      }
      break;
  }
  // Unregistered and its id released before the callback, so a follow-up request started from the
  // callback sees this one gone and may take the same id.
  Unregister(r);
  ZVHttpTimerIds_Process().Release(r->timer_id);
  if (r->callback != nullptr) r->callback(code, text, number, r->user);
  ZVHttpDownload_Free(r);
}

// Example with 3 addresses: the first failure makes attempts 1 and sends, the second makes 2 and
// sends, and the third makes 3 >= 3 and gives up, so at most count-1 fail-overs follow the first
// attempt.
bool ZVHttpDownload_TryNextAPI(ZVHttpDownload* r, ZVTimer* timer) {
  if (r->resign == nullptr) {
    ZVLog_Printf(0, "UMXAPI: request without a renewable signature, no other address tried");
    return false;
  }
  ++r->attempts;
  std::string url;
  {
    CGlobal* g = r->global;
    std::scoped_lock lock(g->web_api_lock);
    if (g->web_api_count <= 0 || r->attempts >= static_cast<uint32_t>(g->web_api_count)) return false;
    // Advancing the shared index also moves every later request of the record to the new address.
    g->web_api_index = (g->web_api_index + 1) % g->web_api_count;
    g->web_api_current = g->web_api[g->web_api_index];
    url = g->web_api_current;
  }
  ZVLog_Printf(0, "UMXAPI Failed Try API Next...");
  // The stamp comes from CGlobal_WebLocalTime, so a clock set through CGlobal_SetWebClock also
  // drives retries.
  const std::string stamp = CGlobal_UMXTimeStamp(CGlobal_WebLocalTime(r->global));
  // The prefix and key are fixed-size fields that may lack a NUL; strnlen keeps the copy inside
  // the field.
  std::string prefix(r->global->web_sign.prefix,
                     strnlen(r->global->web_sign.prefix, sizeof r->global->web_sign.prefix));
  std::string key(r->global->web_sign.key, strnlen(r->global->web_sign.key, sizeof r->global->web_sign.key));
  std::string body;
  bool signed_ok = false;
  ZVHttpResign& s = *r->resign;
  if (s.raw) {
    signed_ok = CGlobal_UMXRestamp(&s.raw_body, &s.raw_sign, stamp) &&
                CGlobal_UMXSignRaw(s.raw_body, s.raw_sign, prefix, key, &body);
  } else {
    for (auto& [name, value] : s.pairs) {
      if (name == "timestamp") value = stamp;
    }
    signed_ok = CGlobal_UMXSignPairs(s.pairs, prefix, key, &body);
  }
  // Wiped before the early return below, so a failed signing also leaves no copy of the key.
  explicit_bzero(prefix.data(), prefix.size());
  explicit_bzero(key.data(), key.size());
  if (!signed_ok) return false;
  SendAttempt(r, url, body.c_str(), static_cast<int32_t>(body.size()));
  // The same id as before: the poll removed its entry, and the id is still taken.
  ZVTimer_AddTimer(timer, r->timer_id, kZVHttpPollMs, &OnZVHttpDownloadCB, r);
  return true;
}

// The entry is removed and the list is swapped out under the http lock, and the callbacks run
// after that lock is released. A callback that fails again starts a new list, and
// CGlobal_HttpFailLater adds the entry again.
void DeliverFailures(uint32_t id, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  ZVTimer_RemoveTimer(SessionTimer(g), id);
  std::vector<CGlobalHttpState::Failure> failures;
  {
    std::scoped_lock lock(g->http->lock);
    failures.swap(g->http->failures);
  }
  for (const auto& f : failures) {
    if (f.callback != nullptr) f.callback(kZVHttpStateFailed, nullptr, 0, f.user);
  }
}

// The pairs of a signed body "name=value&...&sign=...&" for a caller that
// gave only the body: split at "&" and at the first "=" of each piece.
std::unique_ptr<ZVHttpResign> PairsOfBody(std::string_view body) {
  const size_t sign_at = body.find("&sign=");
  if (sign_at == std::string_view::npos) return nullptr;
  auto resign = std::make_unique<ZVHttpResign>();
  bool stamp = false;
  std::string_view rest = body.substr(0, sign_at);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (name == "timestamp") stamp = true;
    resign->pairs.emplace_back(std::move(name), std::move(value));
  }
  return stamp ? std::move(resign) : nullptr;
}

// Without a session timer the request is dropped with no callback. Without an address or a free id
// a failure is queued. Otherwise the request is registered, sent and polled.
void Start(CGlobal* g, const char* url, int32_t kind, uint32_t number, const char* body, int32_t length,
           std::unique_ptr<ZVHttpResign> resign, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || g->http == nullptr) return;
  ZVTimer* timer = SessionTimer(g);
  if (timer == nullptr) {
    ZVLog_Printf(0, "CGlobal_HttpRequest: no session timer; request dropped");
    return;
  }
  if (url == nullptr || url[0] == 0) {
    ZVLog_Printf(0, "CGlobal_HttpRequest: no address");
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  const std::optional<uint32_t> id = ZVHttpTimerIds_Process().Take();
  if (!id) {
    ZVLog_Printf(0, "CGlobal_HttpRequest: all %u request timers busy", ZVHttpTimerIds::kCount);
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  auto* r = new ZVHttpDownload();
  r->global = g;
  r->kind = kind;
  r->number = number;
  r->callback = callback;
  r->user = user;
  r->client = ZVHttpClient_Create();
  r->timer_id = *id;
  // A resign record on any other kind is discarded, so only web API requests fail over.
  if (kind == kZVHttpKindWebApi) r->resign = std::move(resign);
  {
    // Registered before the first send, so CGlobal_HttpEndAll can find the request even while its
    // first attempt runs.
    std::scoped_lock lock(g->http->lock);
    g->http->pending.push_back(r);
  }
  SendAttempt(r, url, body, body != nullptr ? length : 0);
  ZVTimer_AddTimer(timer, r->timer_id, kZVHttpPollMs, &OnZVHttpDownloadCB, r);
}

}  // namespace

// Example: capacity 0 and a 100-byte chunk: doubled is 4096 and grown+1 is 101, so 4096 bytes.
// Then, at length 4000, a 200-byte chunk makes grown 4200 >= 4096, and the buffer becomes 8192
// bytes.
bool ZVHttpDownload_Append(ZVHttpAnswer* a, const char* chunk, uint32_t length) {
  if (length == 0) return true;
  const uint64_t grown = uint64_t{a->length} + length;
  if (grown > kZVHttpAnswerMax) return false;
  // Using >= keeps a byte for the NUL: 4096 bytes fit only when capacity is at least 4097.
  if (grown >= a->capacity) {
    // Doubling keeps a long answer's copies linear in its length; the room
    // for the NUL never takes it past the cap plus one.
    const uint64_t doubled = std::max<uint64_t>(uint64_t{a->capacity} * 2, kZVHttpAnswerFirst);
    // Capped at the maximum plus one, so an answer of exactly kZVHttpAnswerMax bytes still has
    // room for its NUL.
    const auto capacity =
        static_cast<uint32_t>(std::min<uint64_t>(std::max(doubled, grown + 1), kZVHttpAnswerMax + 1ull));
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (a->length > 0) memcpy(data.get(), a->data.get(), a->length);
    a->data = std::move(data);
    a->capacity = capacity;
  }
  memcpy(a->data.get() + a->length, chunk, length);
  a->length = static_cast<uint32_t>(grown);
  a->data[a->length] = 0;
  return true;
}

// Scans at most kCount slots from next_, wrapping at kCount. Example: next_ 1000 with slot 1000
// busy and slot 0 free returns 20000 and leaves next_ at 1.
std::optional<uint32_t> ZVHttpTimerIds::Take() {
  std::scoped_lock lock(lock_);
  for (uint32_t tried = 0; tried < kCount; ++tried) {
    const uint32_t n = next_;
    next_ = next_ + 1 >= kCount ? 0 : next_ + 1;
    if (!busy_[n]) {
      busy_[n] = true;
      return kFirst + n;
    }
  }
  return std::nullopt;
}

// Ids outside [kFirst, kFirst + kCount) are ignored, so they cannot clear another slot.
void ZVHttpTimerIds::Release(uint32_t id) {
  if (id < kFirst || id >= kFirst + kCount) return;
  std::scoped_lock lock(lock_);
  busy_[id - kFirst] = false;
}

void ZVHttpTimerIds::SetNext(uint32_t n) {
  std::scoped_lock lock(lock_);
  next_ = n % kCount;
}

// A function-local static, built on first use and shared by every record.
ZVHttpTimerIds& ZVHttpTimerIds_Process() {
  static ZVHttpTimerIds ids;
  return ids;
}

// Only a kind-2 request with a body is parsed for fail-over pairs.
void CGlobal_HttpRequest(CGlobal* g, const char* url, int32_t kind, uint32_t number, const char* body, int32_t length,
                         CGlobalHttpCallback callback, void* user) {
  std::unique_ptr<ZVHttpResign> resign;
  if (kind == kZVHttpKindWebApi && body != nullptr && length > 0) {
    resign = PairsOfBody(std::string_view(body, static_cast<size_t>(length)));
  }
  Start(g, url, kind, number, body, length, std::move(resign), callback, user);
}

void CGlobal_HttpRequestSigned(CGlobal* g, const char* url, uint32_t number, const std::string& body,
                               std::unique_ptr<ZVHttpResign> resign, CGlobalHttpCallback callback, void* user) {
  Start(g, url, kZVHttpKindWebApi, number, body.c_str(), static_cast<int32_t>(body.size()), std::move(resign), callback,
        user);
}

// The callback runs later from DeliverFailures, never inside this call; without a session timer
// the failure is dropped and the callback never runs.
void CGlobal_HttpFailLater(CGlobal* g, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr || g->http == nullptr) return;
  ZVTimer* timer = SessionTimer(g);
  if (timer == nullptr) return;
  bool first = false;
  {
    std::scoped_lock lock(g->http->lock);
    first = g->http->failures.empty();
    g->http->failures.push_back({callback, user});
  }
  // The entry exists already when the list was not empty (the poll removes
  // it before taking the list).
  if (first) ZVTimer_AddTimer(timer, kZVHttpFailureTimerId, kZVHttpPollMs, &DeliverFailures, g);
}

void CGlobal_HttpGet(CGlobal* g, const char* url, int32_t kind, uint32_t number, CGlobalHttpCallback callback,
                     void* user) {
  CGlobal_HttpRequest(g, url, kind, number, nullptr, 0, callback, user);
}

void CGlobal_HttpDownload(CGlobal* g, const char* url, CGlobalHttpCallback callback, void* user) {
  CGlobal_HttpGet(g, url, kZVHttpKindDownload, 0, callback, user);
}

// An empty update_url is still reported through the poll, so the callback arrives later, as it
// does for a network failure.
void CGlobal_CheckUpdate(CGlobal* g, CGlobalHttpCallback callback, void* user) {
  if (g == nullptr) return;
  if (g->update_url[0] == 0) {
    ZVLog_Printf(0, "CGlobal_CheckUpdate: no [UMXAPI] UpdateURL in ZVSDKConfig.dat");
    CGlobal_HttpFailLater(g, callback, user);
    return;
  }
  CGlobal_HttpDownload(g, g->update_url, callback, user);
}

void CGlobal_SetHttpDeadline(CGlobal* g, int32_t deadline_ms) {
  // Zero or a negative value restores kZVHttpDeadlineMs.
  if (g != nullptr && g->http != nullptr) g->http->deadline_ms.store(deadline_ms > 0 ? deadline_ms : kZVHttpDeadlineMs);
}

void CGlobal_SetWebProxy(CGlobal* g, uint8_t on, const char* host, int32_t port, const char* user,
                         const char* password) {
  if (g == nullptr) return;
  // Copies at most size-1 bytes and at most kProxyTextMax, and always terminates; a null text
  // gives an empty field.
  auto copy = [](char* out, size_t size, const char* text) {
    const size_t n = text != nullptr ? std::min(strnlen(text, kProxyTextMax), size - 1) : 0;
    if (n > 0) memcpy(out, text, n);
    out[n] = 0;
  };
  std::scoped_lock lock(g->web_api_lock);
  g->web_proxy_on = on;
  // The fields are wiped whether the proxy is turned on or off. The port keeps its old value when
  // off, but CopyProxy reads it only while the proxy is on.
  explicit_bzero(g->web_proxy_host, sizeof g->web_proxy_host);
  explicit_bzero(g->web_proxy_user, sizeof g->web_proxy_user);
  explicit_bzero(g->web_proxy_password, sizeof g->web_proxy_password);
  if (on != 0) {
    copy(g->web_proxy_host, sizeof g->web_proxy_host, host);
    copy(g->web_proxy_user, sizeof g->web_proxy_user, user);
    copy(g->web_proxy_password, sizeof g->web_proxy_password, password);
    g->web_proxy_port = port;
  }
}

int32_t CGlobal_DBCallAnswer(CGlobal* g, uint32_t number, const char* text, uint32_t length) {
  const size_t prefix = sizeof kDBCallPrefix - 1;
  // 19 is one more than the 18 characters of the prefix, so at least one byte must follow it.
  if (text == nullptr || length < 19) return -1;
  const std::string_view answer(text, length);
  // An error answer counts as handled (0), except for the GK list, where it is -1.
  if (answer.size() >= sizeof kDBCallError - 1 && answer.starts_with(kDBCallError)) {
    ZVLog_Printf(0, "%s", ZVLog_LoggedText(answer).c_str());
    return number == kDBCallGKList ? -1 : 0;
  }
  if (!answer.starts_with(kDBCallPrefix)) {
    ZVLog_Printf(0, "%s", ZVLog_LoggedText(answer).c_str());
    return -1;
  }
  // The answer buffer is NUL-terminated behind its length.
  const char* rest = text + prefix;
  // Each handler reads the NUL-terminated text after the prefix; other numbers are accepted
  // without one.
  if (number == kDBCallGroupList) CGlobal_DBCallBack_GetGroupList(g, rest);
  if (number == kDBCallUserList) CGlobal_DBCallBack_GetUserList(g, rest);
  if (number == kDBCallGKList) CGlobal_DBCallBack_GetGKList(g, rest);
  return 0;
}

// Example: "<string>10.2.300" gives 10, 2 << 8 and (300 & 0xFF = 44) << 16.
uint32_t CGlobal_ManifestVersion(std::string_view text) {
  static constexpr std::string_view kKey = "<key>bundle-version</key>";
  static constexpr std::string_view kString = "<string>";
  const size_t key = text.find(kKey);
  if (key == std::string_view::npos) return 0;
  const size_t open = text.find(kString, key + kKey.size());
  if (open == std::string_view::npos) return 0;
  // The decimal number at a position (modulo 256; 0 without digits).
  auto number_at = [&](size_t at) {
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // The 0xFFFF mask keeps a long digit run from overflowing; only the low byte is returned.
      value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) & 0xFFFF;
      ++at;
    }
    return value & 0xFF;
  };
  size_t start = open + kString.size();
  uint32_t version = number_at(start);
  for (int part = 1; part < 4; ++part) {
    const size_t dot = text.find('.', start);
    // A dot more than six characters past the start of a part ends the version, so a dot further
    // on in the text is not read as a part.
    if (dot == std::string_view::npos || dot - start > 6) break;
    start = dot + 1;
    version |= number_at(start) << (8 * part);
  }
  return version;
}

void CGlobal_SetWebClock(CGlobal* g, CGlobalLocalTimeSource source) {
  if (g != nullptr && g->http != nullptr) g->http->local_time.store(source);
}

// Falls back to ZVGetLocalTime_C when there is no record, no request state or no source.
uint64_t CGlobal_WebLocalTime(CGlobal* g) {
  CGlobalLocalTimeSource source = g != nullptr && g->http != nullptr ? g->http->local_time.load() : nullptr;
  return source != nullptr ? source() : ZVGetLocalTime_C();
}

// Holding the timer's lock while taking the lists and removing entries means no poll or failure
// delivery is in progress. The clients are destroyed only after every lock is dropped.
void CGlobal_HttpEndAll(CGlobal* g) {
  if (g == nullptr || g->http == nullptr) return;
  ZVTimer* timer = SessionTimer(g);
  std::vector<ZVHttpDownload*> pending;
  size_t failures = 0;
  {
    // No poll runs while the timer's lock is held, so none is half-way
    // through a request taken here.
    std::optional<std::scoped_lock<CZVLocker_C>> timer_lock;
    if (timer != nullptr) timer_lock.emplace(timer->lock);
    {
      std::scoped_lock lock(g->http->lock);
      pending.swap(g->http->pending);
      failures = g->http->failures.size();
      g->http->failures.clear();
    }
    if (timer != nullptr) {
      // The entries are removed before the ids are released, so a later request that takes the
      // same id keeps its own entry.
      for (ZVHttpDownload* r : pending) ZVTimer_RemoveTimer(timer, r->timer_id);
      ZVTimer_RemoveTimer(timer, kZVHttpFailureTimerId);
    }
  }
  for (ZVHttpDownload* r : pending) {
    ZVHttpTimerIds_Process().Release(r->timer_id);
    ZVHttpDownload_Free(r);
  }
  if (!pending.empty() || failures > 0) {
    ZVLog_Printf(0, "CGlobal_HttpEndAll: %zu requests and %zu failures ended undelivered", pending.size(), failures);
  }
}

// The count includes requests whose attempt has finished but which the poll has not yet delivered.
size_t CGlobal_HttpPendingCount(CGlobal* g) {
  if (g == nullptr || g->http == nullptr) return 0;
  std::scoped_lock lock(g->http->lock);
  return g->http->pending.size();
}

#include "app/WebAnswerRouter.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "app/AppLog.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The most of an answer one log line carries.
constexpr size_t kLoggedChars = 2000;

std::string LoggedText(const std::optional<std::string>& text) {
  if (!text) return "(no answer)";
  return ZVApp_LoggedAnswer(*text, kLoggedChars);
}

}  // namespace

// What one answer became on its worker.
struct WebAnswerResult {
  uint32_t code = 0;
  int cmd = 0;
  std::shared_ptr<const ZVUMXAnswer> answer;
  std::any read;
};

struct WebAnswerRouter::Shared {
  std::mutex lock;
  // On the GUI thread; null once the router is going, so a worker's result
  // goes nowhere and a queued delivery is dropped with it.
  std::unique_ptr<QObject> context;
  // Numbers in the order the answers came (the web API's thread), and the
  // next one the handler takes (the GUI thread).
  uint64_t arrived = 0;
  uint64_t next = 0;
  std::map<uint64_t, WebAnswerResult> ready;
};

WebAnswerRouter::WebAnswerRouter(Handler handler)
    : WebAnswerRouter(Reader(),
                      [handler = std::move(handler)](uint32_t code, int cmd, const ZVUMXAnswer& answer, std::any&) {
                        if (handler) handler(code, cmd, answer);
                      }) {}

WebAnswerRouter::WebAnswerRouter(Reader reader, ReadHandler handler)
    : reader_(std::move(reader)), handler_(std::move(handler)), shared_(std::make_shared<Shared>()) {
  shared_->context = std::make_unique<QObject>();
}

WebAnswerRouter::~WebAnswerRouter() {
  // Waits for a delivery running on the timer thread; none starts after.
  StopAnswers();
  std::unique_ptr<QObject> context;
  {
    std::scoped_lock lock(shared_->lock);
    context = std::move(shared_->context);
    shared_->ready.clear();
  }
}

void WebAnswerRouter::UMXWebServicesCallback(uint32_t code, int cmd, const char* data) {
  std::optional<std::string> text;
  if (data != nullptr) text = data;
  uint64_t number = 0;
  {
    std::scoped_lock lock(shared_->lock);
    number = shared_->arrived++;
  }
  // The reader is copied: the worker may outlive the router.
  QThreadPool::globalInstance()->start(
      [shared = shared_, reader = reader_, this, number, code, cmd, text = std::move(text)] {
        ZVLog_Printf(0, "WebAnswer cmd[%d] code[%u] %s", cmd, code, LoggedText(text).c_str());
        WebAnswerResult result{code, cmd, nullptr, {}};
        if (reader) result.read = reader(code, cmd, text ? text->c_str() : nullptr);
        // What the reader read is not parsed again for the handler.
        result.answer = std::make_shared<const ZVUMXAnswer>(text && !result.read.has_value() ? text->c_str() : nullptr);
        std::scoped_lock lock(shared->lock);
        if (!shared->context) return;
        shared->ready.emplace(number, std::move(result));
        // The router lives as long as its context: once the context has
        // gone, this queued call is dropped with it.
        QMetaObject::invokeMethod(
            shared->context.get(), [this] { deliver(); }, Qt::QueuedConnection);
      });
}

void WebAnswerRouter::deliver() {
  QPointer<QObject> alive(shared_->context.get());
  for (;;) {
    WebAnswerResult result;
    {
      std::scoped_lock lock(shared_->lock);
      const auto it = shared_->ready.find(shared_->next);
      if (it == shared_->ready.end()) return;
      result = std::move(it->second);
      shared_->ready.erase(it);
      ++shared_->next;
    }
    if (handler_) handler_(result.code, result.cmd, *result.answer, result.read);
    // A huge answer takes as long to free as to build: that too is a
    // worker's.
    QThreadPool::globalInstance()->start([done = std::move(result)] {});
    // The handler may have closed the window and its router with it.
    if (alive.isNull()) return;
  }
}

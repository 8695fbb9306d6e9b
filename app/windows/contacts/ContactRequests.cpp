/*
 * Keeps one WebAnswerRouter per request in routers_, keyed by a rising counter, and hands the
 * request function the router's raw pointer. After the handler has run, the router's removal is
 * queued on the owner's thread. The two-argument send wraps its handler with an empty Reader.
 */
#include "app/windows/contacts/ContactRequests.h"

#include <utility>

#include <QMetaObject>
#include <QObject>

#include "app/WebAnswerRouter.h"

ContactRequests::ContactRequests(QObject* owner) : owner_(owner) {}

ContactRequests::~ContactRequests() {
  // Each receiver stops its answers before the handlers' objects go.
  routers_.clear();
}

void ContactRequests::send(const std::function<void(zVUMXWebServicesDelegate*)>& request, OnAnswer onAnswer) {
  send(request, Reader(), [onAnswer = std::move(onAnswer)](uint32_t code, const ZVUMXAnswer& answer, std::any&) {
    onAnswer(code, answer);
  });
}

void ContactRequests::send(const std::function<void(zVUMXWebServicesDelegate*)>& request, Reader reader,
                           OnRead onAnswer) {
  const uint64_t key = next_++;
  auto router = std::make_unique<WebAnswerRouter>(
      std::move(reader),
      [this, key, onAnswer = std::move(onAnswer)](uint32_t code, int, const ZVUMXAnswer& answer, std::any& read) {
        onAnswer(code, answer, read);
        // Not from inside its own delivery: the receiver goes afterwards.
        QMetaObject::invokeMethod(
            owner_, [this, key] { routers_.erase(key); }, Qt::QueuedConnection);
      });
  WebAnswerRouter* raw = router.get();
  // The map owns the router before the request runs, so it exists whenever an answer comes.
  routers_.emplace(key, std::move(router));
  request(raw);
}

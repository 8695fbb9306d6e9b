// The web requests of the contact windows, each with a receiver of its own:
// a request that no address answered comes back as a failure without a
// command number, so only a receiver per request knows which request
// failed.  Answers reach their handler on the GUI thread; a receiver is
// dropped after its answer, and every one that is still waiting when the
// owner goes (its answer is then dropped).
//
// GUI thread only.  Declare it after everything its handlers use.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QObject;
class WebAnswerRouter;
class ZVUMXAnswer;
class zVUMXWebServicesDelegate;

class ContactRequests {
 public:
  // code 0 success; a failed request has another code and no answer text.
  using OnAnswer = std::function<void(uint32_t code, const ZVUMXAnswer& answer)>;

  // owner: the window whose thread the answers reach; outlives nothing of
  // this object's (the object is its member).
  explicit ContactRequests(QObject* owner);
  ~ContactRequests();
  ContactRequests(const ContactRequests&) = delete;
  ContactRequests& operator=(const ContactRequests&) = delete;

  // What a worker reads from the answer (text null without one), and its
  // handler on the GUI thread with the parsed answer and that result.
  using Reader = std::function<std::any(uint32_t code, int cmd, const char* text)>;
  using OnRead = std::function<void(uint32_t code, const ZVUMXAnswer& answer, std::any& read)>;

  // request sends one command with the receiver it is given.
  void send(const std::function<void(zVUMXWebServicesDelegate*)>& request, OnAnswer onAnswer);
  void send(const std::function<void(zVUMXWebServicesDelegate*)>& request, Reader reader, OnRead onAnswer);
  [[nodiscard]] size_t waiting() const { return routers_.size(); }

 private:
  QObject* owner_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::unique_ptr<WebAnswerRouter>> routers_;
};

// A stand-in for the web API object behind IWebApi: it writes down every
// request and answers from a thread of its own, as the web API answers on
// its timer thread, through the same delivery by ticket as the real one
// (an answer for a delegate that is gone is dropped).  Answers are scripted
// per command number, or sent by hand with Answer.
//
// Requests: any thread.  The destructor waits for the answers under way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QThreadPool>

#include "app/IWebApi.h"

class FakeWebApi final : public IWebApi {
 public:
  static constexpr uint32_t kFailure = 4294967295u;

  struct Request {
    int cmd = 0;
    std::string text;
    uint64_t ticket = 0;
  };
  // A scripted answer: a failure has code kFailure, command 0 and no text.
  struct Scripted {
    uint32_t code = 0;
    std::optional<std::string> body;
  };

  FakeWebApi() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~FakeWebApi() override {
    thread_.request_stop();
    thread_.join();
  }

  void UMXWebServicesAPI(const std::string& text, zVUMXWebServicesDelegate* delegate) override { Take(text, delegate); }
  // Every command by name ends here: composed as the SDK object composes
  // it; one that cannot be composed fails as with the real object.
  void Command(int number, const std::vector<Arg>& args, zVUMXWebServicesDelegate* delegate) override {
    std::string text;
    if (!ComposeRequest(number, args, &text)) {
      if (delegate != nullptr) Answer(delegate->Ticket(), number, kFailure, std::nullopt);
      return;
    }
    Take(text, delegate);
  }

  // Answers every later request of this command number so.
  void Script(int cmd, Scripted answer) {
    std::scoped_lock lock(lock_);
    scripts_[cmd] = std::move(answer);
  }
  void ScriptFailure(int cmd) { Script(cmd, Scripted{kFailure, std::nullopt}); }

  // Sends an answer to a ticket from the fake's thread.
  void Answer(uint64_t ticket, int cmd, uint32_t code, std::optional<std::string> body) {
    {
      std::scoped_lock lock(lock_);
      pending_.push_back([=] {
        OnUMXWebServicesCB(code, body ? body->c_str() : nullptr, code == kFailure ? 0u : static_cast<uint32_t>(cmd),
                           reinterpret_cast<void*>(static_cast<uintptr_t>(ticket)));
      });
    }
    wake_.notify_all();
  }

  // Waits until every answer so far was delivered (or dropped), and read
  // by the receivers' workers, so that the GUI thread's next turn of the
  // event loop takes the results.
  void WaitDelivered() {
    {
      std::unique_lock lock(lock_);
      idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
    }
    QThreadPool::globalInstance()->waitForDone();
  }

  std::vector<Request> Requests() {
    std::scoped_lock lock(lock_);
    return requests_;
  }

 private:
  void Take(const std::string& text, zVUMXWebServicesDelegate* delegate) {
    Request request;
    request.text = text;
    request.cmd = std::atoi(text.c_str() + (text.rfind("cmd=", 0) == 0 ? 4 : 0));
    request.ticket = delegate != nullptr ? delegate->Ticket() : 0;
    std::optional<Scripted> answer;
    {
      std::scoped_lock lock(lock_);
      requests_.push_back(request);
      const auto it = scripts_.find(request.cmd);
      if (it != scripts_.end()) answer = it->second;
    }
    if (answer) Answer(request.ticket, request.cmd, answer->code, answer->body);
  }

  void Run(std::stop_token stop) {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, stop, [this] { return !pending_.empty(); });
      if (pending_.empty()) return;
      std::function<void()> deliver = std::move(pending_.front());
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      deliver();
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  std::deque<std::function<void()>> pending_;  // guarded by lock_
  bool busy_ = false;                          // guarded by lock_
  std::map<int, Scripted> scripts_;            // guarded by lock_
  std::vector<Request> requests_;              // guarded by lock_
  std::jthread thread_;
};

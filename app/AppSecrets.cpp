/*
 * Each of read, write and remove wraps one store call in a job that Enqueue appends to jobs_ under
 * lock_. Run, on worker_, takes the jobs first in, first out and runs each outside the lock, so
 * the store never blocks the GUI thread. Answer posts each done callback back to this object's
 * thread.
 */
#include "app/AppSecrets.h"

#include <utility>

#include <QMetaObject>
#include <QPointer>

#include "av_com/comHelper/ZVLog.h"
#include "sdk/platform/IZVSecretStore.h"

AppSecrets::AppSecrets(IZVSecretStore& store, QObject* parent)
    : QObject(parent), store_(store), worker_([this](std::stop_token stop) { Run(stop); }) {}

AppSecrets::~AppSecrets() {
  // request_stop wakes the wait in Run, but Run still drains the jobs already queued before it
  // returns, so join waits for each pending store call.
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

std::string AppSecrets::StoreKey(const QString& key) { return "app/" + key.toStdString(); }

void AppSecrets::read(const QString& key, ReadDone done) {
  Enqueue([this, key, done = std::move(done)] {
    const ZVSecretRead result = store_.Read(StoreKey(key));
    std::optional<QString> secret;
    if (result.status == ZVSecretStatus::kOk) {
      secret = QString::fromStdString(result.secret);
    } else if (result.status == ZVSecretStatus::kUnavailable) {
      ZVLog_Printf(0, "AppSecrets: the secret store is unavailable; %s is not remembered", key.toUtf8().constData());
    }
    // done and the secret are copied into the answer, so the callback runs later on the GUI
    // thread, not on the worker.
    if (done) Answer([done, secret] { done(secret); });
  });
}

void AppSecrets::write(const QString& key, const QString& secret, WriteDone done) {
  Enqueue([this, key, secret = secret.toStdString(), done = std::move(done)] {
    const bool stored = store_.Write(StoreKey(key), secret) == ZVSecretStatus::kOk;
    if (!stored) {
      ZVLog_Printf(0, "AppSecrets: the secret store is unavailable; %s is not remembered", key.toUtf8().constData());
    }
    if (done) Answer([done, stored] { done(stored); });
  });
}

void AppSecrets::remove(const QString& key, WriteDone done) {
  Enqueue([this, key, done = std::move(done)] {
    const bool removed = store_.Remove(StoreKey(key)) == ZVSecretStatus::kOk;
    if (!removed) {
      ZVLog_Printf(0, "AppSecrets: the secret store is unavailable; %s could not be forgotten",
                   key.toUtf8().constData());
    }
    if (done) Answer([done, removed] { done(removed); });
  });
}

void AppSecrets::Enqueue(Job job) {
  {
    std::scoped_lock lock(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void AppSecrets::Run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(lock_);
      // The stop-token overload returns when a job arrives or a stop is requested; the queue is
      // empty after it only when stop was requested.
      wake_.wait(lock, stop, [this]() ZV_REQUIRES(lock_) { return !jobs_.empty(); });
      // Calls already made still run at shutdown: a password the user
      // asked to remember is stored before the program ends.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void AppSecrets::Answer(std::function<void()> answer) {
  // Queued to this object on the GUI thread; dropped with it, since the
  // destructor joins the worker before the object's queued calls go.
  QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

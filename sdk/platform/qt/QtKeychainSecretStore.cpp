#include "sdk/platform/qt/QtKeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// QtKeychain queues its jobs in one executor object that belongs to the
// thread of the first job, and runs them one at a time.  So every job of
// the process runs on this one thread, which lives until the process ends.
class KeychainThread {
 public:
  static KeychainThread& Instance() {
    static KeychainThread instance;
    return instance;
  }

  // Not on the job thread.  Runs the work there with the object that
  // parents its jobs.
  void Run(std::function<void(QObject* parent)> work) {
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context, [context, work = std::move(work)] { work(context); }, Qt::QueuedConnection);
  }

  bool OnThread() const { return QThread::currentThread() == &thread_; }

  // Jobs whose caller stopped waiting and that have not finished.
  std::atomic<int> given_up{0};

 private:
  KeychainThread() : context_(new QObject) {
    thread_.setObjectName("zv-keychain");
    context_->moveToThread(&thread_);
    // Runs on the job thread after its loop has ended: a job still waiting
    // for the keyring can no longer be called back, so it is freed here.
    QObject* context = context_;
    QObject::connect(&thread_, &QThread::finished, [context] { delete context; });
    thread_.start();
  }
  ~KeychainThread() {
    thread_.quit();
    thread_.wait();
  }

  QThread thread_;
  QObject* context_;
};

// One call's answer, shared by the waiting caller and the job's handler.
struct Call {
  ZVMutex lock;
  ZVCondition finished;
  bool done ZV_GUARDED_BY(lock) = false;
  bool given_up ZV_GUARDED_BY(lock) = false;
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QByteArray data;
};

enum class Kind { kRead, kWrite, kRemove };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::kRead:
      return "read";
    case Kind::kWrite:
      return "write";
    case Kind::kRemove:
      return "remove";
  }
  return "?";
}

QKeychain::Job* MakeJob(Kind kind, const QString& key, const QByteArray& secret, QObject* parent) {
  const QString service = QString::fromLatin1(QtKeychainSecretStore::kServiceName);
  QKeychain::Job* job = nullptr;
  switch (kind) {
    case Kind::kRead:
      job = new QKeychain::ReadPasswordJob(service, parent);
      break;
    case Kind::kWrite: {
      auto* write = new QKeychain::WritePasswordJob(service, parent);
      // Stored as bytes: a password need not be valid UTF-8.
      write->setBinaryData(secret);
      job = write;
      break;
    }
    case Kind::kRemove:
      job = new QKeychain::DeletePasswordJob(service, parent);
      break;
  }
  job->setKey(key);
  job->setAutoDelete(true);
  return job;
}

// Runs one job and waits for it at most `bound`.  The call comes back
// unfinished (or marked given up) when the job could not run or the bound
// passed first.
std::shared_ptr<Call> RunJob(Kind kind, const std::string& key, const std::string& secret,
                             std::chrono::milliseconds bound) {
  KeychainThread& thread = KeychainThread::Instance();
  auto call = std::make_shared<Call>();
  if (thread.OnThread()) {
    ZVLog_Printf(0, "QtKeychain %s [%s] called on the keyring thread: unavailable\n", NameOf(kind), key.c_str());
    return call;
  }
  if (thread.given_up.load() > 0) {
    ZVLog_Printf(0, "QtKeychain %s [%s]: an earlier call still waits for the keyring: unavailable\n", NameOf(kind),
                 key.c_str());
    return call;
  }
  const QString qkey = QString::fromStdString(key);
  const QByteArray qsecret = QByteArray::fromStdString(secret);
  thread.Run([call, kind, qkey, qsecret](QObject* parent) {
    QKeychain::Job* job = MakeJob(kind, qkey, qsecret, parent);
    QObject::connect(job, &QKeychain::Job::finished, job, [call, kind](QKeychain::Job* finished_job) {
      std::scoped_lock lock(call->lock);
      call->error = finished_job->error();
      call->error_text = finished_job->errorString();
      if (kind == Kind::kRead && call->error == QKeychain::NoError) {
        call->data = static_cast<QKeychain::ReadPasswordJob*>(finished_job)->binaryData();
      }
      call->done = true;
      if (call->given_up) KeychainThread::Instance().given_up.fetch_sub(1);
      call->finished.notify_all();
    });
    job->start();
  });

  std::unique_lock lock(call->lock);
  if (!call->finished.wait_for(lock, bound, [&]() ZV_REQUIRES(call->lock) { return call->done; })) {
    call->given_up = true;
    thread.given_up.fetch_add(1);
    ZVLog_Printf(0, "QtKeychain %s [%s]: no answer within %lld ms: unavailable\n", NameOf(kind), key.c_str(),
                 static_cast<long long>(bound.count()));
  }
  return call;
}

// Whether the job ended, and what QtKeychain said, under the call's lock
// (the job may still finish after the caller gave up).
struct Outcome {
  bool answered = false;
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QByteArray data;
};

Outcome OutcomeOf(const std::shared_ptr<Call>& call) {
  std::scoped_lock lock(call->lock);
  if (!call->done || call->given_up) return {};
  return {true, call->error, call->error_text, call->data};
}

void LogFailure(Kind kind, const std::string& key, const Outcome& outcome) {
  ZVLog_Printf(0, "QtKeychain %s [%s] failed: error %d (%s): unavailable\n", NameOf(kind), key.c_str(),
               static_cast<int>(outcome.error), outcome.error_text.toUtf8().constData());
}

}  // namespace

QtKeychainSecretStore::QtKeychainSecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

ZVSecretRead QtKeychainSecretStore::Read(const std::string& key) {
  const Outcome outcome = OutcomeOf(RunJob(Kind::kRead, key, {}, bound_));
  if (!outcome.answered) return {ZVSecretStatus::kUnavailable, {}};
  if (outcome.error == QKeychain::NoError) return {ZVSecretStatus::kOk, outcome.data.toStdString()};
  if (outcome.error == QKeychain::EntryNotFound) return {ZVSecretStatus::kNotFound, {}};
  LogFailure(Kind::kRead, key, outcome);
  return {ZVSecretStatus::kUnavailable, {}};
}

ZVSecretStatus QtKeychainSecretStore::Write(const std::string& key, const std::string& secret) {
  const Outcome outcome = OutcomeOf(RunJob(Kind::kWrite, key, secret, bound_));
  if (!outcome.answered) return ZVSecretStatus::kUnavailable;
  if (outcome.error == QKeychain::NoError) return ZVSecretStatus::kOk;
  LogFailure(Kind::kWrite, key, outcome);
  return ZVSecretStatus::kUnavailable;
}

ZVSecretStatus QtKeychainSecretStore::Remove(const std::string& key) {
  const Outcome outcome = OutcomeOf(RunJob(Kind::kRemove, key, {}, bound_));
  if (!outcome.answered) return ZVSecretStatus::kUnavailable;
  // Nothing stored under the key is what a removal wants.
  if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) return ZVSecretStatus::kOk;
  LogFailure(Kind::kRemove, key, outcome);
  return ZVSecretStatus::kUnavailable;
}

// The application's remembered passwords, kept in the secret store under
// "app/<settings key>" (the keys of Settings, such as "userpassword").
//
// The store can block for its whole bound (a locked keyring), so its calls
// run on one worker thread, one after another in the order they were made,
// and each answer comes back on the GUI thread through the event loop: a
// window never waits for the keyring.  When the store is unavailable the
// password is simply not remembered: one log line, and a read answers
// "none".
//
// GUI thread: every method and every answer.  The store must outlive the
// object; the destructor runs the calls still queued (each bounded by the
// store) and drops their answers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "av_com/comHelper/ZVMutex.h"

class IZVSecretStore;

class AppSecrets : public QObject {
  Q_OBJECT

 public:
  using ReadDone = std::function<void(const std::optional<QString>& secret)>;
  using WriteDone = std::function<void(bool stored)>;

  explicit AppSecrets(IZVSecretStore& store, QObject* parent = nullptr);
  ~AppSecrets() override;

  // The store's key for a settings key.
  static std::string StoreKey(const QString& key);

  // done gets the secret, or nullopt when none is stored or the store is
  // unavailable.
  void read(const QString& key, ReadDone done);
  // done gets whether the store holds the secret afterwards.
  void write(const QString& key, const QString& secret, WriteDone done = {});
  // done gets whether the store holds no secret under the key afterwards.
  void remove(const QString& key, WriteDone done = {});

 private:
  using Job = std::function<void()>;
  void Enqueue(Job job);
  void Run(std::stop_token stop);
  // Worker thread: hands an answer to the GUI thread.
  void Answer(std::function<void()> answer);

  IZVSecretStore& store_;
  ZVMutex lock_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_ ZV_GUARDED_BY(lock_);
  std::jthread worker_;  // last: stopped and joined before the rest goes
};

// Test tool: one call to the desktop keyring through QtKeychainSecretStore,
// with the environment the test gave this process.
//   zv_keychain_probe read|write|remove <key> [secret] [bound ms]
// Prints the store's log lines and then "result: <operation> ok|not
// found|unavailable"; never the secret.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/platform/qt/QtKeychainSecretStore.h"

namespace {

const char* NameOf(ZVSecretStatus status) {
  switch (status) {
    case ZVSecretStatus::kOk:
      return "ok";
    case ZVSecretStatus::kNotFound:
      return "not found";
    case ZVSecretStatus::kUnavailable:
      return "unavailable";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s read|write|remove <key> [secret] [bound ms]\n", argv[0]);
    return 2;
  }
  const std::string operation = argv[1];
  const std::string key = argv[2];
  const std::string secret = argc > 3 ? argv[3] : "";
  const long bound = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 5000;
  QtKeychainSecretStore store{std::chrono::milliseconds(bound)};
  ZVSecretStatus status = ZVSecretStatus::kUnavailable;
  if (operation == "read") {
    const ZVSecretRead read = store.Read(key);
    status = read.status;
  } else if (operation == "write") {
    status = store.Write(key, secret);
  } else if (operation == "remove") {
    status = store.Remove(key);
  } else {
    std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
    return 2;
  }
  std::printf("result: %s %s\n", operation.c_str(), NameOf(status));
  std::fflush(stdout);
  return 0;
}

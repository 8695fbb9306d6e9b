// The application's secret store on a real keyring: a gnome-keyring of
// this program's own on a private session bus, under a temporary HOME
// (ZvPrivateKeyring).  The keyring of the test desktop (scripts/
// desktop-session.sh) serves every client the test run starts at the same
// time, and its HOME gathers all their files; a program that used them
// would take as long as the whole run's traffic made it.  The probes of
// an unreachable and of a locked keyring run in processes of their own.
#include "sdk/platform/qt/QtKeychainSecretStore.h"

#include <csignal>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ZVSecretStoreSuite.h"
#include "ZvChildProcess.h"
#include "ZvPrivateKeyring.h"
#include "ZvGuiTest.h"
#include "ZvTempDir.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new ZvPrivateKeyring(true));

struct KeychainTraits {
  static void CheckPrerequisites() { ZV_NEED_SESSION_BUS(); }
  static std::unique_ptr<IZVSecretStore> Make() { return std::make_unique<QtKeychainSecretStore>(); }
};

// The first regular file under `root` whose bytes hold `needle`, or "".
std::string FileHolding(const std::filesystem::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->file_size(ec) > (64u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) return it->path().string();
  }
  return "";
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(QtKeychain, ZVSecretStoreSuite, KeychainTraits);

TEST(QtKeychainSecretStore, TheSecretReachesNoFileUnderHome) {
  ZV_NEED_SESSION_BUS();
  // The keyring's own HOME (ZvPrivateKeyring), a throw-away folder that may
  // be searched whole.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(std::string(home), ZvPrivateKeyring::Home());

  QtKeychainSecretStore store;
  const std::string secret = ZvRandomSecret();
  ASSERT_EQ(store.Write("no-file-check", secret), ZVSecretStatus::kOk);
  const ZVSecretRead read = store.Read("no-file-check");
  EXPECT_EQ(read.status, ZVSecretStatus::kOk);
  EXPECT_EQ(read.secret, secret);
  // The keyring written is the private one: a process of its own, which
  // finds its bus by the environment alone, reads the entry back.
  ZvChildProcess reader(ZV_KEYCHAIN_PROBE, {"read", "no-file-check"});
  EXPECT_TRUE(reader.WaitFor("result: read ok", nullptr, 60000)) << reader.Output();

  const std::string base64 = QByteArray::fromStdString(secret).toBase64().toStdString();
  for (const std::string& form : {secret, base64}) {
    SCOPED_TRACE(form == secret ? "as written" : "in base64");
    EXPECT_EQ(FileHolding(home, form), "");
  }
  EXPECT_EQ(store.Remove("no-file-check"), ZVSecretStatus::kOk);
}

// The probe runs in a process of its own: this program's keyring
// connection is made once and cannot be pointed elsewhere.
class KeychainProbe : public ::testing::Test {
 protected:
  using Environment = std::map<std::string, std::optional<std::string>>;

  struct Answer {
    std::string result;  // e.g. "write unavailable"
    std::string output;  // everything it printed, its log lines included
  };

  static Answer Probe(const std::vector<std::string>& args, const Environment& environment) {
    ZvChildProcess probe(ZV_KEYCHAIN_PROBE, args, environment);
    std::string line;
    if (!probe.Started() || !probe.WaitFor("result: ", &line, 60000)) return {"no answer", probe.Output()};
    // Its answer is in; an end that does not come is a hang of its own.
    if (!probe.WaitExitFor(60000)) return {"no end after the answer", probe.Output()};
    return {line.substr(line.find("result: ") + 8), probe.Output()};
  }
};

TEST_F(KeychainProbe, WithoutASessionBusTheStoreIsUnavailable) {
  ZvTempDir temp;
  const Environment no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temp.Sub("no-bus")},
                           {"DISPLAY", std::nullopt},  // no X11 autolaunch of a bus
                           {"HOME", temp.path().string()}};
  for (const std::vector<std::string>& call :
       {std::vector<std::string>{"write", "probe-key", "secret"}, std::vector<std::string>{"read", "probe-key"}}) {
    SCOPED_TRACE(call[0]);
    const Answer answer = Probe(call, no_bus);
    EXPECT_EQ(answer.result, call[0] + " unavailable");
    // One line says why; the secret is in none.
    EXPECT_NE(answer.output.find("QtKeychain " + call[0] + " [probe-key] failed: error "), std::string::npos)
        << answer.output;
    EXPECT_EQ(answer.output.find("secret"), std::string::npos) << answer.output;
  }
}

TEST_F(KeychainProbe, ALockedKeyringIsUnavailableAfterTheBound) {
  ZvTempDir temp;
  // A private bus of its own, with a keyring made, unlocked and then locked.
  ZvKeyringBus keyring;
  ASSERT_NO_FATAL_FAILURE(keyring.Start(temp));
  const Environment& session = keyring.Session();
  const std::vector<std::string> send{"--session", "--dest=org.freedesktop.secrets", "--print-reply"};
  auto with = [&](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  ZvChildProcess lock("/usr/bin/dbus-send",
                      with(send, {"/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                  "array:objpath:/org/freedesktop/secrets/collection/login"}),
                      session);
  ASSERT_EQ(lock.WaitExit(), 0);
  ZvChildProcess locked("/usr/bin/dbus-send",
                        with(send, {"/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                                    "string:org.freedesktop.Secret.Collection", "string:Locked"}),
                        session);
  ASSERT_TRUE(locked.WaitFor("boolean true")) << locked.Output();

  // Writing needs the keyring unlocked: the keyring asks for the password,
  // which nobody gives.  The call gives up after its bound.
  const std::string secret = ZvRandomSecret();
  const Answer answer = Probe({"write", "probe-key", secret, "1500"}, session);
  EXPECT_EQ(answer.result, "write unavailable");
  EXPECT_NE(answer.output.find("no answer within 1500 ms"), std::string::npos) << answer.output;
  EXPECT_EQ(answer.output.find(secret), std::string::npos) << answer.output;
}

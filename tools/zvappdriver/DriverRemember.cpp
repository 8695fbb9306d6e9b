#include "tools/zvappdriver/DriverRemember.h"

#include <memory>
#include <optional>

#include "app/AppSecrets.h"
#include "app/Settings.h"
#include "tools/zvappdriver/DriverWait.h"

namespace {

// The secret store may wait for a locked keyring for its whole bound.
constexpr int kStoreWaitMs = 60000;

}  // namespace

bool DriverRememberCompanyLogin(Settings& settings, AppSecrets& secrets, const QString& company, const QString& user,
                                const QString& password) {
  settings.setValue(Settings::kLogInStyle, QStringLiteral("COMPANY"));
  settings.setValue(Settings::kCompanyName, company);
  settings.setValue(Settings::kUserNameInCompany, user);
  settings.setValue(Settings::kRememberState, QStringLiteral("YES"));
  settings.setValue(Settings::kAutoLogInState, QStringLiteral("YES"));
  settings.sync();
  // Shared with the answer, which may come after a wait that gave up.
  auto stored = std::make_shared<std::optional<bool>>();
  secrets.write(Settings::kUserPasswordInCompany, password, [stored](bool ok) { *stored = ok; });
  DriverWaitUntil([&] { return stored->has_value(); }, kStoreWaitMs);
  return stored->value_or(false);
}

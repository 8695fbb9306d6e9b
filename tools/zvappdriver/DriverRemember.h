// The remembered company login the login window keeps: logInStyle
// "COMPANY", the company and user names, remember and automatic login on in
// the settings, and the password in the secret store under the login
// window's key (AppSecrets), so that the next start logs in by itself.
//
// GUI thread; spins the event loop until the secret store has answered.
#pragma once

#include <QString>

class AppSecrets;
class Settings;

// true once the settings are written and the store holds the password.
bool DriverRememberCompanyLogin(Settings& settings, AppSecrets& secrets, const QString& company, const QString& user,
                                const QString& password);

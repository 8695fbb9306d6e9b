// The windows' texts: the English text (or the Chinese literal) is the key,
// looked up in one of two tables: "codeLocalizedString" (login, account,
// main window, meeting creation) or "lib" (room-join and room windows).  A
// key the loaded translation lacks is shown as it stands.
//
// GUI thread (the translators are installed there).
#pragma once

#include <QCoreApplication>
#include <QString>

inline QString CodeText(const char* key) { return QCoreApplication::translate("codeLocalizedString", key); }
inline QString LibText(const char* key) { return QCoreApplication::translate("lib", key); }

// Names as the engine and the servers give them: room and user names come
// as bytes, in UTF-8 from newer servers and in GB 18030 from older ones and
// from the login strings of an IP build.  One decoder for every window,
// and the one place a name the user typed is shortened to a server's field.
//
// Any thread; pure.
#pragma once

#include <QByteArrayView>
#include <QString>

// GB 18030 bytes to text; a byte that starts no valid sequence becomes
// U+FFFD and decoding goes on after it.
QString ZVApp_FromGB18030(QByteArrayView bytes);

// UTF-8 when the bytes are valid UTF-8, else GB 18030.
QString ZVApp_EngineText(QByteArrayView bytes);

// The longest start of name whose UTF-8 takes at most max_bytes, cut only
// between whole symbols (grapheme clusters: a flag of two regional
// indicators, an emoji with its modifiers and joiners, a letter with its
// combining marks), never inside one: a symbol cut in two shows as
// another symbol or as a stray mark.  The name itself when it fits.
QString ZVApp_FitName(const QString& name, qsizetype max_bytes);

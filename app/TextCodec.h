// Names as the engine and the servers give them: room and user names come
// as bytes, in UTF-8 from newer servers and in GB 18030 from older ones and
// from the login strings of an IP build.  One decoder for every window.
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

#include "app/windows/room/MemberImages.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <array>

#include "app/AppText.h"
#include "app/widgets/LiveToolTip.h"

namespace {

struct Badge {
  const char* name;
  const char* text;
  QRgb colour;
  // What a row button in this state tells on hovering (key of the table
  // "lib"); null for the portraits.
  const char* tip = nullptr;
};

// Roles in warm colours, devices in cool ones; an "Off" state is grey.
// The row buttons' tool tips are here, with their badges, and nowhere else.
constexpr std::array kBadges{
    Badge{"user_t", "T", 0xd03030},
    Badge{"user_a", "A", 0xe08020},
    Badge{"user_speaker", "S", 0x2a9d3a},
    Badge{"user_iphone", "iP", 0x3070c0},
    Badge{"user_ipad", "iPd", 0x3090c0},
    Badge{"user_android", "An", 0x50a050},
    Badge{"user_mac", "M", 0x7060b0},
    Badge{"user_s", "PC", 0x607080},
    Badge{"handup", "H", 0xe0b000, "Hand raised: click to let this member speak"},
    Badge{"voiceOn", "V", 0x2a9d3a, "Voice on: click to close this member's voice"},
    Badge{"voiceOff", "V", 0xb0b0b0, "Voice off: click to open this member's voice"},
    Badge{"voiceHeld", "V", 0xe08020, kVoiceHeldTip},
    Badge{"viewOn", "W", 0x2a9d3a, "Watching this member's video: click to stop"},
    Badge{"viewOff", "W", 0xb0b0b0, "Not watching this member's video: click to watch"},
    Badge{"videoOn", "C", 0x2a9d3a, "Camera cast to the room: click to stop it"},
    Badge{"videoOff", "C", 0xb0b0b0, "Camera not cast: click to cast it to the room"},
    Badge{"speakerOn", "S", 0x2a9d3a, "Speaker: click to take the right back"},
    Badge{"speakerOff", "S", 0xb0b0b0, "Not the speaker: click to make this member the speaker"},
};

const Badge* FindBadge(const QString& name) {
  for (const Badge& b : kBadges) {
    if (name == QLatin1String(b.name)) return &b;
  }
  return nullptr;
}

}  // namespace

QPixmap MemberImage(const QString& name, QSize size) {
  if (name.isEmpty() || size.isEmpty()) return {};
  // The member list sets every row's images again at each refresh: a new
  // pixmap each time would be drawn and allocated afresh, and, each with a
  // key of its own, would fill Qt's pixmap cache with its disabled
  // variants until the cache's limit.  The same name and size give the
  // same pixmap; the cache bounds what is kept.
  const QString key = QStringLiteral("zv-member-%1-%2x%3").arg(name).arg(size.width()).arg(size.height());
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QString text = QStringLiteral("?");
  QColor colour(0x80, 0x80, 0x80);
  if (const Badge* b = FindBadge(name)) {
    text = QString::fromLatin1(b->text);
    colour = QColor::fromRgb(b->colour);
  }
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const QRectF area = QRectF(pixmap.rect()).adjusted(1, 1, -1, -1);
  p.drawRoundedRect(area, area.width() / 4, area.height() / 4);
  QFont font = p.font();
  font.setPixelSize(std::max(6, size.height() * 2 / (text.size() > 2 ? 5 : 4)));
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(area, Qt::AlignCenter, text);
  p.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

namespace {

// How much of a badge a disabled button shows.
constexpr double kDisabledOpacity = 0.6;

// The badge faded, for a button that cannot be clicked.  Qt's own disabled
// rendering turns an icon grey, and the badges tell a state by colour
// alone: a member casting would then look the same as one who is not on
// every row whose buttons the user may not click.
QPixmap FadedMemberImage(const QString& name, QSize size) {
  const QString key = QStringLiteral("zv-member-faded-%1-%2x%3").arg(name).arg(size.width()).arg(size.height());
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QPixmap faded(size);
  faded.fill(Qt::transparent);
  QPainter p(&faded);
  p.setOpacity(kDisabledOpacity);
  p.drawPixmap(0, 0, MemberImage(name, size));
  p.end();
  QPixmapCache::insert(key, faded);
  return faded;
}

// A row button's icon: the badge, and the same badge faded while the
// button is disabled.
QIcon MemberIcon(const QString& name, QSize size) {
  if (name.isEmpty()) return {};
  QIcon icon;
  icon.addPixmap(MemberImage(name, size), QIcon::Normal);
  icon.addPixmap(FadedMemberImage(name, size), QIcon::Disabled);
  return icon;
}

}  // namespace

void SetMemberImage(QLabel* label, const QString& name) {
  if (label == nullptr) return;
  const QPixmap now = label->pixmap();
  const bool shown = name.isEmpty() ? now.isNull() : now.size() == label->size();
  if (shown && label->property("imageName").toString() == name) return;
  label->setProperty("imageName", name);
  label->setPixmap(MemberImage(name, label->size()));
}

void SetMemberImage(QAbstractButton* button, const QString& name) {
  if (button == nullptr) return;
  // Unchanged (the list's refresh sets every state again): no new icon and
  // no repaint.
  const bool shown =
      name.isEmpty() ? button->icon().isNull() : button->icon().actualSize(button->iconSize()) == button->iconSize();
  if (shown && button->property("imageName").toString() == name) return;
  button->setProperty("imageName", name);
  button->setIcon(MemberIcon(name, button->iconSize()));
  // Live: a state that changes under the pointer (the floor granted)
  // shows its own words, not those of the state before.
  ZVSetLiveToolTip(*button, MemberImageTip(name));
}

QString MemberImageTip(const QString& name) {
  const Badge* b = FindBadge(name);
  return b != nullptr && b->tip != nullptr ? LibText(b->tip) : QString();
}

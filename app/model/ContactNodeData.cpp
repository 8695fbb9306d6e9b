/*
 * Turns a row's node to and from clipboard or drag data. Writing follows writableTypes, which
 * lists plain text and then, only when the image is non-null, the image type; writeToMimeData
 * stores each listed type. Reading in fromMimeData prefers URLs over text, and
 * fromPasteboardPropertyList picks a reader by type. Nodes read from data start from the bare
 * constructor, so every flag starts false, unlike the default constructor, and the reader then
 * sets what applies.
 */
#include "app/model/ContactNodeData.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QList>
#include <QMimeData>

namespace {

// The edge of the icon read for a file: the size of a row's icon.
constexpr int kIconSize = 32;

// The first URL of a text/uri-list text: one URL a line, '#' lines are
// comments, lines end in CRLF.
std::optional<QUrl> FirstUrlOfList(const QString& list) {
  const QStringList lines = list.split('\n');
  for (QString line : lines) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // The first line that is neither empty nor a comment is the answer, and later lines are never
    // read.
    return QUrl(line);
  }
  return std::nullopt;
}

}  // namespace

ContactNodeData::ContactNodeData()
    : name_(QString::fromLatin1(kUntitled)), container_(true), expandable_(true), selectable_(false) {}

ContactNodeData::ContactNodeData(const QString& name) : ContactNodeData() { name_ = name; }

ContactNodeData ContactNodeData::nodeDataWithName(const QString& name) { return ContactNodeData(name); }

// QString::compare may return any magnitude, so it is folded to -1, 0 or 1: "Ann" against "ann"
// gives -1, because 'A' (65) sorts before 'a' (97).
int ContactNodeData::compare(const ContactNodeData* other) const {
  if (other == nullptr) return -1;
  const int order = QString::compare(name_, other->name_, Qt::CaseSensitive);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString ContactNodeData::description() const {
  return QString::asprintf("<ContactNodeData: %p> - '", static_cast<const void*>(this)) + name_ +
         QString::asprintf("' expandable: %d, selectable: %d, container: %d", expandable_ ? 1 : 0,
                           selectable_ ? 1 : 0, container_ ? 1 : 0);
}

QStringList ContactNodeData::writableTypes() const {
  QStringList types{QString::fromLatin1(kTextType)};
  if (!image_.isNull()) types.append(QString::fromLatin1(kImageType));
  return types;
}

QVariant ContactNodeData::pasteboardPropertyListForType(const QString& type) const {
  if (type == QLatin1String(kTextType)) return name_;
  if (type == QLatin1String(kImageType) && !image_.isNull()) return image_;
  return QVariant();
}

void ContactNodeData::writeToMimeData(QMimeData& data) const {
  for (const QString& type : writableTypes()) {
    if (type == QLatin1String(kTextType)) {
      data.setText(name_);
    } else {
      // Anything other than text is the image type, which writableTypes lists only when the image
      // is non-null.
      data.setImageData(image_);
    }
  }
}

QStringList ContactNodeData::readableTypes() {
  return {QString::fromLatin1(kUrlType), QString::fromLatin1(kTextType)};
}

ContactNodeData::ReadingOptions ContactNodeData::readingOptionsForType(const QString& type) {
  if (type == QLatin1String(kTextType) || type == QLatin1String(kUrlType)) return kReadAsString;
  return kReadAsData;
}

std::optional<ContactNodeData> ContactNodeData::fromPasteboardPropertyList(const QVariant& list,
                                                                         const QString& type) {
  if (type == QLatin1String(kUrlType)) {
    std::optional<QUrl> url;
    // A QUrl value is taken as is, bytes are decoded as UTF-8 before the list is parsed, and
    // anything else is read through its text.
    if (list.canConvert<QUrl>() && list.metaType().id() == QMetaType::QUrl) {
      url = list.toUrl();
    } else if (list.metaType().id() == QMetaType::QByteArray) {
      url = FirstUrlOfList(QString::fromUtf8(list.toByteArray()));
    } else {
      url = FirstUrlOfList(list.toString());
    }
    if (!url.has_value()) return std::nullopt;
    return fromUrl(*url);
  }
  if (type == QLatin1String(kTextType)) {
    // A text node ends up neither a container nor expandable, but selectable.
    ContactNodeData node{Bare{}};
    node.name_ = list.metaType().id() == QMetaType::QByteArray ? QString::fromUtf8(list.toByteArray())
                                                                : list.toString();
    node.selectable_ = true;
    return node;
  }
  return std::nullopt;
}

std::optional<ContactNodeData> ContactNodeData::fromMimeData(const QMimeData& data) {
  // When data holds both URLs and text, the URL wins.
  if (data.hasUrls() && !data.urls().isEmpty()) return fromUrl(data.urls().first());
  if (data.hasText()) return fromPasteboardPropertyList(data.text(), QString::fromLatin1(kTextType));
  return std::nullopt;
}

ContactNodeData ContactNodeData::fromUrl(const QUrl& url) {
  ContactNodeData node{Bare{}};
  // A URL without a path has no last component either; one whose path
  // ends in "/" has an empty last component, and so an empty name.
  node.name_ = url.path().isEmpty() ? QString::fromLatin1(kUntitled) : url.fileName();
  node.selectable_ = true;
  if (url.isLocalFile()) {
    const QFileInfo info(url.toLocalFile());
    const bool directory = info.isDir();
    node.container_ = directory;
    node.expandable_ = directory;
    // The icon is read only for a path that exists; if the pixmap gives a null image, image_ stays
    // empty and only text is written.
    if (info.exists()) {
      const QIcon icon = QFileIconProvider().icon(info);
      const QImage image = icon.pixmap(kIconSize, kIconSize).toImage();
      if (!image.isNull()) node.image_ = image;
    }
  }
  return node;
}

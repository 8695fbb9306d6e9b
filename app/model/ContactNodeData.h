// The model object of one row of a tree of people and groups (a
// department, a contact group or a person): its name, an optional icon and
// the flags the people chooser reads.  It can put itself on the clipboard
// or a drag (its name as plain text, then its image) and be made from one
// (a URL or plain text).
//
// A plain value type, GUI thread only (QImage, the file icon provider).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

class QMimeData;

class ContactNodeData {
 public:
  // How a type's contents are read from a clipboard or drag.
  enum ReadingOptions { kReadAsData = 0, kReadAsString = 1 };

  static constexpr const char* kUntitled = "Untitled";
  static constexpr const char* kTextType = "text/plain";
  static constexpr const char* kUrlType = "text/uri-list";
  // Qt's own image type: the platform clipboard offers it under every image
  // format Qt can write.
  static constexpr const char* kImageType = "application/x-qt-image";

  // Name "Untitled", expandable, not selectable, a container.
  ContactNodeData();
  explicit ContactNodeData(const QString& name);
  static ContactNodeData nodeDataWithName(const QString& name);

  [[nodiscard]] const QString& name() const { return name_; }
  void setName(const QString& name) { name_ = name; }
  [[nodiscard]] const QImage& image() const { return image_; }
  void setImage(const QImage& image) { image_ = image; }
  [[nodiscard]] bool isContainer() const { return container_; }
  void setContainer(bool container) { container_ = container; }
  [[nodiscard]] bool isExpandable() const { return expandable_; }
  void setExpandable(bool expandable) { expandable_ = expandable; }
  [[nodiscard]] bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }

  // -1, 0 or 1: the names compared case-sensitively; null (an object of
  // another kind) sorts this node first (-1).
  [[nodiscard]] int compare(const ContactNodeData* other) const;
  // "<ContactNodeData: address> - 'name' expandable: 1, selectable: 0, container: 1".
  [[nodiscard]] QString description() const;

  // Writing: plain text first, then the image's type when there is one.
  [[nodiscard]] QStringList writableTypes() const;
  // The name for plain text, the image for the image type, else nothing.
  [[nodiscard]] QVariant pasteboardPropertyListForType(const QString& type) const;
  // Puts every writable type into the data, in order.
  void writeToMimeData(QMimeData& data) const;

  // Reading: the URL type, then plain text.
  [[nodiscard]] static QStringList readableTypes();
  [[nodiscard]] static ReadingOptions readingOptionsForType(const QString& type);
  // A node from one type's contents: for the URL type the first URL of a
  // URL list (text or QUrl), for plain text the text; nothing for any
  // other type or for a URL list without a URL.
  [[nodiscard]] static std::optional<ContactNodeData> fromPasteboardPropertyList(const QVariant& list,
                                                                                 const QString& type);
  // From the first readable type the data holds.
  [[nodiscard]] static std::optional<ContactNodeData> fromMimeData(const QMimeData& data);

 private:
  // The bare node the readers start from: no name, no flags.
  struct Bare {};
  explicit ContactNodeData(Bare) {}
  static ContactNodeData fromUrl(const QUrl& url);

  QString name_;
  QImage image_;
  bool container_ = false;
  bool expandable_ = false;
  bool selectable_ = false;
};

// The contact node data: defaults, description, ordering, and the way to
// and from the clipboard (plain text, URLs, the image).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <memory>
#include <optional>

#include "ZvTempDir.h"
#include "app/model/ContactNodeData.h"

namespace {

// The three flags the node tests check together, in the order container, expandable, selectable
// that the brace rows use.
struct Flags {
  bool container;
  bool expandable;
  bool selectable;
};

// Checks each flag on its own, so a failure names the one that differs.
void ExpectFlags(const ContactNodeData& node, Flags want) {
  EXPECT_EQ(node.isContainer(), want.container);
  EXPECT_EQ(node.isExpandable(), want.expandable);
  EXPECT_EQ(node.isSelectable(), want.selectable);
}

// Every way of making a node without clipboard data gives an expandable container that is not
// selectable and has no image. Only the name varies, and it falls back to Untitled.
TEST(ContactNodeData, MadeNodesHaveTheDefaults) {
  struct Row {
    const char* name;
    ContactNodeData node;
    QString wantName;
  };
  const Row rows[] = {
      {"init", ContactNodeData(), "Untitled"},
      {"with a name", ContactNodeData("Sales"), "Sales"},
      {"a person by name alone is a container too", ContactNodeData::nodeDataWithName("Anna Lee"), "Anna Lee"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.node.name(), r.wantName);
    // {true, true, false} reads: container, expandable, not selectable.
    ExpectFlags(r.node, {true, true, false});
    EXPECT_TRUE(r.node.image().isNull());
  }
}

// The description opens with the class name and a hex address that differs between runs. So the
// fresh form is matched by pattern, and the changed form only by its tail.
TEST(ContactNodeData, DescriptionNamesTheNodeAndItsFlags) {
  ContactNodeData node("Sales");
  const QRegularExpression fresh(
      "^<ContactNodeData: 0x[0-9a-f]+> - 'Sales' expandable: 1, selectable: 0, container: 1$");
  EXPECT_TRUE(fresh.match(node.description()).hasMatch()) << node.description().toStdString();
  // Each flag is flipped from its default, so the tail shows all three values changed.
  node.setExpandable(false);
  node.setSelectable(true);
  node.setContainer(false);
  EXPECT_TRUE(node.description().endsWith("- 'Sales' expandable: 0, selectable: 1, container: 0"))
      << node.description().toStdString();
}

// Compare gives -1, 0 or 1 by name, and case counts. "anna" against "Anna" gives 1 because the
// lower-case name sorts after the capital one.
TEST(ContactNodeData, CompareOrdersNamesCaseSensitively) {
  struct Row {
    const char* name;
    QString left;
    std::optional<QString> right;  // none: an object of another kind
    int want;
  };
  const Row rows[] = {
      {"equal names", "Anna", QString("Anna"), 0},
      {"before", "Anna", QString("Bert"), -1},
      {"after", "Bert", QString("Anna"), 1},
      {"case differs: not equal", "anna", QString("Anna"), 1},
      {"case differs the other way", "Anna", QString("anna"), -1},
      {"another kind of object: ascending whatever the names", "Zed", std::nullopt, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ContactNodeData left(r.left);
    if (r.right.has_value()) {
      const ContactNodeData right(*r.right);
      EXPECT_EQ(left.compare(&right), r.want);
    } else {
      // A null pointer stands for an object of another kind. The left node then sorts first (-1),
      // whatever its name.
      EXPECT_EQ(left.compare(nullptr), r.want);
    }
  }
}

// Plain text always makes a leaf: not a container, not expandable, but selectable. The text is the
// name as it is, even when empty.
TEST(ContactNodeData, ReadsPlainTextAsASelectableLeaf) {
  const QString text = QString::fromLatin1(ContactNodeData::kTextType);
  struct Row {
    const char* name;
    QVariant list;
    QString want;
  };
  // A byte array is decoded as UTF-8. Empty text still gives a node, not nothing.
  const Row rows[] = {
      {"text", QString("Anna Lee"), "Anna Lee"},
      {"bytes are UTF-8", QByteArray("Zo\xc3\xab"), QString::fromUtf8("Zo\xc3\xab")},
      {"empty text", QString(), QString()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ContactNodeData> node = ContactNodeData::fromPasteboardPropertyList(r.list, text);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->name(), r.want);
    ExpectFlags(*node, {false, false, true});
  }
}

// A local URL to a directory gives an expandable, selectable container, and one to a file gives a
// leaf; both get an icon. The name is the URL's last path component.
TEST(ContactNodeData, ReadsUrls) {
  // A real folder and a real file are made, so the directory and file checks meet the file system.
  ZvTempDir temp;
  const QString folder = QString::fromStdString(temp.Sub("Team"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = QString::fromStdString(temp.Sub("notes.txt"));
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
  }
  const QString urlType = QString::fromLatin1(ContactNodeData::kUrlType);
  struct Row {
    const char* name;
    QVariant list;
    QString want;
    Flags flags;
    bool icon;
  };
  // In a URL list the lines are CRLF-separated, lines starting with # are skipped, and only the
  // first URL counts. A missing path or a web URL gets no icon. A URL with no path is named
  // Untitled, but one ending in a slash gets an empty name.
  const Row rows[] = {
      {"a directory", QUrl::fromLocalFile(folder), "Team", {true, true, true}, true},
      {"a plain file", QUrl::fromLocalFile(file), "notes.txt", {false, false, true}, true},
      {"a URL list's first URL", QString("# dropped\r\n" + QUrl::fromLocalFile(file).toString() + "\r\nfile:///tmp\r\n"),
       "notes.txt", {false, false, true}, true},
      {"a missing file is neither", QUrl::fromLocalFile(folder + "/gone"), "gone", {false, false, true}, false},
      {"a web URL", QUrl("https://example.com/people/anna"), "anna", {false, false, true}, false},
      {"no path at all: Untitled", QUrl("https://example.com"), "Untitled", {false, false, true}, false},
      {"an empty last component: empty name", QUrl("https://example.com/people/"), "", {false, false, true}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ContactNodeData> node = ContactNodeData::fromPasteboardPropertyList(r.list, urlType);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->name(), r.want);
    ExpectFlags(*node, r.flags);
    EXPECT_EQ(!node->image().isNull(), r.icon);
  }
}

// Nothing comes from a type other than the readable ones, from a URL list holding only comments,
// or from mime data with neither text nor URLs.
TEST(ContactNodeData, NothingFromOtherTypesOrAnEmptyList) {
  EXPECT_FALSE(ContactNodeData::fromPasteboardPropertyList(QString("x"), "image/png").has_value());
  EXPECT_FALSE(ContactNodeData::fromPasteboardPropertyList(QString("# only a comment\r\n"),
                                                           QString::fromLatin1(ContactNodeData::kUrlType))
                   .has_value());
  QMimeData empty;
  EXPECT_FALSE(ContactNodeData::fromMimeData(empty).has_value());
}

// The URL list is listed before plain text. Both are read as strings, and any other type is read
// as data.
TEST(ContactNodeData, ReadableTypesAndTheirOptions) {
  EXPECT_EQ(ContactNodeData::readableTypes(), (QStringList{"text/uri-list", "text/plain"}));
  EXPECT_EQ(ContactNodeData::readingOptionsForType("text/uri-list"), ContactNodeData::kReadAsString);
  EXPECT_EQ(ContactNodeData::readingOptionsForType("text/plain"), ContactNodeData::kReadAsString);
  EXPECT_EQ(ContactNodeData::readingOptionsForType("image/png"), ContactNodeData::kReadAsData);
}

// When both URLs and text are present, the URL wins: the name is bert, not the text.
TEST(ContactNodeData, MimeDataPrefersTheUrl) {
  QMimeData data;
  data.setText("Anna Lee");
  data.setUrls({QUrl("https://example.com/people/bert")});
  std::optional<ContactNodeData> node = ContactNodeData::fromMimeData(data);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->name(), "bert");

  QMimeData text;
  text.setText("Anna Lee");
  node = ContactNodeData::fromMimeData(text);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->name(), "Anna Lee");
}

// Writing lists plain text first and adds the Qt image type only when the node has an image.
TEST(ContactNodeData, WritesTextFirstThenTheImage) {
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::blue);
  struct Row {
    const char* name;
    QImage image;
    QStringList types;
  };
  const Row rows[] = {
      {"without an image: text only", QImage(), {"text/plain"}},
      {"with an image: text, then the image", icon, {"text/plain", "application/x-qt-image"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactNodeData node("Anna Lee");
    node.setImage(r.image);
    EXPECT_EQ(node.writableTypes(), r.types);
    EXPECT_EQ(node.pasteboardPropertyListForType("text/plain").toString(), "Anna Lee");
    // Without an image, the value for the image type converts to a null QImage, which equals the
    // row's empty image.
    EXPECT_EQ(node.pasteboardPropertyListForType("application/x-qt-image").value<QImage>(), r.image);
    QMimeData data;
    node.writeToMimeData(data);
    EXPECT_EQ(data.text(), "Anna Lee");
    // The mime data carries an image only when the node's image is not null.
    EXPECT_EQ(data.hasImage(), !r.image.isNull());
    // Read back, the text makes a selectable leaf of the same name.
    const std::optional<ContactNodeData> back = ContactNodeData::fromMimeData(data);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name(), "Anna Lee");
  }
}

}  // namespace

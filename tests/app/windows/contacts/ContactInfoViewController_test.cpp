// The contact card's edit toggle by keyboard: while the card is edited,
// Enter in its fields saves as the second press of the toggle does; a card
// only shown marks nothing for Enter to submit.
#include "app/windows/contacts/ContactInfoViewController.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "ZvGuiTest.h"
#include "app/widgets/WindowKeys.h"

TEST(ContactCard, EnterSavesTheEditedCard) {
  struct Row {
    const char* name;
    int contactOrGroup;
    const char* field;  // where the new name is typed and Enter pressed
  };
  const Row rows[] = {
      {"a contact, Enter in the mobile field", 1, "mphone"},
      {"a contact, Enter in the name field", 1, "username"},
      {"a group, Enter in the name field", 0, "username"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ContactInfoViewController card;
    card.resize(320, 300);
    card.contactOrGroup = r.contactOrGroup;
    card.username->setText("Erin");
    card.mphone->setText("13900000001");
    std::vector<QVariantMap> saved;
    QObject::connect(&card, &ContactInfoViewController::backTheTheChangedContactDictionary,
                     [&](ContactInfoViewController*, const QVariantMap& values) { saved.push_back(values); });
    ZVInstallWindowKeys(card, {});
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

    // Only shown: nothing for Enter to submit.
    EXPECT_FALSE(card.changeInfoButton->isDefault());

    card.changeInfoButton->click();
    EXPECT_TRUE(card.changeInfoButton->isDefault());
    ASSERT_TRUE(card.state);
    auto* field = card.findChild<QLineEdit*>(r.field);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled());
    field->setFocus(Qt::TabFocusReason);
    field->setText(r.contactOrGroup == 1 && std::string(r.field) == "mphone" ? "13900000002" : "Erin Lee");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(card.state);
    if (std::string(r.field) == "mphone") {
      EXPECT_EQ(saved[0].value("mphone").toString(), "13900000002");
    } else {
      EXPECT_EQ(saved[0].value("name").toString(), "Erin Lee");
    }

    // Saved: shown again, nothing more to submit.
    EXPECT_FALSE(card.changeInfoButton->isDefault());
    card.close();
  }
}

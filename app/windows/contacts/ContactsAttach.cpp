#include "app/windows/contacts/ContactsAttach.h"

#include <QFrame>
#include <QVBoxLayout>

#include "app/AppText.h"
#include "app/model/DeptTree.h"
#include "app/windows/contacts/ContactData.h"
#include "app/windows/contacts/ContactsPane.h"
#include "app/windows/main/MainViewController.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

constexpr int kCmdDeptTree = 40;

// The organisation answer's flat department list, as the tree builder
// reads it.
QVariantList deptListFromAnswer(const ZVUMXAnswer& answer) {
  QVariantList list;
  for (const ZVUMXDept& d : answer.Departments()) {
    QVariantMap dept{{"id", qlonglong(d.id)}, {"pid", qlonglong(d.pid)}, {"name", QString::fromStdString(d.name)}};
    if (d.has_grade) dept.insert("grade", 1);
    list.append(dept);
  }
  return list;
}

}  // namespace

void attachContacts(MainViewController& main) {
  // An IP build has no web account and so no contacts.
  if (main.isIpMode()) return;
  main.contactsHooks.addZeroInDeptInfoList = [](QVariantList& tree) { addZeroInDeptInfoList(tree); };

  auto* pane = new ContactsPane(main.VeryRightCustomView, main.OutlineScrollView);
  auto* layout = new QVBoxLayout(main.OutlineScrollView);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pane);
  pane->setUp(main.contactInfoArray(), main.logInStyle());

  JoinHostContactModel::Entry entry;
  entry.name = CodeText("Contacts");
  entry.normal = QStringLiteral("通讯录");
  entry.normalEng = QStringLiteral("通讯录 ENG");
  entry.pressed = QStringLiteral("通讯录-按下");
  entry.pressedEng = QStringLiteral("通讯录 按下 ENG");
  main.addLeftEntry(entry, MainViewController::kStyleContacts);

  // A refresh or a search replaces what the outline shows.
  QObject::connect(&main, &MainViewController::dataContactsChanged, pane,
                   [pane, &main] { pane->setDataContactInfoArray(main.dataContactInfoArray()); });
  // An accepted change: every list again.
  QObject::connect(pane, &ContactsPane::getNewContact, &main, &MainViewController::getNewContact);

  // A company member's refresh brings his organisation again: the tree is
  // rebuilt as at login, in the list every window shares.
  main.contactsHooks.answers[kCmdDeptTree] = [&main](const ZVUMXAnswer& answer) {
    if (main.logInStyle() != kCompanyLogIn || !answer.Is("200")) return;
    DeptTree tree = buildDeptTree(deptListFromAnswer(answer));
    if (tree.leftOut != 0 || tree.depthCut) {
      ZVLog_Printf(0, "Contacts: organisation tree without %lld departments%s", static_cast<long long>(tree.leftOut),
                   tree.depthCut ? ", nesting cut" : "");
    }
    addZeroInDeptInfoList(tree.tops);
    const SharedContactList& shared = main.contactInfoArray();
    *shared = std::move(tree.tops);
    main.setDataContactInfoArray(shared);
  };
}

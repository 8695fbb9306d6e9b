#include "app/windows/contacts/ContactsPane.h"

#include <any>
#include <limits>
#include <utility>

#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/ShareUserInfo.h"
#include "app/model/ContectOutlineView.h"
#include "app/model/DeptMemberMerge.h"
#include "app/windows/contacts/ContactData.h"
#include "app/windows/contacts/ContactInfoViewController.h"
#include "app/windows/contacts/ContactOutlineModel.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// The pane's size in the right column.
constexpr int kPaneSide = 450;

// A selection model that refuses every change while its guard says no: the
// outline keeps the edited entry selected while the pane edits it.
class GuardedSelectionModel final : public QItemSelectionModel {
 public:
  GuardedSelectionModel(QAbstractItemModel* model, std::function<bool()> guard, QObject* parent)
      : QItemSelectionModel(model, parent), guard_(std::move(guard)) {}

  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    if (guard_()) QItemSelectionModel::select(index, command);
  }
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
    if (guard_()) QItemSelectionModel::select(selection, command);
  }

 private:
  std::function<bool()> guard_;
};

bool isMap(const QVariant& v) { return v.metaType().id() == QMetaType::QVariantMap; }

// An id as the requests carry it (32 bits); nullopt when it does not fit.
std::optional<uint32_t> webId(qint64 value, const char* what) {
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    ZVLog_Printf(0, "ContactsPane: %s id %lld cannot be sent", what, static_cast<long long>(value));
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

ContactsPane::ContactsPane(QWidget* veryRightCustomView, QWidget* parent)
    : QWidget(parent), veryRightCustomView_(veryRightCustomView) {
  setObjectName("ContactsPane");
  outlineView_ = new ContectOutlineView(this);
  outlineView_->setObjectName("OutlineView");
  outlineView_->header()->hide();
  outlineView_->setUniformRowHeights(true);
  outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  outlineView_->setSelectionMode(QAbstractItemView::SingleSelection);
  model_ = new ContactOutlineModel(this);
  outlineView_->setModel(model_);
  outlineView_->setSelectionModel(new GuardedSelectionModel(
      model_, [this] { return restoring_ || contactInfoView_.isNull() || contactInfoView_->shouldSelectOutline; },
      this));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(outlineView_);

  connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ContactsPane::outlineViewSelectionDidChange);
  connect(model_, &ContactOutlineModel::membersWanted, this, &ContactsPane::requestMembers);
  connect(outlineView_, &QTreeView::expanded, model_,
          [this](const QModelIndex& index) { model_->expansionChanged(index, true); });
  connect(outlineView_, &QTreeView::collapsed, model_,
          [this](const QModelIndex& index) { model_->expansionChanged(index, false); });
}

ContactsPane::~ContactsPane() { delete contactInfoView_.data(); }

void ContactsPane::setUp(SharedContactList contactInfoArray, int logInStyle) {
  contactInfoArray_ = contactInfoArray ? std::move(contactInfoArray) : std::make_shared<QVariantList>();
  logInStyle_ = logInStyle;
  if (logInStyle_ == kCompanyLogIn) addZeroInDeptInfoList(*contactInfoArray_);
  model_->setContactData(contactInfoArray_, logInStyle_);
}

void ContactsPane::setDataContactInfoArray(SharedContactList data) {
  std::vector<EntryKey> open;
  openRows(QModelIndex(), open);
  std::optional<EntryKey> selected;
  const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
  if (!rows.isEmpty()) selected = keyOf(rows.first());
  // The reset empties the selection; the pane follows once it is back.
  restoring_ = true;
  model_->setContactData(data ? std::move(data) : std::make_shared<QVariantList>(), logInStyle_);
  restoring_ = false;
  restoreOutline(open, selected);
}

ContactsPane::EntryKey ContactsPane::keyOf(const QModelIndex& index) const {
  EntryKey key;
  for (QModelIndex at = index; at.isValid(); at = at.parent()) {
    const QVariant item = model_->itemAt(at);
    const QVariantMap map = isMap(item) ? item.toMap() : QVariantMap();
    // Groups and contacts, departments and members, are numbered apart:
    // the kind keeps a contact from being taken for a group of its number.
    QString part;
    if (logInStyle_ == kPersonalLogIn) {
      part = map.contains("GRADE") ? QStringLiteral("g") : QStringLiteral("c");
      const QString id = idText(map.value("ID"));
      part += id.isEmpty() ? QStringLiteral("n") + map.value("NAME").toString() : id;
    } else {
      part = map.contains("grade") ? QStringLiteral("d") : QStringLiteral("m");
      const QString id = idText(map.value("id"));
      part += id.isEmpty() ? QStringLiteral("n") + map.value("name").toString() : id;
    }
    key.prepend(part);
  }
  return key;
}

QModelIndex ContactsPane::indexOf(const EntryKey& key) const {
  QModelIndex parent;
  for (const QString& part : key) {
    QModelIndex found;
    for (int r = 0; r < model_->rowCount(parent) && !found.isValid(); ++r) {
      const QModelIndex child = model_->index(r, 0, parent);
      if (keyOf(child).constLast() == part) found = child;
    }
    if (!found.isValid()) return {};
    parent = found;
  }
  return parent;
}

void ContactsPane::openRows(const QModelIndex& parent, std::vector<EntryKey>& out) const {
  for (int r = 0; r < model_->rowCount(parent); ++r) {
    const QModelIndex child = model_->index(r, 0, parent);
    if (!outlineView_->isExpanded(child)) continue;
    out.push_back(keyOf(child));
    openRows(child, out);
  }
}

void ContactsPane::restoreOutline(const std::vector<EntryKey>& open, const std::optional<EntryKey>& selected) {
  for (const EntryKey& key : open) {
    const QModelIndex index = indexOf(key);
    if (index.isValid()) outlineView_->expand(index);
  }
  const QModelIndex index = selected ? indexOf(*selected) : QModelIndex();
  if (index.isValid()) {
    restoring_ = true;
    outlineView_->selectionModel()->setCurrentIndex(index,
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    restoring_ = false;
    outlineView_->scrollTo(index);
  }
  // The pane changes only while it is what the right column shows.
  if (contactInfoView_.isNull() || contactInfoView_->isHidden()) return;
  if (!index.isValid()) {
    // The entry is gone: so is its card, and an edit of it ends unsent.
    contactInfoView_->leaveEditing();
    contactInfoView_->hide();
    return;
  }
  // An edit under way keeps what the user typed.
  if (contactInfoView_->state) return;
  outlineViewSelectionDidChange();
}

SharedContactList ContactsPane::dataContactInfoArray() const { return model_->contactData(); }

ContactInfoViewController* ContactsPane::contactInfoView() {
  if (contactInfoView_.isNull()) {
    contactInfoView_ = new ContactInfoViewController(veryRightCustomView_);
    contactInfoView_->hide();
    connect(contactInfoView_, &ContactInfoViewController::backTheContactArray, this,
            &ContactsPane::backTheContactArray);
    connect(contactInfoView_, &ContactInfoViewController::backTheTheChangedContactDictionary, this,
            &ContactsPane::backTheTheChangedContactDictionary);
  }
  return contactInfoView_;
}

QVariant ContactsPane::selectedItem() const {
  const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return {};
  return model_->itemAt(rows.first());
}

void ContactsPane::outlineViewSelectionDidChange() {
  if (restoring_) return;
  const QVariant item = selectedItem();
  std::optional<int> kind;
  if (logInStyle_ == kCompanyLogIn) {
    // No row selected, or no entry, counts as a department.
    kind = contactOrGroupFor(logInStyle_, item).value_or(0);
  } else {
    kind = contactOrGroupFor(logInStyle_, item);
  }
  if (!kind) return;
  contactInfoView()->contactOrGroup = *kind;
  contactCustomViewAdd();
}

void ContactsPane::contactCustomViewAdd() {
  ContactInfoViewController* pane = contactInfoView();
  if (veryRightCustomView_ != nullptr) {
    veryRightCustomView_->show();
    // The right column shows one pane at a time; the main window's room
    // panes stay its own, only hidden.
    for (QWidget* child : veryRightCustomView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
  } else {
    pane->hide();
  }
  if (outlineView_->selectionModel()->selectedRows().isEmpty()) return;
  pane->show();
  const QVariant item = selectedItem();
  if (!isMap(item)) return;
  const QVariantMap map = item.toMap();
  struct Fill {
    bool buttons;
    QString username, mphone, email, remark;
    bool labels;
  };
  Fill fill{false, {}, {}, {}, {}, false};
  const int kind = pane->contactOrGroup;
  if (logInStyle_ == kPersonalLogIn) {
    if (kind == 1) {
      fill = {true,
              map.value("NAME").toString(),
              map.value("MPHONE").toString(),
              CodeText("暂无SDK"),
              map.value("MEMO").toString(),
              true};
    } else {
      fill = {kind == 0, map.value("NAME").toString(), {}, {}, {}, false};
    }
  } else if (kind == 1) {
    fill = {false,
            map.value("nickname").toString(),
            map.value("mphone").toString(),
            map.value("mail").toString(),
            map.value("truename").toString(),
            true};
  } else {
    fill = {false, map.value("name").toString(), {}, {}, {}, false};
  }
  pane->changeInfoButton->setEnabled(fill.buttons);
  pane->deleteButton->setEnabled(fill.buttons);
  pane->username->setText(fill.username);
  pane->mphone->setText(fill.mphone);
  pane->email->setText(fill.email);
  pane->remark->setText(fill.remark);
  for (QWidget* label : std::initializer_list<QWidget*>{pane->l1, pane->l2, pane->l3, pane->l4, pane->imageView,
                                                        pane->shouji, pane->youxiang, pane->beizhu}) {
    label->setVisible(fill.labels);
  }
  pane->setGeometry(0, 0, kPaneSide, kPaneSide);
}

void ContactsPane::backTheTheChangedContactDictionary(ContactInfoViewController*, const QVariantMap& values) {
  const QVariant item = selectedItem();
  if (!isMap(item)) return;
  // Only a personal user's contacts and groups can be changed; the pane's
  // buttons are off for everything else.
  if (logInStyle_ != kPersonalLogIn) {
    ZVLog_Printf(0, "ContactsPane: edit of an organisation entry ignored");
    return;
  }
  const QVariantMap map = item.toMap();
  const QString id = idText(map.value("ID"));
  const qint64 idValue = ZVApp_IdValue(map.value("ID"));
  const QByteArray name = values.value("name").toString().toUtf8();
  const QByteArray phone = values.value("mphone").toString().toUtf8();
  IWebApi* web = AppContext::current().webApi;
  if (web == nullptr) return;
  // A group is the entry with a "GRADE"; a contact has none.  The kind,
  // not the size of the id, decides: the service numbers contacts and
  // groups from ranges of its own, and a contact edited as a group is
  // refused.
  if (!map.contains("GRADE")) {
    const std::optional<uint32_t> contact = webId(idValue, "contact");
    if (!contact) return;
    // The contact's group, so the edit keeps it there; a search result is
    // a flat list of contacts, so the group is then found in the contacts
    // of set-up.
    std::optional<QString> group = getTheGroupsID(*dataContactInfoArray(), id);
    if (!group && contactInfoArray_ && dataContactInfoArray() != contactInfoArray_) {
      group = getTheGroupsID(*contactInfoArray_, id);
    }
    const QByteArray groups = group.value_or(QString()).toUtf8();
    requests_.send(
        [&](zVUMXWebServicesDelegate* r) {
          web->UMXWebServicesAPI_ContactsEdit(name.constData(), phone.constData(), 0, *contact,
                                              group ? groups.constData() : nullptr, r);
        },
        [this](uint32_t code, const ZVUMXAnswer& a) { contactsEditAnswer(code, a); });
  } else {
    const std::optional<uint32_t> gid = webId(idValue, "group");
    // The group's owner, as the add window names him for a new group.
    const std::optional<uint32_t> user = userId();
    if (!gid || !user) return;
    requests_.send(
        [&](zVUMXWebServicesDelegate* r) {
          web->UMXWebServicesAPI_ContactsGroupEdit(*gid, *user, name.constData(), r);
        },
        [this](uint32_t code, const ZVUMXAnswer& a) { contactsGroupEditAnswer(code, a); });
  }
}

std::optional<uint32_t> ContactsPane::userId() { return webId(ShareUserInfo::sharedManager().userIdNum, "user"); }

void ContactsPane::backTheContactArray(ContactInfoViewController*) {
  if (deleteSheet_) return;
  const QVariant item = selectedItem();
  auto* alert = new QMessageBox(window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setObjectName("deleteSheet");
  alert->setText(CodeText("Sure to delete?"));
  QString info = isMap(item) ? item.toMap().value("NAME").toString() : QString();
  // A group's contacts that no other group holds go with it: the user is
  // told whom he deletes, since a contact in no group is out of reach.
  if (const QStringList alone = namesOf(contactsLeftAlone(item)); !alone.isEmpty()) {
    info += QStringLiteral("\n\n") +
            CodeText("Contacts in no other group are deleted with it: %1").arg(alone.join(QStringLiteral(", ")));
  }
  alert->setInformativeText(info);
  alert->setIcon(QMessageBox::Question);
  alert->setProperty("imageName", QStringLiteral("通讯录详情_u147"));
  QPushButton* ok = alert->addButton(CodeText("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = alert->addButton(CodeText("Cancel"), QMessageBox::RejectRole);
  alert->setDefaultButton(ok);
  alert->setEscapeButton(cancel);
  connect(alert, &QMessageBox::finished, this,
          [this, alert, ok] { alertSheetDidEnd(alert->clickedButton() == ok ? 1 : 0); });
  deleteSheet_ = alert;
  alert->open();
}

void ContactsPane::alertSheetDidEnd(int returnCode) {
  if (returnCode != 1) return;
  const QVariant item = selectedItem();
  if (!isMap(item)) return;
  if (logInStyle_ != kPersonalLogIn) {
    ZVLog_Printf(0, "ContactsPane: removal of an organisation entry ignored");
    return;
  }
  IWebApi* web = AppContext::current().webApi;
  if (web == nullptr) return;
  const QVariantMap map = item.toMap();
  if (contactInfoView()->contactOrGroup != 0) {
    const QByteArray ids = idText(map.value("ID")).toUtf8();
    requests_.send([&](zVUMXWebServicesDelegate* r) { web->UMXWebServicesAPI_ContactsRemove(ids.constData(), r); },
                   [this](uint32_t code, const ZVUMXAnswer& a) { contactsRemoveAnswer(code, a); });
  } else {
    const std::optional<uint32_t> gid = webId(ZVApp_IdValue(map.value("ID")), "group");
    if (!gid) return;
    // The contacts the sheet named go first, by their own removal: the
    // group's removal keeps its contacts (0), and one kept in no group is
    // out of the user's reach.  Contacts also in another group stay there.
    QStringList alone;
    for (const QVariant& c : contactsLeftAlone(item)) alone << idText(c.toMap().value("ID"));
    const auto removeGroup = [this, gid = *gid] {
      IWebApi* api = AppContext::current().webApi;
      if (api == nullptr) return;
      requests_.send([&](zVUMXWebServicesDelegate* r) { api->UMXWebServicesAPI_ContactsGroupRemove(gid, 0, r); },
                     [this](uint32_t code, const ZVUMXAnswer& a) { contactsGroupRemoveAnswer(code, a); });
    };
    if (alone.isEmpty()) {
      removeGroup();
      return;
    }
    const QByteArray ids = alone.join(QLatin1Char(',')).toUtf8();
    requests_.send([&](zVUMXWebServicesDelegate* r) { web->UMXWebServicesAPI_ContactsRemove(ids.constData(), r); },
                   [this, removeGroup](uint32_t code, const ZVUMXAnswer& a) {
                     if (code == 0 && a.Is("200")) {
                       removeGroup();
                       return;
                     }
                     // Nothing is gone yet: the group stays with its
                     // contacts, and the failure is told as the group's.
                     ZVLog_Printf(0, "ContactsPane: the group's own contacts were not removed (code %u)", code);
                     alertShowWithBool(false);
                   });
  }
}

QVariantList ContactsPane::contactsLeftAlone(const QVariant& item) const {
  if (logInStyle_ != kPersonalLogIn || !isMap(item) || contactOrGroupFor(logInStyle_, item) != 0) return {};
  const SharedContactList data = dataContactInfoArray();
  return data ? contactsOnlyIn(*data, item.toMap()) : QVariantList();
}

QStringList ContactsPane::namesOf(const QVariantList& contacts) {
  QStringList names;
  for (const QVariant& c : contacts) names << c.toMap().value("NAME").toString();
  return names;
}

void ContactsPane::alertShowWithBool(bool ok) {
  if (ok || failureSheet_) return;
  auto* alert = new QMessageBox(window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setObjectName("failureSheet");
  if (contactInfoView()->contactOrGroup != 0) {
    alert->setText(CodeText("删除失败"));
    alert->addButton(CodeText("返回"), QMessageBox::AcceptRole);
  } else {
    alert->setText(CodeText("Delete Failed"));
    alert->addButton(CodeText("Cancel"), QMessageBox::AcceptRole);
  }
  alert->setIcon(QMessageBox::NoIcon);
  failureSheet_ = alert;
  alert->open();
}

void ContactsPane::contactsEditAnswer(uint32_t code, const ZVUMXAnswer& answer) {
  if (code == 0 && answer.Is("200")) {
    ZVLog_Printf(0, "修改成功");
    emit getNewContact();
    return;
  }
  // The pane shows the entry as it still is, not the refused text.
  contactCustomViewAdd();
  alertShowWithBool(false);
}

void ContactsPane::contactsRemoveAnswer(uint32_t code, const ZVUMXAnswer& answer) {
  if (code == 0 && answer.Is("200")) {
    ZVLog_Printf(0, "成功删除");
    emit getNewContact();
  }
  // A removal that failed shows nothing.
}

void ContactsPane::contactsGroupEditAnswer(uint32_t code, const ZVUMXAnswer& answer) {
  if (code == 0 && answer.Is("200")) {
    ZVLog_Printf(0, "修改分组");
    emit getNewContact();
    return;
  }
  // The pane shows the entry as it still is, not the refused text.
  contactCustomViewAdd();
  alertShowWithBool(false);
}

void ContactsPane::contactsGroupRemoveAnswer(uint32_t code, const ZVUMXAnswer& answer) {
  if (code == 0 && answer.Is("200")) {
    ZVLog_Printf(0, "删除分组");
    emit getNewContact();
    return;
  }
  alertShowWithBool(false);
}

void ContactsPane::requestMembers(qint64 deptId) {
  IWebApi* web = AppContext::current().webApi;
  const std::optional<uint32_t> dept = webId(deptId, "department");
  if (web == nullptr || !dept) {
    model_->membersRequestEnded(deptId);
    return;
  }
  ++membersLoading_;
  updateOutlineEnabled();
  // The members are read on the answer's worker; only the list comes here.
  requests_.send(
      [&](zVUMXWebServicesDelegate* r) { web->UMXWebServicesAPI_OrgDeptGetUser(*dept, 0, r); },
      [](uint32_t code, int, const char* text) -> std::any { return readDeptMembers(code, ZVUMXAnswer(text)); },
      [this, deptId](uint32_t code, const ZVUMXAnswer&, std::any& read) {
        if (membersLoading_ > 0) --membersLoading_;
        const auto* members = std::any_cast<DeptMembersRead>(&read);
        takeDeptMembers(members != nullptr ? *members : DeptMembersRead(), code, deptId);
      });
}

void ContactsPane::orgDeptGetUserAnswer(uint32_t code, const ZVUMXAnswer& answer, qint64 requestedDept) {
  takeDeptMembers(readDeptMembers(code, answer), code, requestedDept);
}

void ContactsPane::takeDeptMembers(const DeptMembersRead& read, uint32_t code, qint64 requestedDept) {
  if (read.taken) {
    model_->addSubContact(read.dept, read.members);
    if (requestedDept >= 0 && requestedDept != read.dept) model_->membersRequestEnded(requestedDept);
  } else if (requestedDept >= 0) {
    ZVLog_Printf(0, "ContactsPane: members of department %lld not loaded (code %u%s%s)",
                 static_cast<long long>(requestedDept), code, read.refusal != nullptr ? ", " : "",
                 read.refusal != nullptr ? read.refusal : "");
    model_->membersRequestEnded(requestedDept);
  }
  updateOutlineEnabled();
}

void ContactsPane::updateOutlineEnabled() { outlineView_->setEnabled(membersLoading_ == 0); }

/*
 * Runs the invitee chooser: an outline of the contact tree with check boxes, and beside it the
 * chosen names. The first show builds the tree from the shared contact data and restores names
 * chosen earlier. A check click toggles the InviteeChoice and redraws both views, and selecting a
 * chosen row removes that entry. Opening a company department without members asks the web API for
 * them, merges the answer into the shared data and rebuilds the tree, carrying the choice and the
 * open rows over by row path. Confirm checks the count against the limit and hands the joined
 * names to the delegate.
 */
#include "app/windows/create/CreatSubChoosePeopleViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/IWebApi.h"
#include "app/model/ContectOutlineView.h"
#include "app/model/DeptMemberMerge.h"
#include "app/windows/create/ChoosePeopleOutlineModel.h"
#include "app/windows/create/CreatSubChoosePeopleCellView.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The only cmd a successful members answer may carry; onMembers ignores other successful answers.
constexpr int kCommandDeptUsers = 41;
constexpr int kRowHeight = 20;

// The members of a department-members answer as the contact data holds
// them; a member the service sent without some text simply lacks it.
QVariantList MemberMaps(const ZVUMXAnswer& answer) {
  QVariantList members;
  for (const ZVUMXPerson& p : answer.Persons()) {
    QVariantMap m;
    m.insert(QStringLiteral("id"), static_cast<qlonglong>(p.id));
    // A field that arrives as the text "(null)" is left out of the map. With "nickname" missing,
    // NodeFor names the leaf by "name" instead, so nickname "(null)" with name "Ann" shows "Ann".
    const std::pair<const char*, const std::string*> texts[] = {{"username", &p.username}, {"nickname", &p.nickname},
                                                                {"name", &p.name},         {"mphone", &p.mphone},
                                                                {"mail", &p.mail},         {"truename", &p.truename}};
    for (const auto& [key, value] : texts) {
      if (*value != "(null)") m.insert(QString::fromLatin1(key), QString::fromStdString(*value));
    }
    // A member is told by "username": keep it even when the service sent
    // it empty or as null.
    if (p.has_username && !m.contains(QStringLiteral("username"))) m.insert(QStringLiteral("username"), QString());
    members.push_back(m);
  }
  return members;
}

// Depth first, parents before their children, and only under rows that are open. Replaying the
// paths in order therefore opens each ancestor before its descendants, and rows hidden under a
// closed parent are not kept.
void CollectExpanded(const QTreeView& view, const ChoosePeopleOutlineModel& model, const QModelIndex& parent,
                     std::vector<ChooseTreePath>* out) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex index = model.index(r, ChoosePeopleOutlineModel::kName, parent);
    if (!view.isExpanded(index)) continue;
    out->push_back(ChoosePeopleTree_PathOf(*model.nodeAt(index)));
    CollectExpanded(view, model, index, out);
  }
}

}  // namespace

CreatSubChoosePeopleViewController::CreatSubChoosePeopleViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("CreatSubChoosePeopleViewController");
  setAttribute(Qt::WA_DeleteOnClose);
  // Titled, closable, miniaturisable, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(600, 300);

  model_ = new ChoosePeopleOutlineModel(this);
  outlineView_ = new ContectOutlineView(this);
  outlineView_->setObjectName("_outlineView");
  outlineView_->setModel(model_);
  outlineView_->setUniformRowHeights(true);
  outlineView_->header()->setStretchLastSection(false);
  outlineView_->header()->setSectionResizeMode(ChoosePeopleOutlineModel::kName, QHeaderView::Stretch);
  outlineView_->header()->setSectionResizeMode(ChoosePeopleOutlineModel::kCheck, QHeaderView::ResizeToContents);
  // Check clicks arrive from the model with the clicked node. Every expansion, the user's or the
  // rebuild's, goes to outlineAsksForChildren.
  connect(model_, &ChoosePeopleOutlineModel::checkClicked, this, &CreatSubChoosePeopleViewController::checkButton);
  connect(outlineView_, &QTreeView::expanded, this, &CreatSubChoosePeopleViewController::outlineAsksForChildren);

  tableView_ = new QTableWidget(0, 1, this);
  tableView_->setObjectName("tableView");
  tableView_->horizontalHeader()->hide();
  tableView_->horizontalHeader()->setStretchLastSection(true);
  tableView_->verticalHeader()->hide();
  tableView_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
  tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(tableView_, &QTableWidget::itemSelectionChanged, this,
          &CreatSubChoosePeopleViewController::tableViewSelectionDidChange);

  confirmButton_ = new QPushButton(CodeText("Confirm"), this);
  confirmButton_->setObjectName("confirmButton");
  cancelButton_ = new QPushButton(CodeText("Cancel"), this);
  cancelButton_->setObjectName("cancelButton");
  connect(confirmButton_, &QPushButton::clicked, this, &CreatSubChoosePeopleViewController::Confirm);
  connect(cancelButton_, &QPushButton::clicked, this, &CreatSubChoosePeopleViewController::Cancel);

  auto* lists = new QHBoxLayout;
  lists->addWidget(outlineView_, 3);
  lists->addWidget(tableView_, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(confirmButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);
}

CreatSubChoosePeopleViewController::~CreatSubChoosePeopleViewController() = default;

void CreatSubChoosePeopleViewController::setDelegate(CreatSubChoosePeopleViewControllerDelegate* delegate,
                                                     QObject* owner) {
  delegate_ = delegate;
  delegateOwner_ = owner;
}

void CreatSubChoosePeopleViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Setup runs once, on the first show, so the setters must come before it; later rebuilds go
  // through initTreeNode.
  if (!loaded_) viewDidLoad();
}

void CreatSubChoosePeopleViewController::viewDidLoad() {
  loaded_ = true;
  initTreeNode();
  if (!createNamesWithComma_.isEmpty()) {
    // The names given by the form are matched onto the new tree once and then dropped.
    choice_.Restore(createNamesWithComma_, *model_->tree().root);
    createNamesWithComma_.clear();
    model_->reloadData();
    reloadChosenList();
  }
}

void CreatSubChoosePeopleViewController::initTreeNode() {
  // The open rows and the chosen entries are taken as row paths before setTree swaps in the new
  // tree, since only paths can be looked up again in it.
  std::vector<ChooseTreePath> expanded;
  CollectExpanded(*outlineView_, *model_, {}, &expanded);
  const std::vector<ChooseTreePath> chosen = choice_.Paths();
  model_->setTree(ChoosePeopleTree_Build(*contactInfoArray_, company_, CodeText("Contacts")));
  choice_.Rebind(*model_->tree().root, chosen);
  // Without the flag, each expand below would reach outlineAsksForChildren and could send requests
  // for departments the user only had open.
  reexpanding_ = true;
  for (const ChooseTreePath& path : expanded) {
    if (ContactTreeNode* node = ChoosePeopleTree_AtPath(*model_->tree().root, path)) {
      outlineView_->expand(model_->indexOf(node));
    }
  }
  reexpanding_ = false;
  model_->reloadData();
  reloadChosenList();
}

void CreatSubChoosePeopleViewController::reloadChosenList() {
  // Blocks itemSelectionChanged while the rows are cleared and rebuilt, so the clearing is not
  // taken as a selection that removes an entry.
  const QSignalBlocker block(tableView_);
  tableView_->clearSelection();
  tableView_->setRowCount(0);
  const auto& entries = choice_.entries();
  tableView_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
    // Table row i shows entries[i], which lets tableViewSelectionDidChange remove by the selected
    // row index.
    tableView_->setCellWidget(row, 0, new CreatSubChoosePeopleCellView(entries[static_cast<size_t>(row)].name));
    tableView_->setRowHeight(row, kRowHeight);
  }
}

void CreatSubChoosePeopleViewController::checkButton(ContactTreeNode* node) {
  if (node == nullptr) return;
  choice_.Toggle(*node);
  model_->reloadData();
  reloadChosenList();
}

void CreatSubChoosePeopleViewController::tableViewSelectionDidChange() {
  const QList<QTableWidgetSelectionRange> ranges = tableView_->selectedRanges();
  if (ranges.isEmpty()) return;
  // Only the top row of the first selected range counts, and nothing more happens when RemoveAt
  // reports no removal.
  if (!choice_.RemoveAt(static_cast<size_t>(ranges.front().topRow()))) return;
  // The list is rebuilt after the selection change has run its course.
  QTimer::singleShot(0, this, [this] {
    reloadChosenList();
    model_->reloadData();
  });
}

void CreatSubChoosePeopleViewController::Confirm() {
  const size_t n = choice_.size();
  if (n == 0) return;
  // With a limit of 5 and six names chosen, the alert shows and the window stays open. number_
  // starts at 0, so unless setNumber is called, every non-empty choice is refused.
  if (static_cast<int64_t>(n) > number_) {
    logInAleartWithInfo("Too many people in meeting");
    return;
  }
  const QString names = choice_.NamesText();
  // The delegate is called only while its owner object lives. The window then closes and, with
  // WA_DeleteOnClose, is deleted.
  if (delegateOwner_ && delegate_ != nullptr) delegate_->backThecreateNamesWithComma(this, names);
  close();
}

void CreatSubChoosePeopleViewController::Cancel() { close(); }

void CreatSubChoosePeopleViewController::logInAleartWithInfo(const char* key) {
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("alert");
  box->setText(CodeText(key));
  box->setIcon(QMessageBox::Warning);
  box->setProperty("imageName", QStringLiteral("关闭 正常"));
  box->addButton(CodeText("OK"), QMessageBox::AcceptRole);
  alert_ = box;
  box->open();  // window-modal
}

void CreatSubChoosePeopleViewController::outlineAsksForChildren(const QModelIndex& index) {
  // The gates, in order: not during a rebuild's re-expansion; company users only; only nodes built
  // from a department with an id; no request already pending or answered for that id; the
  // department still found in the data and not yet holding members; and an id that fits the API's
  // unsigned 32-bit parameter (-1 is logged and skipped).
  if (reexpanding_ || !company_) return;
  const ContactTreeNode* node = model_->nodeAt(index);
  const auto it = model_->tree().deptIds.find(node);
  if (node == nullptr || it == model_->tree().deptIds.end()) return;
  const qint64 id = ZVApp_IdValue(it->second);
  if (pending_.count(id) != 0 || answered_.count(id) != 0) return;
  const std::optional<QVariantMap> dept = ChoosePeopleTree_FindDept(*contactInfoArray_, id);
  if (!dept || ZVApp_DeptHasMembers(*dept)) return;
  if (id < 0 || id > UINT32_MAX) {
    ZVLog_Printf(0, "CreatSubChoosePeople: department id %lld out of range; members not asked",
                 static_cast<long long>(id));
    return;
  }
  // The router for an id is kept and reused, so a department asked again after a failure answers
  // through the same receiver, which passes the requested id to onMembers.
  auto& router = routers_[id];
  if (!router) {
    router = std::make_unique<WebAnswerRouter>(
        [this, id](uint32_t code, int cmd, const ZVUMXAnswer& answer) { onMembers(id, code, cmd, answer); });
  }
  ZVLog_Printf(0, "CreatSubChoosePeople: asking the members of department %lld", static_cast<long long>(id));
  pending_.insert(id);
  // The outline stays disabled until every pending request has been answered or has failed.
  outlineView_->setEnabled(false);
  AppContext::current().webApi->UMXWebServicesAPI_OrgDeptGetUser(static_cast<uint32_t>(id), 0, router.get());
}

void CreatSubChoosePeopleViewController::onMembers(qint64 requested, uint32_t code, int cmd,
                                                   const ZVUMXAnswer& answer) {
  // A successful answer for another command is ignored and leaves the department pending.
  if (code == 0 && cmd != kCommandDeptUsers) return;
  pending_.erase(requested);
  if (pending_.empty()) outlineView_->setEnabled(true);
  // On a transport failure or a refusal, the id is neither pending nor answered, so opening the
  // department again asks once more.
  if (code != 0) {
    ZVLog_Printf(0, "CreatSubChoosePeople: members of department %lld not answered", static_cast<long long>(requested));
    return;
  }
  if (!answer.Is("200")) {
    ZVLog_Printf(0, "CreatSubChoosePeople: members of department %lld refused (%s)", static_cast<long long>(requested),
                 answer.Return().c_str());
    return;
  }
  answered_.insert(requested);
  // The members are merged under the deptId the answer names, not the requested id, and the tree
  // is rebuilt so they appear.
  ZVApp_MergeDeptMembers(*contactInfoArray_, answer.Number("deptId"), MemberMaps(answer));
  initTreeNode();
}

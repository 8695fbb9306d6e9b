#include "app/windows/room/MemberList.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPoint>
#include <QScrollBar>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/windows/room/MemberImages.h"
#include "app/windows/room/MemberListModel.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/ZVMeetingContactCellView.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

ISdk& Sdk() { return *AppContext::current().sdk; }

std::string ForLog(const QString& text) { return ZVLog_Escape(text.toStdString()); }

// The menu items' names, as the window kept them.
const char* ItemName(MenuAction action) {
  switch (action) {
    case MenuAction::kAudio:
      return "shareSounds";
    case MenuAction::kVideo:
      return "shareVideo";
    case MenuAction::kWhiteboard:
      return "wb";
    case MenuAction::kChat:
      return "bantext";
    case MenuAction::kWhisper:
      return "banp2p";
    case MenuAction::kKickOut:
      return "kickOut";
  }
  return "";
}

// Types the SDK's member list leaves out: not counted as present, or
// special users.
bool Unlisted(int32_t type) { return type == 4 || type == 15 || type == 32; }

}  // namespace

MemberList::MemberList(QWidget* host) : QObject(host) {
  contactTableView_ = new QListView(host);
  contactTableView_->setObjectName(QStringLiteral("contactTableView"));
  model_ = new MemberListModel(this);
  contactTableView_->setModel(model_);
  contactTableView_->setSelectionMode(QAbstractItemView::NoSelection);
  contactTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  contactTableView_->setUniformItemSizes(true);
  // By pixels, so the rows in view follow from the offset (RowsInView).
  contactTableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  contactTableView_->setFocusPolicy(Qt::NoFocus);
  contactTableView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(contactTableView_, &QListView::customContextMenuRequested, this,
          [this](const QPoint& pos) { openMenuAt(pos); });
  // Rows scrolled into view, or shown by a taller table, get their widgets
  // then.
  connect(contactTableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ShowRowsInView(false); });
  viewport_ = contactTableView_->viewport();
  contactTableView_->viewport()->installEventFilter(this);

  searchField_ = new QLineEdit(host);
  searchField_->setObjectName(QStringLiteral("searchField"));
  searchField_->setClearButtonEnabled(true);
  connect(searchField_, &QLineEdit::textChanged, this, &MemberList::searchFieldChange);

  portraitView_ = new QLabel(host);
  portraitView_->setObjectName(QStringLiteral("portraitView"));
  portraitView_->resize(32, 32);
}

MemberList::~MemberList() { delete menu_; }

void MemberList::load() {
  std::vector<ZVSDK_User> all;
  Sdk().GetAllUserInfo(all);
  usersAry_.Assign(std::move(all));
  Filter();
  ReloadTable();
  emit usersChanged();
}

void MemberList::showOwnPortrait() {
  const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo();
  SetMemberImage(portraitView_, me ? QString::fromStdString(OwnPortrait(*me)) : QString());
}

void MemberList::observeRowNotifications() {
  if (observing_) return;
  observing_ = true;
  AppEvents* events = AppContext::current().events;
  connect(events, &AppEvents::clickVoiceBtn, this,
          [this](const QVariantMap& info) { RowButtonClicked(RowButton::kVoice, info); });
  connect(events, &AppEvents::clickCastVideoBtn, this,
          [this](const QVariantMap& info) { RowButtonClicked(RowButton::kCastVideo, info); });
  connect(events, &AppEvents::clickViewVideoBtn, this,
          [this](const QVariantMap& info) { RowButtonClicked(RowButton::kViewVideo, info); });
  connect(events, &AppEvents::clickSpeakerBtn, this,
          [this](const QVariantMap& info) { RowButtonClicked(RowButton::kSpeaker, info); });
}

void MemberList::refill() {
  std::vector<ZVSDK_User> all;
  Sdk().GetAllUserInfo(all);
  usersAry_.Assign(std::move(all));
  // The lists hold copies, so a search result is made again from the new
  // ones.
  Filter();
  ReloadTable();
  emit usersChanged();
  CloseMenuOfGoneMember();
}

void MemberList::setAway(bool away) {
  away_ = away;
  contactTableView_->setEnabled(!away);
  // The room that comes back may give the menu's member's id to another.
  if (away && menu_) menu_->close();
}

QString MemberList::SearchText() const { return searchField_->text(); }

const std::vector<ZVSDK_User>& MemberList::shownUsers() const { return searching_ ? searchAry_ : usersAry_.users(); }

void MemberList::Filter() {
  const QString text = SearchText();
  searching_ = !text.isEmpty();
  if (!searching_) {
    searchAry_.clear();
    found_.clear();
    foundVersion_.reset();
    return;
  }
  // The names are searched again only when the members or the text
  // changed; the result always takes the members' records as they are now.
  if (foundVersion_ != usersAry_.version() || foundText_ != text) {
    found_.clear();
    for (size_t i = 0; i < usersAry_.size(); ++i) {
      if (MemberName(usersAry_[i].pUser).contains(text, Qt::CaseSensitive)) found_.push_back(i);
    }
    foundVersion_ = usersAry_.version();
    foundText_ = text;
  }
  searchAry_.clear();
  for (const size_t i : found_) searchAry_.push_back(usersAry_[i]);
}

void MemberList::searchFieldChange() {
  const QString text = SearchText();
  ZVLog_Printf(0, "%s", ForLog(text).c_str());
  if (text.isEmpty()) ZVLog_Printf(0, "退出搜索，用原始数据");
  Filter();
  ReloadTable();
}

RoomModes MemberList::CurrentModes() const {
  ISdk& sdk = Sdk();
  RoomModes room;
  room.combineStream = sdk.IsRoomCombineStream();
  room.adminMode = sdk.IsAdminMode();
  room.speakFree = sdk.IsSpeakFreeMode();
  if (const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo()) {
    room.myType = me->nUserType;
    room.myId = me->dwUserID;
  }
  return room;
}

MemberList::TableKey MemberList::CurrentTableKey() const {
  return TableKey{usersAry_.version(), searching_ ? SearchText() : QString()};
}

void MemberList::ReloadTable() {
  // The table's rows take their members again only when who is shown
  // changed; each row configured reads its member's state as it is now.
  if (tableKey_ != CurrentTableKey()) {
    model_->setRows(shownUsers());
    tableKey_ = CurrentTableKey();
  }
  ShowRowsInView(true);
}

std::pair<int, int> MemberList::RowsInView() const {
  const int rows = model_->rowCount();
  // The viewport's height as the table's size gives it, also before the
  // table is first shown and laid out; the rows are of one height, from
  // the top, and the table scrolls by pixels.
  const int height = contactTableView_->maximumViewportSize().height();
  const int offset = std::max(0, contactTableView_->verticalScrollBar()->value());
  const int first = std::min(rows, offset / MemberListModel::kRowHeight);
  const int last =
      std::clamp((offset + height + MemberListModel::kRowHeight - 1) / MemberListModel::kRowHeight, first, rows);
  return {first, last};
}

void MemberList::ShowRowsInView(bool reload) {
  // A row widget placed may lay the table out, which may move its offset
  // and call here again: that call's rows are shown once this one is done.
  if (showing_) {
    showAgain_ = true;
    return;
  }
  showing_ = true;
  do {
    showAgain_ = false;
    const auto [first, last] = RowsInView();
    std::vector<const QObject*> out;
    for (const auto& [cell, known] : cells_) {
      if (!known.index.isValid() || known.index.row() < first || known.index.row() >= last) out.push_back(cell);
    }
    for (const QObject* cell : out) {
      // A row the model dropped took its widget with it.
      const QPersistentModelIndex index = cells_[cell].index;
      cells_.erase(cell);
      if (!index.isValid()) continue;
      if (QWidget* widget = contactTableView_->indexWidget(index)) widget->hide();
      contactTableView_->setIndexWidget(index, nullptr);
    }
    std::optional<RoomModes> room;
    for (int row = first; row < last; ++row) {
      if (!reload && rowWidget(row) != nullptr) continue;
      if (!room) room = CurrentModes();
      ConfigureRow(row, *room);
    }
    reload = false;
  } while (showAgain_);
  showing_ = false;
}

bool MemberList::eventFilter(QObject* watched, QEvent* event) {
  // By the pointer kept: the filter also sees the viewport's last events
  // while the table is taken down.
  if (watched == viewport_ && event->type() == QEvent::Resize) ShowRowsInView(false);
  return QObject::eventFilter(watched, event);
}

ZVMeetingContactCellView* MemberList::rowWidget(int row) const {
  return qobject_cast<ZVMeetingContactCellView*>(contactTableView_->indexWidget(model_->index(row)));
}

void MemberList::ConfigureRow(int row, const RoomModes& room) {
  const ZVSDK_UserInfo& u = shownUsers()[static_cast<size_t>(row)].pUser;
  const RowPortrait portrait = MemberPortrait(u);
  const RowAnswers answers = AskRow(Sdk(), u);
  RowLook look;
  look.portrait = QString::fromStdString(portrait.image);
  look.name = usersAry_.Label(u);
  look.id = u.dwUserID;
  look.presence = u.presence;
  look.mainVidCap = u.nMainVidCap;
  look.voice = (u.dwStatus & ST_VOICECAST) != 0;
  look.voiceHeld = u.dwUserID == room.myId && Sdk().IsMyVoiceHeld();
  look.castVideo = (u.dwStatus & ST_VIDEOCAST) != 0;
  look.viewVideo = answers.viewingChannel0;
  look.handUp = (u.dwStatus & ST_HANDUP) != 0;
  look.speaker = portrait.speaker;
  look.buttons = MemberRowButtons(u, portrait.speaker, room, answers);

  ZVMeetingContactCellView* cell = rowWidget(row);
  if (cell == nullptr) {
    cell = new ZVMeetingContactCellView;
    const QModelIndex index = model_->index(row);
    contactTableView_->setIndexWidget(index, cell);
    cells_[cell] = Cell{QPersistentModelIndex(index), std::nullopt};
    // A later row widget may be made at the same address.
    connect(cell, &QObject::destroyed, this, [this](QObject* gone) { cells_.erase(gone); });
  }
  Cell& known = cells_[cell];
  // The refresh reloads the rows in view each second: a row that would
  // show the same is left alone, so it is neither laid out nor painted
  // again.
  if (known.look == look) return;
  known.look = look;
  cell->resetLayout();
  cell->setPortrait(look.portrait);
  cell->Name->setText(look.name);
  cell->setDwID(look.id);
  cell->setPresence(look.presence);
  cell->setNMainVidCap(look.mainVidCap);
  cell->initWithVoice(look.voice, look.castVideo, look.viewVideo, look.handUp, look.speaker);
  if (look.voiceHeld) cell->showVoiceHeld();
  const RowButtons& buttons = look.buttons;
  if (buttons.combinedLayout) cell->moveForCombinedStream();
  const std::pair<QToolButton*, ButtonRule> rules[] = {
      {cell->voice, buttons.voice},
      {cell->castVideo, buttons.castVideo},
      {cell->viewVideo, buttons.viewVideo},
      {cell->speaker, buttons.speaker},
  };
  for (const auto& [button, rule] : rules) {
    button->setEnabled(rule.enabled);
    button->setVisible(rule.visible);
  }
}

std::optional<size_t> MemberList::FindFromEnd(uint32_t user_id) const {
  for (size_t i = usersAry_.size(); i > 0; --i) {
    if (usersAry_[i - 1].pUser.dwUserID == user_id) return i - 1;
  }
  return std::nullopt;
}

void MemberList::OnUserLogin(uint32_t user_id) {
  const std::optional<ZVSDK_UserInfo> user = Sdk().GetUserInfo(user_id);
  if (!user) {
    ZVLog_Printf(0, "OnUserLogin: user %u is not in the SDK's list; not listed", user_id);
    return;
  }
  if (Unlisted(user->nUserType)) {
    ZVLog_Printf(0, "OnUserLogin: user %u of type %d is not listed", user_id, user->nUserType);
    return;
  }
  const QString name = MemberName(*user);
  ZVLog_Printf(0, "%s", ForLog(name).c_str());
  // A member reported again (a re-attached link) keeps his one row.
  if (const std::optional<size_t> at = FindFromEnd(user_id)) {
    usersAry_.Replace(*at, *user);
    Filter();
    ReloadTable();
    emit usersChanged();
    CloseMenuOfGoneMember();
    return;
  }
  // The table and the search result take him on as they stand when they
  // are those of the list before him.
  const bool current = tableKey_ == CurrentTableKey() && (!searching_ || foundVersion_ == usersAry_.version());
  usersAry_.Append(*user);
  if (!current || usersAry_.HasNamesake(*user)) {
    // The rows of his namesakes get their ids beside the name too.
    Filter();
    ReloadTable();
  } else {
    const ZVSDK_User& added = usersAry_.users().back();
    const bool shown = !searching_ || name.contains(SearchText(), Qt::CaseSensitive);
    if (searching_) {
      // The search result stays that of the list with him.
      if (shown) {
        found_.push_back(usersAry_.size() - 1);
        searchAry_.push_back(added);
      }
      foundVersion_ = usersAry_.version();
    }
    if (shown) model_->appendRow(added);
    tableKey_ = CurrentTableKey();
    ShowRowsInView(false);
  }
  emit usersChanged();
}

std::optional<int> MemberList::OnUserLogout(uint32_t user_id) {
  if (const std::optional<ZVSDK_UserInfo> user = Sdk().GetUserInfo(user_id)) {
    ZVLog_Printf(0, "%s", ForLog(MemberName(*user)).c_str());
  }
  const std::optional<size_t> at = FindFromEnd(user_id);
  if (!at) return std::nullopt;
  // A namesake left alone loses the id beside his name.
  const bool had_namesake = usersAry_.HasNamesake(usersAry_[*at].pUser);
  const bool current = tableKey_ == CurrentTableKey();
  usersAry_.Erase(*at);
  if (searching_ || had_namesake || !current) {
    Filter();
    ReloadTable();
  } else {
    model_->removeRowAt(static_cast<int>(*at));
    tableKey_ = CurrentTableKey();
    // The row that moves up into view.
    ShowRowsInView(false);
  }
  emit usersChanged();
  CloseMenuOfGoneMember();
  return static_cast<int>(*at);
}

void MemberList::OnUserStatusChanged(uint32_t user_id, uint32_t bits) {
  const std::optional<size_t> at = FindFromEnd(user_id);
  if (!at) return;
  // The list holds copies: the new status is read again.
  if (const std::optional<ZVSDK_UserInfo> user = Sdk().GetUserInfo(user_id)) usersAry_.Replace(*at, *user);
  if ((bits & (ST_WB | ST_VIDEOCAST | ST_VOICECAST)) != 0) {
    Filter();
    ReloadTable();
  }
}

void MemberList::openMenuAt(const QPoint& pos, bool popup) {
  const QModelIndex index = contactTableView_->indexAt(pos);
  const std::vector<ZVSDK_User>& shown = shownUsers();
  if (!index.isValid() || index.row() >= static_cast<int>(shown.size())) return;
  const ZVSDK_UserInfo& u = shown[static_cast<size_t>(index.row())].pUser;
  const QString name = usersAry_.Label(u);
  controlUserID_ = u.dwUserID;
  ZVLog_Printf(0, "name:::%s", ForLog(name).c_str());
  if (menu_) menu_->deleteLater();
  menu_ = nullptr;
  menuMember_.reset();
  const RoomModes room = CurrentModes();
  // My own row (by id: a namesake is another member) offers nothing.
  if (u.dwUserID == room.myId) return;

  auto* menu = new QMenu(contactTableView_);
  menu->setObjectName(QStringLiteral("memberMenu"));
  menu->setTitle(QStringLiteral("Copy"));
  QAction* title = menu->addAction(name);
  title->setObjectName(QStringLiteral("memberName"));
  title->setEnabled(MenuTitleEnabled(room.myType));
  menu->addSeparator();
  // The items act on the member the menu was made for, not on whoever
  // holds his id when one is chosen.
  const ZVSDK_UserInfo chosen = u;
  const bool speakFree = room.speakFree;
  for (const MenuItem& item : MemberMenuItems(room, MenuFlagsOf(u, Sdk().IsViewUserVideo(u.dwUserID, 0)))) {
    QAction* action = menu->addAction(LibText(item.title));
    action->setObjectName(QString::fromLatin1(ItemName(item.action)));
    action->setCheckable(item.action != MenuAction::kKickOut);
    action->setChecked(item.checked);
    const MenuAction what = item.action;
    const bool checked = item.checked;
    connect(action, &QAction::triggered, this, [this, what, chosen, name, checked, speakFree] {
      ActOn(chosen, name,
            [what, checked, speakFree](ISdk& sdk, uint32_t id) { RunMenuAction(sdk, what, id, checked, speakFree); });
    });
  }
  menu_ = menu;
  menuMember_ = u;
  if (popup) menu->popup(contactTableView_->viewport()->mapToGlobal(pos));
}

void MemberList::RowButtonClicked(RowButton button, const QVariantMap& userInfo) {
  const uint32_t id = userInfo.value(QStringLiteral("dwID")).toUInt();
  const uint64_t presence = userInfo.value(QStringLiteral("presence")).toULongLong();
  const int32_t channel = userInfo.value(QStringLiteral("nMainVidCap")).toInt();
  // The member the row showed when it was clicked.
  const auto row = std::find_if(usersAry_.begin(), usersAry_.end(), [&](const ZVSDK_User& u) {
    return u.pUser.dwUserID == id && u.pUser.presence == presence;
  });
  if (row == usersAry_.end()) {
    ZVLog_Printf(0, "MemberList: a click on a row of user %u, who is not listed so; nothing done", id);
    return;
  }
  ActOn(row->pUser, usersAry_.Label(row->pUser), [button, channel](ISdk& sdk, uint32_t now_id) {
    const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
    RunRowButton(sdk, button, now_id, channel, me ? me->dwUserID : 0);
  });
}

void MemberList::ActOn(const ZVSDK_UserInfo& chosen, const QString& label,
                       const std::function<void(ISdk&, uint32_t)>& act) {
  ISdk& sdk = Sdk();
  const MemberFound found = FindMemberNow(sdk, chosen);
  if (found.now == MemberNow::kHere) {
    act(sdk, found.record->dwUserID);
    return;
  }
  ZVLog_Printf(0, "MemberList: user %u is not known as the member chosen (%s); nothing done", chosen.dwUserID,
               found.now == MemberNow::kUncertain ? "one alike is in the room" : "gone");
  if (menu_) menu_->close();
  TellNotDone(found.now, label);
  // The rows as the room is now, to choose from again; while the session
  // is away they stay as the room last was.
  if (!away_) refill();
}

void MemberList::TellNotDone(MemberNow now, const QString& label) {
  const QString text =
      now == MemberNow::kUncertain
          ? LibText("Not done: %1 may now be another member of that name. Choose the member again.").arg(label)
          : LibText("Not done: %1 is no longer in the meeting. Choose the member again.").arg(label);
  // One notice at a time: a second refusal says its own reason in it.
  if (!notDone_) {
    auto* box = new QMessageBox(contactTableView_->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("memberNotDone"));
    box->setIcon(QMessageBox::Information);
    box->addButton(LibText("OK"), QMessageBox::AcceptRole);
    notDone_ = box;
  }
  notDone_->setText(text);
  notDone_->open();
}

void MemberList::CloseMenuOfGoneMember() {
  if (!menu_ || !menuMember_) return;
  if (FindMember(*menuMember_, usersAry_.users()).now != MemberNow::kHere) menu_->close();
}

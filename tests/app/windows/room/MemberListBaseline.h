// The member table and the chat's targets as the room window kept them
// before the table made only the rows in view and names had their index:
// a reload configured every row of the room (asking the SDK about each
// member), each label scanned the room for a namesake, and the target box
// held an item per member, compared with the new labels at every refill
// and filled anew when any changed.  Kept as the baseline of the member
// list's benchmark; the rules, rows and model are today's.
//
// GUI thread; an application context with an SDK must be installed.
#pragma once

#include <QComboBox>
#include <QListView>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/ISdk.h"
#include "app/windows/room/MemberListModel.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/MemberRules.h"
#include "app/windows/room/ZVMeetingContactCellView.h"

class MemberListBaseline {
 public:
  // The table and the box, made in host.
  explicit MemberListBaseline(QWidget& host) : table_(new QListView(&host)), box_(new QComboBox(&host)) {
    model_ = new MemberListModel(table_);
    table_->setModel(model_);
    table_->setUniformItemSizes(true);
  }
  QListView* table() const { return table_; }
  QComboBox* box() const { return box_; }

  // The list filled again from the SDK, every row configured, the
  // targets set again.
  void refill() {
    users_.clear();
    Sdk().GetAllUserInfo(users_);
    model_->setRows(users_);
    const RoomModes room = Modes();
    for (int row = 0; row < model_->rowCount(); ++row) ConfigureRow(row, room);
    rebuildTargets();
  }

  void rebuildTargets() {
    std::vector<std::pair<QString, uint32_t>> items{{QStringLiteral("All Users"), 0}};
    for (const ZVSDK_User& u : users_) items.emplace_back(Label(u.pUser), u.pUser.dwUserID);
    bool same = box_->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < box_->count(); ++i) {
      same = box_->itemText(i) == items[static_cast<size_t>(i)].first &&
             box_->itemData(i).toUInt() == items[static_cast<size_t>(i)].second;
    }
    if (same) return;
    box_->clear();
    for (const auto& [text, id] : items) box_->addItem(text, QVariant::fromValue<uint>(id));
  }

 private:
  struct Look {
    QString portrait, name;
    uint32_t id = 0;
    bool voice = false, castVideo = false, viewVideo = false, handUp = false, speaker = false;
    RowButtons buttons;
    bool operator==(const Look&) const = default;
  };

  static ISdk& Sdk() { return *AppContext::current().sdk; }

  static RoomModes Modes() {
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

  QString Label(const ZVSDK_UserInfo& user) const {
    bool namesake = false;
    for (const ZVSDK_User& other : users_) {
      if (other.pUser.dwUserID != user.dwUserID &&
          std::strncmp(other.pUser.szNickName, user.szNickName, sizeof user.szNickName) == 0) {
        namesake = true;
        break;
      }
    }
    return MemberLabel(user, namesake);
  }

  void ConfigureRow(int row, const RoomModes& room) {
    const ZVSDK_UserInfo& u = users_[static_cast<size_t>(row)].pUser;
    const RowPortrait portrait = MemberPortrait(u);
    const RowAnswers answers = AskRow(Sdk(), u);
    Look look{QString::fromStdString(portrait.image),
              Label(u),
              u.dwUserID,
              (u.dwStatus & ST_VOICECAST) != 0,
              (u.dwStatus & ST_VIDEOCAST) != 0,
              answers.viewingChannel0,
              (u.dwStatus & ST_HANDUP) != 0,
              portrait.speaker,
              MemberRowButtons(u, portrait.speaker, room, answers)};
    auto* cell = qobject_cast<ZVMeetingContactCellView*>(table_->indexWidget(model_->index(row)));
    if (cell == nullptr) {
      cell = new ZVMeetingContactCellView;
      table_->setIndexWidget(model_->index(row), cell);
    } else if (const auto known = looks_.find(cell); known != looks_.end() && known->second == look) {
      return;
    }
    looks_[cell] = look;
    cell->resetLayout();
    cell->setPortrait(look.portrait);
    cell->Name->setText(look.name);
    cell->setDwID(look.id);
    cell->initWithVoice(look.voice, look.castVideo, look.viewVideo, look.handUp, look.speaker);
    const std::pair<QToolButton*, ButtonRule> rules[] = {{cell->voice, look.buttons.voice},
                                                         {cell->castVideo, look.buttons.castVideo},
                                                         {cell->viewVideo, look.buttons.viewVideo},
                                                         {cell->speaker, look.buttons.speaker}};
    for (const auto& [button, rule] : rules) {
      button->setEnabled(rule.enabled);
      button->setVisible(rule.visible);
    }
  }

  QListView* table_;
  QComboBox* box_;
  MemberListModel* model_ = nullptr;
  std::vector<ZVSDK_User> users_;
  std::unordered_map<const QObject*, Look> looks_;
};

// The meeting room window's chat: the target list, the chat lines and
// controls, and the SDK's chat callbacks.  The work is MeetingChat's; the
// window places its controls in the chat area and routes the callbacks.
#include <QBoxLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/AppContext.h"
#include "app/ISdk.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"

const MemberRoll& MeetingRoomWindow::chatUsers() const { return members_->roll(); }

void MeetingRoomWindow::initChatArray() {
  chat_ = new MeetingChat(bigChatView_, [this]() -> const MemberRoll& { return chatUsers(); });
  if (auto* layout = qobject_cast<QBoxLayout*>(bigChatView_->layout())) {
    layout->addWidget(chat_->comboBox());
    layout->addWidget(chat_->droppedNotice());
    layout->addWidget(chat_->chatTableView(), 1);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(chat_->chatView(), 1);
    sendRow->addWidget(chat_->sendMesBtn());
    layout->addLayout(sendRow);
  }
  // Entry, exit and refill all change the member list; the targets follow.
  connect(members_, &MemberList::usersChanged, chat_, &MeetingChat::rebuildTargets);
  chat_->initChatArray();
}

void MeetingRoomWindow::initChatView() { chat_->initChatView(); }

void MeetingRoomWindow::initChat() { chat_->initChat(); }

void MeetingRoomWindow::chatOnUserLogin(uint32_t) { chat_->rebuildTargets(); }

void MeetingRoomWindow::chatOnUserLogout(uint32_t, std::optional<int>) { chat_->rebuildTargets(); }

void MeetingRoomWindow::chatOnRcvChat(const I_ChatFrame* frame) { chat_->OnRcvChat(frame); }

void MeetingRoomWindow::chatOnRcvChatDropped(quint64 count) { chat_->OnRcvChatDropped(count); }

void MeetingRoomWindow::chatOnBoardRecordsRefused(uint32_t user_id) { chat_->OnBoardRecordsRefused(user_id); }

void MeetingRoomWindow::chatOnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t) {
  const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo();
  if (me && me->dwUserID == user_id) chat_->OnOwnStatusChanged(bits);
}

// The room's chat pane in a test's host widget: laid out as the room window
// lays it out, 280 x 400, and started as the room starts it when it opens.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <utility>

#include "app/windows/room/MeetingChat.h"

// The pane belongs to the host.
inline MeetingChat* ZvMakeChatPane(QWidget& host, MeetingChat::Users users) {
  auto* layout = new QVBoxLayout(&host);
  auto* chat = new MeetingChat(&host, std::move(users));
  layout->addWidget(chat->comboBox());
  layout->addWidget(chat->droppedNotice());
  layout->addWidget(chat->chatTableView());
  layout->addWidget(chat->chatView());
  layout->addWidget(chat->sendMesBtn());
  host.resize(280, 400);
  chat->initChatArray();
  chat->initChatView();
  chat->initChat();
  return chat;
}

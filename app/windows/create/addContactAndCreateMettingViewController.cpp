/*
 * A small fixed-size window whose two buttons each open another window and then close this one.
 * createMeeting builds the creation form from handOver_'s contact list and login style; addContact
 * takes the add-contact window from the application's window factory. ZVApp_PassWindow hands this
 * window's place to the new window before this one closes.
 */
#include "app/windows/create/addContactAndCreateMettingViewController.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <utility>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/WindowFactory.h"
#include "app/WindowTie.h"
#include "app/windows/create/CreateSubViewController.h"
#include "av_com/comHelper/ZVLog.h"

addContactAndCreateMettingViewController::addContactAndCreateMettingViewController(CreateMeetingHandOver handOver,
                                                                                   QWidget* parent)
    : QWidget(parent), handOver_(std::move(handOver)) {
  setObjectName("addContactAndCreateMettingViewController");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  // A hand-over without a contact list gets an empty shared one, so the form and its chooser
  // always receive an object.
  if (!handOver_.contactInfoArray) handOver_.contactInfoArray = std::make_shared<QVariantList>();
  createMeetingButton_ = new QPushButton(CodeText("Create Meeting"), this);
  createMeetingButton_->setObjectName("createMeeting");
  addContactButton_ = new QPushButton(CodeText("Add Contact"), this);
  addContactButton_->setObjectName("addContact");
  connect(createMeetingButton_, &QPushButton::clicked, this, &addContactAndCreateMettingViewController::createMeeting);
  connect(addContactButton_, &QPushButton::clicked, this, &addContactAndCreateMettingViewController::addContact);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(createMeetingButton_);
  layout->addWidget(addContactButton_);
  // The window stays at the size its two buttons need.
  setFixedSize(sizeHint());
}

addContactAndCreateMettingViewController::~addContactAndCreateMettingViewController() = default;

void addContactAndCreateMettingViewController::createMeeting() {
  // The form has no parent and stands as its own window; form_ becomes null once it is deleted.
  auto* form = new CreateSubViewController();
  form->setContactInfoArray(handOver_.contactInfoArray);
  form->setLogInStyle(handOver_.logInStyle);
  form_ = form;
  // The choice is made: the form takes this window's place, and closes
  // with the window that opened this one.
  ZVApp_PassWindow(this, form);
  form->show();
  // With WA_DeleteOnClose this window is deleted after the form is shown.
  close();
}

void addContactAndCreateMettingViewController::addContact() {
  const auto& make = AppContext::current().windows->addContact;
  // An empty factory entry or a null window leaves this window open and only logs.
  QWidget* window = make ? make() : nullptr;
  if (window == nullptr) {
    ZVLog_Printf(0, "addContactAndCreateMetting: no add-contact window in this build");
    return;
  }
  ZVApp_PassWindow(this, window);
  window->show();
  close();
}

// The create-or-add window the main window opens from its "create meeting"
// button: one button opens the meeting creation form with the user's
// contact data, the other the add-contact window.
//
// GUI thread only; an application context must be installed.  Deleted
// when closed.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/HandOver.h"
#include "app/windows/create/CreateSubViewController.h"

class QPushButton;

class addContactAndCreateMettingViewController : public QWidget {
  Q_OBJECT

 public:
  explicit addContactAndCreateMettingViewController(CreateMeetingHandOver handOver, QWidget* parent = nullptr);
  ~addContactAndCreateMettingViewController() override;

  // Segue "createMeeting": the form, with the contact data as the same
  // object.
  void createMeeting();
  // Segue "addContact": the window factory's add-contact window; nothing
  // opens without one.
  void addContact();

  // The form opened last, for tests.
  CreateSubViewController* form() const { return form_; }

 private:
  CreateMeetingHandOver handOver_;
  QPushButton* createMeetingButton_ = nullptr;
  QPushButton* addContactButton_ = nullptr;
  QPointer<CreateSubViewController> form_;
};

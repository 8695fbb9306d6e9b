// A stand-in for the main window around the contacts outline: the outline
// on the left, the right column (`VeryRightCustomView`) beside it, with
// FakeWebApi behind the application context.  Finds rows by their texts
// and answers the fake's requests by hand.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "AppTestContext.h"
#include "ZvGuiTest.h"
#include "app/model/ContectOutlineView.h"
#include "app/windows/contacts/ContactInfoViewController.h"
#include "app/windows/contacts/ContactOutlineModel.h"
#include "app/windows/contacts/ContactsPane.h"

class ContactsHarness {
 public:
  ContactsHarness() {
    window_.setObjectName("MainWindowStandIn");
    window_.resize(760, 470);
    right_ = new QWidget(&window_);
    right_->setObjectName("VeryRightCustomView");
    right_->setFixedSize(450, 450);
    pane_ = new ContactsPane(right_, &window_);
    auto* layout = new QHBoxLayout(&window_);
    layout->addWidget(pane_, 1);
    layout->addWidget(right_);
  }

  void Show(const QVariantList& data, int style) {
    shared_ = std::make_shared<QVariantList>(data);
    pane_->setUp(shared_, style);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  AppTestContext& app() { return app_; }
  FakeWebApi& web() { return app_.web(); }
  QWidget& window() { return window_; }
  QWidget* right() { return right_; }
  ContactsPane& pane() { return *pane_; }
  ContectOutlineView& outline() { return *pane_->outlineView(); }
  ContactOutlineModel& model() { return *pane_->outlineModel(); }
  SharedContactList shared() { return shared_; }

  // The row reached by the texts, from the top.
  QModelIndex Row(const QStringList& texts) {
    QModelIndex parent;
    for (const QString& text : texts) {
      QModelIndex found;
      for (int r = 0; r < model().rowCount(parent); ++r) {
        const QModelIndex i = model().index(r, 0, parent);
        if (i.data().toString() == text) {
          found = i;
          break;
        }
      }
      if (!found.isValid()) return {};
      parent = found;
    }
    return parent;
  }
  QStringList Children(const QModelIndex& parent) {
    QStringList out;
    for (int r = 0; r < model().rowCount(parent); ++r) out << model().index(r, 0, parent).data().toString();
    return out;
  }
  // A user's click on the row.
  void Click(const QModelIndex& index) {
    outline().scrollTo(index);
    QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, outline().visualRect(index).center());
  }
  QModelIndex Selected() {
    const QModelIndexList rows = outline().selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
  }
  // Lets the outline lay itself out (and so list its open rows' children).
  void Settle() {
    QCoreApplication::processEvents();
    outline().doItemsLayout();
    QCoreApplication::processEvents();
  }
  // Waits until the fake recorded n requests; the last one's text.
  std::string WaitRequest(size_t n) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return web().Requests().size() >= n; }, 15000));
    const auto requests = web().Requests();
    return requests.size() >= n ? requests[n - 1].text : std::string();
  }
  // Answers request n (1-based) and waits until it has been handled.
  void AnswerRequest(size_t n, uint32_t code, std::optional<std::string> body) {
    const auto request = web().Requests().at(n - 1);
    web().Answer(request.ticket, code == FakeWebApi::kFailure ? 0 : request.cmd, code, std::move(body));
    web().WaitDelivered();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

 private:
  AppTestContext app_;
  QWidget window_;
  QWidget* right_ = nullptr;
  ContactsPane* pane_ = nullptr;
  SharedContactList shared_;
};

// State hung on a widget: found under its name and as its type only, and
// gone with the object that holds it.
#include "app/widgets/WidgetState.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

namespace {

class Tie : public QObject {};
class Keys : public QObject {};

TEST(WidgetState, StateIsFoundByItsNameAndType) {
  struct Row {
    const char* name;
    const char* asked;  // the property asked for
    bool as_tie;        // asked as a Tie (else as Keys)
    bool found;
  };
  const Row rows[] = {
      {"its name and type", "zvTie", true, true},
      {"another name", "zvKeys", true, false},
      {"its name, another type", "zvTie", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QObject holder;
    auto* tie = new Tie;
    ZVSetWidgetState(holder, "zvTie", tie);
    EXPECT_EQ(tie->parent(), &holder) << "the holder owns its state";
    const QObject* got = r.as_tie ? static_cast<QObject*>(ZVWidgetState<Tie>(holder, r.asked))
                                  : static_cast<QObject*>(ZVWidgetState<Keys>(holder, r.asked));
    EXPECT_EQ(got, r.found ? tie : nullptr);
  }
}

TEST(WidgetState, StateDeletedBeforeItsHolderIsNoLongerFound) {
  QObject holder;
  auto* tie = new Tie;
  ZVSetWidgetState(holder, "zvTie", tie);
  delete tie;
  EXPECT_EQ(ZVWidgetState<Tie>(holder, "zvTie"), nullptr);
}

TEST(WidgetState, FlagIsSetAndCleared) {
  QObject holder;
  EXPECT_FALSE(ZVWidgetFlag(holder, "zvMark")) << "never set";
  ZVSetWidgetFlag(holder, "zvMark", true);
  EXPECT_TRUE(ZVWidgetFlag(holder, "zvMark"));
  ZVSetWidgetFlag(holder, "zvMark", false);
  EXPECT_FALSE(ZVWidgetFlag(holder, "zvMark"));
}

}  // namespace

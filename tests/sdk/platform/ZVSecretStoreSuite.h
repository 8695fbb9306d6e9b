// What every secret store does when it is reachable, as a typed suite.  A
// program instantiates it with a traits type that has
//   static std::unique_ptr<IZVSecretStore> Make();
// and may call GTEST_SKIP from Make's caller's SetUp when the store's
// service is not there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/platform/IZVSecretStore.h"

template <class Traits>
class ZVSecretStoreSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = Traits::Make();
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    if (store_ == nullptr) return;
    for (const char* key : {"suite-user", "suite-other", "suite-missing"}) (void)store_->Remove(key);
  }
  std::unique_ptr<IZVSecretStore> store_;
};

TYPED_TEST_SUITE_P(ZVSecretStoreSuite);

TYPED_TEST_P(ZVSecretStoreSuite, WriteThenReadGivesTheSecretBack) {
  // Bytes beyond ASCII and an embedded separator must come back unchanged.
  const std::string secret = "p\xC3\xA4ss=w&rd \xE5\xAF\x86";
  ASSERT_EQ(this->store_->Write("suite-user", secret), ZVSecretStatus::kOk);
  const ZVSecretRead read = this->store_->Read("suite-user");
  EXPECT_EQ(read.status, ZVSecretStatus::kOk);
  EXPECT_EQ(read.secret, secret);
}

TYPED_TEST_P(ZVSecretStoreSuite, WriteReplacesAndKeysStayApart) {
  ASSERT_EQ(this->store_->Write("suite-user", "first"), ZVSecretStatus::kOk);
  ASSERT_EQ(this->store_->Write("suite-other", "other"), ZVSecretStatus::kOk);
  ASSERT_EQ(this->store_->Write("suite-user", "second"), ZVSecretStatus::kOk);
  EXPECT_EQ(this->store_->Read("suite-user").secret, "second");
  EXPECT_EQ(this->store_->Read("suite-other").secret, "other");
}

TYPED_TEST_P(ZVSecretStoreSuite, RemoveForgetsOnlyThatKey) {
  ASSERT_EQ(this->store_->Write("suite-user", "secret"), ZVSecretStatus::kOk);
  ASSERT_EQ(this->store_->Write("suite-other", "other"), ZVSecretStatus::kOk);
  EXPECT_EQ(this->store_->Remove("suite-user"), ZVSecretStatus::kOk);
  const ZVSecretRead read = this->store_->Read("suite-user");
  EXPECT_EQ(read.status, ZVSecretStatus::kNotFound);
  EXPECT_EQ(read.secret, "");
  EXPECT_EQ(this->store_->Read("suite-other").status, ZVSecretStatus::kOk);
}

TYPED_TEST_P(ZVSecretStoreSuite, MissingKeyIsNotFoundAndRemovingItIsNoError) {
  const ZVSecretRead read = this->store_->Read("suite-missing");
  EXPECT_EQ(read.status, ZVSecretStatus::kNotFound);
  EXPECT_EQ(read.secret, "");
  EXPECT_EQ(this->store_->Remove("suite-missing"), ZVSecretStatus::kOk);
}

REGISTER_TYPED_TEST_SUITE_P(ZVSecretStoreSuite, WriteThenReadGivesTheSecretBack, WriteReplacesAndKeysStayApart,
                            RemoveForgetsOnlyThatKey, MissingKeyIsNotFoundAndRemovingItIsNoError);

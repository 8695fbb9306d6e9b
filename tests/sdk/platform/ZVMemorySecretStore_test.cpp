/*
 * Runs the shared secret-store suite against the in-memory store, which Make builds new for each
 * test.
 */
#include "sdk/platform/ZVMemorySecretStore.h"

#include <gtest/gtest.h>

#include "ZVSecretStoreSuite.h"

namespace {

struct MemoryStoreTraits {
  static std::unique_ptr<IZVSecretStore> Make() { return std::make_unique<ZVMemorySecretStore>(); }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ZVSecretStoreSuite, MemoryStoreTraits);

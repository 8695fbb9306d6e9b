/*
 * Tests for the system helpers: raising the open-file limit, switching a descriptor between
 * blocking and non-blocking, closing it, and loading a shared library and its symbols.
 */
#include "av_com/comHelper/ZVSys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(ZVSys, MaxOpenFilesRaisesSoftLimitWithinHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // A soft limit lowered to 256 makes the raise observable.
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(ZVSetMaxOpenFiles_C(), 1);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);  // hard limit untouched
  // The soft limit goes to the smaller of the hard limit and 65536: a hard limit of 4096 gives
  // 4096, one of 1048576 gives 65536.
  const rlim_t expected = before.rlim_max < 65536 ? before.rlim_max : 65536;
  EXPECT_EQ(after.rlim_cur, expected);
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ZVSys, NonBlockingAndBlockingToggleTheFlag) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(ZVSetNonBlocking_C(fds[0]), 1);
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(ZVSetBlocking_C(fds[0]), 1);
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(ZVSetNonBlocking_C(-1), 0);
  ZVCloseHandle_C(fds[0]);
  ZVCloseHandle_C(fds[1]);
  // fcntl failing on the closed descriptor shows ZVCloseHandle_C really closed it.
  EXPECT_EQ(fcntl(fds[0], F_GETFL), -1);
}

TEST(ZVSys, LibraryLoadingFindsSymbolsAndFailsCleanly) {
  void* libm = ZVLoadLibrary_C("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(ZVGetProcAddress_C(libm, "cos"), nullptr);
  EXPECT_EQ(ZVGetProcAddress_C(libm, "no_such_symbol_here"), nullptr);
  ZVFreeLibrary_C(libm);
  EXPECT_EQ(ZVLoadLibrary_C("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(ZVGetProcAddress_C(nullptr, "cos"), nullptr);
}

}  // namespace

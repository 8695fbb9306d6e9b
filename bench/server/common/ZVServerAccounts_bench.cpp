// The meeting server's look-up of a login name it does not know in the
// accounts file the web API server appends to, at 501 to 4001 accounts:
//   Find/after_signup:  one account appended, then looked up (the first
//                       login of a new account: the new line is read)
//   Find/unknown:       a name nobody has, nothing appended (a stranger's
//                       login: one stat of the file)
// The baseline in the same run, ReadAllAndMatch, is what each such login
// cost before the file was followed by an index: the whole file read again
// and every line matched against every known user.
//   build/rel/bench/server/common/servercommon_accounts_bench
#include <benchmark/benchmark.h>
#include <strings.h>

#include <string>
#include <vector>

#include "ZvTempDir.h"
#include "server/common/ZVServerAccounts.h"

namespace {

ZVServerUser Account(uint32_t i) { return {5000 + i, "umx|1390000" + std::to_string(i), "n", "pw", 2}; }

// A file of n accounts (the fixture's four users beside them).
void Fill(const std::string& path, int64_t n) {
  for (int64_t i = 1; i <= n; ++i) ZVServerAccounts_Append(path, Account(static_cast<uint32_t>(i)));
}

std::vector<ZVServerUser> Fixture() { return ZVServerFixture_Demo().users; }

void ReadAllAndMatch(benchmark::State& state) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  Fill(path, state.range(0));
  for (auto _ : state) {
    std::vector<ZVServerUser> users = Fixture();
    for (ZVServerUser& u : ZVServerAccounts_Read(path)) {
      bool known = false;
      for (const ZVServerUser& have : users) {
        if (have.id == u.id || strcasecmp(have.name.c_str(), u.name.c_str()) == 0) {
          known = true;
          break;
        }
      }
      if (!known) users.push_back(std::move(u));
    }
    benchmark::DoNotOptimize(users.data());
  }
}

void FindAfterSignUp(benchmark::State& state) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  Fill(path, state.range(0));
  ZVServerAccountsFile file(path, Fixture());
  file.Refresh();
  uint32_t next = static_cast<uint32_t>(state.range(0)) + 1;
  for (auto _ : state) {
    state.PauseTiming();
    const ZVServerUser added = Account(next++);
    ZVServerAccounts_Append(path, added);
    state.ResumeTiming();
    benchmark::DoNotOptimize(file.Find(added.name));
  }
}

void FindUnknown(benchmark::State& state) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("accounts");
  Fill(path, state.range(0));
  ZVServerAccountsFile file(path, Fixture());
  file.Refresh();
  for (auto _ : state) benchmark::DoNotOptimize(file.Find("umx|nobody"));
}

BENCHMARK(ReadAllAndMatch)->Arg(501)->Arg(1001)->Arg(2001)->Arg(4001)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindAfterSignUp)->Arg(501)->Arg(1001)->Arg(2001)->Arg(4001)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindUnknown)->Arg(501)->Arg(1001)->Arg(2001)->Arg(4001)->Unit(benchmark::kMicrosecond);

}  // namespace

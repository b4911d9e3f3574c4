// bench/logon_bench.cpp — whether the time a refused logon takes tells accounts apart.
//
// Runs the account check of the logon (is_authenticated, as s_wauthenticate and the
// administration pages' Basic authentication call it) 30 times for each refused outcome — a
// wrong password for an existing account, an unknown account, a locked account — and prints
// the median and the spread of each. Needs root (the shadow database) and the test accounts
// of scripts/test-env.sh.
//
//   logon_bench [tries, default 30]
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "account.h"

namespace {

struct Outcome {
  const char *what;
  const char *name;
  const char *password;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  int tries = argc > 1 ? atoi(argv[1]) : 30;
  if (tries < 1) tries = 30;
  if (geteuid() != 0 || !getpwnam("zotavtest") || !getpwnam("zotavlocked")) {
    fprintf(stderr, "needs root and the test accounts zotavtest and zotavlocked\n");
    return 1;
  }
  const Outcome outcomes[] = {
      {"wrong password", "zotavtest", "not-the-password"},
      {"unknown account", "zotav-no-such-account", "not-the-password"},
      {"locked account", "zotavlocked", "not-the-password"},
  };
  const struct passwd *account = nullptr;
  is_authenticated("zotavtest", "warm-up", &account);  // the dummy hash is made once
  printf("%-16s %10s %10s %10s\n", "outcome", "median ms", "min ms", "max ms");
  for (const Outcome &o : outcomes) {
    std::vector<double> ms;
    for (int i = 0; i < tries; i++) {
      auto start = std::chrono::steady_clock::now();
      is_authenticated(o.name, o.password, &account);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    printf("%-16s %10.2f %10.2f %10.2f\n", o.what, median(ms),
           *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
  }
  return 0;
}

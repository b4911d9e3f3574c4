// tests/common/case_dir.cpp — the per-case working directory of case_dir.h.
#include "case_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zotest {

CaseDir::CaseDir() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised cases have a '/' in their names.
  std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "case";
  std::replace(name.begin(), name.end(), '/', '_');
  home = std::filesystem::current_path();
  dir = home / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
}

CaseDir::~CaseDir() {
  std::error_code ignored;
  std::filesystem::current_path(home, ignored);
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace zotest

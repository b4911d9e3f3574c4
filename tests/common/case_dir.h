// tests/common/case_dir.h — a working directory of its own for each test case.
//
// Settings and data-source files are read from the working directory, and the cases of one
// test program share its scratch directory; a CaseDir gives the running case a fresh folder
// there, named after its suite and name, so that no case sees what an earlier one left.
#ifndef ZOTAV_TESTS_COMMON_CASE_DIR_H
#define ZOTAV_TESTS_COMMON_CASE_DIR_H

#include <filesystem>

namespace zotest {

// Makes the fresh folder the working directory; on destruction goes back and removes it.
struct CaseDir {
  CaseDir();
  ~CaseDir();
  CaseDir(const CaseDir &) = delete;
  CaseDir &operator=(const CaseDir &) = delete;
  std::filesystem::path home;  // the working directory before
  std::filesystem::path dir;   // the case's own folder
};

}  // namespace zotest

#endif

// tests/packaging/man_test.cpp — the man pages render without a warning from groff or man, and
// they document what the programs have: every key of the sample settings file (and none that
// it lacks), every exit status of the server, and every option that zotav-sql's help shows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "test_server.h"

namespace {

const std::string MAN_DIR = std::string(ZOTAV_SOURCE_DIR) + "/packaging/man/";

struct Ran {
  int status = -1;
  std::string out;
};

Ran run(const std::string &command) {
  Ran r;
  r.status = zotest::run_shell(command, &r.out);
  return r;
}

// The words that the ".TP" items of a man-page section name: the ".B"/".BR" line after each.
std::set<std::string> item_names(const std::string &section) {
  std::set<std::string> names;
  std::regex item(R"(\n\.TP\n\.B[IR]? ([^\n]*))");
  std::regex word(R"([A-Za-z0-9_][A-Za-z0-9_-]*)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), item);
       it != std::sregex_iterator(); ++it) {
    std::string line = (*it)[1].str();
    // Words in quotes are the punctuation between the names (", "); an escaped hyphen joins
    // the words of one name ("tls\-insecure").
    line = std::regex_replace(line, std::regex(R"("[^"]*")"), " ");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    for (auto w = std::sregex_iterator(line.begin(), line.end(), word); w != std::sregex_iterator();
         ++w)
      names.insert(w->str());
  }
  return names;
}

TEST(ManPages, RenderWithoutWarnings) {
  for (const char *page : {"zotavserver.8", "zotav-sql.1"}) {
    SCOPED_TRACE(page);
    std::string path = MAN_DIR + page;
    Ran groff = run("groff -ww -man -z '" + path + "' 2>&1");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.out, "");
    Ran warnings = run("MANWIDTH=80 man --warnings -l '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "");
    Ran text = run("MANWIDTH=80 man -l '" + path + "' 2>/dev/null");
    EXPECT_NE(text.out.find("NAME"), std::string::npos);
    EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos);
  }
}

TEST(ManPages, TheServerPageDocumentsExactlyTheSampleSettings) {
  std::string ini = zotest::read_file(std::string(ZOTAV_SOURCE_DIR) + "/etc/zotavserver.ini");
  std::set<std::string> keys;
  std::regex key_line(R"((^|\n)([A-Za-z0-9_]+)=)");
  for (auto it = std::sregex_iterator(ini.begin(), ini.end(), key_line);
       it != std::sregex_iterator(); ++it)
    keys.insert((*it)[2].str());
  ASSERT_GT(keys.size(), 10u) << ini;
  std::string page = zotest::read_file(MAN_DIR + "zotavserver.8");
  std::string settings =
      zotest::text_between(page, ".\\\" ---- settings", ".\\\" ---- end of settings");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(item_names(settings), keys);
}

TEST(ManPages, TheServerPageDocumentsEveryExitStatus) {
  std::set<std::string> statuses;
  std::string server_h = zotest::read_file(std::string(ZOTAV_SOURCE_DIR) + "/server/server.h");
  std::string service_h = zotest::read_file(std::string(ZOTAV_SOURCE_DIR) + "/service/service.h");
  std::string table_h =
      zotest::read_file(std::string(ZOTAV_SOURCE_DIR) + "/service/include/service_table.h");
  // The server's own statuses, and those of a child that the service's call watch ends.
  std::string exits = zotest::text_between(server_h, "// Exit statuses", "};") +
                      zotest::text_between(table_h, "// The exit statuses", "};");
  std::regex value(R"(EXIT_[A-Z_]+ = ([0-9]+))");
  for (auto it = std::sregex_iterator(exits.begin(), exits.end(), value);
       it != std::sregex_iterator(); ++it)
    statuses.insert((*it)[1].str());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(service_h, m, std::regex(R"(LOGON_LIMIT_EXIT_STATUS = ([0-9]+))")));
  statuses.insert(m[1].str());
  ASSERT_GT(statuses.size(), 10u);
  std::string page = zotest::read_file(MAN_DIR + "zotavserver.8");
  EXPECT_EQ(item_names(zotest::text_between(page, ".SH EXIT STATUS", ".SH FILES")), statuses);
}

TEST(ManPages, TheClientPageDocumentsEveryOptionOfItsHelp) {
  Ran help = run("'" + std::string(ZOTAV_BUILD_DIR) + "/client/zotav-sql' --help");
  ASSERT_EQ(help.status, 0);
  std::set<std::string> options;
  std::regex option(R"(\n +(-[A-Za-z], )?--([a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[2].str());
  ASSERT_GT(options.size(), 5u) << help.out;
  std::string page = zotest::read_file(MAN_DIR + "zotav-sql.1");
  std::set<std::string> documented;
  std::string options_section = zotest::text_between(page, ".SH OPTIONS", ".SH OUTPUT");
  for (const std::string &name : item_names(options_section))
    if (name.size() > 1) documented.insert(name);  // the short forms come with the long ones
  EXPECT_EQ(documented, options);
}

}  // namespace

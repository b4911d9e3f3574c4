// tests/server/settings_table_test.cpp — the settings table is well formed, and the sample
// settings file, the README's list of keys and the man page document exactly its keys with its
// defaults.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "settings_table.h"
#include "test_server.h"

namespace {

// Checks SETTING_TABLE row by row, then holds three hand-written documents against it. Each
// document test reads its file below SOURCE_DIR, collects the key names it finds in a set and
// compares that set with table_keys(), so a key missing on either side fails. Defaults are
// compared on the way, through find_setting_def(). The tests share no changing state and can run
// in any order.
const std::string SOURCE_DIR = ZOTAV_SOURCE_DIR;

std::set<std::string> table_keys() {
  std::set<std::string> keys;
  for (const SettingDef *row : SETTING_TABLE) keys.insert(row->key);
  return keys;
}

// Empty text is refused first, because the loop alone would accept it. A sign, a space or a base
// prefix fails too: "0x10" stops at the x.
bool is_decimal(const char *text) {
  if (!*text) return false;
  for (const char *p = text; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

TEST(SettingsTable, RowsAreUniqueFoundAndTheirDefaultsKeepTheirOwnLimits) {
  std::set<std::string> seen;
  for (const SettingDef *row : SETTING_TABLE) {
    SCOPED_TRACE(row->key);
    EXPECT_TRUE(seen.insert(row->key).second) << "twice in the table";
    EXPECT_EQ(find_setting_def(row->key), row);
    // ASSERT rather than EXPECT: the checks below build a std::string from this pointer, which a
    // null would make undefined.
    ASSERT_NE(row->default_value, nullptr);
    ASSERT_NE(row->description, nullptr);
    EXPECT_NE(row->description[0], '\0');
    // A key and its value must fit one line of the file.
    EXPECT_LE(std::string(row->key).size() + 3 + std::string(row->default_value).size(), 255u);
    if (row->value_max != 0) {
      EXPECT_LE(std::string(row->default_value).size(), row->value_max);
    }
    switch (row->kind) {
      case SETTING_NUMBER:
      case SETTING_WAIT: {
        ASSERT_TRUE(is_decimal(row->default_value)) << row->default_value;
        uint32_t value = setting_default_number(*row);
        EXPECT_GE(value, row->minimum);
        // A maximum of 0 stands for no upper bound, so it is not compared.
        if (row->maximum != 0) {
          EXPECT_LE(value, row->maximum);
        }
        EXPECT_TRUE(row->number_base == 0 || row->number_base == 10);
        break;
      }
      case SETTING_BITS:
        ASSERT_TRUE(is_decimal(row->default_value)) << row->default_value;
        // Here the maximum is a mask of permitted bits, not a size. With a maximum of 6, a default
        // of 4 passes (4 & ~6 is 0), while 1 fails although it is smaller.
        if (row->maximum != 0) {
          EXPECT_EQ(setting_default_number(*row) & ~row->maximum, 0u);
        }
        break;
      default: EXPECT_EQ(setting_default_number(*row), 0u); break;
    }
    // Stricter than the switch above: a wait must state base 10, where 0 is also accepted for a
    // plain number.
    if (row->kind == SETTING_WAIT) {
      EXPECT_EQ(row->minimum, WAIT_MINIMUM_MS);
      EXPECT_EQ(row->maximum, WAIT_MAXIMUM_MS);
      EXPECT_EQ(row->number_base, 10);
    }
  }
  const char *missing[] = {"", "port", "Port ", "Nothing"};
  for (const char *key : missing) EXPECT_EQ(find_setting_def(key), nullptr) << key;
}

TEST(SettingsTable, TheSampleFileHoldsEveryKeyWithItsDefault) {
  std::string ini = zotest::read_file(SOURCE_DIR + "/etc/zotavserver.ini");
  ASSERT_FALSE(ini.empty());
  std::map<std::string, std::string> values;
  // The value stops before the newline, which leaves that newline for the next match to start on.
  // It may be empty, but a space before the equals sign keeps a line from matching.
  std::regex line(R"((^|\n)([A-Za-z0-9_]+)=([^\n]*))");
  for (auto it = std::sregex_iterator(ini.begin(), ini.end(), line); it != std::sregex_iterator();
       ++it)
    EXPECT_TRUE(values.emplace((*it)[2].str(), (*it)[3].str()).second) << "twice: " << (*it)[2];
  std::set<std::string> keys;
  for (const auto &[key, value] : values) {
    keys.insert(key);
    const SettingDef *row = find_setting_def(key);
    // A key the table lacks has no default to compare; the set comparison at the end reports it.
    if (row) {
      EXPECT_EQ(value, row->default_value) << key;
    }
  }
  EXPECT_EQ(keys, table_keys());
}

TEST(SettingsTable, TheReadmeListsEveryKeyAndTheDefaultsItGives) {
  std::string readme = zotest::read_file(SOURCE_DIR + "/README.md");
  // The inner call cuts out the section, the outer one the list of keys, so names in backticks
  // elsewhere in the README do not count.
  std::string list = zotest::text_between(zotest::text_between(readme, "## Configuration", "\n## "),
                                          "Keys: ", "A missing file means every default.");
  ASSERT_FALSE(list.empty());
  std::set<std::string> keys;
  // Group 3 is set only when digits follow the opening parenthesis: "`Name` (80" gives 80, while
  // "`Name` (text)" gives the name alone.
  std::regex key(R"(`([A-Za-z0-9_]+)`(\s*\((\d+))?)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), key); it != std::sregex_iterator();
       ++it) {
    std::string name = (*it)[1].str();
    keys.insert(name);
    const SettingDef *row = find_setting_def(name);
    if (row && (*it)[3].matched) {
      EXPECT_EQ((*it)[3].str(), row->default_value) << name;
    }
  }
  EXPECT_EQ(keys, table_keys());
}

TEST(SettingsTable, TheManPageHasAnItemForEveryKeyThatNamesItsDefault) {
  std::string page = zotest::read_file(SOURCE_DIR + "/packaging/man/zotavserver.8");
  std::string settings =
      zotest::text_between(page, ".\\\" ---- settings", ".\\\" ---- end of settings");
  ASSERT_FALSE(settings.empty());
  // Each ".TP" item: the line of names after it, then its text up to the next item.
  std::map<std::string, std::string> item_of;
  // The lookahead ends an item before the next ".TP" without consuming its newline, which the next
  // match needs as its first character.
  std::regex item(R"(\n\.TP\n\.B[IR]? ([^\n]*)((\n(?!\.TP\n)[^\n]*)*))");
  std::regex word(R"([A-Za-z0-9_]+)");
  for (auto it = std::sregex_iterator(settings.begin(), settings.end(), item);
       it != std::sregex_iterator(); ++it) {
    // Quoted separators are blanked before the words are picked out: `A ", " B` gives the names A
    // and B, which then share one text.
    std::string names = std::regex_replace((*it)[1].str(), std::regex(R"("[^"]*")"), " ");
    for (auto w = std::sregex_iterator(names.begin(), names.end(), word);
         w != std::sregex_iterator(); ++w)
      item_of[w->str()] = (*it)[2].str();
  }
  std::set<std::string> keys;
  for (const auto &[name, text] : item_of) {
    keys.insert(name);
    const SettingDef *row = find_setting_def(name);
    if (!row || row->default_value[0] == '\0') continue;
    // The default must stand alone as a word, so 80 is not found inside 8080.
    std::regex the_default("(^|[^0-9A-Za-z_])" + std::string(row->default_value) +
                           "([^0-9A-Za-z_]|$)");
    EXPECT_TRUE(std::regex_search(text, the_default))
        << name << " does not name " << row->default_value << " in:" << text;
  }
  EXPECT_EQ(keys, table_keys());
}

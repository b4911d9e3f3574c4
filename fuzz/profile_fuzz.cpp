// fuzz/profile_fuzz.cpp — libFuzzer target for the profile-file reader and writer, checked
// against what a write promises, not only for crashes.
//
// The input is a file's text and a few writes, separated by 0x01 bytes: the file, then for each
// write its section kind and name (first byte the kind), its key and its value. Every write runs
// on a real file through set_profile_string, and after each one:
//   - a refused write (-1) left the file byte for byte as it was;
//   - an accepted write left the previous file in the "~" backup, and its value reads back
//     (trimmed as the reader trims it; a value that trims to nothing reads as the default);
//   - no other key of any section named in the file or the writes reads differently.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "zo_registry.h"

namespace {

const char kDefault[] =
    "\x02"
    "default";  // what a key that is not there reads as

const std::string &work_file() {
  static std::string path = [] {
    char dir[] = "/tmp/zoprofile_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    return std::string(dir) + "/p.ini";
  }();
  return path;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void put(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> split(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0x01) parts.emplace_back();
    else if (data[i] != 0) parts.back().push_back(char(data[i]));
  }
  return parts;
}

bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && white(s[a])) a++;
  while (b > a && white(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// (kind, section, key) of every key line the file's text seems to hold, and of the writes.
using Where = std::tuple<int, std::string, std::string>;

void names_in(const std::string &text, std::set<std::string> *sections,
              std::set<std::string> *keys) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 1 && (line[0] == '{' || line[0] == '(' || line[0] == '[')) {
      size_t close = line.find_first_of("})]", 1);
      if (close != std::string::npos) sections->insert(line.substr(1, close - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos && eq < 200) keys->insert(trimmed(line.substr(0, eq)));
  }
}

std::string read_value(RegistryHandle *reg, const Where &w) {
  char buffer[512];
  get_profile_string(reg, std::get<0>(w), std::get<1>(w).c_str(), std::get<2>(w).c_str(), kDefault,
                     buffer, sizeof buffer);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> parts = split(data, size);
  const std::string &file = work_file();
  const std::string backup = file + "~";
  put(file, parts[0]);
  unlink(backup.c_str());

  std::set<std::string> sections, keys;
  names_in(parts[0], &sections, &keys);
  struct Write {
    int kind;
    std::string section, key, value;
  };
  std::vector<Write> writes;
  for (size_t i = 1; i + 2 < parts.size() && writes.size() < 4; i += 3) {
    const std::string &head = parts[i];
    Write w{head.empty() ? 0 : (uint8_t(head[0]) % 3), head.empty() ? "" : head.substr(1),
            parts[i + 1], parts[i + 2]};
    sections.insert(w.section);
    keys.insert(w.key);
    writes.push_back(w);
  }
  std::set<Where> places;
  for (int kind = 0; kind < 3; kind++)
    for (const std::string &s : sections)
      for (const std::string &k : keys)
        if (places.size() < 64) places.insert({kind, s, k});

  RegistryHandle *reg = open_registry();
  if (reg == nullptr) return 0;
  set_config(reg, file.c_str());
  for (const Write &w : writes) {
    std::string before = slurp(file);
    std::vector<std::pair<Where, std::string>> values;
    for (const Where &p : places) values.push_back({p, read_value(reg, p)});
    int rc = set_profile_string(reg, w.kind, w.section.c_str(), w.key.c_str(), w.value.c_str());
    if (rc != 0) {
      if (slurp(file) != before) __builtin_trap();  // a refused write changed the file
      continue;
    }
    if (slurp(backup) != before) __builtin_trap();  // the backup is not the previous file
    std::string expect = trimmed(w.value).empty() ? kDefault : trimmed(w.value);
    Where written{w.kind, w.section, w.key};
    if (read_value(reg, written) != expect) __builtin_trap();  // the value does not read back
    for (const auto &[p, value] : values) {
      bool same_key = std::get<0>(p) == w.kind &&
                      strcasecmp(std::get<1>(p).c_str(), w.section.c_str()) == 0 &&
                      strcasecmp(std::get<2>(p).c_str(), w.key.c_str()) == 0;
      if (!same_key && read_value(reg, p) != value) __builtin_trap();  // another key changed
    }
  }
  close_registry(reg);
  return 0;
}

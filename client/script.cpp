// client/script.cpp — the statement splitter of zotav-sql scripts.
//
// Comments are left out of the statement text: some drivers split a text at every semicolon,
// even one inside a comment, and a text of nothing but comments is no statement at all.
#include "script.h"

namespace zosql {

namespace {

void emit(std::string &current, std::vector<std::string> *out) {
  if (!trim(current).empty()) out->emplace_back(trim(current));
  current.clear();
}

}  // namespace

std::string_view trim(std::string_view text) {
  const char *blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

void ScriptSplitter::feed(std::string_view text, std::vector<std::string> *out) {
  for (size_t i = 0; i < text.size(); i++) {
    const char ch = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case State::plain:
        if (ch == ';') {
          emit(current, out);
          continue;
        }
        if (ch == '-' && next == '-') {
          state = State::line_comment;
          i++;
          continue;
        }
        if (ch == '/' && next == '*') {
          state = State::block_comment;
          i++;
          continue;
        }
        if (ch == '\'') state = State::single_quote;
        else if (ch == '"') state = State::double_quote;
        break;
      // A doubled quote inside quotes leaves and re-enters the quoted state, which is what it
      // means.
      case State::single_quote:
        if (ch == '\'') state = State::plain;
        break;
      case State::double_quote:
        if (ch == '"') state = State::plain;
        break;
      case State::line_comment:
        if (ch != '\n') continue;
        state = State::plain;
        break;
      case State::block_comment:
        if (ch == '*' && next == '/') {
          // The comment still separates the words around it.
          current.push_back(' ');
          i++;
          state = State::plain;
        }
        continue;
    }
    current.push_back(ch);
  }
}

void ScriptSplitter::finish(std::vector<std::string> *out) {
  emit(current, out);
  state = State::plain;
}

bool ScriptSplitter::idle() const { return state == State::plain && trim(current).empty(); }

}  // namespace zosql

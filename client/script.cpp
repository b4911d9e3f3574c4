// client/script.cpp — the statement splitter of zotav-sql scripts.
//
// Comments stay part of the statement text (the driver skips them); only a statement made of
// nothing but blanks and comments is dropped, so a trailing comment does not become an empty
// statement.
#include "script.h"

namespace zosql {

namespace {

bool only_blanks_and_comments(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') {
      i++;
    } else if (text.substr(i, 2) == "--") {
      size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

void emit(std::string &current, std::vector<std::string> *out) {
  if (!only_blanks_and_comments(current)) out->emplace_back(trim(current));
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
        if (ch == '\'') state = State::single_quote;
        else if (ch == '"') state = State::double_quote;
        else if (ch == '-' && next == '-') state = State::line_comment;
        else if (ch == '/' && next == '*') {
          current += "/*";
          i++;
          state = State::block_comment;
          continue;
        }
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
        if (ch == '\n') state = State::plain;
        break;
      case State::block_comment:
        if (ch == '*' && next == '/') {
          current += "*/";
          i++;
          state = State::plain;
          continue;
        }
        break;
    }
    current.push_back(ch);
  }
}

void ScriptSplitter::finish(std::vector<std::string> *out) {
  emit(current, out);
  state = State::plain;
}

bool ScriptSplitter::idle() const {
  return state == State::plain && only_blanks_and_comments(current);
}

}  // namespace zosql

// support/mask.cpp — the one reader of secrets in log, trace and error texts (zo_mask.h).
//
// The text is scanned word by word. A password word (PWD, or any word ending in PASSWORD) is
// followed either by "=" and a connection-string value, or by a SQL literal; IDENTIFIED starts a
// clause whose literal follows BY or AS. Each value's end is the latest end that any reader
// would give it, so that no reading leaves a piece of the secret outside the mask.
#include "zo_mask.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace zo {

namespace {

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && blank(text[i])) i++;
  return i;
}

size_t word_end(std::string_view text, size_t i) {
  while (i < text.size() && word_char(text[i])) i++;
  return i;
}

bool same_word(std::string_view word, std::string_view name) {
  return word.size() == name.size() && strncasecmp(word.data(), name.data(), name.size()) == 0;
}

bool password_word(std::string_view word) {
  constexpr std::string_view PASSWORD = "PASSWORD";
  if (same_word(word, "PWD")) return true;
  return word.size() >= PASSWORD.size() &&
         same_word(word.substr(word.size() - PASSWORD.size()), PASSWORD);
}

// The end of a quoted literal opening at `at`: a doubled quote stays inside it for one reader,
// a backslash escapes the next character for another; the later end holds. Unclosed: the end.
size_t quoted_end(std::string_view text, size_t at) {
  char quote = text[at];
  size_t doubled = at + 1;
  while (doubled < text.size()) {
    if (text[doubled] == quote) {
      if (doubled + 1 < text.size() && text[doubled + 1] == quote) {
        doubled += 2;
        continue;
      }
      break;
    }
    doubled++;
  }
  size_t escaped = at + 1;
  while (escaped < text.size() && text[escaped] != quote) escaped += text[escaped] == '\\' ? 2 : 1;
  doubled = std::min(doubled + 1, text.size());
  escaped = std::min(escaped + 1, text.size());
  return std::max(doubled, escaped);
}

// The end of a braced value opening at `at`, where "}}" stands for one brace. Unclosed: the end.
size_t braced_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); i++) {
    if (text[i] != '}') continue;
    if (i + 1 < text.size() && text[i + 1] == '}') {
      i++;
      continue;
    }
    return i + 1;
  }
  return text.size();
}

// The end of a dollar-quoted literal ($$...$$ or $tag$...$tag$) opening at `at`, or npos when
// no dollar quote opens there.
size_t dollar_end(std::string_view text, size_t at) {
  size_t tag_end = word_end(text, at + 1);
  if (tag_end >= text.size() || text[tag_end] != '$') return std::string_view::npos;
  std::string_view tag = text.substr(at, tag_end + 1 - at);
  size_t close = text.find(tag, tag_end + 1);
  return close == std::string_view::npos ? text.size() : close + tag.size();
}

// The end of a SQL literal starting at `at` ('x', "x", `x`, E'x', N'x', U&'x', $$x$$, {x}, or a
// bare word), or `at` when none starts there.
size_t literal_end(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  size_t i = at;
  if (i + 1 < text.size() && strchr("EeNnBbXx", text[i]) && text[i + 1] == '\'') i++;
  else if (i + 2 < text.size() && (text[i] == 'U' || text[i] == 'u') && text[i + 1] == '&' &&
           text[i + 2] == '\'')
    i += 2;
  char c = text[i];
  if (c == '\'' || c == '"' || c == '`') return quoted_end(text, i);
  if (c == '{') return braced_end(text, i);
  if (c == '$') {
    size_t end = dollar_end(text, i);
    if (end != std::string_view::npos) return end;
  }
  while (i < text.size() && !blank(text[i]) && !strchr(";,()", text[i])) i++;
  return i;
}

// The end of a value after "=" starting at `at`: read as a connection-string value (up to ";",
// or past a closing brace and on to ";") and as a SQL literal, whichever runs further.
size_t assigned_end(std::string_view text, size_t at) {
  size_t plain = text.find(';', at);
  if (plain == std::string_view::npos) plain = text.size();
  size_t end = plain;
  if (at < text.size() && text[at] == '{') {
    size_t after = text.find(';', braced_end(text, at));
    end = std::max(end, after == std::string_view::npos ? text.size() : after);
  }
  end = std::max(end, literal_end(text, at));
  // A line end closing the whole text stays: it belongs to the log line, not the value.
  if (end == text.size())
    while (end > at && (text[end - 1] == '\n' || text[end - 1] == '\r')) end--;
  return end;
}

// The secret after a password word ending at `at`, if any; `*next` is where scanning goes on.
// A literal without "=" counts only after the SQL keyword itself: in "logonpassword must" or
// "ssl_password file" no secret follows.
bool secret_after_password(std::string_view text, size_t at, bool keyword, SecretSpan *span,
                           size_t *next) {
  size_t i = skip_blanks(text, at);
  // SET PASSWORD FOR 'user'@'host' = 'x': the value follows the account.
  size_t word = word_end(text, i);
  if (same_word(text.substr(i, word - i), "FOR")) {
    size_t equals = text.find_first_of("=;", word);
    if (equals != std::string_view::npos && text[equals] == '=') i = equals;
  }
  bool assigned = i < text.size() && text[i] == '=';
  if (assigned) {
    size_t start = skip_blanks(text, i + 1);
    // Blanks before the value are kept only when something follows them on the line.
    if (start == text.size()) start = i + 1;
    *span = SecretSpan{start, assigned_end(text, start), true};
    *next = span->end;
    return true;
  }
  if (!keyword) return false;
  if (i < text.size() && text[i] == '(') i = skip_blanks(text, i + 1);  // PASSWORD('x')
  size_t end = literal_end(text, i);
  *next = end > i ? end : at;
  if (end == i) return false;
  *span = SecretSpan{i, end, false};
  return true;
}

// The secrets of an IDENTIFIED clause whose word ends at `at`: the literal after BY or AS
// (after an optional WITH plugin), and one after a following REPLACE.
size_t identified_secrets(std::string_view text, size_t at, std::vector<SecretSpan> *out) {
  size_t i = skip_blanks(text, at);
  size_t end = word_end(text, i);
  if (same_word(text.substr(i, end - i), "WITH")) {
    i = skip_blanks(text, end);
    i = skip_blanks(text, literal_end(text, i));
    end = word_end(text, i);
  }
  std::string_view word = text.substr(i, end - i);
  if (!same_word(word, "BY") && !same_word(word, "AS")) return at;
  for (int clause = 0; clause < 2; clause++) {
    i = skip_blanks(text, end);
    // IDENTIFIED BY PASSWORD '<hash>': the hash is the secret.
    size_t next_word = word_end(text, i);
    if (same_word(text.substr(i, next_word - i), "PASSWORD")) i = skip_blanks(text, next_word);
    size_t stop = literal_end(text, i);
    if (stop == i) return i;
    out->push_back(SecretSpan{i, stop, false});
    i = skip_blanks(text, stop);
    end = word_end(text, i);
    if (!same_word(text.substr(i, end - i), "REPLACE")) return stop;
  }
  return end;
}

std::string unbraced(std::string_view value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return std::string(value);
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); i++) {
    out.push_back(value[i]);
    if (value[i] == '}' && i + 2 < value.size() && value[i + 1] == '}') i++;
  }
  return out;
}

// Some drivers write a password back %-encoded ("a%2db" for "a-b").
std::string percent_decoded(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); i++) {
    if (value[i] == '%' && i + 2 < value.size() &&
        isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

bool is_shown(std::string_view value, std::span<const std::string> shown) {
  std::string inner = unbraced(value), decoded = percent_decoded(inner);
  for (const std::string &s : shown)
    if (s == value || s == inner || s == decoded) return true;
  return false;
}

}  // namespace

std::vector<SecretSpan> find_secrets(std::string_view text) {
  std::vector<SecretSpan> spans;
  size_t i = 0;
  while (i < text.size()) {
    if (!word_char(text[i]) || (i > 0 && word_char(text[i - 1]))) {
      i++;
      continue;
    }
    size_t end = word_end(text, i);
    std::string_view word = text.substr(i, end - i);
    if (password_word(word)) {
      SecretSpan span{};
      size_t next = end;
      bool keyword = same_word(word, "PASSWORD") || same_word(word, "PWD");
      if (secret_after_password(text, end, keyword, &span, &next)) spans.push_back(span);
      i = std::max(next, end);
    } else if (same_word(word, "IDENTIFIED")) {
      i = std::max(identified_secrets(text, end, &spans), end);
    } else {
      i = end;
    }
  }
  return spans;
}

std::string mask_secrets(std::string_view text, std::span<const std::string> shown) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const SecretSpan &span : find_secrets(text)) {
    out.append(text.substr(at, span.begin - at));
    std::string_view value = text.substr(span.begin, span.end - span.begin);
    if (!shown.empty() && is_shown(value, shown)) out.append(value);
    else out.append(MASK_TEXT);
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

std::vector<std::string> secret_values(std::string_view text) {
  std::vector<std::string> values;
  for (const SecretSpan &span : find_secrets(text)) {
    std::string_view value = text.substr(span.begin, span.end - span.begin);
    if (value.empty()) continue;
    values.emplace_back(value);
    std::string inner = unbraced(value);
    if (inner != value) values.push_back(std::move(inner));
  }
  return values;
}

}  // namespace zo

// client/script.h — splitting SQL scripts into statements for zotav-sql.
//
// A statement ends at a semicolon that stands outside quotes ('...', "..."), outside a
// "-- ..." comment and outside a "/* ... */" comment; the semicolon and the comments are not
// sent. Text is fed in
// pieces (lines typed at the prompt, a whole file), so a statement may span lines.
#ifndef ZOTAV_CLIENT_SCRIPT_H
#define ZOTAV_CLIENT_SCRIPT_H

#include <string>
#include <string_view>
#include <vector>

namespace zosql {

struct ScriptSplitter {
  std::string current;
  enum class State {
    plain,
    single_quote,
    double_quote,
    line_comment,
    block_comment
  } state = State::plain;

  // Appends `text`; every statement it completes is added to `out`.
  void feed(std::string_view text, std::vector<std::string> *out);
  // The statement left without its semicolon at the end of the script, if any.
  void finish(std::vector<std::string> *out);
  // True while nothing but blanks waits for a semicolon.
  bool idle() const;
};

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);

}  // namespace zosql

#endif

// support/registry.cpp — ini-style profile files: reading one value, rewriting a file with one
// value set.
//
// A file is read in pieces of at most 255 characters; a longer physical line is several pieces,
// and each piece is judged on its own (comment, header, key line). The writer sees the same
// pieces, so whatever a read found before a write it finds after it, plus the new value.
//
// A write never leaves the file missing or half written: the new content goes into a temporary
// file in the same directory, is flushed to disk, gets the old file's mode and is renamed over
// the file. A copy of the previous version is kept under the file name with "~" appended. A
// reader in another process therefore always opens either the old file or the new one, whole.
//
// Nothing is cached and no file stays open between calls: each call opens, works and closes.

#include "zo_registry.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPieceMax = 255;  // characters of one line piece, and of one written line
constexpr size_t kPathMax = 1024;  // backup and temporary file names
constexpr const char *kUnknownError = "Unknown error";

// ---- bounded copies -------------------------------------------------------------------------

// Copies at most length - 1 characters of `src` and a terminator into `dst`. A length below 1
// or a missing destination copies nothing.
void safe_strcpy(char *dst, std::string_view src, int length) {
  if (dst == nullptr || length <= 0) return;
  size_t n = src.size() < size_t(length) - 1 ? src.size() : size_t(length) - 1;
  if (n > 0) memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The same for a terminated text; a missing source gives the empty text.
void safe_strcpy(char *dst, const char *src, int length) {
  safe_strcpy(dst, src != nullptr ? std::string_view(src) : std::string_view(), length);
}

__attribute__((format(printf, 2, 3))) void set_error(RegistryHandle *handle, const char *format,
                                                     ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to the field, 511 characters and the terminator.
  vsnprintf(handle->last_error, sizeof handle->last_error, format, args);
  va_end(args);
}

// ---- the file format ------------------------------------------------------------------------

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_open_bracket(char c) { return c == '[' || c == '{' || c == '('; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  return text;
}

struct Brackets {
  char open;
  char close;
};

Brackets brackets_of(int kind) {
  if (kind == 0) return {'{', '}'};
  if (kind == 1) return {'(', ')'};
  return {'[', ']'};
}

// Kinds 0 and 1 are always read from the file; every other kind is a square-bracket kind.
bool is_square_kind(int kind) { return kind != 0 && kind != 1; }

enum class LineKind {
  comment,       // "#" first
  header,        // opening bracket of the requested kind with its closing bracket
  unclosed,      // opening bracket of the requested kind without a closing one: ignored
  other_header,  // opening bracket of another kind: ends the current section
  text,          // anything else, a key line when it holds "="
};

struct Line {
  LineKind kind;
  std::string_view name;  // section name of a header, taken literally
};

Line classify(std::string_view piece, Brackets brackets) {
  if (piece.empty()) return {LineKind::text, {}};
  if (piece[0] == '#') return {LineKind::comment, {}};
  if (piece[0] == brackets.open) {
    size_t close = piece.find(brackets.close, 1);
    if (close == std::string_view::npos) return {LineKind::unclosed, {}};
    return {LineKind::header, piece.substr(1, close - 1)};
  }
  if (is_open_bracket(piece[0])) return {LineKind::other_header, {}};
  return {LineKind::text, {}};
}

struct KeyLine {
  std::string_view name;   // before the first "=", trailing white space removed
  std::string_view value;  // after it, leading white space skipped
};

bool split_key_line(std::string_view piece, KeyLine &out) {
  size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return false;
  out.name = trim_right(piece.substr(0, eq));
  out.value = trim_left(piece.substr(eq + 1));
  return true;
}

// ---- reading pieces -------------------------------------------------------------------------

struct Piece {
  char text[kPieceMax];
  size_t length = 0;
  bool line_feed = false;  // a line feed ended the piece (it is not part of text)
  bool line_start = true;  // the piece begins a physical line
  bool line_end = true;    // the physical line ends with this piece
  std::string_view view() const { return {text, length}; }
  bool whole_line() const { return line_start && line_end; }
};

struct PieceReader {
  FILE *file;
  bool at_line_start = true;
};

// Reads the next piece: up to 255 characters, up to and without a line feed. A line feed right
// after a full piece belongs to that piece, so a line of exactly 255 characters is one piece.
bool read_piece(PieceReader &reader, Piece &piece) {
  piece.length = 0;
  piece.line_feed = false;
  piece.line_start = reader.at_line_start;
  int c = EOF;
  while (piece.length < kPieceMax && (c = getc(reader.file)) != EOF) {
    if (c == '\n') {
      piece.line_feed = true;
      break;
    }
    piece.text[piece.length++] = char(c);
  }
  if (!piece.line_feed && piece.length == kPieceMax) {
    c = getc(reader.file);
    if (c == '\n') piece.line_feed = true;
    else if (c != EOF) ungetc(c, reader.file);
  }
  if (piece.length == 0 && !piece.line_feed) return false;
  piece.line_end = piece.line_feed || c == EOF;
  reader.at_line_start = piece.line_feed;
  return true;
}

// ---- files ----------------------------------------------------------------------------------

struct InputFile {
  FILE *file = nullptr;
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile() {
    if (file != nullptr) fclose(file);
  }
};

// A file being written beside the one it will replace; removed again unless it was renamed.
struct TempFile {
  char path[kPathMax] = {};
  FILE *file = nullptr;
  bool renamed = false;
  TempFile() = default;
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    if (file != nullptr) fclose(file);
    if (path[0] != '\0' && !renamed) unlink(path);
  }
};

// Creates a fresh file named after `target` in its directory, with the given permission bits.
bool create_temp(TempFile &temp, const char *target, mode_t mode) {
  int n = snprintf(temp.path, sizeof temp.path, "%s.XXXXXX", target);
  if (n < 0 || size_t(n) >= sizeof temp.path) {
    temp.path[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = mkostemp(temp.path, O_CLOEXEC);  // O_EXCL with a unique name
  if (fd < 0) {
    temp.path[0] = '\0';
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  temp.file = fdopen(fd, "w");
  if (temp.file == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  return true;
}

// Puts the written bytes on disk and closes the file.
bool finish_temp(TempFile &temp) {
  FILE *file = temp.file;
  temp.file = nullptr;
  bool ok = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
  int saved = errno;
  if (fclose(file) != 0 && ok) return false;
  errno = saved;
  return ok;
}

bool rename_temp(TempFile &temp, const char *target) {
  if (rename(temp.path, target) != 0) return false;
  temp.renamed = true;
  return true;
}

// Makes the renames themselves durable; a failure here loses nothing that is not already safe.
void sync_directory(const char *file_name) {
  char dir[kPathMax];
  const char *slash = strrchr(file_name, '/');
  if (slash == nullptr) safe_strcpy(dir, ".", sizeof dir);
  else if (slash == file_name) safe_strcpy(dir, "/", sizeof dir);
  else safe_strcpy(dir, std::string_view(file_name, size_t(slash - file_name)), sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool copy_bytes(FILE *in, FILE *out) {
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, in)) > 0)
    if (fwrite(block, 1, n, out) != n) return false;
  return !ferror(in);
}

// ---- writing lines --------------------------------------------------------------------------

// Where the output stands: lines the writer forms itself always start on a line of their own.
struct Output {
  FILE *file;
  bool mid_line = false;  // the last piece copied ended without a line feed
  bool empty = true;
  bool last_blank = false;  // the last complete line is empty
};

void put_bytes(Output &out, std::string_view bytes) {
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out.file);
}

void put_piece(Output &out, const Piece &piece) {
  put_bytes(out, piece.view());
  if (piece.line_feed) {
    putc('\n', out.file);
    out.last_blank = piece.line_start && piece.length == 0;
  }
  out.mid_line = !piece.line_feed;
  out.empty = false;
}

void begin_line(Output &out) {
  if (out.mid_line) putc('\n', out.file);
  out.mid_line = false;
  out.empty = false;
}

void put_key_line(Output &out, std::string_view name, std::string_view value) {
  begin_line(out);
  put_bytes(out, name);
  put_bytes(out, " = ");
  put_bytes(out, value);
  putc('\n', out.file);
  out.last_blank = false;
}

void put_blank_line(Output &out) {
  begin_line(out);
  putc('\n', out.file);
  out.last_blank = true;
}

void put_header(Output &out, Brackets brackets, std::string_view name) {
  begin_line(out);
  putc(brackets.open, out.file);
  put_bytes(out, name);
  putc(brackets.close, out.file);
  putc('\n', out.file);
  out.last_blank = false;
}

size_t key_line_length(std::string_view name, std::string_view value) {
  return name.size() + 3 + value.size();
}

// A line of the requested section is written in the form "name = value". A piece that is only
// part of a physical line, or whose normal form would no longer fit one piece, stays as it is.
void put_section_line(Output &out, const Piece &piece, const KeyLine &line) {
  if (piece.whole_line() && key_line_length(line.name, line.value) <= kPieceMax)
    put_key_line(out, line.name, line.value);
  else put_piece(out, piece);
}

struct Change {
  Brackets brackets;
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

// Copies `in` to `out` with the key set: the first line of the section that names the key gets
// the new value; otherwise the key goes before the header that ends the section, or at the end
// of the file; a missing section is added at the end. False when the section's header stands
// in the file twice: a reader stops at the second header once the first section has lines, so
// a key added to an empty first section would hide every key below the second.
bool write_changed(FILE *in, Output &out, const Change &change) {
  PieceReader reader{in};
  Piece piece;
  bool in_target = false;  // inside the requested section
  bool found = false;      // the requested section's header has been met
  bool done = false;       // the key is written; the rest is copied as it is
  bool twice = false;
  while (read_piece(reader, piece)) {
    Line line = classify(piece.view(), change.brackets);
    bool section_before = found;
    if (line.kind == LineKind::header && equal_nocase(line.name, change.section)) {
      twice = twice || found;
      found = true;
    }
    if (done) {
      put_piece(out, piece);
      continue;
    }
    KeyLine key_line;
    switch (line.kind) {
      case LineKind::header:
      case LineKind::other_header:
        if (section_before) {
          put_key_line(out, change.key, change.value);
          put_blank_line(out);
          done = true;
        }
        in_target =
            line.kind == LineKind::header && !done && equal_nocase(line.name, change.section);
        if (line.kind == LineKind::header && piece.whole_line())
          put_header(out, change.brackets, line.name);
        else put_piece(out, piece);
        break;
      case LineKind::comment:
      case LineKind::unclosed: put_piece(out, piece); break;
      case LineKind::text:
        if (!in_target || !split_key_line(piece.view(), key_line)) {
          put_piece(out, piece);
        } else if (equal_nocase(key_line.name, change.key)) {
          put_key_line(out, key_line.name, change.value);
          done = true;
        } else {
          put_section_line(out, piece, key_line);
        }
        break;
    }
  }
  if (done) return !twice;
  if (!found) {
    if (!out.empty && !out.last_blank) put_blank_line(out);
    put_header(out, change.brackets, change.section);
  }
  put_key_line(out, change.key, change.value);
  return !twice;
}

// ---- checks on what a caller asks to write ----------------------------------------------------

// Refuses names and values that would change the file's structure instead of one value: a line
// break starts a line of the caller's choosing, a key beginning with "#" or a bracket would be
// a comment or a header, an "=" in the key would set another key, and a closing bracket in the
// section name would name another section.
bool check_change(RegistryHandle *handle, const Change &change) {
  const char *file = handle->file_name;
  std::string_view key = change.key;
  // A key is read back with the white space around it trimmed: one that has any at its edges
  // (or is empty) would be written as given and never found again.
  if (key.find_first_of("=\n\r") != std::string_view::npos || key.empty() ||
      is_white(key.front()) || is_white(key.back()) || key[0] == '#' || is_open_bracket(key[0])) {
    set_error(handle, "Failed to set a value in %s, the key is not a plain name", file);
    return false;
  }
  if (change.value.find_first_of("\n\r") != std::string_view::npos) {
    set_error(handle, "Failed to set %.*s in %s, the value holds a line break", int(key.size()),
              key.data(), file);
    return false;
  }
  std::string_view section = change.section;
  if (section.find(change.brackets.close) != std::string_view::npos ||
      section.find_first_of("\n\r") != std::string_view::npos || section.size() + 2 > kPieceMax) {
    set_error(handle, "Failed to set %.*s in %s, the section name is not a plain name",
              int(key.size()), key.data(), file);
    return false;
  }
  if (key_line_length(key, change.value) > kPieceMax) {
    set_error(handle, "Failed to set %.*s in %s, the line would be longer than %zu characters",
              int(key.size()), key.data(), file, kPieceMax);
    return false;
  }
  return true;
}

// ---- the rewrite ------------------------------------------------------------------------------

int rewrite_file(RegistryHandle *handle, const Change &change) {
  const char *file_name = handle->file_name;
  char backup_name[kPathMax];
  int n = snprintf(backup_name, sizeof backup_name, "%s~", file_name);
  if (n < 0 || size_t(n) >= sizeof backup_name) {
    set_error(handle, "Failed to form the backup name of %s", file_name);
    return -1;
  }

  InputFile in;
  in.file = fopen(file_name, "re");
  struct stat st;
  if (in.file == nullptr || fstat(fileno(in.file), &st) != 0) {
    set_error(handle, "Failed to open %s for input, %s", file_name, strerror(errno));
    return -1;
  }
  mode_t mode = st.st_mode & 07777;

  TempFile next;
  if (!create_temp(next, file_name, mode)) {
    set_error(handle, "Failed to open %s for output, %s", next.path[0] ? next.path : file_name,
              strerror(errno));
    return -1;
  }
  Output out{next.file};
  if (!write_changed(in.file, out, change)) {
    set_error(handle, "Failed to set %.*s in %s, the section %.*s stands in it twice",
              int(change.key.size()), change.key.data(), file_name, int(change.section.size()),
              change.section.data());
    return -1;
  }
  if (ferror(in.file)) {
    set_error(handle, "Failed to read %s, %s", file_name, strerror(errno));
    return -1;
  }
  if (!finish_temp(next)) {
    set_error(handle, "Failed to write %s, %s", next.path, strerror(errno));
    return -1;
  }

  // The backup is replaced only once the new version is safely on disk.
  TempFile backup;
  if (!create_temp(backup, backup_name, mode)) {
    set_error(handle, "Failed to open %s for output, %s",
              backup.path[0] ? backup.path : backup_name, strerror(errno));
    return -1;
  }
  if (fseek(in.file, 0, SEEK_SET) != 0 || !copy_bytes(in.file, backup.file)) {
    set_error(handle, "Failed to copy %s to %s, %s", file_name, backup.path, strerror(errno));
    return -1;
  }
  if (!finish_temp(backup)) {
    set_error(handle, "Failed to write %s, %s", backup.path, strerror(errno));
    return -1;
  }
  if (!rename_temp(backup, backup_name)) {
    set_error(handle, "Failed to rename %s to %s, %s", backup.path, backup_name, strerror(errno));
    return -1;
  }
  if (!rename_temp(next, file_name)) {
    set_error(handle, "Failed to rename %s to %s, %s", next.path, file_name, strerror(errno));
    return -1;
  }
  sync_directory(file_name);
  return 0;
}

// Scans the file for the key; the buffer already holds the default.
void find_value(FILE *file, Brackets brackets, std::string_view section, std::string_view key,
                char *buffer, int buffer_length) {
  PieceReader reader{file};
  Piece piece;
  bool in_section = false;    // the last header of the requested kind names the section
  bool section_seen = false;  // a line of the section other than a comment has been met
  while (read_piece(reader, piece)) {
    Line line = classify(piece.view(), brackets);
    KeyLine key_line;
    switch (line.kind) {
      case LineKind::comment:
      case LineKind::unclosed: break;
      case LineKind::header:
        if (section_seen) return;
        in_section = equal_nocase(line.name, section);
        break;
      case LineKind::other_header: in_section = false; break;
      case LineKind::text:
        if (!in_section) break;
        section_seen = true;
        if (!split_key_line(piece.view(), key_line) || key_line.value.empty()) break;
        if (!equal_nocase(key_line.name, key)) break;
        safe_strcpy(buffer, key_line.value, buffer_length);
        if (buffer != nullptr && buffer_length > 0) {
          size_t kept = trim_right(std::string_view(buffer)).size();
          buffer[kept] = '\0';
        }
        return;
    }
  }
}

}  // namespace

// ---- the library's interface ------------------------------------------------------------------

RegistryHandle *open_registry(void) {
  auto *handle = static_cast<RegistryHandle *>(calloc(1, sizeof(RegistryHandle)));
  if (handle == nullptr) return nullptr;
  safe_strcpy(handle->file_name, "odbc.ini", sizeof handle->file_name);
  safe_strcpy(handle->last_error, kUnknownError, sizeof handle->last_error);
  return handle;
}

void close_registry(RegistryHandle *handle) { free(handle); }

void set_config(RegistryHandle *handle, const char *file_name) {
  if (handle != nullptr) safe_strcpy(handle->file_name, file_name, sizeof handle->file_name);
}

void set_dsn(RegistryHandle *handle, const char *dsn) {
  if (handle != nullptr) safe_strcpy(handle->dsn, dsn, sizeof handle->dsn);
}

void set_ini_function(RegistryHandle *handle, zo_ini_reader reader) {
  if (handle != nullptr) handle->ini_reader = reader;
}

int get_profile_string(RegistryHandle *handle, int kind, const char *section, const char *key,
                       const char *def, char *buffer, int buffer_length) {
  safe_strcpy(buffer, def, buffer_length);
  if (handle == nullptr) return -1;
  safe_strcpy(handle->last_error, kUnknownError, sizeof handle->last_error);
  if (is_square_kind(kind) && handle->ini_reader != nullptr) {
    handle->ini_reader(section, key, def, buffer, buffer_length, "ODBC.INI");
    return 0;
  }
  if (section == nullptr || key == nullptr) {
    set_error(handle, "Failed to read from %s, no section or key given", handle->file_name);
    return -1;
  }
  InputFile in;
  in.file = fopen(handle->file_name, "re");
  if (in.file == nullptr) {
    set_error(handle, "Failed to open %s for input, %s", handle->file_name, strerror(errno));
    return -1;
  }
  find_value(in.file, brackets_of(kind), section, key, buffer, buffer_length);
  return 0;
}

int set_profile_string(RegistryHandle *handle, int kind, const char *section, const char *key,
                       const char *value) {
  if (handle == nullptr) return -1;
  safe_strcpy(handle->last_error, kUnknownError, sizeof handle->last_error);
  if (section == nullptr || key == nullptr || value == nullptr) {
    set_error(handle, "Failed to set a value in %s, no section, key or value given",
              handle->file_name);
    return -1;
  }
  Change change{brackets_of(kind), section, key, value};
  if (!check_change(handle, change)) return -1;
  return rewrite_file(handle, change);
}

char *get_default(RegistryHandle *handle, const char *key, char *buffer, int buffer_length) {
  if (handle != nullptr && handle->dsn[0] != '\0')
    get_profile_string(handle, 2, handle->dsn, key, "", buffer, buffer_length);
  else get_profile_string(handle, 0, "default", key, "", buffer, buffer_length);
  return buffer;
}

const char *registry_error(RegistryHandle *handle) {
  return handle != nullptr ? handle->last_error : nullptr;
}

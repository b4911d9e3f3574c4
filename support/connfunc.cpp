// support/connfunc.cpp — connection strings: split into pairs, look up, edit, write back.
//
// Splitting never reads past the text it was given, and writing never past the buffer. Any
// value may be braced, with "}}" standing for a literal brace, and values that could change
// how a string splits (";", "{", "}", "=", edge blanks) are always written braced, so that a
// password such as "p;DRIVER=/tmp/x.so" stays one value and cannot become an attribute.

#include <cstring>
#include <string_view>

#include "zo_diag.h"

namespace {

using std::string_view;

// Folds only a to z, so the result does not depend on the locale and bytes outside ASCII pass
// through unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The sizes are compared first because the loop indexes both views with one counter.
bool same_name(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool starts_with_name(string_view name, string_view prefix) {
  return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

// DRIVER and the remote-target names are always written in braces.
bool always_braced(string_view name) {
  // DRIVER has to match whole, while the other two match as prefixes: KROTARGET2 is braced by this
  // rule, DRIVER2 is not.
  return same_name(name, "DRIVER") || starts_with_name(name, "KROTARGET") ||
         starts_with_name(name, "REMOTESTRING");
}

bool needs_braces(string_view value) {
  // front() and back() below are undefined on an empty view, so an empty value has to leave here.
  if (value.empty()) return false;
  if (value.find_first_of(";{}=") != string_view::npos) return true;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return blank(value.front()) || blank(value.back());
}

// A name that holds "=" or ";" would split differently when written back, so that a name
// such as "X=1;DRIVER" could plant an attribute; such names are refused.
bool valid_name(string_view name) {
  // Names are written back without braces or escapes, so braces are refused too. put_pair and
  // set_name both test here before they store a name.
  return !name.empty() && name.find_first_of("=;{}") == string_view::npos;
}

// Building a view from a null pointer is undefined, so a missing name or value is read as an empty
// text.
string_view view_of(const char *text) { return text ? string_view(text) : string_view(); }

// The length comes from the view, so the source needs no terminator; the copy gets one. The caller
// owns the copy and gives it back with zo_mem_free on the same pool.
char *pool_text(ZoMemHandle *pool, string_view text, bool upper) {
  auto *copy = static_cast<char *>(zo_mem_alloc(pool, text.size() + 1));
  if (!copy) return nullptr;
  for (size_t i = 0; i < text.size(); i++) copy[i] = upper ? ascii_upper(text[i]) : text[i];
  copy[text.size()] = '\0';
  return copy;
}

ZoConnPair *pair_of(const ZoListItem *item) { return static_cast<ZoConnPair *>(ListData(item)); }

// Returns the list item and not the pair, because delete_connection_string needs the item to
// unlink it.
ZoListItem *first_named(const ZoConnString *record, string_view name) {
  for (ZoListItem *item = ListFirst(record->pairs); item; item = ListNext(item))
    if (same_name(view_of(pair_of(item)->name), name)) return item;
  return nullptr;
}

// Searches from the end, so it differs from first_named only when a name occurs twice, which a
// rename by change_connection_string can bring about.
ZoListItem *last_named(const ZoConnString *record, string_view name) {
  for (ZoListItem *item = ListLast(record->pairs); item; item = ListPrior(item))
    if (same_name(view_of(pair_of(item)->name), name)) return item;
  return nullptr;
}

// The copy is made before the old text is freed: a failed allocation leaves the pair as it was,
// and `value` may even point into the text being replaced.
bool set_value(ZoConnPair *pair, string_view value, ZoMemHandle *pool) {
  char *copy = pool_text(pool, value, false);
  if (!copy) return false;
  if (pair->value) zo_mem_free(pool, pair->value);
  pair->value = copy;
  return true;
}

// Keeps the case it is given, unlike put_pair, which stores new names in upper case. An invalid
// name or a failed allocation leaves the old name in place.
bool set_name(ZoConnPair *pair, string_view name, ZoMemHandle *pool) {
  if (!valid_name(name)) return false;
  char *copy = pool_text(pool, name, false);
  if (!copy) return false;
  if (pair->name) zo_mem_free(pool, pair->name);
  pair->name = copy;
  return true;
}

// Frees the pair and its texts but not the list item that holds it; the caller unlinks that. Null
// texts are accepted because put_pair may pass a half-built pair.
void free_pair(ZoConnPair *pair, ZoMemHandle *pool) {
  if (pair->name) zo_mem_free(pool, pair->name);
  if (pair->value) zo_mem_free(pool, pair->value);
  zo_mem_free(pool, pair);
}

// Replaces the value of the first pair of that name, or appends a new upper-case pair.
bool put_pair(ZoConnString *record, string_view name, string_view value, ZoMemHandle *pool) {
  if (!valid_name(name)) return false;
  if (ZoListItem *item = first_named(record, name)) return set_value(pair_of(item), value, pool);
  auto *pair = static_cast<ZoConnPair *>(zo_mem_alloc(pool, sizeof(ZoConnPair)));
  if (!pair) return false;
  // Both fields are assigned before either is tested, so free_pair never meets an unset pointer.
  pair->name = pool_text(pool, name, true);
  pair->value = pool_text(pool, value, false);
  if (!pair->name || !pair->value) {
    free_pair(pair, pool);
    return false;
  }
  // The list that comes back is stored in the record, whose own pointer is null before the first
  // append. On failure the record keeps its old list, and the pair, which no list holds yet, is
  // freed here.
  ZoList *list = ListAppend(pair, record->pairs, pool);
  if (!list) {
    free_pair(pair, pool);
    return false;
  }
  record->pairs = list;
  record->count++;
  return true;
}

void empty_record(ZoConnString *record, ZoMemHandle *pool) {
  if (record->pairs && pool) {
    ZoListItem *item = ListFirst(record->pairs);
    while (item) {
      // The pair is freed first, because its address is read from the item that ListDelete then
      // removes. The loop goes on from the item ListDelete returns.
      free_pair(pair_of(item), pool);
      item = ListDelete(record->pairs, item, pool);
    }
  }
  record->count = 0;
  if (record->pairs) {
    // The list header is kept and only reset, so the next put_pair appends to it again.
    record->pairs->first = nullptr;
    record->pairs->last = nullptr;
    record->pairs->count = 0;
  }
}

// One piece of a split: a name and its value, still with "}}" escapes when braced.
struct Piece {
  // Both views point into the text being split, so that text must outlive the piece.
  string_view name;
  string_view value;
  bool braced;
};

// Reads the pair at `pos`, leaving `pos` after it. False when no pair is left.
bool next_piece(string_view text, size_t &pos, Piece &piece) {
  while (pos < text.size() && text[pos] == ';') pos++;
  if (pos >= text.size()) return false;
  size_t equals = text.find('=', pos);
  // Without another "=" the rest holds no pair: "DSN=x;junk" gives one pair and the tail is
  // dropped.
  if (equals == string_view::npos) return false;
  piece.name = text.substr(pos, equals - pos);
  // Text before a ";" in the name has no "=" of its own: it is no pair and is passed over.
  if (size_t semicolon = piece.name.rfind(';'); semicolon != string_view::npos)
    piece.name = piece.name.substr(semicolon + 1);
  size_t start = equals + 1;
  // Only a brace directly after the "=" opens a braced value; one further on is an ordinary
  // character of an unbraced value.
  if (start < text.size() && text[start] == '{') {
    size_t i = start + 1;
    while (i < text.size()) {
      if (text[i] == '}') {
        // A doubled brace is stepped over as a unit, so it cannot end the value. In "{a}}b}" the
        // scan passes "}}", stops at the last brace and leaves "a}}b", which add_piece unescapes.
        if (i + 1 < text.size() && text[i + 1] == '}') {
          i += 2;
          continue;
        }
        break;
      }
      i++;
    }
    // If the closing brace is missing, `i` has reached the end of the text and the value is all
    // that remains, semicolons included.
    piece.value = text.substr(start + 1, i - (start + 1));
    piece.braced = true;
    // Whatever stands between the closing brace and the next ";" is not part of the value.
    size_t semicolon = text.find(';', i);
    pos = semicolon == string_view::npos ? text.size() : semicolon + 1;
    return true;
  }
  size_t semicolon = text.find(';', start);
  size_t end = semicolon == string_view::npos ? text.size() : semicolon;
  // Only the first "=" splits a pair, so "PWD=a=b" gives the value "a=b". Blanks are kept as they
  // stand.
  piece.value = text.substr(start, end - start);
  piece.braced = false;
  pos = semicolon == string_view::npos ? text.size() : semicolon + 1;
  return true;
}

// Appends one piece; "}}" in a braced value is one brace.
bool add_piece(ZoConnString *record, const Piece &piece, ZoMemHandle *pool) {
  // A pair with an unusable name, such as "=x", is skipped and counts as success, so parsing goes
  // on; false is left to mean that memory ran out.
  if (!valid_name(piece.name)) return true;
  if (!piece.braced) return put_pair(record, piece.name, piece.value, pool);
  // Unescaping can only shorten the text, so the escaped size plus one is enough.
  auto *value = static_cast<char *>(zo_mem_alloc(pool, piece.value.size() + 1));
  if (!value) return false;
  size_t n = 0;
  for (size_t i = 0; i < piece.value.size(); i++) {
    value[n++] = piece.value[i];
    // The first brace of a doubled pair has just been copied and the second is skipped here:
    // "a}}b" becomes "a}b".
    if (piece.value[i] == '}' && i + 1 < piece.value.size() && piece.value[i + 1] == '}') i++;
  }
  bool ok = put_pair(record, piece.name, string_view(value, n), pool);
  // put_pair stores its own copy, so this scratch text is freed whether it succeeded or not.
  zo_mem_free(pool, value);
  return ok;
}

// Bounded writer: a piece is written whole or not at all; one byte stays for the terminator.
struct Writer {
  char *buffer;
  size_t capacity;
  // Leaves out the terminator and stays at or below capacity - 1, which the room test in
  // write_pair relies on.
  size_t used;
  // Set by the first pair that does not fit. Later pairs are not tried, even shorter ones, so the
  // output holds the leading pairs without a gap.
  bool full;
};

// Must count exactly the bytes write_pair emits, since that is its only bounds check. PWD with the
// braced value "a}b" is written as "PWD={a}}b};": 3 + 2 + 2 + 4 = 11.
size_t written_length(string_view name, string_view value, bool braced) {
  size_t n = name.size() + 2;  // "=" and ";"
  if (!braced) return n + value.size();
  n += 2;
  for (char c : value) n += (c == '}') ? 2 : 1;
  return n;
}

void write_pair(Writer &out, string_view name, string_view value, bool braced) {
  if (out.full) return;
  size_t n = written_length(name, value, braced);
  // Written as a subtraction so that no sum can overflow; it cannot go below zero, as capacity is
  // at least 1. With capacity 10 and nothing used, the nine bytes of "DSN=abcd;" just fit.
  if (n > out.capacity - 1 - out.used) {
    out.full = true;
    return;
  }
  char *p = out.buffer + out.used;
  memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '=';
  if (braced) *p++ = '{';
  for (char c : value) {
    *p++ = c;
    if (braced && c == '}') *p++ = '}';
  }
  if (braced) *p++ = '}';
  *p++ = ';';
  out.used += n;
  // Terminating after each pair keeps the buffer a valid string if the next one is refused.
  out.buffer[out.used] = '\0';
}

}  // namespace

extern "C" {

// Needed before the first parse, which walks and frees whatever `pairs` points to. It forgets a
// list without freeing it, so it is not a way to empty a record in use.
void init_con_str(ZoConnString *record) {
  if (!record) return;
  record->count = 0;
  record->pairs = nullptr;
}

// Replaces the record's earlier contents. A repeated name keeps its first position and takes the
// last value: "DSN=a;DSN=b" leaves one pair with "b". If memory runs out it returns -1 and the
// pairs added so far stay in the record.
int parse_connection_string(ZoConnString *record, ZoMemHandle *pool, const char *text,
                            int32_t length, int32_t flags) {
  if (!record || !pool) return -1;
  empty_record(record, pool);
  if (length < 0 && length != ZO_CONSTR_TERMINATED) return -1;
  string_view whole;
  if (text) {
    // With an explicit length the text still ends at an earlier terminator. A null text stays an
    // empty view, which leads to the default source below.
    whole = length == ZO_CONSTR_TERMINATED ? string_view(text)
                                           : string_view(text, strnlen(text, size_t(length)));
  }
  size_t pos = 0;
  Piece piece;
  while (next_piece(whole, pos, piece))
    if (!add_piece(record, piece, pool)) return -1;
  bool named_source =
      first_named(record, "DSN") || first_named(record, "DRIVER") || first_named(record, "FILEDSN");
  if (!named_source && !(flags & ZO_CONSTR_NO_DEFAULT_DSN)) {
    if (!put_pair(record, "DSN", "DEFAULT", pool)) return -1;
  }
  return 0;
}

// Null means the attribute is absent; an empty string means it is there without a value. The
// pointer belongs to the record and is good until that pair is changed or deleted.
const char *get_attribute_value(const ZoConnString *record, const char *name) {
  if (!record || !name) return nullptr;
  ZoListItem *item = first_named(record, name);
  if (!item) return nullptr;
  const char *value = pair_of(item)->value;
  return value ? value : "";
}

// Failure is 1 here, not -1. A name already present has its value replaced, so no second pair is
// added.
int append_pair(ZoConnString *record, const char *name, const char *value, ZoMemHandle *pool) {
  if (!record || !name || !value || !pool) return 1;
  return put_pair(record, name, value, pool) ? 0 : 1;
}

char *generate_connection_string(const ZoConnString *record, char *buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return buffer;
  buffer[0] = '\0';
  if (!record) return buffer;
  Writer out{buffer, size_t(capacity), 0, false};
  bool has_dsn = first_named(record, "DSN") != nullptr;
  for (ZoListItem *item = ListFirst(record->pairs); item && !out.full; item = ListNext(item)) {
    string_view name = view_of(pair_of(item)->name);
    string_view value = view_of(pair_of(item)->value);
    // A data source name takes the place of the driver, so DRIVER is written only when the record
    // has no DSN.
    if (has_dsn && same_name(name, "DRIVER")) continue;
    if (same_name(name, "Description")) continue;
    write_pair(out, name, value, always_braced(name) || needs_braces(value));
  }
  return buffer;
}

// Unlike generate_connection_string it keeps DRIVER beside a DSN and keeps Description, but leaves
// out ODBCDM. Braces depend on the value alone, so a plain DRIVER value is written bare.
char *generate_connection_string_ex(const ZoConnString *record, char *buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return buffer;
  buffer[0] = '\0';
  if (!record) return buffer;
  Writer out{buffer, size_t(capacity), 0, false};
  for (ZoListItem *item = ListFirst(record->pairs); item && !out.full; item = ListNext(item)) {
    string_view name = view_of(pair_of(item)->name);
    string_view value = view_of(pair_of(item)->value);
    if (same_name(name, "ODBCDM")) continue;
    write_pair(out, name, value, needs_braces(value));
  }
  return buffer;
}

void merge_connection_string(ZoConnString *target, const ZoConnString *source, ZoMemHandle *pool) {
  if (!target || !source || !pool) return;
  for (ZoListItem *from = ListFirst(source->pairs); from; from = ListNext(from)) {
    const ZoConnPair *pair = pair_of(from);
    if (!pair->name || !pair->value) continue;
    bool found = false;
    // The loop does not stop at the first match: where the target holds a name twice, both pairs
    // get the new value, while put_pair would change only the first.
    for (ZoListItem *to = ListFirst(target->pairs); to; to = ListNext(to)) {
      if (!same_name(view_of(pair_of(to)->name), pair->name)) continue;
      set_value(pair_of(to), pair->value, pool);
      found = true;
    }
    if (!found) put_pair(target, pair->name, pair->value, pool);
  }
}

// Changes an existing pair only; a name that is not there is ignored, where append_pair would add
// it.
void modify_connection_string(ZoConnString *record, const char *name, const char *value,
                              ZoMemHandle *pool) {
  if (!record || !name || !value || !pool) return;
  if (ZoListItem *item = first_named(record, name)) set_value(pair_of(item), value, pool);
}

void replace_connection_string(ZoConnString *record, const char *old_name, const char *new_name,
                               ZoMemHandle *pool) {
  if (!record || !pool || !old_name || !new_name || !*old_name || !*new_name) return;
  // Nothing is renamed if the new name is already present in any case, so this call creates no
  // duplicate; changing only the case, as from "dsn" to "DSN", therefore has no effect.
  if (first_named(record, new_name)) return;
  if (ZoListItem *item = last_named(record, old_name)) set_name(pair_of(item), new_name, pool);
}

// Renames the first match without looking for the new name, so the record may then hold that name
// twice; first_named decides which one lookups see.
void change_connection_string(ZoConnString *record, const char *name, const char *new_name,
                              ZoMemHandle *pool) {
  if (!record || !pool || !name || !new_name || !*new_name) return;
  if (ZoListItem *item = first_named(record, name)) set_name(pair_of(item), new_name, pool);
}

// Removes only the first match, so a later pair of the same name becomes the one that lookups
// find.
void delete_connection_string(ZoConnString *record, const char *name, ZoMemHandle *pool) {
  if (!record || !pool || !name || !*name) return;
  ZoListItem *item = first_named(record, name);
  if (!item) return;
  free_pair(pair_of(item), pool);
  ListDelete(record->pairs, item, pool);
  record->count--;
}

}  // extern "C"

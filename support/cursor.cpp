// support/cursor.cpp — cursor names of a connection's statements, and the thread calls.
//
// A connection keeps one list slot per named statement. A statement keeps its slot for as
// long as it is in the list, whatever it is renamed to, so no slot ever points at a statement
// twice; and no two statements of a connection bear the same name. Names compare exactly.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "zo_diag.h"

namespace {

using std::string_view;

// The data is null in a slot that remove_cursor_name has released, so callers must allow for that.
ZoStatementContext *statement_of(const ZoListItem *item) {
  return static_cast<ZoStatementContext *>(ListData(item));
}

// A statement without a name, or with an empty one, never matches, not even against an empty
// `name`.
bool bears(const ZoStatementContext *statement, string_view name) {
  return statement && statement->cursor_name && *statement->cursor_name &&
         string_view(statement->cursor_name) == name;
}

// Accepts a null connection because get_stmt_by_cursor passes on the statement's connection
// unchecked.
ZoStatementContext *bearer(const ZoCursorConnection *connection, string_view name) {
  if (!connection) return nullptr;
  for (ZoListItem *item = ListFirst(connection->statements); item; item = ListNext(item))
    if (bears(statement_of(item), name)) return statement_of(item);
  return nullptr;
}

// Compares addresses and not names, so a statement is found whatever it is called at the moment.
ZoListItem *slot_of(const ZoCursorConnection *connection, const ZoStatementContext *statement) {
  for (ZoListItem *item = ListFirst(connection->statements); item; item = ListNext(item))
    if (statement_of(item) == statement) return item;
  return nullptr;
}

ZoListItem *empty_slot(const ZoCursorConnection *connection) {
  for (ZoListItem *item = ListFirst(connection->statements); item; item = ListNext(item))
    if (!statement_of(item)) return item;
  return nullptr;
}

// Records the error on the statement and returns -1, so a caller can refuse and return in one
// step. The text goes in as an argument of "%s" and is not read as a format.
int refuse(ZoStatementContext *statement, const char *sqlstate, const char *message) {
  SetReturnCode(statement->errors, SQL_ERROR);
  PostError(statement->errors, ZO_DIAG_ORIGIN_ISO, 0, nullptr, 0, 0, "ISO 9075", sqlstate, "%s",
            message);
  return -1;
}

void drop_name(ZoStatementContext *statement, ZoMemHandle *pool) {
  if (statement->cursor_name) zo_mem_free(pool, statement->cursor_name);
  statement->cursor_name = nullptr;
}

}  // namespace

extern "C" {

// Everything that can fail comes before the old name is dropped, so a refused rename leaves the
// statement with its earlier name and slot.
int insert_cursor_name(ZoStatementContext *statement, const char *name) {
  if (!statement) return -1;
  ZoCursorConnection *connection = statement->connection;
  if (!connection) return refuse(statement, "HY010", "Statement has no connection");
  // Reading at most one byte past the limit is enough to tell a name of the greatest length from
  // one that is too long.
  size_t length = name ? strnlen(name, ZO_CURSOR_NAME_MAX + 1) : 0;
  if (length == 0 || length > ZO_CURSOR_NAME_MAX)
    return refuse(statement, "34000", "Invalid cursor name");
  ZoStatementContext *other = bearer(connection, string_view(name, length));
  // A statement may be given the name it already bears; only another bearer is a duplicate.
  if (other && other != statement) return refuse(statement, "3C000", "Duplicate cursor name");

  // The copy is taken while the old name still exists, since `name` may point to that very text.
  auto *copy = static_cast<char *>(zo_mem_alloc(connection->pool, length + 1));
  if (!copy) return refuse(statement, "HY001", "Memory allocation error");
  memcpy(copy, name, length);
  copy[length] = '\0';

  if (!slot_of(connection, statement)) {
    // Released slots are used again before the list grows, so naming and removing in turn does not
    // lengthen it.
    if (ZoListItem *free_slot = empty_slot(connection)) {
      ListRewrite(free_slot, statement);
    } else {
      ZoList *list = ListAppend(statement, connection->statements, connection->pool);
      if (!list) {
        zo_mem_free(connection->pool, copy);
        return refuse(statement, "HY001", "Memory allocation error");
      }
      connection->statements = list;
    }
  }
  // Comes last, once the slot is secured; from here on nothing can fail.
  drop_name(statement, connection->pool);
  statement->cursor_name = copy;
  return 0;
}

int generate_cursor_name(ZoStatementContext *statement) {
  if (!statement) return -1;
  ZoCursorConnection *connection = statement->connection;
  if (!connection) return refuse(statement, "HY010", "Statement has no connection");
  // Each try draws a fresh number, and the list holds finitely many names, so this ends.
  char name[sizeof "SQL_CUR" + 8];
  do {
    // Eight hexadecimal digits fill the buffer exactly: counter 31 gives "SQL_CUR0000001f", 15
    // characters and the terminator.
    snprintf(name, sizeof name, "SQL_CUR%08x", connection->counter);
    // Advanced even when the name turns out to be taken; otherwise the loop would try the same
    // name again.
    connection->counter++;
  } while (bearer(connection, name));
  return insert_cursor_name(statement, name);
}

// `statement` only supplies the connection: the name is removed from whichever statement bears it,
// possibly another one. An unknown name is ignored.
void remove_cursor_name(ZoStatementContext *statement, const char *name) {
  if (!statement || !statement->connection || !name || !*name) return;
  ZoCursorConnection *connection = statement->connection;
  ZoStatementContext *named = bearer(connection, name);
  if (!named) return;
  drop_name(named, connection->pool);
  // The slot is emptied, not deleted, and waits for empty_slot to find it.
  if (ZoListItem *slot = slot_of(connection, named)) ListRewrite(slot, nullptr);
}

ZoStatementContext *get_stmt_by_cursor(const ZoStatementContext *statement, const char *name) {
  if (!statement || !name || !*name) return nullptr;
  return bearer(statement->connection, name);
}

// Returns the statement's own text, not a copy, so the pointer ends with the next rename or
// removal.
const char *get_cursor_name(const ZoStatementContext *statement) {
  if (!statement || !statement->cursor_name) return "";
  return statement->cursor_name;
}

// The thread calls from here on do nothing and keep no state; those with a result return 0
// whatever they are given.
void odbc_thread_init(void) {}
void thread_term(void) {}
int odbc_thread_create(void *) { return 0; }
int thread_cleanup(void *) { return 0; }
int thread_wait_on_semaphore(void *) { return 0; }
void thread_clear_semaphore(void *) {}
void thread_close_semaphore(void *) {}
int mutex_entry(void *) { return 0; }
int mutex_exit(void *) { return 0; }
int can_connect_async(void *) { return 0; }
int can_statement_async(void *) { return 0; }

}  // extern "C"

// service/catalog.cpp — the catalog service functions (tables, columns, procedures,
// privileges, keys, statistics, special columns, type information) and the replication of
// connection attributes over every connection of a session.
//
// A catalog call is an ordinary result on the statement: the statement is readied as for a
// direct execution first, and what the driver answers is what the client gets back. For
// tables and columns the result columns are renamed to the names JDBC clients look for.
#include <cstring>
#include <iterator>
#include <string>

#include "service.h"
#include "service_functions.h"

namespace {

// Result-column names of the tables and columns results. Columns numbered below the limit take
// the listed name, so the last name of each list is kept for the driver's own.
constexpr const char *TABLE_COLUMN_NAMES[] = {
    "TABLE_CAT",     "TABLE_SCHEM", "TABLE_NAME",
    "TABLE_TYPE",    "REMARKS",     "TYPE_CAT",
    "TYPE_SCHEM",    "TYPE_NAME",   "SELF_REFERENCING_COL_NAME",
    "REF_GENERATION"};
// With a limit of 10, columns 1 to 9 take the listed names and column 10 keeps whatever name the
// driver gives it.
constexpr int TABLE_NAMES_LIMIT = 10;

constexpr const char *COLUMN_COLUMN_NAMES[] = {
    "TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",    "COLUMN_NAME",    "DATA_TYPE",
    "TYPE_NAME",         "COLUMN_SIZE",      "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX",
    "NULLABLE",          "REMARKS",          "COLUMN_DEF",    "SQL_DATA_TYPE",  "SQL_DATETIME_SUB",
    "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE",   "SCOPE_CATLOG",   "SCOPE_SCHEMA",
    "SCOPE_TABLE",       "SOURCE_DATA_TYPE"};
// By the same rule, columns 1 to 21 are renamed and column 22 keeps the driver's name.
constexpr int COLUMN_NAMES_LIMIT = 22;

// The limit is the only bound that travels with the bare array pointer, so a name added or removed
// without changing the limit must stop the build.
static_assert(std::size(TABLE_COLUMN_NAMES) == TABLE_NAMES_LIMIT);
static_assert(std::size(COLUMN_COLUMN_NAMES) == COLUMN_NAMES_LIMIT);

// A name or pattern argument as the driver takes it: the text "null" (and a missing block)
// is an absent argument, anything else a NUL-terminated text.
struct CatalogText {
  std::string text;
  // Kept apart from an empty `text`: an absent argument goes to the driver as a null pointer, a
  // present empty one as a pointer to "".
  bool absent;

  // Only the exact lower-case text "null" counts as absent, so "NULL" is passed on as a name. The
  // comparison has to come before the move, which leaves `in.text` unspecified.
  CatalogText(int32_t length, const char *data) {
    InText in = in_text(length, data);
    absent = !in.present || in.text == "null";
    text = std::move(in.text);
  }
  // The pointer reaches into `text`, so the object must outlive the driver call; the callers keep
  // theirs as named locals for that reason, and a repeated call can use them again.
  SQLCHAR *pointer() { return absent ? nullptr : reinterpret_cast<SQLCHAR *>(text.data()); }
  // SQL_NTS lets the driver find the end itself, so a text holding a NUL byte counts only up to
  // that byte.
  SQLSMALLINT length() const { return absent ? 0 : SQL_NTS; }
};

// A statement ready for a catalog call, or null with the result to return.
struct CatalogStatement {
  StatementRecord *statement;
  // Meaningful to the caller only when `statement` is null; it is then returned to the client
  // unchanged.
  SQLRETURN rc;
};

// The catalog functions run on a statement of the client's active list. Its previous result
// is ended first; when that fails the call is not made, so the old rows never pass for the
// catalog's.
CatalogStatement ready_statement(int32_t hStmt) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return CatalogStatement{nullptr, SQL_INVALID_HANDLE};
  SQLRETURN rc = tav_reuse_statement(statement);
  // The test is stricter than `failed`: even SQL_SUCCESS_WITH_INFO from ending the old result
  // stops the catalog call and becomes its answer.
  if (rc != SQL_SUCCESS) return CatalogStatement{nullptr, rc};
  return CatalogStatement{statement, SQL_SUCCESS};
}

// Records the statement's diagnostics for any result but success.
SQLRETURN noted(StatementRecord *statement, SQLRETURN rc) {
  // A success with information passes through without its records being copied. The copy has to
  // happen here, before another call on the same statement handle replaces the driver's
  // diagnostics.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
    extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
  return rc;
}

// Stores the pointer and not a copy, so `names` must live as long as any statement that uses it;
// the constant arrays above last for the whole program.
void set_override(StatementRecord *statement, const char *const *names, int limit) {
  statement->name_override = names;
  statement->name_override_limit = limit;
}

// SQL_NO_DATA, SQL_NEED_DATA and SQL_INVALID_HANDLE count as failures here too, since only the two
// success codes are let through.
bool failed(SQLRETURN rc) { return rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO; }

}  // namespace

// Walks the handle's diagnostic records from number 1 until the driver has no more, and answers
// true at the first one whose state says that an optional feature is not implemented: HYC00 in
// ODBC 3, S1C00 in ODBC 2. No records at all gives false.
bool diagnostics_name_unsupported(SQLHANDLE handle, SQLSMALLINT type) {
  for (SQLSMALLINT number = 1;; number++) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Only the state is wanted, so no message buffer is passed. A driver may answer that with
    // SQL_SUCCESS_WITH_INFO because the message did not fit, which is why the next test accepts
    // both success codes.
    SQLRETURN rc = SQLGetDiagRec(type, handle, number, state, &native, nullptr, 0, &length);
    if (!SQL_SUCCEEDED(rc)) return false;
    if (strcmp(reinterpret_cast<char *>(state), "HYC00") == 0 ||
        strcmp(reinterpret_cast<char *>(state), "S1C00") == 0)
      return true;
  }
}

namespace {

// Gathers the results of setting one attribute on several connections. `only_unsupported` starts
// true and is only ever cleared, so it means nothing until `failed` is set: failures with HYC00
// and then 08S01 leave it false, two with HYC00 leave it true.
struct ReplicationOutcome {
  bool failed = false;
  bool informed = false;
  bool only_unsupported = true;
};

// For an integer attribute `value` is the number itself carried in a pointer, not an address,
// which is why the autocommit test casts it back instead of reading through it.
void set_on(ConnectionRecord *connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
            ReplicationOutcome &outcome) {
  SQLRETURN rc = SQLSetConnectAttr(connection->dbc, attribute, value, length);
  // Switching autocommit on commits the open transaction.
  if (SQL_SUCCEEDED(rc) && attribute == SQL_ATTR_AUTOCOMMIT &&
      reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON)
    connection->work_pending = false;
  if (rc == SQL_SUCCESS) return;
  if (rc == SQL_SUCCESS_WITH_INFO) {
    outcome.informed = true;
    extract_error(connection->session, connection->dbc, SQL_HANDLE_DBC);
    return;
  }
  // A failure is noted and not returned, so that the caller goes on to the remaining connections.
  outcome.failed = true;
  // The state is read before the records are copied: copying leaves them in place, but a
  // driver's diagnostics are its own and the check should not depend on that.
  if (!diagnostics_name_unsupported(connection->dbc, SQL_HANDLE_DBC))
    outcome.only_unsupported = false;
  extract_error(connection->session, connection->dbc, SQL_HANDLE_DBC);
}

// Ranks failure over information over success, and of two failures keeps the first: SQL_ERROR with
// SQL_INVALID_HANDLE gives SQL_ERROR, and SQL_SUCCESS with SQL_SUCCESS_WITH_INFO gives the latter.
SQLRETURN worst(SQLRETURN a, SQLRETURN b) {
  if (failed(a)) return a;
  if (failed(b)) return b;
  return a == SQL_SUCCESS_WITH_INFO ? a : b;
}

// Room for any catalog name a driver reports.
constexpr SQLINTEGER CATALOG_BUFFER = 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attribute replication

SQLRETURN tav_replicate_con_attr(ConnectionRecord *connection, SQLINTEGER attribute,
                                 SQLPOINTER value, SQLINTEGER length, bool *only_unsupported) {
  // The given connection is set first, then the others of its session. Nothing is rolled back, so
  // after SQL_ERROR some connections may hold the new value and others the old one.
  ReplicationOutcome outcome;
  set_on(connection, attribute, value, length, outcome);
  SessionRecord *session = connection->session;
  if (session) {
    // The walk ends at the node that has no successor and does not read its value, so a list of a
    // single node yields no connection.
    for (const HandleNode *node = session->connections.head; node && node->next;
         node = node->next) {
      ConnectionRecord *other = connection_from_handle(node->value);
      // A handle that no longer resolves is passed over. The given connection was set before the
      // loop; setting it again would record its diagnostics twice.
      if (!other || other == connection) continue;
      set_on(other, attribute, value, length, outcome);
    }
  }
  // True only when something failed and each failure was an unsupported attribute; a full success
  // therefore writes false.
  if (only_unsupported) *only_unsupported = outcome.failed && outcome.only_unsupported;
  if (outcome.failed) return SQL_ERROR;
  return outcome.informed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Reads the connection timeout and the current catalog of `from` and sets them on `to` through
// tav_replicate_con_attr, which then also sets them on the other connections of the session that
// `to` belongs to.
SQLRETURN tav_replicate_all_con_attr(ConnectionRecord *from, ConnectionRecord *to) {
  SessionRecord *session = from->session;
  // post_connect leaves the limit at 0 when the driver reports none, or when the single-statement
  // setting is on; nothing is copied then.
  if (!session || session->statement_limit == 0) return SQL_SUCCESS;
  SQLRETURN result = SQL_SUCCESS;

  // Zeroed and as wide as SQLULEN: a driver that writes the full width would overrun a 32-bit
  // variable.
  alignas(8) SQLULEN timeout = 0;
  SQLRETURN rc =
      SQLGetConnectAttr(from->dbc, SQL_ATTR_CONNECTION_TIMEOUT, &timeout, sizeof timeout, nullptr);
  if (SQL_SUCCEEDED(rc)) {
    // The attribute is 32 bits wide; a driver writing all of SQLULEN gives the same value.
    SQLUINTEGER value = static_cast<SQLUINTEGER>(timeout);
    result = worst(result, tav_replicate_con_attr(
                               to, SQL_ATTR_CONNECTION_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(value)), 0));
  } else {
    // An unreadable timeout is recorded but does not keep the catalog from being copied; its
    // result code still counts in the final answer.
    extract_error(session, from->dbc, SQL_HANDLE_DBC);
    result = worst(result, rc);
  }

  // The driver is told of 1024 bytes while the zeroed array has 1025, so the text is terminated
  // even if the driver fills all it was offered.
  char catalog[CATALOG_BUFFER + 1] = {};
  SQLINTEGER length = 0;
  rc = SQLGetConnectAttr(from->dbc, SQL_ATTR_CURRENT_CATALOG, catalog, CATALOG_BUFFER, &length);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, from->dbc, SQL_HANDLE_DBC);
    return worst(result, rc);
  }
  // Measured in the buffer rather than taken from `length`, which for a cut name may report the
  // full size: for a name of 1500 bytes it could exceed what the array holds.
  size_t catalog_length = strnlen(catalog, CATALOG_BUFFER);
  if (catalog_length == 0) return result;  // the driver keeps no current catalog
  return worst(result, tav_replicate_con_attr(to, SQL_ATTR_CURRENT_CATALOG, catalog,
                                              static_cast<SQLINTEGER>(catalog_length)));
}

// ---------------------------------------------------------------------------------------------
// Catalog service functions

int16_t jdbc_getTables(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                       int32_t schema_name_length, const char *schema_name,
                       int32_t table_name_length, const char *table_name,
                       int32_t table_types_length, const char *table_types) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      table(table_name_length, table_name), types(table_types_length, table_types);
  SQLRETURN rc = noted(statement, SQLTables(statement->stmt, catalog.pointer(), catalog.length(),
                                            schema.pointer(), schema.length(), table.pointer(),
                                            table.length(), types.pointer(), types.length()));
  // A driver may reject a schema argument outright, so the call is repeated without it. The result
  // can then span several schemas, and the first attempt's diagnostics stay recorded even if the
  // second succeeds. With no schema given, the repeat would be the same call, so it is not made.
  if (failed(rc) && !schema.absent)
    rc = noted(statement,
               SQLTables(statement->stmt, catalog.pointer(), catalog.length(), nullptr, 0,
                         table.pointer(), table.length(), types.pointer(), types.length()));
  // Set only once a result exists, whichever of the two attempts produced it.
  if (!failed(rc)) set_override(statement, TABLE_COLUMN_NAMES, TABLE_NAMES_LIMIT);
  return rc;
}

int16_t jdbc_getColumns(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                        int32_t schema_name_length, const char *schema_name,
                        int32_t table_name_length, const char *table_name,
                        int32_t column_name_length, const char *column_name) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      table(table_name_length, table_name), column(column_name_length, column_name);
  SQLRETURN rc = noted(statement, SQLColumns(statement->stmt, catalog.pointer(), catalog.length(),
                                             schema.pointer(), schema.length(), table.pointer(),
                                             table.length(), column.pointer(), column.length()));
  // Repeats without the schema on the same terms as jdbc_getTables, so columns of equally named
  // tables in different schemas may come back together.
  if (failed(rc) && !schema.absent)
    rc = noted(statement,
               SQLColumns(statement->stmt, catalog.pointer(), catalog.length(), nullptr, 0,
                          table.pointer(), table.length(), column.pointer(), column.length()));
  if (!failed(rc)) set_override(statement, COLUMN_COLUMN_NAMES, COLUMN_NAMES_LIMIT);
  return rc;
}

int16_t jdbc_getProcedures(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                           int32_t schema_name_length, const char *schema_name,
                           int32_t procedure_name_length, const char *procedure_name) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      procedure(procedure_name_length, procedure_name);
  // Unlike tables and columns, a failure here is final: there is no second attempt without the
  // schema, and the driver's column names are kept.
  return noted(statement,
               SQLProcedures(statement->stmt, catalog.pointer(), catalog.length(), schema.pointer(),
                             schema.length(), procedure.pointer(), procedure.length()));
}

int16_t jdbc_getProcedureColumns(int32_t hStmt, int32_t catalog_name_length,
                                 const char *catalog_name, int32_t schema_name_length,
                                 const char *schema_name, int32_t procedure_name_length,
                                 const char *procedure_name, int32_t column_name_length,
                                 const char *column_name) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      procedure(procedure_name_length, procedure_name), column(column_name_length, column_name);
  return noted(statement,
               SQLProcedureColumns(statement->stmt, catalog.pointer(), catalog.length(),
                                   schema.pointer(), schema.length(), procedure.pointer(),
                                   procedure.length(), column.pointer(), column.length()));
}

int16_t jdbc_getColumnPrivileges(int32_t hStmt, int32_t catalog_name_length,
                                 const char *catalog_name, int32_t schema_name_length,
                                 const char *schema_name, int32_t table_name_length,
                                 const char *table_name, int32_t column_name_length,
                                 const char *column_name) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      table(table_name_length, table_name), column(column_name_length, column_name);
  return noted(statement, SQLColumnPrivileges(statement->stmt, catalog.pointer(), catalog.length(),
                                              schema.pointer(), schema.length(), table.pointer(),
                                              table.length(), column.pointer(), column.length()));
}

int16_t jdbc_getTablePrivileges(int32_t hStmt, int32_t catalog_name_length,
                                const char *catalog_name, int32_t schema_name_length,
                                const char *schema_name, int32_t table_name_length,
                                const char *table_name) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      table(table_name_length, table_name);
  return noted(statement, SQLTablePrivileges(statement->stmt, catalog.pointer(), catalog.length(),
                                             schema.pointer(), schema.length(), table.pointer(),
                                             table.length()));
}

int16_t Jsql_special_columns(int32_t hStmt, int16_t identifier_type, int32_t catalog_name_length,
                             const char *catalog_name, int32_t schema_name_length,
                             const char *schema_name, int32_t table_name_length,
                             const char *table_name, int16_t scope, int16_t nullable) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText catalog(catalog_name_length, catalog_name), schema(schema_name_length, schema_name),
      table(table_name_length, table_name);
  // The three codes go to the driver unchecked. The casts keep small values as they are, but a
  // negative one wraps: -1 arrives as 65535.
  return noted(
      statement,
      SQLSpecialColumns(statement->stmt, static_cast<SQLUSMALLINT>(identifier_type),
                        catalog.pointer(), catalog.length(), schema.pointer(), schema.length(),
                        table.pointer(), table.length(), static_cast<SQLUSMALLINT>(scope),
                        static_cast<SQLUSMALLINT>(nullable)));
}

int16_t jdbc_getPrimaryKeys(int32_t hStmt, int32_t catalog_length, const char *catalog,
                            int32_t schema_length, const char *schema, int32_t table_length,
                            const char *table) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText c(catalog_length, catalog), s(schema_length, schema), t(table_length, table);
  return noted(statement, SQLPrimaryKeys(statement->stmt, c.pointer(), c.length(), s.pointer(),
                                         s.length(), t.pointer(), t.length()));
}

int16_t Jsql_foreign_keys(int32_t hStmt, int32_t pkcatalog_length, const char *pkcatalog,
                          int32_t pkschema_length, const char *pkschema, int32_t pktable_length,
                          const char *pktable, int32_t fkcatalog_length, const char *fkcatalog,
                          int32_t fkschema_length, const char *fkschema, int32_t fktable_length,
                          const char *fktable) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText pc(pkcatalog_length, pkcatalog), ps(pkschema_length, pkschema),
      pt(pktable_length, pktable), fc(fkcatalog_length, fkcatalog), fs(fkschema_length, fkschema),
      ft(fktable_length, fktable);
  // Either side may be absent: with `pktable` given and `fktable` sent as "null", the driver gets
  // a null foreign table and lists the foreign keys that refer to `pktable`.
  return noted(statement,
               SQLForeignKeys(statement->stmt, pc.pointer(), pc.length(), ps.pointer(), ps.length(),
                              pt.pointer(), pt.length(), fc.pointer(), fc.length(), fs.pointer(),
                              fs.length(), ft.pointer(), ft.length()));
}

int16_t Jsql_statistics(int32_t hStmt, int32_t catalog_length, const char *catalog,
                        int32_t schema_length, const char *schema, int32_t table_length,
                        const char *table, int16_t unique, int16_t reserved) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  CatalogText c(catalog_length, catalog), s(schema_length, schema), t(table_length, table);
  // A structured binding cannot be captured by every compiler the project builds with.
  StatementRecord *target = statement;
  // Both attempts share this one call, so they differ in nothing but the schema, which goes as
  // null with length 0 when left out.
  auto call = [&](bool with_schema) {
    return noted(
        target,
        SQLStatistics(target->stmt, c.pointer(), c.length(), with_schema ? s.pointer() : nullptr,
                      with_schema ? s.length() : 0, t.pointer(), t.length(),
                      static_cast<SQLUSMALLINT>(unique), static_cast<SQLUSMALLINT>(reserved)));
  };
  SQLRETURN rc = call(true);
  // The condition matches the one for tables: a failed call is repeated only if it carried a
  // schema.
  if (failed(rc) && !s.absent) rc = call(false);
  return rc;
}

int16_t Jsql_get_type_info(int32_t hStmt) {
  auto [statement, ready] = ready_statement(hStmt);
  if (!statement) return ready;
  return noted(statement, SQLGetTypeInfo(statement->stmt, SQL_ALL_TYPES));
}

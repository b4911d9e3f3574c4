// tests/support/diag_test.cpp — diagnostic areas, time-outs and cursor names of libzosupp.
//
// Records are posted into a real pool and read back through GetDiagRec and GetDiagField,
// field by field, with canary bytes around every output so that a field written at the wrong
// width shows.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "zo_diag.h"

namespace {

// Owns one memory handle for the length of a scope. Most tests here create headers from it and
// never free them one by one, so a header must not be touched after its Pool has been destroyed.
struct Pool {
  ZoMemHandle *handle = zo_mem_alloc_handle(nullptr);
  ~Pool() { zo_mem_release_handle(handle); }
};

// The value-initialised handle leaves its header pointers null, so it serves for creating a header
// and not for posting through PostDalError. Diagnostics::SetUp lets its copy go out of scope while
// the header lives on, so the tests count on the header needing nothing from the owner after
// creation.
ZoDiagHandle owner_of_version(int32_t version) {
  ZoDiagHandle owner{};
  owner.kind = ZO_NODE_STMT;
  owner.odbc_version = version;
  return owner;
}

std::string record_message(const ZoDiagHeader *header, SQLSMALLINT number) {
  // The buffer must be larger than the longest stored message, or the read is cut, returns
  // SQL_SUCCESS_WITH_INFO and fails the check below.
  char message[2048];
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetDiagRec(header, number, nullptr, nullptr, message, sizeof message, &length),
            SQL_SUCCESS);
  EXPECT_EQ(size_t(length), strlen(message));
  return message;
}

std::string text_field(const ZoDiagHeader *header, SQLSMALLINT record, SQLSMALLINT field) {
  char text[256];
  // Starting at -1 makes a call that never sets the length fail the comparison with strlen.
  SQLSMALLINT length = -1;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, header, record, field, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_EQ(size_t(length), strlen(text));
  return text;
}

// Reads an integer field into the start of a 16-byte area filled with 0xAB and returns the
// value together with how many bytes were written.
template <typename T>
T integer_field(SQLSMALLINT handle_type, const ZoDiagHeader *header, SQLSMALLINT record,
                SQLSMALLINT field, size_t *written) {
  // Larger than the integer types read here, so a field written too wide still lands inside the
  // area and shows up in the count.
  unsigned char area[16];
  memset(area, 0xAB, sizeof area);
  EXPECT_EQ(GetDiagField(handle_type, header, record, field, area, sizeof area, nullptr),
            SQL_SUCCESS);
  // Walks back over untouched canary bytes. An SQLRETURN of -1 changes two bytes to 0xFF, so n
  // stops at 2. A value whose top byte happened to be 0xAB would be counted short, so test values
  // must avoid that.
  size_t n = sizeof area;
  while (n > 0 && area[n - 1] == 0xAB) n--;
  *written = n;
  // Copying the full width of T catches a field written too narrow: the remaining 0xAB bytes
  // become part of the value and the caller's comparison fails. The written count catches the
  // opposite case.
  T value;
  memcpy(&value, area, sizeof value);
  return value;
}

// The state read back depends on the version held by the header. Under ODBC 2, HY000 becomes
// S1000, while 22012 comes back as posted. The match is case-sensitive, so hy000 stays as it is,
// and version 0 gives the ODBC 2 result for HY092.
TEST(DiagStates, OdbcTwoHeadersPostTheirOwnStates) {
  struct Case {
    const char *posted;
    int32_t version;
    const char *stored;
  } cases[] = {
      {"HY000", SQL_OV_ODBC2, "S1000"},
      {"HYT00", SQL_OV_ODBC2, "S1T00"},
      {"HY092", SQL_OV_ODBC2, "S1009"},
      {"HY024", SQL_OV_ODBC2, "S1009"},
      {"01001", SQL_OV_ODBC2, "01S03"},
      {"07005", SQL_OV_ODBC2, "24000"},
      {"42000", SQL_OV_ODBC2, "37000"},
      {"42S22", SQL_OV_ODBC2, "S0022"},
      {"HY019", SQL_OV_ODBC2, "22003"},
      {"HYC00", SQL_OV_ODBC2, "S1C00"},
      {"22012", SQL_OV_ODBC2, "22012"},
      {"hy000", SQL_OV_ODBC2, "hy000"},
      {"HY000", SQL_OV_ODBC3, "HY000"},
      {"HYT00", SQL_OV_ODBC3, "HYT00"},
      {"HY092", 0, "S1009"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.posted) + " v" + std::to_string(c.version));
    // A new pool and header for each row make the posted record number 1 and keep the versions
    // apart.
    Pool pool;
    ZoDiagHandle owner = owner_of_version(c.version);
    ZoDiagHeader *header = CreateErrorHeader(pool.handle, &owner);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->odbc_version, c.version);
    PostError(header, 1, 0, nullptr, 0, 0, "ODBC3.0", c.posted, "x");
    char state[6];
    // With no message buffer and a size of 0 the call must still give plain SQL_SUCCESS, not
    // report a cut message.
    EXPECT_EQ(GetDiagRec(header, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(state, c.stored);
    EXPECT_EQ(text_field(header, 1, SQL_DIAG_SQLSTATE), c.stored);
  }
}

// Codes without a text, such as 1, -3 and 100000, must give an empty string and not a null
// pointer, which EXPECT_STREQ would tell apart. The codes -1 and -2 do have texts, so negative
// codes cannot be refused as a group.
TEST(DiagFunctions, DynamicFunctionTexts) {
  struct Case {
    int32_t code;
    const char *text;
  } cases[] = {
      {0, ""},
      {4, "ALTER TABLE"},
      {-1, "CREATE INDEX"},
      {77, "CREATE TABLE"},
      {84, "CREATE VIEW"},
      {19, "DELETE WHERE"},
      {-2, "DROP INDEX"},
      {32, "DROP TABLE"},
      {36, "DROP VIEW"},
      {38, "DYNAMIC DELETE CURSOR"},
      {81, "DYNAMIC UPDATE CURSOR"},
      {48, "GRANT"},
      {50, "INSERT"},
      {59, "REVOKE"},
      {85, "SELECT CURSOR"},
      {82, "UPDATE WHERE"},
      {1, ""},
      {-3, ""},
      {100000, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(function_string(c.code), c.text);
  }
}

class Diagnostics : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use header without
  // checking it again.
  void SetUp() override {
    ZoDiagHandle owner = owner_of_version(SQL_OV_ODBC3);
    header = CreateErrorHeader(pool.handle, &owner);
    ASSERT_NE(header, nullptr);
  }
  // GoogleTest builds a new fixture object for each test, so record numbers start at 1 in each
  // one.
  Pool pool;
  ZoDiagHeader *header = nullptr;
};

TEST_F(Diagnostics, RecordsReadBackFieldByField) {
  // Must come before the setters and posts, because setting up a header also clears its records,
  // row count and return code.
  SetupErrorHeader(header, 77);
  SetReturnCode(header, SQL_ERROR);
  SetErrorCount(header, 42);
  // The row number 5000000000 does not fit in 32 bits, so narrowing it anywhere between posting
  // and reading changes the value. The native code is negative to show that the sign survives as
  // well.
  PostError(header, ZO_DIAG_ORIGIN_ODBC, 3, "Conn One", -7, 5000000000LL, "ODBC3.0", "22012",
            "Division by %s in row %d", "zero", 9);
  // A null connection name makes the record fall back to ZO_DIAG_DEFAULT_CONNECTION, both in the
  // message prefix and in the connection name field.
  PostError(header, ZO_DIAG_ORIGIN_ISO, 0, nullptr, 12, 0, "ISO 9075", "HY000", "second");
  ASSERT_EQ(header->record_count, 2);

  size_t written = 0;
  // SQL_ERROR is -1, so both bytes of the SQLRETURN differ from the canary and the width can be
  // checked exactly.
  EXPECT_EQ(integer_field<SQLRETURN>(SQL_HANDLE_STMT, header, 0, SQL_DIAG_RETURNCODE, &written),
            SQL_ERROR);
  EXPECT_EQ(written, sizeof(SQLRETURN));
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_STMT, header, 0, SQL_DIAG_NUMBER, &written), 2);
  EXPECT_LE(written, sizeof(SQLINTEGER));
  EXPECT_EQ(integer_field<SQLLEN>(SQL_HANDLE_STMT, header, 0, SQL_DIAG_ROW_COUNT, &written), 42);
  EXPECT_LE(written, sizeof(SQLLEN));
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_STMT, header, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE,
                                      &written),
            77);
  EXPECT_EQ(integer_field<SQLLEN>(SQL_HANDLE_STMT, header, 0, SQL_DIAG_CURSOR_ROW_COUNT, &written),
            0);
  EXPECT_EQ(text_field(header, 0, SQL_DIAG_DYNAMIC_FUNCTION), "CREATE TABLE");

  EXPECT_EQ(text_field(header, 1, SQL_DIAG_SQLSTATE), "22012");
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_STMT, header, 1, SQL_DIAG_NATIVE, &written), -7);
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_MESSAGE_TEXT), "[Conn One]Division by zero in row 9");
  // The two origins come from different arguments: the class origin is derived from
  // ZO_DIAG_ORIGIN_ODBC and has a space, while the subclass origin is the text passed to
  // PostError, which has none.
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_CONNECTION_NAME), "Conn One");
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_SERVER_NAME), ZO_DIAG_SERVER_NAME);
  EXPECT_EQ(integer_field<SQLLEN>(SQL_HANDLE_STMT, header, 1, SQL_DIAG_ROW_NUMBER, &written),
            SQLLEN(5000000000LL));
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_STMT, header, 1, SQL_DIAG_COLUMN_NUMBER, &written),
            3);

  EXPECT_EQ(text_field(header, 2, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(text_field(header, 2, SQL_DIAG_CONNECTION_NAME), ZO_DIAG_DEFAULT_CONNECTION);
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_STMT, header, 2, SQL_DIAG_NATIVE, &written), 12);

  char state[8];
  // A state takes six bytes, five characters and the terminator, at indexes 0 to 5. The byte at
  // index 6 must therefore keep its filler.
  memset(state, 'Z', sizeof state);
  SQLINTEGER native = 0;
  char message[64];
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetDiagRec(header, 2, state, &native, message, sizeof message, &length), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY000");
  EXPECT_EQ(state[6], 'Z');
  EXPECT_EQ(native, 12);
  EXPECT_STREQ(message, "[" ZO_DIAG_DEFAULT_CONNECTION "]second");
}

// With one record posted, zero and negative numbers are errors, while numbers past the end give
// SQL_NO_DATA, which lets a caller loop upwards until the records run out. Record 1 is read last
// to show that the refused calls left it readable.
TEST_F(Diagnostics, RecordNumbersAndFieldsOutOfRange) {
  PostError(header, 1, 0, nullptr, 0, 0, "ODBC3.0", "HY000", "only");
  char message[32];
  SQLSMALLINT length = 0;
  struct RecCase {
    SQLSMALLINT record;
    SQLRETURN rc;
  } recs[] = {{0, SQL_ERROR},   {-1, SQL_ERROR},      {-300, SQL_ERROR},
              {2, SQL_NO_DATA}, {32767, SQL_NO_DATA}, {1, SQL_SUCCESS}};
  for (const RecCase &c : recs) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(GetDiagRec(header, c.record, nullptr, nullptr, message, sizeof message, &length),
              c.rc);
  }

  // Record 0 addresses the header and positive numbers address records. A connection handle may
  // read the record count, but the row counts and dynamic function fields need a statement handle.
  // Asking record 0 for a record field is an error, as is an unknown field on an existing record.
  struct FieldCase {
    SQLSMALLINT handle_type;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLRETURN rc;
  } fields[] = {
      {SQL_HANDLE_DBC, 0, SQL_DIAG_NUMBER, SQL_SUCCESS},
      {SQL_HANDLE_DBC, 0, SQL_DIAG_ROW_COUNT, SQL_ERROR},
      {SQL_HANDLE_DBC, 0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_ERROR},
      {SQL_HANDLE_ENV, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_ERROR},
      {SQL_HANDLE_DBC, 0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_ERROR},
      {SQL_HANDLE_STMT, 0, SQL_DIAG_SQLSTATE, SQL_ERROR},
      {SQL_HANDLE_STMT, 0, SQL_DIAG_MESSAGE_TEXT, SQL_ERROR},
      {SQL_HANDLE_STMT, -1, SQL_DIAG_NUMBER, SQL_ERROR},
      {SQL_HANDLE_STMT, 2, SQL_DIAG_SQLSTATE, SQL_NO_DATA},
      {SQL_HANDLE_STMT, 1, 999, SQL_ERROR},
      {SQL_HANDLE_STMT, 1, SQL_DIAG_SQLSTATE, SQL_SUCCESS},
      {SQL_HANDLE_DBC, 1, SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS},
  };
  for (const FieldCase &c : fields) {
    SCOPED_TRACE(std::to_string(c.handle_type) + "/" + std::to_string(c.record) + "/" +
                 std::to_string(c.field));
    // One buffer takes integers and text alike. It must hold the complete message with its
    // connection prefix, or the last row would return SQL_SUCCESS_WITH_INFO.
    char value[64];
    EXPECT_EQ(GetDiagField(c.handle_type, header, c.record, c.field, value, sizeof value, &length),
              c.rc);
  }
  size_t written = 0;
  EXPECT_EQ(integer_field<SQLINTEGER>(SQL_HANDLE_DBC, header, 0, SQL_DIAG_NUMBER, &written), 1);
}

TEST_F(Diagnostics, MessagesAreStoredLiterallyAndCut) {
  // Only the header pointer that matches the kind is filled in, since a statement posts to errors
  // and not to dbc_errors.
  ZoDiagHandle handle{};
  handle.kind = ZO_NODE_STMT;
  handle.errors = header;
  // The percent sequences have no arguments behind them. Taken as a format, %s would read an
  // argument that was never passed and %n would write through one, so the text must be stored as
  // it stands.
  PostDalError(&handle, "Drv", 5, "42000", "bad %s%n%x%d input");
  EXPECT_EQ(header->return_code, SQL_ERROR);
  EXPECT_EQ(record_message(header, 1), "[Drv]bad %s%n%x%d input");
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(text_field(header, 1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");

  PostError(header, 1, 0, nullptr, 0, 0, "ODBC3.0", "HY000", "Division by zero");
  EXPECT_EQ(record_message(header, 2), "[" ZO_DIAG_DEFAULT_CONNECTION "]Division by zero");

  // The prefix counts towards the limit: [C] plus 5000 characters makes 5003, and what is kept is
  // ZO_DIAG_MESSAGE_MAX - 1 characters, leaving room for the terminator.
  std::string huge(5000, 'm');
  PostError(header, 1, 0, "C", 0, 0, "ODBC3.0", "HY000", "%s", huge.c_str());
  std::string stored = record_message(header, 3);
  EXPECT_EQ(stored.size(), size_t(ZO_DIAG_MESSAGE_MAX - 1));
  EXPECT_EQ(stored.substr(0, 4), "[C]m");

  // A cut copy reports the full length and SQL_SUCCESS_WITH_INFO.
  char small[6];
  // Six bytes hold five characters and the terminator, yet the reported length is that of the
  // complete message, so a caller can size a second read from it.
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetDiagRec(header, 2, nullptr, nullptr, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "[Tand");
  EXPECT_EQ(size_t(length), strlen("[" ZO_DIAG_DEFAULT_CONNECTION "]Division by zero"));

  // An over-long state keeps its first five characters.
  PostError(header, 1, 0, nullptr, 0, 0, "ODBC3.0", "HY000EXTRA", "x");
  char state[8];
  memset(state, 'Z', sizeof state);
  // This is record 4, after the literal message, the division message and the long one.
  EXPECT_EQ(GetDiagRec(header, 4, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY000");
  EXPECT_EQ(state[6], 'Z');
}

// Environment and statement kinds post to errors, and a connection posts to dbc_errors. Unknown
// kinds must leave both headers untouched, which is why each row checks the two of them.
TEST_F(Diagnostics, PostDalErrorChoosesTheHeaderByKind) {
  Pool other_pool;
  ZoDiagHeader *other = CreateErrorHeader(other_pool.handle, nullptr);
  ASSERT_NE(other, nullptr);
  struct Case {
    int32_t kind;
    bool to_errors;
    bool to_dbc;
  } cases[] = {{ZO_NODE_ENV, true, false},
               {ZO_NODE_STMT, true, false},
               {ZO_NODE_DBC, false, true},
               {203, false, false},
               {0, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // Both headers start empty for each row, so the counts below can be compared with 0 and 1 and
    // no return code carries over.
    ClearErrorHeader(header);
    ClearErrorHeader(other);
    ZoDiagHandle handle{};
    handle.kind = c.kind;
    handle.dbc_errors = other;
    handle.errors = header;
    PostDalError(&handle, nullptr, 1, "08S01", "link");
    EXPECT_EQ(header->record_count, c.to_errors ? 1 : 0);
    EXPECT_EQ(header->return_code, c.to_errors ? SQL_ERROR : 0);
    EXPECT_EQ(other->record_count, c.to_dbc ? 1 : 0);
    EXPECT_EQ(other->return_code, c.to_dbc ? SQL_ERROR : 0);
  }
  // Freed while other_pool still exists, because the pool is released when this scope ends.
  FreeErrorHeader(other);
}

TEST_F(Diagnostics, ClearingEmptiesEverything) {
  SetupErrorHeader(header, 50);
  SetErrorCount(header, 3);
  // Numbers the records from 1 while i starts at 0, so record 5 holds the text 4.
  for (int i = 0; i < 5; i++) PostError(header, 1, i, nullptr, i, i, "ODBC3.0", "HY000", "%d", i);
  EXPECT_EQ(header->record_count, 5);
  EXPECT_EQ(record_message(header, 5), "[" ZO_DIAG_DEFAULT_CONNECTION "]4");
  // Setting up a used header drops its five records and its row count, then stores the new
  // function code, so the code survives the clearing and reads back as SELECT CURSOR.
  SetupErrorHeader(header, 85);
  EXPECT_EQ(header->record_count, 0);
  EXPECT_EQ(header->row_count, 0);
  EXPECT_EQ(header->return_code, 0);
  EXPECT_EQ(header->first, nullptr);
  EXPECT_EQ(header->last, nullptr);
  EXPECT_EQ(text_field(header, 0, SQL_DIAG_DYNAMIC_FUNCTION), "SELECT CURSOR");
  EXPECT_EQ(GetDiagRec(header, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // Posting after a clear shows that the list starts over: the new record is number 1 and not 6.
  PostError(header, 1, 0, nullptr, 0, 0, "ODBC3.0", "01000", "after");
  EXPECT_EQ(record_message(header, 1), "[" ZO_DIAG_DEFAULT_CONNECTION "]after");
}

// A past deadline counts in states 2 and 3 but not in state 1, and a deadline of 0 means none. An
// expired deadline wins over a pending cancel, as the second row shows, while a cancel alone is
// honoured even in state 0.
TEST_F(Diagnostics, TimeoutsAndCancels) {
  // Deadlines are absolute times in seconds. The margins of ten seconds and one hour keep the
  // outcome independent of how long the test takes.
  time_t now = time(nullptr);
  struct Case {
    int32_t state;
    time_t deadline;
    int32_t cancel;
    int rc;
    const char *sqlstate;
    const char *message;
    const char *subclass;
  } cases[] = {
      {2, now - 10, 0, -1, "HYT00", "Timeout Expired", "ODBC 3.0"},
      {3, now - 10, 1, -1, "HYT00", "Timeout Expired", "ODBC 3.0"},
      {1, now - 10, 0, 0, nullptr, nullptr, nullptr},
      {2, now + 3600, 0, 0, nullptr, nullptr, nullptr},
      {2, 0, 0, 0, nullptr, nullptr, nullptr},
      {2, now + 3600, 1, -1, "HY008", "Operation Canceled", "ISO 9075"},
      {0, 0, 1, -1, "HY008", "Operation Canceled", "ISO 9075"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " cancel " + std::to_string(c.cancel));
    ClearErrorHeader(header);
    ZoStatementContext statement{};
    statement.state = c.state;
    statement.deadline = c.deadline;
    statement.cancel = c.cancel;
    statement.errors = header;
    EXPECT_EQ(check_timeout(&statement), c.rc);
    // Rows without a state expect no interruption, so the header must have stayed empty and there
    // is no record to read.
    if (!c.sqlstate) {
      EXPECT_EQ(header->record_count, 0);
      continue;
    }
    ASSERT_EQ(header->record_count, 1);
    EXPECT_EQ(header->return_code, SQL_ERROR);
    EXPECT_EQ(text_field(header, 1, SQL_DIAG_SQLSTATE), c.sqlstate);
    EXPECT_EQ(record_message(header, 1),
              std::string("[" ZO_DIAG_DEFAULT_CONNECTION "]") + c.message);
    EXPECT_EQ(text_field(header, 1, SQL_DIAG_SUBCLASS_ORIGIN), c.subclass);
    EXPECT_EQ(text_field(header, 1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
    // Reporting a cancel also uses it up, so a second check lets the statement go on. Both cancel
    // rows have a deadline that is absent or an hour away, so no time-out can interfere with that
    // second call.
    if (std::string(c.sqlstate) == "HY008") {
      EXPECT_EQ(statement.cancel, 0);
      EXPECT_EQ(check_timeout(&statement), 0);
    }
  }
}

class CursorNames : public ::testing::Test {
 protected:
  // The three statements share one connection, and with it one list of names, but each has its own
  // header so that an error can be traced to the statement that caused it.
  void SetUp() override {
    connection.pool = pool.handle;
    for (ZoStatementContext &s : statements) {
      s.connection = &connection;
      s.errors = CreateErrorHeader(pool.handle, nullptr);
    }
  }
  // How many list slots point at the statement.
  int slots_of(const ZoStatementContext *statement) const {
    int n = 0;
    // Removing a name empties a slot and leaves it in the list. The data pointer is compared but
    // not followed, so an emptied slot just fails to match.
    for (ZoListItem *item = ListFirst(connection.statements); item; item = ListNext(item))
      if (ListData(item) == statement) n++;
    return n;
  }
  std::string last_state(const ZoStatementContext &s) {
    // Initialised so that the result is a terminated string even when nothing is written to it.
    char state[6] = "";
    GetDiagRec(s.errors, SQLSMALLINT(s.errors->record_count), state, nullptr, nullptr, 0, nullptr);
    return state;
  }
  Pool pool;
  // Zeroed, so the name list starts empty and the generated numbers start at 0.
  ZoCursorConnection connection{};
  ZoStatementContext statements[3]{};
};

// The counter belongs to the connection. It gives 0 to a and 1 to c, finds 2 already borne by b,
// and gives 3 to a, which leaves it at 4.
TEST_F(CursorNames, GeneratedNamesCountUpAndSkipNamesInUse) {
  ZoStatementContext &a = statements[0], &b = statements[1], &c = statements[2];
  ASSERT_EQ(generate_cursor_name(&a), 0);
  EXPECT_STREQ(get_cursor_name(&a), "SQL_CUR00000000");
  ASSERT_EQ(insert_cursor_name(&b, "SQL_CUR00000002"), 0);
  ASSERT_EQ(generate_cursor_name(&c), 0);
  EXPECT_STREQ(get_cursor_name(&c), "SQL_CUR00000001");
  // The next number is borne by b, so it is passed over.
  ASSERT_EQ(generate_cursor_name(&a), 0);
  EXPECT_STREQ(get_cursor_name(&a), "SQL_CUR00000003");
  EXPECT_EQ(connection.counter, 4u);
  EXPECT_EQ(get_stmt_by_cursor(&a, "SQL_CUR00000002"), &b);
  // Giving a new name to a released its old one, so the first generated name no longer finds a
  // statement.
  EXPECT_EQ(get_stmt_by_cursor(&a, "SQL_CUR00000000"), nullptr);
}

TEST_F(CursorNames, RenamingKeepsOneSlotAndNamesStayUnique) {
  ZoStatementContext &a = statements[0], &b = statements[1], &c = statements[2];
  ASSERT_EQ(generate_cursor_name(&a), 0);
  ASSERT_EQ(insert_cursor_name(&a, "orders"), 0);
  // Setting the name a statement already bears must succeed, so the check for duplicates has to
  // leave out the statement itself.
  ASSERT_EQ(insert_cursor_name(&a, "orders"), 0);
  EXPECT_EQ(slots_of(&a), 1);
  EXPECT_EQ(ListCount(connection.statements), 1);
  EXPECT_EQ(get_stmt_by_cursor(&b, "orders"), &a);
  EXPECT_EQ(get_stmt_by_cursor(&b, "ORDERS"), nullptr);

  // A name in use by another statement is refused with 3C000, and b must come out with neither a
  // name nor a slot. Names are case-sensitive, so Orders is accepted further down.
  EXPECT_EQ(insert_cursor_name(&b, "orders"), -1);
  EXPECT_EQ(last_state(b), "3C000");
  EXPECT_STREQ(get_cursor_name(&b), "");
  EXPECT_EQ(slots_of(&b), 0);
  ASSERT_EQ(insert_cursor_name(&b, "Orders"), 0);

  // The limit is inclusive: ZO_CURSOR_NAME_MAX characters are accepted after this loop, while one
  // more, or none at all, gives 34000.
  struct Bad {
    std::string name;
    const char *state;
  } bad[] = {{"", "34000"}, {std::string(ZO_CURSOR_NAME_MAX + 1, 'n'), "34000"}};
  for (const Bad &x : bad) {
    SCOPED_TRACE(x.name.size());
    EXPECT_EQ(insert_cursor_name(&c, x.name.c_str()), -1);
    EXPECT_EQ(last_state(c), x.state);
  }
  EXPECT_EQ(insert_cursor_name(&c, std::string(ZO_CURSOR_NAME_MAX, 'n').c_str()), 0);

  // Removing a name empties its slot, which the next named statement takes.
  remove_cursor_name(&c, "orders");
  // The removal was requested through c, yet a loses its name: the name is looked up across the
  // connection, not just on the calling statement.
  EXPECT_STREQ(get_cursor_name(&a), "");
  EXPECT_EQ(get_stmt_by_cursor(&c, "orders"), nullptr);
  EXPECT_EQ(slots_of(&a), 0);
  // This count includes the slot that a left empty. Reusing that slot keeps the count unchanged,
  // where appending a new one would raise it by one.
  int count = ListCount(connection.statements);
  ASSERT_EQ(insert_cursor_name(&a, "again"), 0);
  EXPECT_EQ(ListCount(connection.statements), count);
  EXPECT_EQ(slots_of(&a), 1);
  EXPECT_EQ(slots_of(&b), 1);
  EXPECT_EQ(slots_of(&c), 1);
}

}  // namespace

// service/block_cursor.h — rows of a bulk read fetched a rowset at a time into bound column
// arrays, handed to the row-block reader one row at a time as if each came from SQLFetch and
// SQLGetData.
//
// A bulk read spends most of its server time in the driver manager's per-call work: one
// SQLFetch per row and one SQLGetData per value. Where the driver allows it, the columns are
// bound once into column-wise arrays of value-buffer cells and one SQLFetch brings a rowset.
// Each value then comes out of its cell exactly as a SQLGetData into the value buffer would
// give it, so the blocks carry the same bytes. A row that the arrays cannot give whole (a value
// longer than its cell, a row the driver marked with a warning) is read again with SQLGetData:
// positioned on with SQLSetPos for a driver that allows SQLGetData inside a rowset, or, for one
// that does not, read through a rowset of one row. A row the driver failed ends the rows before
// it as SQLFetch would.
//
// Only forward-only results that no one updates through are read this way, from a row
// boundary on, and only through the row-block reader; the rows a rowset holds must be read by
// it (every other reader of the cursor is refused while rows are held), and the statement's
// attributes and bindings are put back when the result ends.
#ifndef ZOTAV_SERVICE_BLOCK_CURSOR_H
#define ZOTAV_SERVICE_BLOCK_CURSOR_H
#include <cstdint>

#include "service.h"

// Whether the administrator left block cursors on (setting BlockCursor, default on).
bool block_cursor_enabled();

// Moves to the next row of the result: from the rowset while it holds rows, else with a fetch
// of the next rowset; a statement without a block cursor gets one first when `may_start` and
// the result allows it, else the row is fetched with SQLFetch. Whatever is not SQL_SUCCESS or
// SQL_NO_DATA has been recorded on the session already.
SQLRETURN block_cursor_next_row(StatementRecord *statement, bool may_start);

// A value of the current row as SQLGetData into the value buffer would give it: its bytes and
// indicator. False when the value must be read with SQLGetData (no block cursor, or the row is
// read that way).
bool block_cursor_value(StatementRecord *statement, int32_t column, const uint8_t **value,
                        SQLLEN *indicator);

// Another reader wants the cursor: refused (HY010 recorded, true) while the rowset holds rows
// the row-block reader has not reached; otherwise the block cursor is put away first. A reader
// of the current row's values (`reads_current_row`, SQLGetData) is let through, the row
// positioned on first where the rowset holds several.
bool block_cursor_refuses(StatementRecord *statement, bool reads_current_row);

// The result ends: the statement's attributes and bindings are put back as they were.
void block_cursor_end(StatementRecord *statement);

#endif

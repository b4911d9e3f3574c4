// service/rows_internal.h — the helpers that the row blocks (rows.cpp) and the row-wise getters
// (getters.cpp) share; internal to the service.
#pragma once

#include "service.h"

// Records the statement's ODBC diagnostics on its session.
void record_stmt(StatementRecord *statement);

// The result's column count; -1 after recording why when it cannot be read.
SQLSMALLINT column_count(StatementRecord *statement);

// Bytes of a value that a SQLGetData into a buffer of `size` bytes delivered.
SQLLEN delivered_bytes(SQLSMALLINT c_type, SQLRETURN rc, SQLLEN indicator, SQLLEN size);

// Fetches the next row; what was kept about the previous row's last value no longer applies.
SQLRETURN fetch_row(StatementRecord *statement);

// What was kept about the previous row's last value no longer applies (a new row begins).
void forget_kept_value(StatementRecord *statement);

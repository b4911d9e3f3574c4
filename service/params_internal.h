// service/params_internal.h — what the setters (params.cpp), the parameter-set blocks
// (param_sets.cpp) and the output parameters (out_params.cpp) share; internal to the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "service.h"

// ODBC's unsigned 16-bit parameter numbers that a signed count can reach.
constexpr int32_t MAX_PARAMETER = 32767;

// The statement of a parameter call, or null when the handle names no prepared statement.
StatementRecord *param_statement(int32_t hStmt);

// The entry of an existing parameter with a buffer, for the output readers; null after
// recording why.
ParameterEntry *bound_entry(StatementRecord *statement, int32_t number);

SQLRETURN register_parameter(StatementRecord *statement, int32_t number, int32_t type,
                             int16_t digits, SQLSMALLINT direction, int32_t length);

// The setters; `wanted` is the direction the call asks for, `room` the least size of an output.
SQLRETURN set_int(StatementRecord *statement, int32_t number, int32_t value, SQLSMALLINT direction);
SQLRETURN set_text(StatementRecord *statement, int32_t number, std::string_view text,
                   SQLSMALLINT wanted, size_t room);
SQLRETURN set_timestamp(StatementRecord *statement, int32_t number, int32_t year, int32_t month,
                        int32_t day, int32_t hour, int32_t minute, int32_t second, int32_t fraction,
                        SQLSMALLINT wanted);
SQLRETURN set_null(StatementRecord *statement, int32_t number, int16_t type, SQLSMALLINT wanted);
SQLRETURN set_lob(StatementRecord *statement, int32_t number, int16_t c_type,
                  std::span<const uint8_t> bytes, SQLSMALLINT wanted, size_t room);

// A received block as bytes; empty for a length of 0 or less.
std::span<const uint8_t> in_bytes(int32_t length, const char *data);

// The worse of two results: a failure over a warning over success.
SQLRETURN worse(SQLRETURN a, SQLRETURN b);

// client/output.h — how zotav-sql shows results: aligned tables or CSV.
//
// A table needs every row to size its columns, so it is held until the result ends; CSV is
// written row by row. NULL is shown as the chosen null text in a table and as an empty,
// unquoted field in CSV, where an empty text is "" — so the two never look alike.
#ifndef ZOTAV_CLIENT_OUTPUT_H
#define ZOTAV_CLIENT_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

#include "blocks.h"

namespace zosql {

struct OutputOptions {
  bool csv = false;
  std::string null_text = "NULL";
};

struct ResultPrinter {
  OutputOptions options;
  FILE *out = stdout;
  std::vector<ColumnDesc> columns;
  std::vector<std::vector<std::string>> cells;  // table mode: the rows held, as shown
};

// The text shown for one value of a column.
std::string value_text(const ColumnDesc &column, const Value &value);

void begin_result(ResultPrinter &p, const std::vector<ColumnDesc> &columns);
void add_row(ResultPrinter &p, const Row &row);
// Writes what was held and the row count line.
void end_result(ResultPrinter &p, int64_t rows);

// The line for a statement without a result set.
void print_affected(FILE *out, const OutputOptions &options, int32_t rows);

}  // namespace zosql

#endif

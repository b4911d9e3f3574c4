// client/output.cpp — aligned tables and CSV for zotav-sql.
//
// Widths count UTF-8 characters, not bytes, so non-ASCII text lines up. In a table, control
// characters are shown escaped (a line feed as \n) so that one row stays one line; numbers
// are aligned to the right. Binary values are shown as hexadecimal with a 0x prefix.
#include "output.h"

#include <algorithm>

namespace zosql {

namespace {

bool is_binary_type(int32_t t) { return t == T_BINARY || t == T_VARBINARY || t == T_LONGVARBINARY; }

// SQL types whose values read best aligned to the right.
bool is_numeric_type(int32_t t) {
  switch (t) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case -5:
    case -6: return true;
    default: return false;
  }
}

std::string hex_of(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t display_width(std::string_view text) {
  size_t n = 0;
  for (unsigned char b : text)
    if ((b & 0xC0) != 0x80) n++;
  return n;
}

std::string escaped_for_table(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (ch < 0x20 || ch == 0x7F) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\x%02x", ch);
          out += buf;
        } else {
          out.push_back(static_cast<char>(ch));
        }
    }
  }
  return out;
}

std::string csv_field(std::string_view text) {
  bool quote = text.empty() || text.find_first_of(",\"\r\n") != std::string_view::npos ||
               text.front() == ' ' || text.back() == ' ';
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

std::string heading(const ColumnDesc &c) { return c.label.empty() ? c.name : c.label; }

void print_csv_row(ResultPrinter &p, const Row &row) {
  for (size_t i = 0; i < row.size(); i++) {
    if (i) fputc(',', p.out);
    if (row[i]) fputs(csv_field(value_text(p.columns[i], row[i])).c_str(), p.out);
  }
  fputc('\n', p.out);
}

void print_table(ResultPrinter &p) {
  const size_t n = p.columns.size();
  std::vector<std::string> heads(n);
  std::vector<size_t> width(n);
  for (size_t i = 0; i < n; i++) {
    heads[i] = escaped_for_table(heading(p.columns[i]));
    width[i] = display_width(heads[i]);
  }
  for (const auto &row : p.cells)
    for (size_t i = 0; i < n; i++) width[i] = std::max(width[i], display_width(row[i]));
  auto print_cells = [&](const std::vector<std::string> &cells, bool align_numbers) {
    std::string line;
    for (size_t i = 0; i < n; i++) {
      if (i) line += " | ";
      const std::string fill(width[i] - display_width(cells[i]), ' ');
      const bool right = align_numbers && is_numeric_type(p.columns[i].sql_type);
      line += right ? fill + cells[i] : cells[i] + fill;
    }
    // No line ends in blanks, whatever its last cell holds.
    line.erase(line.find_last_not_of(' ') + 1);
    line.push_back('\n');
    fputs(line.c_str(), p.out);
  };
  print_cells(heads, false);
  for (size_t i = 0; i < n; i++) {
    if (i) fputs("-+-", p.out);
    for (size_t k = 0; k < width[i]; k++) fputc('-', p.out);
  }
  fputc('\n', p.out);
  for (const auto &row : p.cells) print_cells(row, true);
}

}  // namespace

std::string value_text(const ColumnDesc &column, const Value &value) {
  if (!value) return std::string();
  if (is_binary_type(column.sql_type)) return hex_of(*value);
  return *value;
}

void begin_result(ResultPrinter &p, const std::vector<ColumnDesc> &columns) {
  p.columns = columns;
  p.cells.clear();
  if (!p.options.csv) return;
  for (size_t i = 0; i < columns.size(); i++) {
    if (i) fputc(',', p.out);
    fputs(csv_field(heading(columns[i])).c_str(), p.out);
  }
  fputc('\n', p.out);
}

void add_row(ResultPrinter &p, const Row &row) {
  if (p.options.csv) {
    print_csv_row(p, row);
    return;
  }
  std::vector<std::string> shown(row.size());
  for (size_t i = 0; i < row.size(); i++)
    shown[i] = row[i] ? escaped_for_table(value_text(p.columns[i], row[i])) : p.options.null_text;
  p.cells.push_back(std::move(shown));
}

void end_result(ResultPrinter &p, int64_t rows) {
  if (p.options.csv) {
    fflush(p.out);
    return;
  }
  print_table(p);
  fprintf(p.out, "(%lld row%s)\n\n", static_cast<long long>(rows), rows == 1 ? "" : "s");
  p.cells.clear();
  fflush(p.out);
}

void print_affected(FILE *out, const OutputOptions &options, int32_t rows) {
  if (options.csv) return;
  if (rows < 0) fputs("OK\n\n", out);
  else fprintf(out, "(%d row%s affected)\n\n", rows, rows == 1 ? "" : "s");
  fflush(out);
}

}  // namespace zosql

// support/sqlprint.cpp — SQL-92 text from a parse tree, handed to the caller's callback.
//
// One printer per construct, chosen by the node's tag from a table. Every piece is formatted
// into a buffer on the stack and handed over at once; nothing is allocated. Text that comes
// from the tree (identifiers, string literals, numeric texts) never goes through a format, so
// a "%" in it arrives as it is; a long text is handed over in pieces that fit the buffer.
// Keywords carry spaces on both sides where they could touch their neighbours, so that the
// output is valid SQL whatever the neighbours are.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "zo_functions.h"
#include "zo_sqltext.h"

namespace {

// Size of each stack buffer, terminating NUL included, so one callback carries at most 1023
// characters. put splits longer text into several pieces, while putf and emit cut it off there.
constexpr size_t kPiece = 1024;

// The two things a printer needs besides its node: where text goes, and the state that carries the
// caller's user pointer and the print mode. Both pointers are borrowed and have to stay valid
// until the outermost print call returns.
struct Printer {
  zo_sql_print_fn callback;
  const zo_print_state *state;
};

// The way out for text of any length. It is copied piecewise because the callback expects a
// NUL-terminated string and a string_view need not end in one. A text of 2500 bytes arrives as
// pieces of 1023, 1023 and 454, which make up the text only when joined in order. Empty text makes
// no callback at all. The buffer is overwritten by the next piece, so a callback that wants to
// keep the text has to copy it.
void put(const Printer &p, std::string_view text) {
  char piece[kPiece];
  while (!text.empty()) {
    // One byte is held back for the NUL written at piece[n].
    size_t n = text.size() < kPiece - 1 ? text.size() : kPiece - 1;
    std::memcpy(piece, text.data(), n);
    piece[n] = '\0';
    p.callback(piece, p.state->user);
    text.remove_prefix(n);
  }
}

void putf(const Printer &p, const char *format, ...) __attribute__((format(printf, 2, 3)));
// For short output with a bounded length, such as numbers and fixed keywords. vsnprintf cuts
// anything past 1023 characters instead of splitting it, so text of open length belongs in put.
// The attribute on the declaration lets the compiler check the arguments against the format.
void putf(const Printer &p, const char *format, ...) {
  char piece[kPiece];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  p.callback(piece, p.state->user);
}

// Declared ahead because the recursion is mutual: the printers below call node for their children,
// and node finds those same printers through the table at the end of the namespace.
void node(const Printer &p, const void *n);

// Reads the tag through the common header that a node starts with. A null pointer gives 0, so
// callers can test for a kind of node without a null check of their own.
int32_t tag_of(const void *n) { return n ? static_cast<const zo_node *>(n)->tag : 0; }

// Prints the items in list order with the separator between them, none before the first or after
// the last. A null list prints nothing, and so does an empty one.
void list_items(const Printer &p, const ZoList *list, std::string_view separator) {
  if (!list) return;
  for (ZoListItem *i = ListFirst(list); i; i = ListNext(i)) {
    if (i != ListFirst(list)) put(p, separator);
    node(p, ListData(i));
  }
}

// A list field may hold a list node or, for a single item, the item itself.
void items(const Printer &p, const void *n, std::string_view separator = ", ") {
  // A null n has tag 0 and goes to node, which ignores it, so an absent list prints nothing here.
  // Callers that wrap the list in parentheses or a keyword test the field first if those must
  // vanish with it.
  if (tag_of(n) == ZO_NODE_LIST)
    list_items(p, static_cast<const zo_list_node *>(n)->items, separator);
  else node(p, n);
}

// Prints an optional clause whole or not at all: with a null node the text before and after it is
// dropped too. This is how an absent WHERE, HAVING or ESCAPE leaves no stray keyword behind.
void opt(const Printer &p, std::string_view before, const void *n, std::string_view after = "") {
  if (!n) return;
  put(p, before);
  node(p, n);
  put(p, after);
}

// A code that is neither of the two prints nothing, which leaves the statement without a drop
// behaviour.
void behaviour(const Printer &p, int32_t code) {
  if (code == ZO_BEHAVIOUR_CASCADE) put(p, " CASCADE ");
  else if (code == ZO_BEHAVIOUR_RESTRICT) put(p, " RESTRICT ");
}

// ---- Names ----

bool regular_identifier(std::string_view text) {
  // An empty name has to take the delimited form, since without quotes it would vanish from the
  // output.
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // Digits and "$" count only after the first character: "a1$" is regular, "1a" is not. The
    // ranges are compared in ASCII rather than through isalpha, so the answer does not depend on
    // the locale, and bytes above 127 make the name irregular.
    if (!letter && !(digit && i > 0) && !(c == '$' && i > 0)) return false;
  }
  return true;
}

// Delimited form: every '"' doubled, so the text can never end the identifier early.
void delimited(const Printer &p, std::string_view text) {
  put(p, "\"");
  // Each round prints up to and including the next quote, then a second quote. For the name a"b
  // the pieces are ", a", ", b and ", which join to "a""b". The last round finds no quote and
  // prints the rest, which may be empty.
  for (size_t start = 0;;) {
    size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      put(p, text.substr(start));
      break;
    }
    put(p, text.substr(start, quote + 1 - start));
    put(p, "\"");
    start = quote + 1;
  }
  put(p, "\"");
}

void print_identifier(const Printer &p, const void *n) {
  auto *id = static_cast<const zo_identifier *>(n);
  if (!id->text) return;
  std::string_view text(id->text);
  // A name that was quoted in the source stays quoted even if its characters would allow the plain
  // form, because quoting keeps its case significant. A name that was not quoted still gets quotes
  // when its characters require them.
  if (id->quoted || !regular_identifier(text)) delimited(p, text);
  else put(p, text);
}

// From the first qualifier present on, each is followed by "." even when absent.
void qualified(const Printer &p, std::initializer_list<const void *> qualifiers, const void *last) {
  // Turns true at the first qualifier that is present and stays true. With a catalog and no schema
  // the result is cat..tab: the empty place keeps cat from being read as the schema. With no
  // qualifier at all, just the last name is printed.
  bool started = false;
  for (const void *part : qualifiers) {
    if (part) started = true;
    if (!started) continue;
    node(p, part);
    put(p, ".");
  }
  node(p, last);
}

void print_table_name_node(const Printer &p, const void *n) {
  auto *t = static_cast<const zo_table_name *>(n);
  qualified(p, {t->outermost, t->catalog, t->schema}, t->table);
}

void print_column_reference(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_column_reference *>(n);
  qualified(p, {c->outermost, c->catalog, c->schema, c->table}, c->column);
  // The mark follows the column directly and appears in this one mode only; in the others the
  // outer_join flag has no effect on the text.
  if (p.state->mode == ZO_PRINT_OUTER_JOIN_MARKS && c->outer_join)
    put(p, c->outer_side ? "(A) " : "(*) ");
}

// ---- Statements ----

void print_alter_table_add(const Printer &p, const void *n) {
  auto *a = static_cast<const zo_alter_table_add *>(n);
  put(p, "ALTER TABLE ");
  node(p, a->table);
  put(p, " ADD COLUMN ");
  // Parentheses are added only around two or more columns. One column gives "ADD COLUMN c
  // INTEGER", whether it is stored as a bare node or as a list of one; two give "ADD COLUMN ( a
  // INTEGER , b INTEGER )", give or take blanks.
  bool several =
      a->columns && tag_of(a->columns) == ZO_NODE_LIST && ListCount(a->columns->items) >= 2;
  if (several) put(p, " ( ");
  items(p, a->columns);
  if (several) put(p, " ) ");
}

void print_alter_table_drop(const Printer &p, const void *n) {
  auto *a = static_cast<const zo_alter_table_drop *>(n);
  put(p, "ALTER TABLE ");
  node(p, a->table);
  put(p, " DROP COLUMN ");
  node(p, a->column);
  behaviour(p, a->behaviour);
}

void print_create_index(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_create_index *>(n);
  put(p, "CREATE ");
  if (c->unique) put(p, "UNIQUE ");
  put(p, "INDEX ");
  node(p, c->index);
  put(p, " ON ");
  node(p, c->table);
  put(p, " ( ");
  items(p, c->columns);
  put(p, " ) ");
}

void print_create_table(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_create_table *>(n);
  put(p, "CREATE TABLE ");
  node(p, c->table);
  // The location wins if both fields are set, and the source is then not printed. With neither
  // set, the element list follows the table name directly.
  if (c->location) opt(p, " ON ", c->location);
  else opt(p, " AS ", c->source);
  put(p, " ( ");
  items(p, c->elements);
  put(p, " ) ");
}

void print_create_view(const Printer &p, const void *n) {
  auto *v = static_cast<const zo_create_view *>(n);
  put(p, "CREATE VIEW ");
  node(p, v->view);
  // The column list is tested here because its parentheses must disappear with it: "( )" is not a
  // valid view column list.
  if (v->columns) {
    put(p, " ( ");
    items(p, v->columns);
    put(p, " ) ");
  }
  opt(p, " AS ", v->query);
  if (v->check_option) put(p, " WITH CHECK OPTION ");
}

void print_positioned_delete(const Printer &p, const void *n) {
  auto *d = static_cast<const zo_positioned_delete *>(n);
  put(p, "DELETE FROM ");
  node(p, d->table);
  put(p, " WHERE CURRENT OF ");
  node(p, d->cursor);
}

void print_searched_delete(const Printer &p, const void *n) {
  auto *d = static_cast<const zo_searched_delete *>(n);
  put(p, "DELETE FROM ");
  node(p, d->table);
  // A delete without a condition ends after the table name and so applies to every row.
  opt(p, " WHERE ", d->condition);
}

void print_drop_index(const Printer &p, const void *n) {
  put(p, "DROP INDEX ");
  node(p, static_cast<const zo_drop_index *>(n)->index);
}

void print_drop_table(const Printer &p, const void *n) {
  auto *d = static_cast<const zo_drop_object *>(n);
  put(p, "DROP TABLE ");
  node(p, d->name);
  behaviour(p, d->behaviour);
}

void print_drop_view(const Printer &p, const void *n) {
  auto *d = static_cast<const zo_drop_object *>(n);
  put(p, "DROP VIEW ");
  node(p, d->name);
  behaviour(p, d->behaviour);
}

void print_grant(const Printer &p, const void *n) {
  auto *g = static_cast<const zo_grant *>(n);
  put(p, "GRANT ");
  // A null privilege list means all privileges, and a null grantee list further down means PUBLIC.
  // An absent list therefore widens the grant rather than emptying it, so code that builds or
  // edits this node must not drop a list to say "none".
  if (g->privileges) items(p, g->privileges);
  else put(p, "ALL PRIVILEGES");
  put(p, " ON TABLE ");
  node(p, g->table);
  put(p, " TO ");
  if (g->grantees) items(p, g->grantees);
  else put(p, "PUBLIC ");
  if (g->grant_option) put(p, " WITH GRANT OPTION");
}

void print_insert(const Printer &p, const void *n) {
  auto *i = static_cast<const zo_insert *>(n);
  put(p, "INSERT INTO ");
  node(p, i->table);
  // No blank is put between table and source because print_insert_source starts its column list,
  // DEFAULT VALUES and VALUES with one, and a query's SELECT keyword brings its own.
  node(p, i->source);
}

void print_revoke(const Printer &p, const void *n) {
  auto *r = static_cast<const zo_revoke *>(n);
  put(p, "REVOKE ");
  // Null lists read as in print_grant: all privileges, and PUBLIC for the grantees.
  if (r->privileges) items(p, r->privileges);
  else put(p, "ALL PRIVILEGES ");
  put(p, " ON ");
  node(p, r->table);
  put(p, " FROM ");
  if (r->grantees) items(p, r->grantees);
  else put(p, " PUBLIC ");
  behaviour(p, r->behaviour);
}

void print_select_statement(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_select_statement *>(n);
  // ORDER BY sits here, outside the query, so that for a UNION it comes once after both sides and
  // sorts the combined result.
  node(p, s->query);
  if (s->order_by) {
    put(p, " ORDER BY ");
    items(p, s->order_by);
  }
}

// " FOR UPDATE OF " with no columns would not parse; the columns are optional in SQL.
void print_select_for_update(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_select_for_update *>(n);
  node(p, s->select);
  put(p, " FOR UPDATE ");
  if (s->columns) {
    put(p, "OF ");
    items(p, s->columns);
    put(p, " ");
  }
}

// Prints a query from SELECT through WHERE. GROUP BY and HAVING are added by
// print_query_specification, so a caller that prints this node on its own gets the query without
// grouping.
void print_select_prolog_node(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_select_body *>(n);
  put(p, " SELECT ");
  if (s->quantifier == ZO_QUANTIFIER_ALL) put(p, "ALL ");
  else if (s->quantifier == ZO_QUANTIFIER_DISTINCT) put(p, "DISTINCT ");
  // A null select list stands for "*". A quantifier that is neither ALL nor DISTINCT prints no
  // keyword, which SQL treats as ALL.
  if (s->select_list) items(p, s->select_list);
  else put(p, "* ");
  if (s->from) {
    put(p, " FROM ");
    items(p, s->from);
  }
  opt(p, " WHERE ", s->where);
}

void print_positioned_update(const Printer &p, const void *n) {
  auto *u = static_cast<const zo_positioned_update *>(n);
  put(p, "UPDATE ");
  node(p, u->table);
  put(p, " SET ");
  items(p, u->set_list);
  put(p, " WHERE CURRENT OF ");
  node(p, u->cursor);
}

void print_searched_update(const Printer &p, const void *n) {
  auto *u = static_cast<const zo_searched_update *>(n);
  put(p, "UPDATE ");
  node(p, u->table);
  put(p, " SET ");
  items(p, u->set_list);
  // As with the searched delete, no condition means that no WHERE is printed and every row is
  // updated.
  opt(p, " WHERE ", u->condition);
}

// Writes the ODBC call escape. With no_result equal to 0 the text begins "{ ?= call p", where the
// "?" is a parameter marker that receives the return value; any other value leaves it out. Without
// arguments the parentheses are omitted as well.
void print_procedure_call(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_procedure_call *>(n);
  put(p, "{ ");
  if (c->no_result == 0) put(p, "?= ");
  put(p, "call ");
  node(p, c->procedure);
  if (c->arguments) {
    put(p, "(");
    items(p, c->arguments);
    put(p, ")");
  }
  put(p, "}");
}

void print_commit(const Printer &p, const void *) { put(p, "COMMIT WORK "); }
void print_rollback(const Printer &p, const void *) { put(p, "ROLLBACK WORK "); }

// ---- Queries ----

void print_query_specification(const Printer &p, const void *n) {
  auto *q = static_cast<const zo_query_specification *>(n);
  node(p, q->body);
  if (q->group_by) {
    put(p, " GROUP BY ");
    items(p, q->group_by);
  }
  // HAVING does not depend on GROUP BY, as SQL allows a HAVING over the whole result taken as one
  // group.
  opt(p, " HAVING ", q->having);
}

void print_query_expression(const Printer &p, const void *n) {
  auto *q = static_cast<const zo_query_expression *>(n);
  // A node with single set is a plain wrapper around one query; its left, right and all fields are
  // not looked at.
  if (q->single) {
    node(p, q->single);
    return;
  }
  node(p, q->left);
  put(p, " UNION ");
  if (q->all) put(p, "ALL ");
  node(p, q->right);
}

void print_insert_source(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_insert_source *>(n);
  if (s->columns) {
    put(p, " ( ");
    items(p, s->columns);
    put(p, " ) ");
  }
  // The forms are tried in the order DEFAULT VALUES, query, value list. The first that applies is
  // printed and the rest are ignored, so VALUES is what remains when neither of the others is set.
  if (s->default_values) {
    put(p, " DEFAULT VALUES ");
  } else if (s->query) {
    node(p, s->query);
  } else {
    put(p, " VALUES ( ");
    items(p, s->values);
    put(p, " ) ");
  }
}

void print_table_reference(const Printer &p, const void *n) {
  auto *t = static_cast<const zo_table_reference *>(n);
  // A joined table wins over a subquery, and a subquery over a plain table. Only the subquery gets
  // parentheses, since SQL requires them around a derived table.
  if (t->joined) {
    node(p, t->joined);
  } else if (t->subquery) {
    put(p, "( ");
    node(p, t->subquery);
    put(p, " )");
  } else {
    node(p, t->table);
  }
  // The correlation name is written without AS, which SQL leaves optional. The blank goes with it,
  // so a reference without one ends at the table.
  opt(p, " ", t->correlation);
}

void print_set_clause(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_set_clause *>(n);
  node(p, s->column);
  put(p, " = ");
  // Checked in the order NULL, DEFAULT, subquery, value: the flags override any node that is also
  // set. A subquery is put in parentheses, as SQL demands when it is used as a value.
  if (s->null_value) put(p, "NULL ");
  else if (s->default_value) put(p, "DEFAULT ");
  else if (s->subquery) opt(p, "( ", s->subquery, " )");
  else node(p, s->value);
}

void print_index_column(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_index_column *>(n);
  node(p, c->column);
  put(p, c->order == ZO_ORDER_DESCENDING ? " DESC" : " ASC ");
}

void print_table_element(const Printer &p, const void *n) {
  auto *e = static_cast<const zo_table_element *>(n);
  // An element holds either a column definition or a table constraint; the column is taken if both
  // are set.
  node(p, e->column ? e->column : e->constraint);
}

void print_privilege(const Printer &p, const void *n) {
  static const char *const kinds[] = {"DELETE", "INSERT", "SELECT", "UPDATE", "REFERENCES"};
  auto *v = static_cast<const zo_privilege *>(n);
  // Kinds run from 1, hence the shift by one in the lookup. The range test comes first because it
  // also guards the array; a kind outside it prints nothing.
  if (v->kind < ZO_PRIV_DELETE || v->kind > ZO_PRIV_REFERENCES) return;
  put(p, kinds[v->kind - 1]);
  // Columns are printed for UPDATE and REFERENCES alone. For the other kinds the field is ignored
  // even when it is set.
  if ((v->kind == ZO_PRIV_UPDATE || v->kind == ZO_PRIV_REFERENCES) && v->columns) {
    put(p, " ( ");
    items(p, v->columns);
    put(p, " ) ");
  }
}

void print_select_item(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_select_item *>(n);
  // The "t.*" form: all_of holds the qualifier, and the expression and alias are not read.
  if (s->all_of) {
    node(p, s->all_of);
    put(p, ".*");
    return;
  }
  node(p, s->expression);
  opt(p, " AS ", s->alias);
}

void print_sort_key(const Printer &p, const void *n) {
  auto *k = static_cast<const zo_sort_key *>(n);
  node(p, k->key);
  // Any order other than descending prints ASC. That is also SQL's default, so spelling it out
  // does not change the sort.
  put(p, k->order == ZO_ORDER_DESCENDING ? " DESC " : " ASC ");
}

// Builds, for a left join with a condition, " a LEFT OUTER JOIN b ON c ". The outer blanks let the
// join stand next to any keyword. Joins nest through the left and right nodes, which may
// themselves hold joined tables.
void print_qualified_join(const Printer &p, const void *n) {
  auto *j = static_cast<const zo_qualified_join *>(n);
  put(p, " ");
  node(p, j->left);
  if (j->natural == 1) put(p, " NATURAL");
  // The side is meaningful for outer joins only; INNER ignores it.
  if (j->inner != ZO_JOIN_INNER) {
    if (j->side == ZO_JOIN_LEFT) put(p, " LEFT");
    else if (j->side == ZO_JOIN_RIGHT) put(p, " RIGHT");
    else if (j->side == ZO_JOIN_FULL) put(p, " FULL");
  }
  put(p, j->inner == ZO_JOIN_INNER ? " INNER" : " OUTER");
  put(p, " JOIN ");
  node(p, j->right);
  if (j->using_columns) {
    put(p, " USING ( ");
    items(p, j->using_columns);
    put(p, " )");
  } else if (j->natural != 1) {
    opt(p, " ON ", j->condition);
  }
  put(p, " ");
}

// ---- Definitions ----

void print_column_definition(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_column_definition *>(n);
  node(p, c->column);
  node(p, c->data_type);
  if (c->constraints) items(p, c->constraints, "");
}

void print_precision_scale(const Printer &p, const void *n) {
  auto *s = static_cast<const zo_precision_scale *>(n);
  // The parenthesis is opened here and closed by whichever branch follows. Precision 10 with scale
  // 2 gives " ( 10, 2 ) ", and with scale 0 gives " ( 10 ) ", which means the same in SQL because
  // a missing scale is 0.
  putf(p, " ( %d", s->precision);
  if (s->scale != 0) putf(p, ", %d ) ", s->scale);
  else put(p, " ) ");
}

void print_data_type_node(const Printer &p, const void *n) {
  auto *t = static_cast<const zo_data_type *>(n);
  int32_t len = t->length, sec = t->second_precision;
  // Prints a length or precision only when it is positive, so 0 leaves the type at its default.
  // The format has to take exactly one int; it is passed through to putf unchecked here.
  auto paren = [&](int32_t v, const char *format) {
    if (v > 0) putf(p, format, v);
  };
  switch (t->sql_type) {
    case SQL_CHAR:
      // Without a length, CHARACTER means CHARACTER(1) in SQL.
      if (len > 0) putf(p, " CHARACTER( %d ) ", len);
      else put(p, " CHARACTER ");
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      put(p, t->sql_type == SQL_NUMERIC ? " NUMERIC " : " DECIMAL ");
      // The precision is a child node of its own. When it is null, node prints nothing and the
      // type keeps its default precision.
      node(p, t->precision_scale);
      break;
    case SQL_INTEGER: put(p, " INTEGER "); break;
    case SQL_SMALLINT: put(p, " SMALLINT "); break;
    case SQL_FLOAT:
      put(p, " FLOAT ");
      paren(len, "( %d ) ");
      break;
    case SQL_REAL: put(p, " REAL "); break;
    case SQL_DOUBLE: put(p, " DOUBLE PRECISION "); break;
    case SQL_DATE:
    // Types that ODBC renumbered between versions 2 and 3 are matched under both codes, here and
    // for TIME and TIMESTAMP, so a tree holding either one prints the same text.
    case SQL_TYPE_DATE: put(p, " DATE "); break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      put(p, " TIME ");
      paren(len, "( %d ) ");
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      put(p, " TIMESTAMP ");
      paren(len, "( %d ) ");
      break;
    case SQL_VARCHAR: putf(p, " CHARACTER VARYING( %d ) ", len); break;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: {
      static const char *const names[] = {" INTERVAL YEAR", " INTERVAL MONTH", " INTERVAL DAY",
                                          " INTERVAL HOUR", " INTERVAL MINUTE"};
      // Works because ODBC numbers these five codes consecutively in the order of the array:
      // SQL_INTERVAL_DAY is 103 and SQL_INTERVAL_YEAR is 101, so the index is 2, " INTERVAL DAY".
      put(p, names[t->sql_type - SQL_INTERVAL_YEAR]);
      if (len > 0) putf(p, "( %d ) ", len);
      else put(p, " ");
      break;
    }
    case SQL_INTERVAL_SECOND:
      put(p, " INTERVAL SECOND");
      // SECOND takes its precision from the child node, not from length, because it can have two
      // numbers: the leading precision and that of the fraction.
      if (t->precision_scale) node(p, t->precision_scale);
      else put(p, " ");
      break;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_MINUTE: {
      // The starting field is picked from the two flags, with DAY as the remaining case. The
      // length is the precision of that field and so stands before TO. A length of 3 with DAY TO
      // HOUR gives " INTERVAL DAY( 3 ) TO HOUR ".
      bool year = t->sql_type == SQL_INTERVAL_YEAR_TO_MONTH;
      bool hour = t->sql_type == SQL_INTERVAL_HOUR_TO_MINUTE;
      put(p, year ? " INTERVAL YEAR" : hour ? " INTERVAL HOUR" : " INTERVAL DAY");
      paren(len, "( %d )");
      put(p, year                                      ? " TO MONTH "
             : t->sql_type == SQL_INTERVAL_DAY_TO_HOUR ? " TO HOUR "
                                                       : " TO MINUTE ");
      break;
    }
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      put(p, t->sql_type == SQL_INTERVAL_DAY_TO_SECOND    ? " INTERVAL DAY"
             : t->sql_type == SQL_INTERVAL_HOUR_TO_SECOND ? " INTERVAL HOUR"
                                                          : " INTERVAL MINUTE");
      paren(len, "( %d )");
      put(p, " TO SECOND ");
      // The second precision counts the fraction digits of SECOND and follows that keyword. Length
      // 3 and second precision 6 give " INTERVAL DAY( 3 ) TO SECOND ( 6 )".
      paren(sec, "( %d )");
      break;
    case SQL_BIT: put(p, " BIT "); break;
    case SQL_TINYINT: put(p, " TINYINT "); break;
    case SQL_BIGINT: put(p, " BIGINT "); break;
    case SQL_LONGVARBINARY: put(p, " LONG VARBINARY "); break;
    case SQL_VARBINARY: putf(p, " VARBINARY( %d ) ", len); break;
    case SQL_BINARY: putf(p, " BINARY( %d ) ", len); break;
    case SQL_LONGVARCHAR: put(p, " LONG VARCHAR "); break;
    // A type code not listed prints nothing, without any marker in the output. A newly supported
    // type therefore needs a case here, or it disappears silently from casts and column
    // definitions.
    default: break;
  }
}

void print_column_constraint(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_column_constraint *>(n);
  switch (c->kind) {
    case ZO_COLUMN_UNIQUE: put(p, "UNIQUE "); break;
    case ZO_COLUMN_PRIMARY_KEY: put(p, "PRIMARY KEY "); break;
    case ZO_COLUMN_CHECK: opt(p, "CHECK ( ", c->check, " ) "); break;
    case ZO_COLUMN_NOT_NULL: put(p, "NOT NULL "); break;
    case ZO_COLUMN_REFERENCES:
      put(p, "REFERENCES ");
      node(p, c->table);
      // Without columns the reference is to the primary key of the named table, so the parentheses
      // are left out along with the list.
      if (c->columns) {
        put(p, " ( ");
        items(p, c->columns);
        put(p, " ) ");
      }
      break;
    case ZO_COLUMN_DEFAULT: opt(p, "DEFAULT ", c->default_value, " "); break;
    default: break;
  }
}

void print_table_constraint(const Printer &p, const void *n) {
  static const char *const actions[] = {"ON DELETE NO ACTION ", "ON DELETE CASCADE ",
                                        "ON DELETE SET NULL ", "ON DELETE SET DEFAULT "};
  auto *c = static_cast<const zo_table_constraint *>(n);
  // Closes a parenthesis that it does not open: the text passed in has to end with the opening
  // one, as both calls below do.
  auto columns = [&](const char *before) {
    put(p, before);
    items(p, c->columns);
    put(p, " ) ");
  };
  switch (c->kind) {
    case ZO_TABLE_UNIQUE: columns(" UNIQUE ( "); break;
    case ZO_TABLE_PRIMARY_KEY: columns(" PRIMARY KEY ( "); break;
    case ZO_TABLE_CHECK:
      put(p, " CHECK ( ");
      node(p, c->check);
      put(p, " ) ");
      break;
    case ZO_TABLE_FOREIGN_KEY:
      put(p, " FOREIGN KEY ( ");
      items(p, c->columns);
      put(p, " ) REFERENCES ");
      node(p, c->table);
      put(p, " ( ");
      items(p, c->referenced);
      put(p, " ) ");
      // The action is used directly as an index, so the test protects the array. Any other value
      // prints no clause, which SQL-92 treats as NO ACTION.
      if (c->delete_action >= 0 && c->delete_action <= 3) put(p, actions[c->delete_action]);
      break;
    default: break;
  }
}

void print_column_default_kind(const Printer &p, const void *n) {
  int32_t kind = static_cast<const zo_column_default_kind *>(n)->kind;
  if (kind == 1) put(p, " NULL ");
  else if (kind == 2) put(p, " DEFAULT ");
}

void print_interval_qualifier(const Printer &p, const void *n) {
  auto *q = static_cast<const zo_interval_qualifier *>(n);
  // A qualifier is either one field, such as DAY, or a range from start to end; single decides,
  // and the range fields are then not read.
  if (q->single) {
    node(p, q->single);
    return;
  }
  node(p, q->start);
  put(p, " TO ");
  node(p, q->end);
}

void print_interval_field(const Printer &p, const void *n) {
  static const char *const names[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  auto *f = static_cast<const zo_interval_field *>(n);
  // Handled ahead of the range check because this form keeps its precision in a child node, while
  // the others use the integer leading_precision.
  if (f->field == ZO_IFIELD_SECOND_PRECISION) {
    put(p, " SECOND ");
    node(p, f->precision);
    return;
  }
  if (f->field < ZO_IFIELD_YEAR || f->field > ZO_IFIELD_SECOND) return;
  // The lookup shifts by one because the fields count from YEAR as 1. HOUR with a leading
  // precision of 2 prints " HOUR( 2 ) "; 0 means that none was given.
  if (f->leading_precision != 0) putf(p, " %s( %d ) ", names[f->field - 1], f->leading_precision);
  else putf(p, " %s ", names[f->field - 1]);
}

// ---- Expressions ----

void print_expression_node(const Printer &p, const void *n) {
  auto *e = static_cast<const zo_expression *>(n);
  switch (e->kind) {
    case ZO_EXPR_NOT:
      put(p, "( ");
      put(p, " NOT ");
      node(p, e->right);
      put(p, ")");
      break;
    case ZO_EXPR_AND:
    case ZO_EXPR_OR:
      put(p, "( ");
      node(p, e->left);
      put(p, e->kind == ZO_EXPR_AND ? " AND " : " OR ");
      node(p, e->right);
      put(p, ")");
      break;
    case ZO_EXPR_OPERATOR: {
      // In plain mode a condition flagged as always true is replaced by a constant comparison and
      // its operands are not printed. Any other mode prints the operands in full.
      if (e->always_true && p.state->mode == ZO_PRINT_PLAIN) {
        put(p, " (0=0) ");
        break;
      }
      put(p, "( ");
      // A null left operand prints nothing, so an operator with only a right side comes out in
      // prefix form, as in "(  - x )".
      node(p, e->left);
      const char *text = get_oper_text(e->oper);
      // The blanks around the operator matter for more than looks: subtracting a negative literal
      // gives "- -5", whereas "--5" would start an SQL comment and swallow the rest of the line.
      if (text) putf(p, " %s ", text);
      // A query specification prints without parentheses of its own, so a comparison with a
      // subquery has to add them.
      bool query = tag_of(e->right) == ZO_NODE_QUERY_SPECIFICATION;
      if (query) put(p, "( ");
      node(p, e->right);
      if (query) put(p, " )");
      put(p, " )");
      break;
    }
    default: break;
  }
}

void print_cast(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_cast *>(n);
  put(p, " CAST ( ");
  // CAST still needs something to convert when there is no operand; NULL gives a typed null.
  if (c->operand) node(p, c->operand);
  else put(p, "NULL");
  put(p, " AS ");
  node(p, c->data_type);
  put(p, ") ");
}

// EXTRACT's field: a value node carries it as its integer, another node in its first field.
int32_t extract_field(const void *n) {
  if (tag_of(n) == ZO_NODE_VALUE) return get_int_from_value(static_cast<const sql_value *>(n));
  // Stays -1 when there is no node, which print_extract's range check then rejects.
  int32_t field = -1;
  // Reads the int32_t that directly follows the tag, without knowing which record this is. It
  // relies on that layout, so a node type used as an EXTRACT field must keep its code as the first
  // member after the tag.
  if (n) std::memcpy(&field, static_cast<const char *>(n) + sizeof(int32_t), sizeof field);
  return field;
}

// Turns an ordinary argument list into the keyword form that SQL-92 asks for. The first argument
// names the field and the last is the source, so hour and column c give " EXTRACT(  HOUR  FROM c
// )".
void print_extract(const Printer &p, const zo_scalar_function *f) {
  static const char *const fields[] = {" YEAR ", " MONTH ",  " DAY ",
                                       " HOUR ", " MINUTE ", " SECOND "};
  put(p, " EXTRACT( ");
  const ZoList *args =
      f->arguments && tag_of(f->arguments) == ZO_NODE_LIST ? f->arguments->items : nullptr;
  if (args && ListFirst(args)) {
    int32_t field = extract_field(ListData(ListFirst(args)));
    // The code is the index itself, with no shift, so these fields count from 0, unlike those in
    // print_interval_field. An unknown code leaves the field name out.
    if (field >= ZO_FIELD_YEAR && field <= ZO_FIELD_SECOND) put(p, fields[field]);
    put(p, " FROM ");
    node(p, ListData(ListLast(args)));
  }
  put(p, " )");
}

// Functions with their own SQL-92 syntax are handled by id, the negative ids reading the operand
// fields and the others the argument list. The rest share the form name( a, b ) at the end. The
// single-operand cases go through opt, so a missing operand drops the whole call.
void print_scalar_function_node(const Printer &p, const void *n) {
  auto *f = static_cast<const zo_scalar_function *>(n);
  switch (f->id) {
    case -6: opt(p, " BIT_LENGTH( ", f->operand1, " ) "); return;
    case -1: opt(p, " CHARACTER_LENGTH( ", f->operand1, " ) "); return;
    case -2: opt(p, " OCTET_LENGTH( ", f->operand1, " ) "); return;
    case -5: opt(p, " TRIM( ", f->operand1, " ) "); return;
    case -3:
      put(p, " POSITION( ");
      node(p, f->operand1);
      put(p, " IN ");
      node(p, f->operand2);
      put(p, " ) ");
      return;
    case -4:
      put(p, " SUBSTRING( ");
      node(p, f->operand1);
      put(p, " FROM ");
      node(p, f->operand2);
      // FOR and its length are optional; without them the substring runs to the end of the string.
      opt(p, " FOR ", f->operand3);
      put(p, " ) ");
      return;
    case 25: print_extract(p, f); return;
    case 44:
      put(p, " POSITION( ");
      // The argument list is reused with " IN " as its separator, so two arguments print as "a IN
      // b" and not as a comma list.
      if (f->arguments) items(p, f->arguments, " IN ");
      put(p, " )");
      return;
    default: break;
  }
  const char *name = sql92_get_function_name(f->id);
  // An id without a name prints nothing at all, arguments included.
  if (!name) return;
  put(p, " ");
  put(p, name);
  put(p, "( ");
  if (f->arguments) items(p, f->arguments);
  put(p, " ) ");
}

void print_set_function(const Printer &p, const void *n) {
  static const char *const names[] = {"COUNT", "MAX", "MIN", "SUM", "AVG"};
  auto *s = static_cast<const zo_set_function *>(n);
  // COUNT(*) has no operand and allows no ALL or DISTINCT, so it is dealt with before the general
  // form.
  if (s->kind == ZO_SET_COUNT_ROWS) {
    put(p, " COUNT(*) ");
    return;
  }
  if (s->kind < ZO_SET_COUNT || s->kind > ZO_SET_AVG) return;
  putf(p, " %s( %s ", names[s->kind - 1], s->distinct ? "DISTINCT" : "ALL");
  // The operand lives in a different field depending on distinct, so the flag has to agree with
  // the field that was filled. MAX without DISTINCT prints as " MAX( ALL x ) ".
  node(p, s->distinct ? s->distinct_operand : s->operand);
  put(p, " ) ");
}

// Prints just the inside of TRIM; the keyword and its parentheses come from
// print_scalar_function_node, which gives for instance "TRIM( LEADING '0'  FROM c )".
void print_trim_operand(const Printer &p, const void *n) {
  static const char *const sides[] = {"LEADING ", "TRAILING ", "BOTH "};
  auto *t = static_cast<const zo_trim_operand *>(n);
  if (t->side >= ZO_TRIM_LEADING && t->side <= ZO_TRIM_BOTH) put(p, sides[t->side - 1]);
  node(p, t->characters);
  put(p, " FROM ");
  node(p, t->source);
}

void print_exists(const Printer &p, const void *n) {
  auto *e = static_cast<const zo_exists *>(n);
  put(p, e->negated ? " NOT EXISTS ( " : " EXISTS ( ");
  node(p, e->subquery);
  put(p, " ) ");
}

void print_like(const Printer &p, const void *n) {
  auto *l = static_cast<const zo_like *>(n);
  node(p, l->operand);
  if (l->negated) put(p, " NOT ");
  put(p, " LIKE ");
  node(p, l->pattern);
  opt(p, " ESCAPE ", l->escape);
}

void print_null_test(const Printer &p, const void *n) {
  auto *t = static_cast<const zo_null_test *>(n);
  node(p, t->operand);
  put(p, t->negated ? " IS NOT NULL" : " IS NULL");
}

void print_in(const Printer &p, const void *n) {
  auto *i = static_cast<const zo_in *>(n);
  // An IN list with no members cannot be written in SQL, so its truth value is printed instead:
  // nothing is in an empty set, hence 1 = 0, and 1 = 1 when negated. The operand is left out.
  if (!i->subquery && !i->values) {
    put(p, i->negated ? " 1 = 1 " : " 1 = 0 ");
    return;
  }
  node(p, i->operand);
  if (i->negated) put(p, " NOT ");
  put(p, " IN ");
  put(p, " ( ");
  if (i->subquery) node(p, i->subquery);
  else items(p, i->values);
  put(p, ")");
}

// "a NOT > ALL (...)" is no SQL: the negation wraps the whole comparison.
void print_quantified_comparison(const Printer &p, const void *n) {
  auto *q = static_cast<const zo_quantified_comparison *>(n);
  if (q->negated) put(p, " NOT ( ");
  node(p, q->operand);
  // An operator code without a text prints none. get_oper_text returns null for it, so the test is
  // needed before "%s".
  const char *text = get_oper_text(q->oper);
  if (text) putf(p, " %s ", text);
  // 1 is ALL and 2 is ANY; every other value becomes SOME, which SQL defines as the same as ANY.
  put(p, q->quantifier == 1 ? " ALL " : q->quantifier == 2 ? " ANY " : " SOME ");
  put(p, " ( ");
  node(p, q->subquery);
  put(p, " ) ");
  if (q->negated) put(p, " ) ");
}

// Does not loop back through node: it is entered in the table under the list tag, for which items
// walks the list itself. A list inside a list is therefore flattened into one comma-separated run.
void print_list(const Printer &p, const void *n) { items(p, n); }

void print_parameter_marker(const Printer &p, const void *) { put(p, " ? "); }

void print_case(const Printer &p, const void *n) {
  auto *c = static_cast<const zo_case *>(n);
  put(p, " CASE ");
  // With an operand this is the simple form, CASE x WHEN 1; without one it is the searched form,
  // where each WHEN holds a full condition.
  opt(p, "", c->operand, " ");
  // The separator is empty because each WHEN clause starts with a blank of its own and commas are
  // not allowed between them.
  if (c->whens) items(p, c->whens, "");
  opt(p, " ELSE ", c->else_result);
  put(p, " END ");
}

void print_nullif(const Printer &p, const void *n) {
  auto *f = static_cast<const zo_nullif *>(n);
  put(p, "NULLIF( ");
  node(p, f->first);
  put(p, ", ");
  node(p, f->second);
  put(p, ")");
}

void print_coalesce(const Printer &p, const void *n) {
  put(p, "COALESCE( ");
  items(p, static_cast<const zo_coalesce *>(n)->items);
  put(p, ")");
}

void print_when_clause(const Printer &p, const void *n) {
  auto *w = static_cast<const zo_when_clause *>(n);
  put(p, " WHEN ");
  node(p, w->condition);
  put(p, " THEN ");
  node(p, w->result);
}

// ---- Values ----

void print_string(const Printer &p, const sql_value *v) {
  std::string_view chars;
  if (v->data.chars && v->length > 0) {
    chars = std::string_view(v->data.chars, static_cast<size_t>(v->length));
    // The text ends at the first NUL even if the stored length goes further: length 5 over "ab", a
    // NUL and "cd" prints 'ab'. A null pointer or a length of 0 or less gives the empty literal
    // ''.
    chars = chars.substr(0, chars.find('\0'));
  }
  put(p, "'");
  // Same doubling as in delimited, with single quotes: O'Brien becomes 'O''Brien', so a quote in
  // the data cannot end the literal.
  for (size_t start = 0;;) {
    size_t quote = chars.find('\'', start);
    if (quote == std::string_view::npos) {
      put(p, chars.substr(start));
      break;
    }
    put(p, chars.substr(start, quote + 1 - start));
    put(p, "'");
    start = quote + 1;
  }
  put(p, "' ");
}

void print_binary(const Printer &p, const sql_value *v) {
  put(p, "X'");
  // Only bytes covered by both counts are read, so a length larger than what is held does not run
  // past the data. A null pointer or a negative count leaves the loop without a round and prints
  // X''.
  int32_t held = v->data_length < v->length ? v->data_length : v->length;
  if (!v->data.bytes) held = 0;
  char hex[kPiece];
  size_t used = 0;
  for (int32_t i = 0; i < held; ++i) {
    std::snprintf(hex + used, 3, "%02X", v->data.bytes[i]);
    used += 2;
    // Flushes at 1022 digits, that is 511 bytes, or at the last byte. The limit leaves room for
    // the two digits and the NUL that snprintf writes each time, and it lets each chunk pass
    // through put as a single piece.
    if (used + 2 >= kPiece - 1 || i + 1 == held) {
      put(p, std::string_view(hex, used));
      used = 0;
    }
  }
  put(p, "'");
}

// A CURRENT TIME or TIMESTAMP precision: a precision node or an integer value.
void print_current_precision(const Printer &p, const sql_value *v) {
  // With no precision node the tag is 0, neither branch applies and the keyword stands alone.
  const void *prec = v->precision_node;
  if (tag_of(prec) == ZO_NODE_PRECISION_SCALE) {
    putf(p, "( %d ) ", static_cast<const zo_precision_scale *>(prec)->precision);
  } else if (tag_of(prec) == ZO_NODE_VALUE) {
    putf(p, "( %d ) ", get_int_from_value(static_cast<const sql_value *>(prec)));
  }
}

void print_fraction(const Printer &p, uint32_t fraction) {
  // Zero is left out whole, which also guarantees the trimming loop below a nonzero digit to stop
  // at. The upper bound keeps the number within nine digits.
  if (fraction == 0 || fraction > 999999999u) return;
  char digits[16];
  // Nine places because the fraction counts billionths of a second; the leading zeros carry the
  // value. 5000000 becomes ".005000000" and, once trimmed, ".005".
  std::snprintf(digits, sizeof digits, ".%09u", fraction);
  size_t end = std::strlen(digits);
  while (digits[end - 1] == '0') --end;
  put(p, std::string_view(digits, end));
}

// SQL has no literal for an infinity or a NaN, and any stand-in (NULL, a huge number) would
// change what the statement means: the value is refused through the current environment's
// error exit. Without one, a marker that no SQL parser accepts takes its place.
void refuse_non_finite(const Printer &p) {
  if (eval_env *env = eval_current_env())
    eval_raise(env, "ISO 9075", "22003", "Numeric value out of range");
  put(p, "<double out of range>");
}

void print_value_node(const Printer &p, const void *n) {
  auto *v = static_cast<const sql_value *>(n);
  // Working space for the conversions below. Their results go to put rather than putf, so no
  // character in them can act as a format.
  char text[kPiece];
  // A NULL of a data type prints as the NULL literal; the special values carry no data.
  if (v->null_flag == ZO_VALUE_NULL && v->type < ZO_VALUE_CURRENT_DATE) {
    put(p, " NULL ");
    return;
  }
  const sql_value_data &d = v->data;
  switch (v->type) {
    case ZO_VALUE_INTEGER: putf(p, "%d ", d.integer); break;
    // The shortest text that reads back to the same double: "%f" would print 1e-10 as 0.
    case ZO_VALUE_DOUBLE:
      if (!std::isfinite(d.real)) refuse_non_finite(p);
      else put(p, value_as_text(v, text, sizeof text));
      break;
    case ZO_VALUE_STRING: print_string(p, v); break;
    // Any nonzero integer counts as a set bit.
    case ZO_VALUE_BIT: put(p, d.integer ? "B'1' " : "B'0' "); break;
    case ZO_VALUE_BINARY: print_binary(p, v); break;
    // The escape forms with the blank after the keyword that ODBC's grammar asks for.
    case ZO_VALUE_DATE:
      putf(p, "{d '%04d-%02d-%02d'}", d.date.year, d.date.month, d.date.day);
      break;
    case ZO_VALUE_TIME:
      putf(p, "{t '%02d:%02d:%02d'}", d.time.hour, d.time.minute, d.time.second);
      break;
    case ZO_VALUE_TIMESTAMP:
      // Leaves the quote and the brace open so that the fraction can follow the seconds directly;
      // the put after it closes both. A quarter second gives {ts '2020-01-02 03:04:05.25'}.
      putf(p, "{ts '%04d-%02d-%02d %02d:%02d:%02d", d.timestamp.year, d.timestamp.month,
           d.timestamp.day, d.timestamp.hour, d.timestamp.minute, d.timestamp.second);
      print_fraction(p, d.timestamp.fraction);
      put(p, "'}");
      break;
    case ZO_VALUE_NUMERIC: put(p, value_as_text(v, text, sizeof text)); break;
    case ZO_VALUE_BIGINT:
      put(p, bigint_to_string(d.big, text, sizeof text));
      put(p, " ");
      break;
    case ZO_VALUE_NULL_LITERAL: put(p, " NULL "); break;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME:
      // The trailing blank keeps the interval apart from whatever keyword comes next.
      put(p, interval_as_text(v, text, sizeof text, 1));
      put(p, " ");
      break;
    case ZO_VALUE_CURRENT_DATE: put(p, "CURRENT_DATE "); break;
    case ZO_VALUE_USER: put(p, "USER "); break;
    case ZO_VALUE_CURRENT_TIME:
      put(p, "CURRENT_TIME ");
      print_current_precision(p, v);
      break;
    case ZO_VALUE_CURRENT_TIMESTAMP:
      put(p, "CURRENT_TIMESTAMP ");
      print_current_precision(p, v);
      break;
    default: put(p, "<unexpected value type>"); break;
  }
}

// ---- Dispatch ----

using print_fn = void (*)(const Printer &, const void *);

// The first and last tags that have a printer. They set the size of the table and the bounds that
// node checks, so a new construct numbered outside them needs one of these moved.
constexpr int32_t kFirstTag = ZO_NODE_ALTER_TABLE_ADD;
constexpr int32_t kLastTag = ZO_NODE_ROLLBACK;

// Maps a tag to its printer, indexed by the distance from the first tag. Entries without a row
// stay null, and node reports those as unexpected. The rows may be in any order, since each one
// names its tag.
struct Printers {
  print_fn by_tag[kLastTag - kFirstTag + 1] = {};
  constexpr Printers() {
    struct Row {
      int32_t tag;
      print_fn fn;
    };
    const Row rows[] = {
        {ZO_NODE_ALTER_TABLE_ADD, print_alter_table_add},
        {ZO_NODE_ALTER_TABLE_DROP, print_alter_table_drop},
        {ZO_NODE_CREATE_INDEX, print_create_index},
        {ZO_NODE_CREATE_TABLE, print_create_table},
        {ZO_NODE_CREATE_VIEW, print_create_view},
        {ZO_NODE_POSITIONED_DELETE, print_positioned_delete},
        {ZO_NODE_SEARCHED_DELETE, print_searched_delete},
        {ZO_NODE_DROP_INDEX, print_drop_index},
        {ZO_NODE_DROP_TABLE, print_drop_table},
        {ZO_NODE_DROP_VIEW, print_drop_view},
        {ZO_NODE_GRANT, print_grant},
        {ZO_NODE_INSERT, print_insert},
        {ZO_NODE_REVOKE, print_revoke},
        {ZO_NODE_SELECT_STATEMENT, print_select_statement},
        {ZO_NODE_SELECT_FOR_UPDATE, print_select_for_update},
        {ZO_NODE_SELECT_BODY, print_select_prolog_node},
        {ZO_NODE_POSITIONED_UPDATE, print_positioned_update},
        {ZO_NODE_SEARCHED_UPDATE, print_searched_update},
        {ZO_NODE_PROCEDURE_CALL, print_procedure_call},
        {ZO_NODE_TABLE_NAME, print_table_name_node},
        {ZO_NODE_COLUMN_DEFINITION, print_column_definition},
        {ZO_NODE_IDENTIFIER, print_identifier},
        {ZO_NODE_QUERY_SPECIFICATION, print_query_specification},
        {ZO_NODE_QUERY_EXPRESSION, print_query_expression},
        {ZO_NODE_INSERT_SOURCE, print_insert_source},
        {ZO_NODE_TABLE_REFERENCE, print_table_reference},
        {ZO_NODE_SET_CLAUSE, print_set_clause},
        {ZO_NODE_INDEX_COLUMN, print_index_column},
        {ZO_NODE_TABLE_ELEMENT, print_table_element},
        {ZO_NODE_PRIVILEGE, print_privilege},
        {ZO_NODE_SELECT_ITEM, print_select_item},
        {ZO_NODE_COLUMN_REFERENCE, print_column_reference},
        {ZO_NODE_SORT_KEY, print_sort_key},
        {ZO_NODE_DATA_TYPE, print_data_type_node},
        {ZO_NODE_COLUMN_CONSTRAINT, print_column_constraint},
        {ZO_NODE_TABLE_CONSTRAINT, print_table_constraint},
        {ZO_NODE_COLUMN_DEFAULT_KIND, print_column_default_kind},
        {ZO_NODE_QUALIFIED_JOIN, print_qualified_join},
        {ZO_NODE_PRECISION_SCALE, print_precision_scale},
        {ZO_NODE_INTERVAL_QUALIFIER, print_interval_qualifier},
        {ZO_NODE_INTERVAL_FIELD, print_interval_field},
        {ZO_NODE_CAST, print_cast},
        {ZO_NODE_SCALAR_FUNCTION, print_scalar_function_node},
        {ZO_NODE_SET_FUNCTION, print_set_function},
        {ZO_NODE_TRIM_OPERAND, print_trim_operand},
        {ZO_NODE_EXISTS, print_exists},
        {ZO_NODE_LIKE, print_like},
        {ZO_NODE_NULL_TEST, print_null_test},
        {ZO_NODE_IN, print_in},
        {ZO_NODE_QUANTIFIED_COMPARISON, print_quantified_comparison},
        {ZO_NODE_EXPRESSION, print_expression_node},
        {ZO_NODE_LIST, print_list},
        {ZO_NODE_VALUE, print_value_node},
        {ZO_NODE_PARAMETER_MARKER, print_parameter_marker},
        {ZO_NODE_CASE, print_case},
        {ZO_NODE_NULLIF, print_nullif},
        {ZO_NODE_COALESCE, print_coalesce},
        {ZO_NODE_WHEN_CLAUSE, print_when_clause},
        {ZO_NODE_COMMIT, print_commit},
        {ZO_NODE_ROLLBACK, print_rollback},
    };
    // Because kPrinters is constexpr, this runs during compilation: a row whose tag lies outside
    // the range would index past the array and fail the build instead of corrupting memory.
    for (const Row &r : rows) by_tag[r.tag - kFirstTag] = r.fn;
  }
};

constexpr Printers kPrinters;

// The single point through which children are printed. A null child prints nothing, which lets
// printers pass optional fields without testing them. The range check has to come before the
// lookup because it guards the index. A tag with no printer leaves a visible marker with address
// and tag in the output and printing goes on.
void node(const Printer &p, const void *n) {
  if (!n) return;
  int32_t tag = tag_of(n);
  print_fn fn = tag >= kFirstTag && tag <= kLastTag ? kPrinters.by_tag[tag - kFirstTag] : nullptr;
  if (fn) fn(p, n);
  else putf(p, "<unexpected node type %" PRIxPTR "->%d>", reinterpret_cast<uintptr_t>(n), tag);
}

// One construct's printer called directly: a node of another construct is printed by its own
// tag, so no printer ever reads a node as a record it is not.
void print_as(int32_t tag, print_fn fn, const void *n, zo_sql_print_fn callback,
              const zo_print_state *state) {
  // Without a callback or state the call does nothing. A null node gets past this test but ends in
  // node, which prints nothing.
  if (!callback || !state) return;
  Printer p{callback, state};
  if (tag_of(n) == tag) fn(p, n);
  else node(p, n);
}

}  // namespace

ZO_BEGIN_DECLS

void print_select_prolog(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  // Prints SELECT through WHERE only; for grouping, pass the enclosing query specification to
  // print_parse_tree.
  print_as(ZO_NODE_SELECT_BODY, print_select_prolog_node, n, callback, state);
}

void print_table_name(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  print_as(ZO_NODE_TABLE_NAME, print_table_name_node, n, callback, state);
}

void print_expression(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  print_as(ZO_NODE_EXPRESSION, print_expression_node, n, callback, state);
}

void print_value(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  print_as(ZO_NODE_VALUE, print_value_node, n, callback, state);
}

void print_scalar_function(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  print_as(ZO_NODE_SCALAR_FUNCTION, print_scalar_function_node, n, callback, state);
}

void print_data_type(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  print_as(ZO_NODE_DATA_TYPE, print_data_type_node, n, callback, state);
}

// The counterpart of putf for callers outside, who hold a callback and state instead of a Printer.
// It has the same limit of 1023 characters, beyond which the text is cut. Text from a tree should
// be passed as an argument to "%s" and never as the format itself. An empty result still reaches
// the callback, unlike with put.
void emit(zo_sql_print_fn callback, const zo_print_state *state, const char *format, ...) {
  if (!callback || !state || !format) return;
  char piece[kPiece];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  callback(piece, state->user);
}

// Operator codes count from 1, so 1 is "+" and 12 is "<>". Both 2 and 6 give "-", so the text
// cannot be turned back into a code. Anything outside 1 to 12 returns null, which callers have to
// check. The strings are static and must not be freed.
const char *get_oper_text(int32_t oper) {
  static const char *const texts[] = {"+", "-", "||", "*",  "/", "-",
                                      "<", ">", ">=", "<=", "=", "<>"};
  return oper >= 1 && oper <= 12 ? texts[oper - 1] : nullptr;
}

// Prints a node of any kind by its tag, using a state supplied by the caller, who thereby chooses
// the mode.
void print_parse_tree(const void *n, zo_sql_print_fn callback, const zo_print_state *state) {
  if (!callback || !state) return;
  node(Printer{callback, state}, n);
}

void sql92_print_expression_ex(const void *n, zo_sql_print_fn callback, void *user, int32_t mode) {
  // The state lives on this stack frame, which is enough because printing finishes before the
  // function returns and the callback is given only the user pointer from it.
  zo_print_state state{user, mode};
  print_parse_tree(n, callback, &state);
}

void sql92_print_expression(const void *n, zo_sql_print_fn callback, void *user) {
  sql92_print_expression_ex(n, callback, user, ZO_PRINT_PLAIN);
}

// Prints a whole statement list, always in plain mode. Two statements come out as "a; b", with no
// semicolon after the last. The callback is checked here because list_items is called directly,
// without the check in print_parse_tree.
void sql92_print_parse_tree(const zo_statement_list *root, zo_sql_print_fn callback, void *user) {
  if (!root || !root->items || !callback) return;
  zo_print_state state{user, ZO_PRINT_PLAIN};
  Printer p{callback, &state};
  list_items(p, root->items, "; ");
}

// Creates a parameter marker node from the given pool and returns null if newNode does. The number
// is kept in the node for other users of the tree; print_parameter_marker writes a bare "?"
// whatever it is, so in the text markers are told apart by position alone.
zo_parameter_marker *MakeDynamic(int32_t number, ZoMemHandle *pool) {
  auto *marker = static_cast<zo_parameter_marker *>(
      newNode(sizeof(zo_parameter_marker), ZO_NODE_PARAMETER_MARKER, pool));
  if (marker) marker->number = number;
  return marker;
}

ZO_END_DECLS

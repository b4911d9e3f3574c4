/* zo_sqltext.h — SQL text from parse trees, and literal values from SQL tokens.
 *
 * A parser outside this library builds a tree of nodes taken from a memory pool (newNode): every
 * node starts with its 32-bit tag, followed by the fields of its construct in a fixed order.
 * Literals are `sql_value` records (tag 154); lists are list nodes (tag 153) whose list items
 * are nodes. The printer walks a tree and hands the SQL text, piece by piece and in order, to a
 * callback of the caller; it allocates nothing and never stops on a bad node (an unknown tag
 * prints "<unexpected node type ...>", an unknown code prints nothing for its part).
 *
 * A double that is infinite or NaN has no SQL text: with a current environment
 * (eval_set_current_env) the printer refuses it through the error exit, "22003", having printed
 * nothing for it; without one it prints "<double out of range>", which no SQL parser accepts.
 *
 * Text of the tree (identifiers, string literals) never passes through a format: a "%" reaches
 * the callback as it is, and a piece of any length arrives in pieces of at most 1023 characters.
 * A delimited identifier has every '"' inside it doubled; an identifier that is not a regular
 * one is printed delimited.
 *
 * The literal constructors read one token and give a new value record of the caller's pool, or
 * NULL when the token is not acceptable; nothing is reported. No function throws. */
#ifndef ZO_SQLTEXT_H
#define ZO_SQLTEXT_H

#include <stdint.h>

#include "zo_export.h"
#include "zo_memsys.h"
#include "zo_sqlvalue.h"

ZO_BEGIN_DECLS

/* ---- Node tags ---- */

enum {
  ZO_NODE_ALTER_TABLE_ADD = 100,
  ZO_NODE_ALTER_TABLE_DROP = 101,
  ZO_NODE_CREATE_INDEX = 102,
  ZO_NODE_CREATE_TABLE = 103,
  ZO_NODE_CREATE_VIEW = 104,
  ZO_NODE_POSITIONED_DELETE = 105,
  ZO_NODE_SEARCHED_DELETE = 106,
  ZO_NODE_DROP_INDEX = 107,
  ZO_NODE_DROP_TABLE = 108,
  ZO_NODE_DROP_VIEW = 109,
  ZO_NODE_GRANT = 110,
  ZO_NODE_INSERT = 111,
  ZO_NODE_REVOKE = 112,
  ZO_NODE_SELECT_STATEMENT = 113,
  ZO_NODE_SELECT_FOR_UPDATE = 114,
  ZO_NODE_SELECT_BODY = 115,
  ZO_NODE_POSITIONED_UPDATE = 116,
  ZO_NODE_SEARCHED_UPDATE = 117,
  ZO_NODE_PROCEDURE_CALL = 118,
  ZO_NODE_TABLE_NAME = 119,
  ZO_NODE_COLUMN_DEFINITION = 120,
  ZO_NODE_IDENTIFIER = 121,
  ZO_NODE_QUERY_SPECIFICATION = 122,
  ZO_NODE_QUERY_EXPRESSION = 123,
  ZO_NODE_INSERT_SOURCE = 124,
  ZO_NODE_TABLE_REFERENCE = 125,
  ZO_NODE_SET_CLAUSE = 126,
  ZO_NODE_INDEX_COLUMN = 127,
  ZO_NODE_TABLE_ELEMENT = 128,
  ZO_NODE_PRIVILEGE = 129,
  ZO_NODE_SELECT_ITEM = 130,
  ZO_NODE_COLUMN_REFERENCE = 132,
  ZO_NODE_SORT_KEY = 133,
  ZO_NODE_DATA_TYPE = 134,
  ZO_NODE_COLUMN_CONSTRAINT = 135,
  ZO_NODE_TABLE_CONSTRAINT = 136,
  ZO_NODE_COLUMN_DEFAULT_KIND = 137,
  ZO_NODE_QUALIFIED_JOIN = 138,
  ZO_NODE_PRECISION_SCALE = 139,
  ZO_NODE_INTERVAL_QUALIFIER = 140,
  ZO_NODE_INTERVAL_FIELD = 141,
  ZO_NODE_CAST = 142,
  ZO_NODE_SCALAR_FUNCTION = 143,
  ZO_NODE_SET_FUNCTION = 144,
  ZO_NODE_TRIM_OPERAND = 145,
  ZO_NODE_EXISTS = 146,
  ZO_NODE_LIKE = 147,
  ZO_NODE_NULL_TEST = 148,
  ZO_NODE_IN = 150,
  ZO_NODE_QUANTIFIED_COMPARISON = 151,
  ZO_NODE_EXPRESSION = 152,
  ZO_NODE_LIST = 153,
  /* 154 is ZO_NODE_VALUE, an sql_value record */
  ZO_NODE_PARAMETER_MARKER = 155,
  ZO_NODE_CASE = 157,
  ZO_NODE_NULLIF = 158,
  ZO_NODE_COALESCE = 159,
  ZO_NODE_WHEN_CLAUSE = 160,
  ZO_NODE_COMMIT = 161,
  ZO_NODE_ROLLBACK = 162
};

/* Value types of literal nodes beyond the value model's: the special values carry no data. */
enum {
  ZO_VALUE_CURRENT_DATE = 15,
  ZO_VALUE_USER = 16,
  ZO_VALUE_CURRENT_TIME = 17,
  ZO_VALUE_CURRENT_TIMESTAMP = 18
};

/* Codes used by several constructs. */
enum { ZO_BEHAVIOUR_CASCADE = 1, ZO_BEHAVIOUR_RESTRICT = 2 };
enum { ZO_QUANTIFIER_ALL = 1, ZO_QUANTIFIER_DISTINCT = 2 };
enum { ZO_ORDER_DESCENDING = 2 };
enum { ZO_EXPR_NOT = 1, ZO_EXPR_AND = 2, ZO_EXPR_OR = 3, ZO_EXPR_OPERATOR = 4 };
enum {
  ZO_OPER_PLUS = 1,
  ZO_OPER_MINUS = 2,
  ZO_OPER_CONCAT = 3,
  ZO_OPER_TIMES = 4,
  ZO_OPER_DIVIDE = 5,
  ZO_OPER_NEGATE = 6,
  ZO_OPER_LESS = 7,
  ZO_OPER_GREATER = 8,
  ZO_OPER_GREATER_EQUAL = 9,
  ZO_OPER_LESS_EQUAL = 10,
  ZO_OPER_EQUAL = 11,
  ZO_OPER_NOT_EQUAL = 12
};
enum { ZO_JOIN_LEFT = 4, ZO_JOIN_RIGHT = 6, ZO_JOIN_FULL = 8, ZO_JOIN_INNER = 2 };
enum {
  ZO_SET_COUNT = 1,
  ZO_SET_MAX = 2,
  ZO_SET_MIN = 3,
  ZO_SET_SUM = 4,
  ZO_SET_AVG = 5,
  ZO_SET_COUNT_ROWS = 6
};
enum { ZO_TRIM_LEADING = 1, ZO_TRIM_TRAILING = 2, ZO_TRIM_BOTH = 3 };
enum {
  ZO_COLUMN_UNIQUE = 1,
  ZO_COLUMN_PRIMARY_KEY = 2,
  ZO_COLUMN_CHECK = 3,
  ZO_COLUMN_NOT_NULL = 5,
  ZO_COLUMN_REFERENCES = 6,
  ZO_COLUMN_DEFAULT = 7
};
enum {
  ZO_TABLE_UNIQUE = 1,
  ZO_TABLE_PRIMARY_KEY = 2,
  ZO_TABLE_CHECK = 3,
  ZO_TABLE_FOREIGN_KEY = 4
};
enum {
  ZO_PRIV_DELETE = 1,
  ZO_PRIV_INSERT = 2,
  ZO_PRIV_SELECT = 3,
  ZO_PRIV_UPDATE = 4,
  ZO_PRIV_REFERENCES = 5
};
/* Interval field codes of field nodes. */
enum {
  ZO_IFIELD_YEAR = 1,
  ZO_IFIELD_MONTH = 2,
  ZO_IFIELD_DAY = 3,
  ZO_IFIELD_HOUR = 4,
  ZO_IFIELD_MINUTE = 5,
  ZO_IFIELD_SECOND = 6,
  ZO_IFIELD_SECOND_PRECISION = 7
};

/* ---- Node records; the fields follow the tag in their numbered order ---- */

typedef struct zo_node {
  int32_t tag;
} zo_node; /* what every node begins with */

typedef struct zo_list_node {
  int32_t tag;
  ZoList *items;
} zo_list_node; /* 153 */
/* The root of sql92_print_parse_tree: its one field is the list of statement nodes. */
typedef zo_list_node zo_statement_list;

typedef struct zo_alter_table_add {
  int32_t tag;
  void *table;
  zo_list_node *columns;
} zo_alter_table_add;
typedef struct zo_alter_table_drop {
  int32_t tag;
  void *table;
  void *column;
  int32_t behaviour;
} zo_alter_table_drop;
typedef struct zo_create_index {
  int32_t tag;
  int32_t unique;
  void *index;
  void *table;
  void *columns;
} zo_create_index;
typedef struct zo_create_table {
  int32_t tag;
  void *table;
  void *elements;
  void *source;
  void *location;
} zo_create_table;
typedef struct zo_create_view {
  int32_t tag;
  void *view;
  void *columns;
  void *query;
  int32_t check_option;
} zo_create_view;
typedef struct zo_positioned_delete {
  int32_t tag;
  void *table;
  void *cursor;
} zo_positioned_delete;
typedef struct zo_searched_delete {
  int32_t tag;
  void *table;
  void *condition;
} zo_searched_delete;
typedef struct zo_drop_index {
  int32_t tag;
  void *index;
} zo_drop_index;
typedef struct zo_drop_object {
  int32_t tag;
  void *name;
  int32_t behaviour;
} zo_drop_object; /* 108, 109 */
typedef struct zo_grant {
  int32_t tag;
  void *privileges;
  void *table;
  void *grantees;
  int32_t grant_option;
} zo_grant;
typedef struct zo_insert {
  int32_t tag;
  void *table;
  void *source;
} zo_insert;
typedef struct zo_revoke {
  int32_t tag;
  void *table;
  void *grantees;
  int32_t behaviour;
  void *privileges;
} zo_revoke;
typedef struct zo_select_statement {
  int32_t tag;
  void *query;
  void *order_by;
} zo_select_statement;
typedef struct zo_select_for_update {
  int32_t tag;
  void *select;
  void *columns;
} zo_select_for_update;
typedef struct zo_select_body {
  int32_t tag;
  int32_t quantifier;
  intptr_t unprinted;
  void *select_list;
  void *from;
  void *where;
} zo_select_body;
typedef struct zo_positioned_update {
  int32_t tag;
  void *table;
  void *set_list;
  void *cursor;
} zo_positioned_update;
typedef struct zo_searched_update {
  int32_t tag;
  void *table;
  void *set_list;
  void *condition;
} zo_searched_update;
typedef struct zo_procedure_call {
  int32_t tag;
  void *procedure;
  void *arguments;
  int32_t no_result;
} zo_procedure_call;
typedef struct zo_table_name {
  int32_t tag;
  void *outermost;
  void *schema;
  void *catalog;
  void *table;
} zo_table_name;
typedef struct zo_column_definition {
  int32_t tag;
  void *column;
  void *data_type;
  zo_list_node *constraints;
} zo_column_definition;
typedef struct zo_identifier {
  int32_t tag;
  const char *text;
  int32_t quoted;
} zo_identifier;
typedef struct zo_query_specification {
  int32_t tag;
  void *body;
  void *group_by;
  void *having;
} zo_query_specification;
typedef struct zo_query_expression {
  int32_t tag;
  void *left;
  void *right;
  int32_t all;
  void *single;
} zo_query_expression;
typedef struct zo_insert_source {
  int32_t tag;
  int32_t default_values;
  void *columns;
  void *query;
  void *values;
} zo_insert_source;
typedef struct zo_table_reference {
  int32_t tag;
  void *table;
  void *correlation;
  void *joined;
  void *subquery;
} zo_table_reference;
typedef struct zo_set_clause {
  int32_t tag;
  void *column;
  int32_t null_value;
  int32_t default_value;
  void *value;
  void *subquery;
} zo_set_clause;
typedef struct zo_index_column {
  int32_t tag;
  void *column;
  int32_t order;
} zo_index_column;
typedef struct zo_table_element {
  int32_t tag;
  void *column;
  void *constraint;
} zo_table_element;
typedef struct zo_privilege {
  int32_t tag;
  int32_t kind;
  void *columns;
} zo_privilege;
typedef struct zo_select_item {
  int32_t tag;
  void *expression;
  void *alias;
  void *all_of;
} zo_select_item;
typedef struct zo_column_reference {
  int32_t tag;
  void *outermost;
  void *schema;
  void *catalog;
  void *table;
  void *column;
  intptr_t unprinted6_14[9];
  int32_t outer_join; /* (15) */
  intptr_t unprinted16_17[2];
  int32_t outer_side; /* (18) */
} zo_column_reference;
typedef struct zo_sort_key {
  int32_t tag;
  void *key;
  intptr_t unprinted;
  int32_t order;
} zo_sort_key;
typedef struct zo_precision_scale {
  int32_t tag;
  int32_t precision;
  int32_t scale;
} zo_precision_scale;
typedef struct zo_data_type {
  int32_t tag;
  int32_t sql_type;
  int32_t length;
  int32_t second_precision;
  intptr_t unprinted;
  zo_precision_scale *precision_scale;
} zo_data_type;
typedef struct zo_column_constraint {
  int32_t tag;
  int32_t kind;
  void *table;
  void *columns;
  void *check;
  void *default_value;
} zo_column_constraint;
typedef struct zo_table_constraint {
  int32_t tag;
  int32_t kind;
  void *columns;
  void *check;
  void *table;
  void *referenced;
  int32_t delete_action;
} zo_table_constraint;
typedef struct zo_column_default_kind {
  int32_t tag;
  int32_t kind;
} zo_column_default_kind;
typedef struct zo_qualified_join {
  int32_t tag;
  void *left;
  int32_t natural;
  int32_t side;
  int32_t inner;
  void *right;
  void *condition;
  void *using_columns;
} zo_qualified_join;
typedef struct zo_interval_field {
  int32_t tag;
  int32_t field;
  int32_t leading_precision;
  zo_precision_scale *precision;
} zo_interval_field;
typedef struct zo_interval_qualifier {
  int32_t tag;
  zo_interval_field *start;
  zo_interval_field *end;
  zo_interval_field *single;
} zo_interval_qualifier;
typedef struct zo_cast {
  int32_t tag;
  void *operand;
  void *data_type;
} zo_cast;
typedef struct zo_scalar_function {
  int32_t tag;
  int32_t id;
  zo_list_node *arguments;
  void *operand1;
  void *operand2;
  void *operand3;
} zo_scalar_function;
typedef struct zo_set_function {
  int32_t tag;
  int32_t kind;
  int32_t distinct;
  void *distinct_operand;
  void *operand;
} zo_set_function;
typedef struct zo_trim_operand {
  int32_t tag;
  int32_t side;
  void *characters;
  void *source;
} zo_trim_operand;
typedef struct zo_exists {
  int32_t tag;
  void *subquery;
  int32_t negated;
} zo_exists;
typedef struct zo_like {
  int32_t tag;
  void *operand;
  int32_t negated;
  void *pattern;
  void *escape;
} zo_like;
typedef struct zo_null_test {
  int32_t tag;
  void *operand;
  int32_t negated;
} zo_null_test;
typedef struct zo_in {
  int32_t tag;
  void *operand;
  int32_t negated;
  void *subquery;
  intptr_t unprinted4;
  intptr_t unprinted5;
  zo_list_node *values;
} zo_in;
typedef struct zo_quantified_comparison {
  int32_t tag;
  void *operand;
  int32_t oper;
  int32_t quantifier;
  int32_t negated;
  void *subquery;
} zo_quantified_comparison;
typedef struct zo_expression {
  int32_t tag;
  int32_t kind;
  int32_t oper;
  void *left;
  void *right;
  intptr_t unprinted5_7[3];
  int32_t always_true;
} zo_expression;
typedef struct zo_parameter_marker {
  int32_t tag;
  int32_t number;
  int32_t zero;
} zo_parameter_marker;
typedef struct zo_case {
  int32_t tag;
  void *operand;
  zo_list_node *whens;
  void *else_result;
} zo_case;
typedef struct zo_nullif {
  int32_t tag;
  void *first;
  void *second;
} zo_nullif;
typedef struct zo_coalesce {
  int32_t tag;
  zo_list_node *items;
} zo_coalesce;
typedef struct zo_when_clause {
  int32_t tag;
  void *condition;
  void *result;
} zo_when_clause;

/* ---- The printer ---- */

/* Receives each piece of text with the caller's user word; its result is not examined. */
typedef int (*zo_sql_print_fn)(const char *text, void *user);

enum { ZO_PRINT_PLAIN = 0, ZO_PRINT_OUTER_JOIN_MARKS = 2 };

typedef struct zo_print_state {
  void *user;
  int32_t mode;
} zo_print_state;

/* Every statement of root->items in mode 0, "; " between them. */
ZO_EXPORT void sql92_print_parse_tree(const zo_statement_list *root, zo_sql_print_fn callback,
                                      void *user);
ZO_EXPORT void sql92_print_expression_ex(const void *node, zo_sql_print_fn callback, void *user,
                                         int32_t mode);
ZO_EXPORT void sql92_print_expression(const void *node, zo_sql_print_fn callback, void *user);
/* One node by its tag, and everything below it. */
ZO_EXPORT void print_parse_tree(const void *node, zo_sql_print_fn callback,
                                const zo_print_state *state);
/* The printers of single constructs: a select body (tag 115), a table name (119), an
 * expression (152), a value (154), a scalar function call (143) and a data type (134), each
 * with everything below it. A node of another tag is printed as print_parse_tree prints it. */
ZO_EXPORT void print_select_prolog(const void *node, zo_sql_print_fn callback,
                                   const zo_print_state *state);
ZO_EXPORT void print_table_name(const void *node, zo_sql_print_fn callback,
                                const zo_print_state *state);
ZO_EXPORT void print_expression(const void *node, zo_sql_print_fn callback,
                                const zo_print_state *state);
ZO_EXPORT void print_value(const void *node, zo_sql_print_fn callback, const zo_print_state *state);
ZO_EXPORT void print_scalar_function(const void *node, zo_sql_print_fn callback,
                                     const zo_print_state *state);
ZO_EXPORT void print_data_type(const void *node, zo_sql_print_fn callback,
                               const zo_print_state *state);
/* Formats one piece (at most 1023 characters; a longer result is cut) and hands it over. */
ZO_EXPORT void emit(zo_sql_print_fn callback, const zo_print_state *state, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* The text of an operator code, or NULL. */
ZO_EXPORT const char *get_oper_text(int32_t oper);
/* A parameter-marker node of `pool`; NULL without memory. */
ZO_EXPORT zo_parameter_marker *MakeDynamic(int32_t number, ZoMemHandle *pool);

/* ---- Literals ---- */

enum {
  ZO_LITERAL_USER = 2,
  ZO_LITERAL_CHAR = 3,
  ZO_LITERAL_BIT = 4,
  ZO_LITERAL_BINARY = 5,
  ZO_LITERAL_DATE = 6,
  ZO_LITERAL_TIME = 7,
  ZO_LITERAL_TIMESTAMP = 8,
  ZO_LITERAL_CURRENT_TIMESTAMP = 10,
  ZO_LITERAL_CURRENT_TIME = 11,
  ZO_LITERAL_CURRENT_DATE = 12
};

/* The parser's split of an interval literal's quoted text. */
typedef struct zo_interval_parts {
  int32_t tag;        /* not read */
  int32_t day;        /* (1) when the text has a day part */
  int32_t first;      /* (2) */
  int32_t second;     /* (3) */
  sql_value *seconds; /* (4) seconds that may carry a fraction, or NULL */
  int32_t count;      /* (5) numbers besides the day and the seconds: 0, 1 or 2 */
  int32_t day_part;   /* (6) a day part followed by a space */
  int32_t year_month; /* (7) the numbers are separated by "-" */
} zo_interval_parts;

/* Kinds ZO_LITERAL_...: a character string token includes its quotes, and its characters
 * between them are taken as they are (the parser has already undone the doubled quotes of the
 * SQL text, so a doubled quote still in the token stays doubled); B'0' and B'1' are the bits;
 * X'...' and 0x... binary strings of hex digits (an odd count gets a leading zero); date, time
 * and timestamp tokens hold their text after the first apostrophe (a timestamp may carry up to 9
 * fraction digits). NULL for any token that does not read whole. */
ZO_EXPORT sql_value *MakeLiteral(int32_t kind, const char *token, ZoMemHandle *pool);
/* CURRENT TIMESTAMP (kind 10) or CURRENT TIME (11) keeping `precision_node`; NULL for others. */
ZO_EXPORT sql_value *MakeLiteralWithPrec(int32_t kind, const char *unused, void *precision_node,
                                         ZoMemHandle *pool);
/* Digit texts (either may be NULL, not both): an integer or a double for up to 6 digits a side,
 * an exact numeric beyond, a double where the exact numeric overflows. */
ZO_EXPORT sql_value *MakeNumeric(const char *integer_digits, const char *fraction_digits,
                                 ZoMemHandle *pool);
ZO_EXPORT sql_value *MakeInteger(const char *digits, ZoMemHandle *pool);
/* The double of a whole numeric text; NULL for other text or one beyond the double range. */
ZO_EXPORT sql_value *MakeFloat(const char *text, ZoMemHandle *pool);
ZO_EXPORT sql_value *MakeNull(ZoMemHandle *pool);
/* The leading integer of the text, saturated at the 64-bit range; 0 for NULL. */
ZO_EXPORT int64_t ConvertToInteger(const char *text);

/* An interval value (type 13 or 14) for `qualifier` with the numbers of `parts`, negative when
 * `sign` is '-'; NULL for a qualifier that names no interval or numbers it does not accept. */
ZO_EXPORT sql_value *MakeInterval(int sign, const zo_interval_parts *parts,
                                  const zo_interval_qualifier *qualifier, ZoMemHandle *pool);
/* Fills the fields of `interval` (whose interval code is set) from `parts`; the value or NULL. */
ZO_EXPORT sql_value *extract_interval(const zo_interval_parts *parts, sql_value *interval);
/* 1 when every field after the leading one lies in its range, else 0. */
ZO_EXPORT int check_interval(const sql_value *interval);
/* 1 when the leading field and the fraction fit the value's precisions, else 0. */
ZO_EXPORT int check_interval_precision(const sql_value *interval);
ZO_EXPORT int get_prec_len(uint32_t n);
ZO_EXPORT int get_sec_prec_len(uint32_t fraction);
ZO_EXPORT int tohex(int character);

ZO_END_DECLS

#endif

// tests/support/sqlprint_test.cpp — SQL text printed from parse trees built here: the exact text
// of statements, predicates, literals and escape forms, and the same text run on PostgreSQL
// (through psqlODBC) and SQLite (through the SQLite ODBC driver) to show that it is valid SQL.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "zo_functions.h"
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "evalenv_fixture.h"
#include "zo_memsys.h"
#include "zo_sqltext.h"

// The printed text, and every piece as the callback received it.
struct Printed {
  // The pieces joined in the order they came, which is what the expected texts are compared with.
  std::string text;
  // The same pieces kept apart, so that a test can check the length of each one.
  std::vector<std::string> pieces;
};

// The piece is appended as it is and not used as a format, so a percent sign in a literal comes
// through unchanged.
inline int collect_piece(const char *text, void *user) {
  auto *out = static_cast<Printed *>(user);
  out->text += text;
  out->pieces.emplace_back(text);
  return 0;
}

inline std::string print_node(const void *node, int32_t mode = ZO_PRINT_PLAIN) {
  Printed out;
  sql92_print_expression_ex(node, collect_piece, &out, mode);
  return out.text;
}

// All nodes of a test come from this one pool and are released together, so no node may be used
// after its Tree is gone. Copying is ruled out because two copies would release the same pool
// twice.
struct Tree {
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  ~Tree() { zo_mem_release_handle(pool); }
  Tree() = default;
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;

  template <class T>
  T *make(int32_t tag) {
    // The helpers below fill only the fields they are given and count on the others being null or
    // zero, which the printer takes as absent.
    return static_cast<T *>(newNode(sizeof(T), tag, pool));
  }

  zo_identifier *id(const char *text, bool quoted = false) {
    auto *n = make<zo_identifier>(ZO_NODE_IDENTIFIER);
    // The text is duplicated into the pool, so the node does not depend on how long the caller's
    // string lives.
    n->text = string_duplicate(text, pool);
    n->quoted = quoted;
    return n;
  }
  // Without a schema the field stays null and the name prints alone; with one it prints as "s.t".
  zo_table_name *table(const char *name, const char *schema = nullptr) {
    auto *n = make<zo_table_name>(ZO_NODE_TABLE_NAME);
    n->table = id(name);
    if (schema) n->schema = id(schema);
    return n;
  }
  zo_column_reference *col(const char *name, const char *qualifier = nullptr) {
    auto *n = make<zo_column_reference>(ZO_NODE_COLUMN_REFERENCE);
    n->column = id(name);
    if (qualifier) n->table = id(qualifier);
    return n;
  }
  zo_list_node *list(std::initializer_list<void *> items) {
    auto *n = make<zo_list_node>(ZO_NODE_LIST);
    // ListAppend returns the list to go on with, so its result is stored each time. It starts from
    // null, and an empty initializer leaves the items null.
    for (void *item : items) n->items = ListAppend(item, n->items, pool);
    return n;
  }
  zo_list_node *statements(std::initializer_list<void *> items) { return list(items); }

  sql_value *value(int32_t type) {
    // A size of 0 reserves no character data; values made here keep their content in the fixed
    // fields of the union.
    sql_value *v = NewValue(pool, 0);
    v->type = type;
    return v;
  }
  sql_value *integer(int32_t i) {
    sql_value *v = value(ZO_VALUE_INTEGER);
    v->data.integer = i;
    return v;
  }
  sql_value *real(double d) {
    sql_value *v = value(ZO_VALUE_DOUBLE);
    v->data.real = d;
    return v;
  }
  sql_value *str(const char *text) {
    size_t n = std::strlen(text);
    // One byte more than the text is reserved for the terminator, but length leaves it out:
    // "O'Brien 50%" takes 12 bytes and has length 11.
    sql_value *v = NewValue(pool, n + 1);
    v->type = ZO_VALUE_STRING;
    std::memcpy(v->data.chars, text, n + 1);
    v->length = static_cast<int32_t>(n);
    return v;
  }

  // An operator with a single operand has it on the right and null on the left, as the negation
  // further down does.
  zo_expression *op(int32_t oper, void *left, void *right) {
    auto *n = make<zo_expression>(ZO_NODE_EXPRESSION);
    n->kind = ZO_EXPR_OPERATOR;
    n->oper = oper;
    n->left = left;
    n->right = right;
    return n;
  }
  // Here AND, OR and NOT are kinds of the expression itself and not operators, so oper stays
  // unset. NOT takes its operand on the right.
  zo_expression *logic(int32_t kind, void *left, void *right) {
    auto *n = make<zo_expression>(ZO_NODE_EXPRESSION);
    n->kind = kind;
    n->left = left;
    n->right = right;
    return n;
  }
  zo_select_item *item(void *expression, const char *alias = nullptr) {
    auto *n = make<zo_select_item>(ZO_NODE_SELECT_ITEM);
    n->expression = expression;
    if (alias) n->alias = id(alias);
    return n;
  }
  // This covers a named table with an optional alias. Joins and subqueries go into other fields of
  // the same node type, and the tests fill those by hand.
  zo_table_reference *ref(void *table, const char *correlation = nullptr) {
    auto *n = make<zo_table_reference>(ZO_NODE_TABLE_REFERENCE);
    n->table = table;
    if (correlation) n->correlation = id(correlation);
    return n;
  }
  // A query is two nodes: the body holds the quantifier, select list, FROM and WHERE, and the node
  // around it adds GROUP BY and HAVING. A null select list prints as *.
  zo_query_specification *query(void *select_list, void *from, void *where = nullptr,
                                int32_t quantifier = 0, void *group_by = nullptr,
                                void *having = nullptr) {
    auto *body = make<zo_select_body>(ZO_NODE_SELECT_BODY);
    body->quantifier = quantifier;
    body->select_list = select_list;
    body->from = from;
    body->where = where;
    auto *n = make<zo_query_specification>(ZO_NODE_QUERY_SPECIFICATION);
    n->body = body;
    n->group_by = group_by;
    n->having = having;
    return n;
  }
  // The query may be a single specification or a query expression such as a UNION; both fit the
  // same field.
  zo_select_statement *select(void *query_node, void *order_by = nullptr) {
    auto *n = make<zo_select_statement>(ZO_NODE_SELECT_STATEMENT);
    n->query = query_node;
    n->order_by = order_by;
    return n;
  }
  // An order of 0 still prints a direction: the key comes out with ASC after it.
  zo_sort_key *sort(void *key, int32_t order = 0) {
    auto *n = make<zo_sort_key>(ZO_NODE_SORT_KEY);
    n->key = key;
    n->order = order;
    return n;
  }
  zo_data_type *type(int32_t sql_type, int32_t length = 0, int32_t precision = 0,
                     int32_t scale = 0) {
    auto *n = make<zo_data_type>(ZO_NODE_DATA_TYPE);
    n->sql_type = sql_type;
    n->length = length;
    // The precision node is made only when a precision is given, so a scale without one has no
    // effect here.
    if (precision) {
      n->precision_scale = make<zo_precision_scale>(ZO_NODE_PRECISION_SCALE);
      n->precision_scale->precision = precision;
      n->precision_scale->scale = scale;
    }
    return n;
  }
  zo_set_function *set_function(int32_t kind, void *operand, bool distinct = false) {
    auto *n = make<zo_set_function>(ZO_NODE_SET_FUNCTION);
    n->kind = kind;
    n->distinct = distinct;
    // A DISTINCT operand has its own field. For the plain one the printer writes ALL, as in COUNT(
    // ALL name ).
    if (distinct) n->distinct_operand = operand;
    else n->operand = operand;
    return n;
  }
};

namespace {

// One connection to a real database, in a transaction that is rolled back at the end.
struct Database {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;

  explicit Database(const std::string &connect) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC wants the version set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    connected = SQL_SUCCEEDED(rc);
    // With autocommit off, the statements that follow all belong to one open transaction, which
    // the destructor can undo as a whole.
    if (connected)
      SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                        0);
  }
  ~Database() {
    if (connected) {
      // The rollback removes the tables and comes before the disconnect, because ODBC refuses to
      // disconnect while a transaction is open. The handles are then freed from the inside out,
      // connection before environment.
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Runs the text; the first column of the first row as text when there is one, else "", and
  // the driver's message on failure.
  ::testing::AssertionResult run(const std::string &sql, std::string *first = nullptr) {
    // A statement handle for each call means that no open result set is left in the way of the
    // next statement.
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // SQL_NO_DATA is no error: an UPDATE or DELETE that touches no row may return it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      SQLCHAR state[6] = {}, message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      // The message belongs to the statement handle, so it has to be fetched before that handle is
      // freed.
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
      result = ::testing::AssertionFailure() << sql << " -> " << state << " " << message;
    } else if (first) {
      // Clearing first means that a statement without columns or rows gives "" and not what the
      // caller's string held before.
      first->clear();
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      if (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
        char text[512] = {};
        SQLLEN got = 0;
        SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &got);
        // SQL NULL gets a text of its own, so that it cannot be mistaken for an empty string or
        // for a missing row.
        if (got != SQL_NULL_DATA) *first = text;
        else *first = "<null>";
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
  }
};

std::unique_ptr<Database> postgres() {
  auto db = std::make_unique<Database>(
      "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;SERVER=127.0.0.1;PORT=5432;"
      "DATABASE=zotav_test;UID=zotav;PWD=zotav-pg-pass");
  EXPECT_TRUE(db->connected) << "PostgreSQL: run scripts/test-env.sh";
  return db;
}

std::unique_ptr<Database> sqlite() {
  // A database file left by an earlier run would already hold data, so each connection starts on a
  // new file.
  unlink("print.db");
  auto db = std::make_unique<Database>(
      "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=print.db");
  EXPECT_TRUE(db->connected);
  return db;
}

// Tables the statements below work on, made in the open transaction; on PostgreSQL in a schema
// of this process, so that other tests on the same database never meet them.
void make_tables(Database &db, bool postgres) {
  if (postgres) {
    // The process number keeps the schemas of test programs running at the same time apart.
    std::string schema = "zt_print_" + std::to_string(getpid());
    ASSERT_TRUE(db.run("CREATE SCHEMA " + schema));
    // SET LOCAL lasts until the end of the transaction, so the unqualified table names in the
    // printed statements find these tables just as long as they exist.
    ASSERT_TRUE(db.run("SET LOCAL search_path = " + schema));
  }
  std::string create = "CREATE TABLE ";
  ASSERT_TRUE(db.run(create + "dept (id INTEGER PRIMARY KEY, title VARCHAR(20))"));
  ASSERT_TRUE(db.run(create + "emp (id INTEGER, name VARCHAR(20), dept INTEGER, "
                              "salary NUMERIC(10,2), hired DATE)"));
  ASSERT_TRUE(db.run("INSERT INTO dept VALUES (1, 'north'), (2, 'south')"));
  ASSERT_TRUE(
      db.run("INSERT INTO emp VALUES (1, 'ann', 1, 150, '2001-02-03'), "
             "(2, NULL, 1, 90, '2002-03-04'), (3, 'cy', 2, 120, '2003-04-05')"));
}

// The values are bits: BOTH is PG and LITE together, and check() tests each bit by itself. NONE
// compares the text and runs nothing.
enum Engines { NONE = 0, PG = 1, LITE = 2, BOTH = 3 };

// The tree is only borrowed: it lives in the fixture's pool, which outlasts the call to check().
struct Case {
  const char *name;
  const void *tree;
  std::string text;
  int engines;
};

class SqlPrint : public ::testing::Test {
 protected:
  Tree t;

  // All cases run in the order given, inside one transaction per database, so a later case sees
  // the effect of an earlier one. A DROP must therefore come after its CREATE, and both must name
  // the same engine.
  void check(const std::vector<Case> &cases) {
    auto pg = postgres();
    auto lite = sqlite();
    make_tables(*pg, true);
    make_tables(*lite, false);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string text = print_node(c.tree);
      EXPECT_EQ(text, c.text);
      if (c.engines & PG) {
        EXPECT_TRUE(pg->run(text)) << "on PostgreSQL";
      }
      if (c.engines & LITE) {
        EXPECT_TRUE(lite->run(text)) << "on SQLite";
      }
    }
  }

  zo_table_reference *emp(const char *correlation = nullptr) {
    return t.ref(t.table("emp"), correlation);
  }
  zo_table_reference *dept(const char *correlation = nullptr) {
    return t.ref(t.table("dept"), correlation);
  }
  // Column id of dept, which holds 1 and 2. It serves as the query behind IN, EXISTS, INSERT and
  // UNION.
  zo_query_specification *subquery_of_dept_ids() {
    return t.query(t.list({t.item(t.col("id"))}), t.list({dept()}));
  }
};

}  // namespace

TEST_F(SqlPrint, QueriesPrintAsRunnableSql) {
  // SELECT DISTINCT e.name, d.title AS t FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.id
  //   WHERE e.salary > 100 ORDER BY e.name DESC
  auto *join = t.make<zo_qualified_join>(ZO_NODE_QUALIFIED_JOIN);
  join->left = emp("e");
  join->side = ZO_JOIN_LEFT;
  join->right = dept("d");
  // Both columns are qualified because each table has an id and emp also has a column called dept.
  join->condition = t.op(ZO_OPER_EQUAL, t.col("dept", "e"), t.col("id", "d"));
  auto *joined = t.make<zo_table_reference>(ZO_NODE_TABLE_REFERENCE);
  // A FROM list holds table references, so the join is wrapped in one, in its joined field.
  joined->joined = join;
  auto *left_join = t.select(
      t.query(t.list({t.item(t.col("name", "e")), t.item(t.col("title", "d"), "t")}),
              t.list({joined}), t.op(ZO_OPER_GREATER, t.col("salary", "e"), t.integer(100)),
              ZO_QUANTIFIER_DISTINCT),
      t.list({t.sort(t.col("name", "e"), ZO_ORDER_DESCENDING)}));

  // An inner join with USING, a natural join.
  auto *using_join = t.make<zo_qualified_join>(ZO_NODE_QUALIFIED_JOIN);
  using_join->left = emp();
  using_join->inner = ZO_JOIN_INNER;
  using_join->right = t.ref(nullptr);
  auto *renamed = t.make<zo_table_reference>(ZO_NODE_TABLE_REFERENCE);
  // USING needs a column of the same name on both sides. The subquery supplies it by giving dept's
  // id the name dept.
  renamed->subquery = t.query(t.list({t.item(t.col("id"), "dept")}), t.list({dept()}));
  renamed->correlation = t.id("x");
  using_join->right = renamed;
  using_join->using_columns = t.list({t.id("dept")});
  auto *using_ref = t.make<zo_table_reference>(ZO_NODE_TABLE_REFERENCE);
  using_ref->joined = using_join;
  // The null select list is what prints as "SELECT *".
  auto *using_select = t.select(t.query(nullptr, t.list({using_ref})));

  // GROUP BY and HAVING with set functions.
  auto *grouped = t.select(
      t.query(t.list({t.item(t.col("dept")), t.item(t.set_function(ZO_SET_COUNT, t.col("name"))),
                      t.item(t.set_function(ZO_SET_SUM, t.col("salary"), true))}),
              t.list({emp()}), nullptr, 0, t.list({t.col("dept")}),
              t.op(ZO_OPER_GREATER, t.set_function(ZO_SET_COUNT_ROWS, nullptr), t.integer(1))),
      t.list({t.sort(t.col("dept"))}));

  // Subqueries: IN, EXISTS, a quantified comparison, a comparison with a query.
  auto *in = t.make<zo_in>(ZO_NODE_IN);
  // Either subquery or values is filled in an IN node; here it is the query, and the list form is
  // tested with the expressions.
  in->operand = t.col("dept");
  in->subquery = subquery_of_dept_ids();
  auto *exists = t.make<zo_exists>(ZO_NODE_EXISTS);
  exists->subquery = subquery_of_dept_ids();
  auto *not_all = t.make<zo_quantified_comparison>(ZO_NODE_QUANTIFIED_COMPARISON);
  not_all->operand = t.col("salary");
  not_all->oper = ZO_OPER_GREATER;
  not_all->quantifier = ZO_QUANTIFIER_ALL;
  // The negation goes around the whole comparison: NOT ( salary > ALL ( ... ) ). No salary is
  // above all salaries including itself, so the inner part is false for each row.
  not_all->negated = 1;
  not_all->subquery = t.query(t.list({t.item(t.col("salary"))}), t.list({emp()}));
  // A query may stand directly as the operand of a comparison, and the printer puts the
  // parentheses around it.
  auto *max_salary =
      t.query(t.list({t.item(t.set_function(ZO_SET_MAX, t.col("salary")))}), t.list({emp()}));
  auto *subqueries = t.select(t.query(
      t.list({t.item(t.col("id"))}), t.list({emp()}),
      t.logic(ZO_EXPR_OR, t.logic(ZO_EXPR_AND, in, exists),
              t.logic(ZO_EXPR_OR, not_all, t.op(ZO_OPER_EQUAL, t.col("salary"), max_salary)))));

  // UNION ALL of two queries.
  auto *both = t.make<zo_query_expression>(ZO_NODE_QUERY_EXPRESSION);
  both->left = t.query(t.list({t.item(t.col("id"))}), t.list({emp()}));
  both->right = subquery_of_dept_ids();
  // Without this mark the word ALL would be left out, and UNION would merge equal rows.
  both->all = 1;
  auto *union_all = t.select(both);

  // The doubled blanks in the expected texts are part of the comparison. The subqueries run on
  // PostgreSQL alone because SQLite has no comparison with ALL.
  check({
      {"left join", left_join,
       " SELECT DISTINCT e.name, d.title AS t FROM  emp e LEFT OUTER JOIN dept d ON ( e.dept = "
       "d.id )  WHERE ( e.salary > 100  ) ORDER BY e.name DESC ",
       BOTH},
      {"using join", using_select,
       " SELECT *  FROM  emp INNER JOIN (  SELECT id AS dept FROM dept ) x USING ( dept ) ", BOTH},
      {"group by", grouped,
       " SELECT dept,  COUNT( ALL name ) ,  SUM( DISTINCT salary )  FROM emp GROUP BY dept "
       "HAVING (  COUNT(*)  > 1  ) ORDER BY dept ASC ",
       BOTH},
      {"subqueries", subqueries,
       " SELECT id FROM emp WHERE ( ( dept IN  (  SELECT id FROM dept) AND  EXISTS (  SELECT "
       "id FROM dept ) ) OR (  NOT ( salary >  ALL  (  SELECT salary FROM emp )  )  OR ( salary "
       "= (  SELECT  MAX( ALL salary )  FROM emp ) )))",
       PG},
      {"union all", union_all, " SELECT id FROM emp UNION ALL  SELECT id FROM dept", BOTH},
  });
}

TEST_F(SqlPrint, ChangesAndDefinitionsPrintAsRunnableSql) {
  // INSERT INTO emp ( id, name ) VALUES ( 4, 'O''Brien 50%' )
  auto *values = t.make<zo_insert_source>(ZO_NODE_INSERT_SOURCE);
  values->columns = t.list({t.id("id"), t.id("name")});
  // The quote has to come out doubled and the percent sign once, just as it is.
  values->values = t.list({t.integer(4), t.str("O'Brien 50%")});
  auto *insert = t.make<zo_insert>(ZO_NODE_INSERT);
  insert->table = t.table("emp");
  insert->source = values;

  auto *from_query = t.make<zo_insert_source>(ZO_NODE_INSERT_SOURCE);
  from_query->columns = t.list({t.id("id")});
  // An insert source is one of three things: a list of values, a query as here, or the
  // default_values mark set below.
  from_query->query = subquery_of_dept_ids();
  auto *insert_select = t.make<zo_insert>(ZO_NODE_INSERT);
  insert_select->table = t.table("emp");
  insert_select->source = from_query;

  auto *defaults = t.make<zo_insert_source>(ZO_NODE_INSERT_SOURCE);
  defaults->default_values = 1;
  auto *insert_defaults = t.make<zo_insert>(ZO_NODE_INSERT);
  insert_defaults->table = t.table("emp");
  insert_defaults->source = defaults;

  // UPDATE emp SET salary = salary * 2, name = NULL, dept = DEFAULT WHERE id = 1
  auto *set_salary = t.make<zo_set_clause>(ZO_NODE_SET_CLAUSE);
  // The target column is a bare identifier, while the same name inside the expression is a column
  // reference.
  set_salary->column = t.id("salary");
  set_salary->value = t.op(ZO_OPER_TIMES, t.col("salary"), t.integer(2));
  auto *set_name = t.make<zo_set_clause>(ZO_NODE_SET_CLAUSE);
  set_name->column = t.id("name");
  // NULL and DEFAULT are marks on the clause, so value stays null for them. SQLite takes no
  // DEFAULT in SET, which is why the update runs on PostgreSQL alone.
  set_name->null_value = 1;
  auto *set_dept = t.make<zo_set_clause>(ZO_NODE_SET_CLAUSE);
  set_dept->column = t.id("dept");
  set_dept->default_value = 1;
  auto *update = t.make<zo_searched_update>(ZO_NODE_SEARCHED_UPDATE);
  update->table = t.table("emp");
  update->set_list = t.list({set_salary, set_name, set_dept});
  update->condition = t.op(ZO_OPER_EQUAL, t.col("id"), t.integer(1));

  auto *del = t.make<zo_searched_delete>(ZO_NODE_SEARCHED_DELETE);
  del->table = t.table("emp");
  auto *like = t.make<zo_like>(ZO_NODE_LIKE);
  like->operand = t.col("name");
  like->negated = 1;
  // With ! as the escape character, !% is a real percent sign and the second % matches any text:
  // the pattern stands for names that begin with "a%".
  like->pattern = t.str("a!%%");
  like->escape = t.str("!");
  auto *null_test = t.make<zo_null_test>(ZO_NODE_NULL_TEST);
  null_test->operand = t.col("name");
  del->condition = t.logic(ZO_EXPR_AND, like, t.logic(ZO_EXPR_NOT, nullptr, null_test));

  // CREATE TABLE staff ( id INTEGER NOT NULL PRIMARY KEY, code CHARACTER( 3 ) DEFAULT 'x',
  //   pay NUMERIC ( 10, 2 ) CHECK ( pay > 0 ), dept INTEGER REFERENCES dept ( id ),
  //   FOREIGN KEY ( dept ) REFERENCES dept ( id ) ON DELETE SET NULL )
  auto constraint = [&](int32_t kind) {
    auto *c = t.make<zo_column_constraint>(ZO_NODE_COLUMN_CONSTRAINT);
    c->kind = kind;
    return c;
  };
  // The element list mixes columns and table constraints, so a column definition is wrapped in a
  // table element. With no constraints given, the list stays null.
  auto column = [&](const char *name, zo_data_type *type, std::initializer_list<void *> cs) {
    auto *d = t.make<zo_column_definition>(ZO_NODE_COLUMN_DEFINITION);
    d->column = t.id(name);
    d->data_type = type;
    if (cs.size()) d->constraints = t.list(cs);
    auto *e = t.make<zo_table_element>(ZO_NODE_TABLE_ELEMENT);
    e->column = d;
    return e;
  };
  auto *with_default = constraint(ZO_COLUMN_DEFAULT);
  with_default->default_value = t.str("x");
  auto *check_pay = constraint(ZO_COLUMN_CHECK);
  check_pay->check = t.op(ZO_OPER_GREATER, t.col("pay"), t.integer(0));
  auto *references = constraint(ZO_COLUMN_REFERENCES);
  references->table = t.table("dept");
  references->columns = t.list({t.id("id")});
  auto *foreign = t.make<zo_table_constraint>(ZO_NODE_TABLE_CONSTRAINT);
  foreign->kind = ZO_TABLE_FOREIGN_KEY;
  foreign->columns = t.list({t.id("dept")});
  foreign->table = t.table("dept");
  foreign->referenced = t.list({t.id("id")});
  // The value 2 prints as ON DELETE SET NULL. The update action is left unset and prints nothing.
  foreign->delete_action = 2;
  auto *foreign_element = t.make<zo_table_element>(ZO_NODE_TABLE_ELEMENT);
  foreign_element->constraint = foreign;
  auto *create = t.make<zo_create_table>(ZO_NODE_CREATE_TABLE);
  create->table = t.table("staff");
  create->elements = t.list({
      column("id", t.type(SQL_INTEGER),
             {constraint(ZO_COLUMN_NOT_NULL), constraint(ZO_COLUMN_PRIMARY_KEY)}),
      column("code", t.type(SQL_CHAR, 3), {with_default}),
      column("pay", t.type(SQL_NUMERIC, 0, 10, 2), {check_pay}),
      column("dept", t.type(SQL_INTEGER), {references}),
      column("note", t.type(SQL_VARCHAR, 40), {}),
      column("born", t.type(SQL_TYPE_TIMESTAMP), {}),
      column("ratio", t.type(SQL_DOUBLE), {}),
      foreign_element,
  });

  auto *index = t.make<zo_create_index>(ZO_NODE_CREATE_INDEX);
  index->unique = 1;
  index->index = t.id("emp_by_name");
  index->table = t.table("emp");
  auto *by_name = t.make<zo_index_column>(ZO_NODE_INDEX_COLUMN);
  // An index column holds a bare identifier and its own order, which prints as DESC after the
  // name.
  by_name->column = t.id("name");
  by_name->order = ZO_ORDER_DESCENDING;
  index->columns = t.list({by_name});

  auto *view = t.make<zo_create_view>(ZO_NODE_CREATE_VIEW);
  view->view = t.table("rich");
  view->columns = t.list({t.id("who")});
  view->query = t.query(t.list({t.item(t.col("name"))}), t.list({emp()}),
                        t.op(ZO_OPER_GREATER, t.col("salary"), t.integer(100)));
  // This adds WITH CHECK OPTION. SQLite does not know that clause, so the view is made, and later
  // dropped, on PostgreSQL only.
  view->check_option = 1;

  auto *add = t.make<zo_alter_table_add>(ZO_NODE_ALTER_TABLE_ADD);
  add->table = t.table("emp");
  // ADD COLUMN takes the same element nodes as CREATE TABLE, so the helper serves for both.
  add->columns = t.list({column("bonus", t.type(SQL_SMALLINT), {})});
  auto *drop_column = t.make<zo_alter_table_drop>(ZO_NODE_ALTER_TABLE_DROP);
  drop_column->table = t.table("emp");
  drop_column->column = t.id("hired");
  drop_column->behaviour = ZO_BEHAVIOUR_CASCADE;

  auto *privilege = t.make<zo_privilege>(ZO_NODE_PRIVILEGE);
  privilege->kind = ZO_PRIV_UPDATE;
  privilege->columns = t.list({t.id("name")});
  // No grantee is set, and the printed statement then names PUBLIC.
  auto *grant = t.make<zo_grant>(ZO_NODE_GRANT);
  grant->privileges = t.list({privilege});
  grant->table = t.table("emp");
  // No privilege list is set either, which prints as ALL PRIVILEGES. The two statements do not
  // cancel each other exactly: the grant covers UPDATE of one column.
  auto *revoke = t.make<zo_revoke>(ZO_NODE_REVOKE);
  revoke->table = t.table("emp");
  revoke->behaviour = ZO_BEHAVIOUR_RESTRICT;
  // Views and tables share one node layout, and the tag alone decides which word follows DROP. The
  // index has a node type of its own.
  auto *drop_view = t.make<zo_drop_object>(ZO_NODE_DROP_VIEW);
  drop_view->name = t.table("rich");
  auto *drop_table = t.make<zo_drop_object>(ZO_NODE_DROP_TABLE);
  drop_table->name = t.table("staff");
  drop_table->behaviour = ZO_BEHAVIOUR_CASCADE;
  auto *drop_index = t.make<zo_drop_index>(ZO_NODE_DROP_INDEX);
  drop_index->index = t.id("emp_by_name");

  // The order matters: emp_by_name, rich and staff must have been created before the DROP cases at
  // the end reach them. The table staff is made on both engines, but its DROP has CASCADE, which
  // SQLite does not accept.
  check({
      {"insert values", insert, "INSERT INTO emp ( id, name )  VALUES ( 4 , 'O''Brien 50%'  ) ",
       BOTH},
      {"insert query", insert_select, "INSERT INTO emp ( id )  SELECT id FROM dept", BOTH},
      {"insert defaults", insert_defaults, "INSERT INTO emp DEFAULT VALUES ", BOTH},
      {"update", update,
       "UPDATE emp SET salary = ( salary * 2  ), name = NULL , dept = DEFAULT  WHERE ( id = 1  )",
       PG},
      {"delete", del,
       "DELETE FROM emp WHERE ( name NOT  LIKE 'a!%%'  ESCAPE '!'  AND (  NOT name IS NULL))",
       BOTH},
      {"create table", create,
       "CREATE TABLE staff ( id INTEGER NOT NULL PRIMARY KEY , code CHARACTER( 3 ) DEFAULT 'x'  , "
       "pay NUMERIC  ( 10, 2 ) CHECK ( ( pay > 0  ) ) , dept INTEGER REFERENCES dept ( id ) , note "
       "CHARACTER VARYING( 40 ) , born TIMESTAMP , ratio DOUBLE PRECISION ,  FOREIGN KEY ( dept ) "
       "REFERENCES dept ( id ) ON DELETE SET NULL  ) ",
       BOTH},
      {"create index", index, "CREATE UNIQUE INDEX emp_by_name ON emp ( name DESC ) ", BOTH},
      {"create view", view,
       "CREATE VIEW rich ( who )  AS  SELECT name FROM emp WHERE ( salary > 100  ) WITH CHECK "
       "OPTION ",
       PG},
      {"add column", add, "ALTER TABLE emp ADD COLUMN bonus SMALLINT ", BOTH},
      {"drop column", drop_column, "ALTER TABLE emp DROP COLUMN hired CASCADE ", PG},
      {"grant", grant, "GRANT UPDATE ( name )  ON TABLE emp TO PUBLIC ", PG},
      {"revoke", revoke, "REVOKE ALL PRIVILEGES  ON emp FROM  PUBLIC  RESTRICT ", PG},
      {"drop view", drop_view, "DROP VIEW rich", PG},
      {"drop index", drop_index, "DROP INDEX emp_by_name", BOTH},
      {"drop table", drop_table, "DROP TABLE staff CASCADE ", PG},
  });
}

TEST_F(SqlPrint, ExpressionsAndFunctionsPrintAsRunnableSql) {
  auto select_of = [&](void *expression) {
    return t.select(t.query(t.list({t.item(expression)}), t.list({emp()})));
  };
  // This form passes the operands as a list in arguments, while the helper after it fills operand1
  // to operand3. The printer reads one or the other depending on the function, so a test has to
  // pick the matching helper.
  auto function = [&](int32_t id, std::initializer_list<void *> args) {
    auto *f = t.make<zo_scalar_function>(ZO_NODE_SCALAR_FUNCTION);
    f->id = id;
    if (args.size()) f->arguments = t.list(args);
    return f;
  };
  auto sql92 = [&](int32_t id, void *a, void *b = nullptr, void *c = nullptr) {
    auto *f = t.make<zo_scalar_function>(ZO_NODE_SCALAR_FUNCTION);
    f->id = id;
    f->operand1 = a;
    f->operand2 = b;
    f->operand3 = c;
    return f;
  };
  // The CASE node has no operand, so each WHEN carries a full condition and the result is the
  // searched form.
  auto *when = t.make<zo_when_clause>(ZO_NODE_WHEN_CLAUSE);
  when->condition = t.op(ZO_OPER_GREATER, t.col("salary"), t.integer(100));
  when->result = t.str("high");
  auto *case_node = t.make<zo_case>(ZO_NODE_CASE);
  case_node->whens = t.list({when});
  case_node->else_result = t.str("low");
  auto *coalesce = t.make<zo_coalesce>(ZO_NODE_COALESCE);
  // The question mark is a string here. Between its quotes it must reach the database as text and
  // not as a parameter.
  coalesce->items = t.list({t.col("name"), t.str("?")});
  auto *nullif = t.make<zo_nullif>(ZO_NODE_NULLIF);
  nullif->first = t.col("name");
  nullif->second = t.str("ann");
  auto *cast = t.make<zo_cast>(ZO_NODE_CAST);
  cast->operand = t.col("salary");
  cast->data_type = t.type(SQL_DECIMAL, 0, 8, 1);
  // Side, characters and source form one node, which is then passed as the single operand of TRIM.
  auto *trim = t.make<zo_trim_operand>(ZO_NODE_TRIM_OPERAND);
  trim->side = ZO_TRIM_BOTH;
  trim->characters = t.str("a");
  trim->source = t.col("name");
  // EXTRACT gets its field as an integer value holding the field's code, and the printer turns
  // that code into the word YEAR.
  sql_value *year_field = t.integer(ZO_FIELD_YEAR);
  auto *in_list = t.make<zo_in>(ZO_NODE_IN);
  in_list->operand = t.col("id");
  in_list->negated = 1;
  in_list->values = t.list({t.integer(1), t.integer(2)});
  // The minus has no left operand. Inside the concatenation it keeps its own parentheses: ( name
  // || (  - salary ) ).
  auto *negate = t.op(ZO_OPER_NEGATE, nullptr, t.col("salary"));

  // The UPPER with empty parentheses has no operand in its list and is compared as text only, as
  // is LCASE. The forms with keywords between the operands, such as POSITION with IN, run on
  // PostgreSQL.
  check({
      {"case", select_of(case_node),
       " SELECT  CASE  WHEN ( salary > 100  ) THEN 'high'  ELSE 'low'  END  FROM emp", BOTH},
      {"coalesce", select_of(coalesce), " SELECT COALESCE( name, '?' ) FROM emp", BOTH},
      {"nullif", select_of(nullif), " SELECT NULLIF( name, 'ann' ) FROM emp", BOTH},
      {"cast", select_of(cast), " SELECT  CAST ( salary AS  DECIMAL  ( 8, 1 ) )  FROM emp", BOTH},
      {"upper", select_of(sql92(-8, nullptr)), " SELECT  UPPER(  )  FROM emp", NONE},
      {"upper of a column", select_of(function(-8, {t.col("name")})),
       " SELECT  UPPER( name )  FROM emp", BOTH},
      {"lower", select_of(function(-7, {t.col("name")})), " SELECT  LOWER( name )  FROM emp", BOTH},
      {"lcase", select_of(function(30, {t.col("name")})), " SELECT  LCASE( name )  FROM emp", NONE},
      {"character length", select_of(sql92(-1, t.col("name"))),
       " SELECT  CHARACTER_LENGTH( name )  FROM emp", PG},
      {"octet length", select_of(sql92(-2, t.col("name"))),
       " SELECT  OCTET_LENGTH( name )  FROM emp", PG},
      {"trim", select_of(sql92(-5, trim)), " SELECT  TRIM( BOTH 'a'  FROM name )  FROM emp", PG},
      {"position", select_of(sql92(-3, t.str("n"), t.col("name"))),
       " SELECT  POSITION( 'n'  IN name )  FROM emp", PG},
      {"substring", select_of(sql92(-4, t.col("name"), t.integer(2), t.integer(1))),
       " SELECT  SUBSTRING( name FROM 2  FOR 1  )  FROM emp", PG},
      {"extract", select_of(function(25, {year_field, t.col("hired")})),
       " SELECT  EXTRACT(  YEAR  FROM hired ) FROM emp", PG},
      {"odbc position", select_of(function(44, {t.str("n"), t.col("name")})),
       " SELECT  POSITION( 'n'  IN name ) FROM emp", PG},
      {"not in list", select_of(in_list), " SELECT id NOT  IN  ( 1 , 2 ) FROM emp", BOTH},
      {"negation and concatenation", select_of(t.op(ZO_OPER_CONCAT, t.col("name"), negate)),
       " SELECT ( name || (  - salary ) ) FROM emp", PG},
  });
}

TEST_F(SqlPrint, CountOfAColumnCountsItsValues) {
  // COUNT(name) skips the NULL name that COUNT(*) counts.
  auto *by_column = t.select(
      t.query(t.list({t.item(t.set_function(ZO_SET_COUNT, t.col("name")))}), t.list({emp()})));
  // The operand is given here on purpose: the row count must ignore it and still print COUNT(*).
  auto *by_rows = t.select(
      t.query(t.list({t.item(t.set_function(ZO_SET_COUNT_ROWS, t.col("name")))}), t.list({emp()})));
  EXPECT_EQ(print_node(by_column), " SELECT  COUNT( ALL name )  FROM emp");
  EXPECT_EQ(print_node(by_rows), " SELECT  COUNT(*)  FROM emp");
  auto pg = postgres();
  make_tables(*pg, true);
  std::string values, rows;
  ASSERT_TRUE(pg->run(print_node(by_column), &values));
  ASSERT_TRUE(pg->run(print_node(by_rows), &rows));
  // The three rows hold the names ann, NULL and cy, so the column count is 2 and the row count 3.
  EXPECT_EQ(values, "2");
  EXPECT_EQ(rows, "3");
}

TEST_F(SqlPrint, LiteralsAndEscapeFormsReadBackOnTheDatabase) {
  sql_value *bit = t.value(ZO_VALUE_BIT);
  bit->data.integer = 1;
  sql_value *date = t.value(ZO_VALUE_DATE);
  date->data.date = {2001, 2, 3};
  sql_value *time = t.value(ZO_VALUE_TIME);
  time->data.time = {10, 20, 30};
  sql_value *stamp = t.value(ZO_VALUE_TIMESTAMP);
  // The fraction is in billionths of a second: 500000000 prints as .5, without its trailing zeros.
  stamp->data.timestamp = {2001, 2, 3, 10, 20, 30, 500000000};
  sql_value *whole_stamp = t.value(ZO_VALUE_TIMESTAMP);
  // A fraction of 0 prints no decimal point at all.
  whole_stamp->data.timestamp = {1999, 12, 31, 23, 59, 59, 0};
  sql_value *months = t.value(ZO_VALUE_YEAR_MONTH);
  months->leading_precision = 2;
  months->fraction_precision = 6;
  months->data.interval.interval_type = SQL_IS_YEAR_TO_MONTH;
  // One year and six months print as '1-06', with the months filled to two digits.
  months->data.interval.intval.year_month = {1, 6};
  sql_value *big = t.value(ZO_VALUE_BIGINT);
  big->data.big = inttobigint(-7);
  sql_value *typed_null = t.integer(5);
  // The null mark wins over the content: the 5 is still in the value, but NULL is what prints.
  typed_null->null_flag = ZO_VALUE_NULL;
  auto *three = t.make<zo_precision_scale>(ZO_NODE_PRECISION_SCALE);
  three->precision = 3;

  // Each literal is compared twice, once as printed text and once as the value the database reads
  // from it, so text that looks right but means something else is also found.
  struct Literal {
    const char *name;
    const sql_value *value;
    const char *text;
    const char *read_back;  // the value PostgreSQL gives back, or NULL when it varies
  } literals[] = {
      {"integer", t.integer(-42), "-42 ", "-42"},
      {"double with a fraction", t.real(2.5), "2.5", "2.5"},
      {"whole double", t.real(3.0), "3", "3"},
      {"small double", t.real(1e-10), "1e-10", "0.0000000001"},
      {"hundred as a double", t.real(100.0), "100", "100"},
      {"negative whole double", t.real(-250.0), "-250", "-250"},
      {"tenth", t.real(0.1), "0.1", "0.1"},
      {"huge double", t.real(1e300), "1e+300", nullptr},
      {"string", t.str("O'Brien 50%"), "'O''Brien 50%' ", "O'Brien 50%"},
      {"bit", bit, "B'1' ", "1"},
      {"date", date, "{d '2001-02-03'}", "2001-02-03"},
      {"time", time, "{t '10:20:30'}", "10:20:30"},
      {"timestamp with a fraction", stamp, "{ts '2001-02-03 10:20:30.5'}", "2001-02-03 10:20:30.5"},
      {"timestamp", whole_stamp, "{ts '1999-12-31 23:59:59'}", "1999-12-31 23:59:59"},
      {"exact numeric", MakeNumeric("12345678", "9", t.pool), "12345678.9", "12345678.9"},
      {"bigint", big, "-7 ", "-7"},
      {"null literal", MakeNull(t.pool), " NULL ", "<null>"},
      {"null of a type", typed_null, " NULL ", "<null>"},
      {"interval", months, "INTERVAL '1-06' YEAR TO MONTH ", "1 year 6 mons"},
      {"user", MakeLiteral(ZO_LITERAL_USER, nullptr, t.pool), "USER ", "zotav"},
      {"current date", MakeLiteral(ZO_LITERAL_CURRENT_DATE, nullptr, t.pool), "CURRENT_DATE ",
       nullptr},
      {"current time", MakeLiteral(ZO_LITERAL_CURRENT_TIME, nullptr, t.pool), "CURRENT_TIME ",
       nullptr},
      {"current timestamp", MakeLiteral(ZO_LITERAL_CURRENT_TIMESTAMP, nullptr, t.pool),
       "CURRENT_TIMESTAMP ", nullptr},
      {"current timestamp with a precision",
       MakeLiteralWithPrec(ZO_LITERAL_CURRENT_TIMESTAMP, nullptr, three, t.pool),
       "CURRENT_TIMESTAMP ( 3 ) ", nullptr},
  };
  auto pg = postgres();
  for (const Literal &l : literals) {
    SCOPED_TRACE(l.name);
    // Some of these values come from the Make functions, so a null one ends the test here before
    // it is printed.
    ASSERT_NE(l.value, nullptr);
    std::string text = print_node(l.value);
    EXPECT_EQ(text, l.text);
    std::string got;
    // The statement has to run even where read_back is null; only the comparison of the result is
    // left out, as for the current time.
    EXPECT_TRUE(pg->run("SELECT " + text, &got));
    if (l.read_back) {
      EXPECT_EQ(got, l.read_back);
    }
  }

  // Binary strings: PostgreSQL reads X'..' as bits, SQLite as bytes.
  auto lite = sqlite();
  // The digits go in as lower case and are printed in upper case. The bytes 0A and FF stay the
  // same.
  sql_value *bytes = MakeLiteral(ZO_LITERAL_BINARY, "X'0aff'", t.pool);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(print_node(bytes), "X'0AFF'");
  std::string hex;
  EXPECT_TRUE(lite->run("SELECT hex(" + print_node(bytes) + ")", &hex));
  EXPECT_EQ(hex, "0AFF");

  // A procedure call in its escape form, with and without a result.
  auto *call = t.make<zo_procedure_call>(ZO_NODE_PROCEDURE_CALL);
  call->procedure = t.id("upper");
  call->arguments = t.list({t.str("ab")});
  // With this mark the call prints without the leading "?=", so there is no parameter to bind and
  // it can be run directly.
  call->no_result = 1;
  EXPECT_EQ(print_node(call), "{ call upper('ab' )}");
  std::string upper;
  EXPECT_TRUE(pg->run(print_node(call), &upper));
  EXPECT_EQ(upper, "AB");
  call->no_result = 0;
  // Without arguments the parentheses disappear as well, not just what stood between them.
  call->arguments = nullptr;
  EXPECT_EQ(print_node(call), "{ ?= call upper}");
  EXPECT_EQ(print_node(MakeDynamic(1, t.pool)), " ? ");
}

TEST_F(SqlPrint, NamesAreQualifiedAndDelimitedIdentifiersCannotEscape) {
  // A missing part in the middle keeps its dot, so that the others hold their places: a catalog
  // without a schema gives two dots, and an outermost name with neither gives three.
  auto *catalog_only = t.make<zo_table_name>(ZO_NODE_TABLE_NAME);
  catalog_only->catalog = t.id("cat");
  catalog_only->table = t.id("t");
  auto *outermost = t.make<zo_table_name>(ZO_NODE_TABLE_NAME);
  outermost->outermost = t.id("o");
  outermost->table = t.id("t");
  EXPECT_EQ(print_node(catalog_only), "cat..t");
  EXPECT_EQ(print_node(outermost), "o...t");
  EXPECT_EQ(print_node(t.table("t", "s")), "s.t");

  // The outer-join marks appear in mode 2 only.
  zo_column_reference *marked = t.col("a", "x");
  marked->outer_join = 1;
  EXPECT_EQ(print_node(marked), "x.a");
  EXPECT_EQ(print_node(marked, ZO_PRINT_OUTER_JOIN_MARKS), "x.a(*) ");
  // The second mark changes the letter in the parentheses from * to A; the name before it stays
  // the same.
  marked->outer_side = 1;
  EXPECT_EQ(print_node(marked, ZO_PRINT_OUTER_JOIN_MARKS), "x.a(A) ");

  // A quote inside a delimited identifier is doubled: the name stays one name.
  struct Name {
    const char *text;
    bool quoted;
    const char *printed;
  } names[] = {
      {"plain", false, "plain"},
      {"Mixed Case", true, "\"Mixed Case\""},
      {"x\" FROM secret --", true, "\"x\"\" FROM secret --\""},
      {"a; DROP TABLE emp", false, "\"a; DROP TABLE emp\""},
      {"1st", false, "\"1st\""},
  };
  auto pg = postgres();
  for (const Name &n : names) {
    SCOPED_TRACE(n.text);
    // The last two names are not marked as quoted but cannot stand as plain identifiers, so the
    // printer delimits them by itself.
    std::string text = print_node(t.id(n.text, n.quoted));
    EXPECT_EQ(text, n.printed);
    std::string got;
    // The name is used as a column alias. If part of it got outside its quotes, the statement
    // would read as different SQL and would not simply give back 1.
    EXPECT_TRUE(pg->run("SELECT 1 AS " + text, &got));
    EXPECT_EQ(got, "1");
  }

  // A name longer than one piece arrives whole, in pieces that fit the formatting buffer.
  std::string long_name(3000, 'q');
  Printed out;
  sql92_print_expression(t.id(long_name.c_str(), true), collect_piece, &out);
  EXPECT_EQ(out.text, "\"" + long_name + "\"");
  // The joined text alone could not show the split, so the length of each single piece is checked
  // too.
  for (const std::string &piece : out.pieces) EXPECT_LE(piece.size(), 1023u);
}

TEST_F(SqlPrint, StatementListsMarksAndUnknownNodes) {
  // COMMIT and ROLLBACK have no fields of their own; the tag in a bare node is enough.
  auto *commit = t.make<zo_node>(ZO_NODE_COMMIT);
  auto *rollback = t.make<zo_node>(ZO_NODE_ROLLBACK);
  Printed two;
  // The parse-tree entry point takes a list of statements and puts a semicolon between them, but
  // none after the last.
  sql92_print_parse_tree(t.statements({commit, rollback}), collect_piece, &two);
  EXPECT_EQ(two.text, "COMMIT WORK ; ROLLBACK WORK ");

  // With neither values nor a query there is nothing to be in, so the test prints as a condition
  // that is false, and its negation as one that is true. The operand does not appear.
  auto *empty_in = t.make<zo_in>(ZO_NODE_IN);
  empty_in->operand = t.col("a");
  EXPECT_EQ(print_node(empty_in), " 1 = 0 ");
  empty_in->negated = 1;
  EXPECT_EQ(print_node(empty_in), " 1 = 1 ");

  zo_expression *always = t.op(ZO_OPER_EQUAL, t.col("a"), t.integer(1));
  // In plain mode the mark replaces the comparison with a true condition. The mode with outer-join
  // marks prints the comparison itself.
  always->always_true = 1;
  EXPECT_EQ(print_node(always), " (0=0) ");
  EXPECT_EQ(print_node(always, ZO_PRINT_OUTER_JOIN_MARKS), "( a = 1  )");

  // The percent sign of a string literal reaches the callback as it is.
  Printed percent;
  sql92_print_expression(t.str("50%"), collect_piece, &percent);
  EXPECT_EQ(percent.text, "'50%' ");

  // A tag the printer does not know gives a readable note that ends with the number. The part
  // between is left unchecked.
  auto *odd = t.make<zo_node>(999);
  std::string text = print_node(odd);
  EXPECT_EQ(text.rfind("<unexpected node type ", 0), 0u) << text;
  EXPECT_NE(text.find("->999>"), std::string::npos) << text;
  EXPECT_EQ(print_node(t.value(77)), "<unexpected value type>");
  EXPECT_EQ(print_node(nullptr), "");
  // The std::string on one side makes this a comparison of the characters and not of two pointers.
  // A code without an operator gives null.
  EXPECT_EQ(get_oper_text(ZO_OPER_NOT_EQUAL), std::string("<>"));
  EXPECT_EQ(get_oper_text(13), nullptr);

  // Data types beyond the ones the tables above use.
  struct Type {
    int32_t code, length, second;
    const char *printed;
  } types[] = {
      {SQL_FLOAT, 10, 0, " FLOAT ( 10 ) "},
      {SQL_INTERVAL_YEAR, 4, 0, " INTERVAL YEAR( 4 ) "},
      {SQL_INTERVAL_DAY_TO_SECOND, 3, 2, " INTERVAL DAY( 3 ) TO SECOND ( 2 )"},
      {SQL_INTERVAL_HOUR_TO_MINUTE, 0, 0, " INTERVAL HOUR TO MINUTE "},
      {SQL_VARBINARY, 8, 0, " VARBINARY( 8 ) "},
      {9999, 0, 0, ""},
  };
  for (const Type &ty : types) {
    zo_data_type *node = t.type(ty.code, ty.length);
    // The seconds precision has no parameter in the helper and is set by hand. It appears only
    // behind TO SECOND, and a length of 0 leaves out the parentheses.
    node->second_precision = ty.second;
    EXPECT_EQ(print_node(node), ty.printed) << ty.code;
  }
}

TEST_F(SqlPrint, InfiniteAndNaNDoublesAreRefusedNotTurnedIntoNull) {
  const double specials[] = {HUGE_VAL, -HUGE_VAL, std::nan("")};
  auto pg = postgres();
  for (double d : specials) {
    SCOPED_TRACE(d);
    // The number stands on the right, so that "( x < " has already been handed to the callback
    // when the printer reaches it.
    zo_expression *less = t.op(ZO_OPER_LESS, t.col("x"), t.real(d));

    // With a current environment the printer leaves through its error exit before the value.
    EvalFixture f;
    // The fixture's environment lives only for this round of the loop, so the previous one is put
    // back right after the call and before the second print.
    eval_env *previous = eval_set_current_env(&f.env);
    Printed out;
    bool unwound = unwinds(&f.env, [&] { sql92_print_expression(less, collect_piece, &out); });
    eval_set_current_env(previous);
    EXPECT_TRUE(unwound);
    // 22003 is the standard SQLSTATE for a numeric value out of range.
    EXPECT_EQ(f.last_state(), "22003");
    EXPECT_EQ(f.env.status, -1);
    // The pieces already delivered stay with the caller: an error exit leaves the beginning of the
    // text and not an empty one.
    EXPECT_EQ(out.text, "( x < ");

    // Without one, what takes the value's place is text no database runs.
    std::string text = print_node(less);
    EXPECT_EQ(text, "( x < <double out of range> )");
    // The subquery supplies a real column x, so the text in the number's place is what makes the
    // statement fail.
    EXPECT_FALSE(pg->run("SELECT 1 FROM (SELECT 1 AS x) AS t WHERE " + text));
  }
}

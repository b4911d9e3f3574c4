// MetaDataTest.java — the catalog methods of DatabaseMetaData on a schema the test creates
// (tables with keys and an index, a view, a function), read by their JDBC column names, and
// the information methods answered by the data source behind the gateway.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Types;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class MetaDataTest extends GatewayFixture {
  static final String SCHEMA = table("meta");

  @BeforeAll
  static void createSchema() throws SQLException {
    if (!GatewayServer.postgresAvailable()) return;
    try (Connection c = connect(GatewayServer.PG)) {
      run(c, "DROP SCHEMA IF EXISTS " + SCHEMA + " CASCADE", "CREATE SCHEMA " + SCHEMA,
          "CREATE TABLE " + SCHEMA + ".parent (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL)",
          "CREATE TABLE " + SCHEMA + ".child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES " + SCHEMA
              + ".parent (id), note TEXT, amount NUMERIC(10,2))",
          "CREATE INDEX child_note ON " + SCHEMA + ".child (note)",
          "CREATE VIEW " + SCHEMA + ".named AS SELECT name FROM " + SCHEMA + ".parent",
          "CREATE FUNCTION " + SCHEMA + ".zt_add(a INTEGER, b INTEGER) RETURNS INTEGER AS 'SELECT a + b' LANGUAGE SQL");
    }
  }

  @AfterAll
  static void dropSchema() throws SQLException {
    if (!GatewayServer.postgresAvailable() || server == null) return;
    try (Connection c = connect(GatewayServer.PG)) {
      run(c, "DROP SCHEMA IF EXISTS " + SCHEMA + " CASCADE");
    }
  }

  /** The rows of `rs` as maps from JDBC column name to text, after checking those names. */
  static List<Map<String, String>> rows(ResultSet rs, String... names) throws SQLException {
    ResultSetMetaData md = rs.getMetaData();
    assertTrue(md.getColumnCount() >= names.length);
    for (int i = 0; i < names.length; i++) assertEquals(names[i], md.getColumnLabel(i + 1), "column " + (i + 1));
    List<Map<String, String>> out = new ArrayList<>();
    try (rs) {
      while (rs.next()) {
        Map<String, String> row = new HashMap<>();
        for (int i = 1; i <= md.getColumnCount(); i++) row.put(md.getColumnLabel(i), rs.getString(i));
        out.add(row);
      }
    }
    return out;
  }

  static List<String> column(List<Map<String, String>> rows, String name) {
    List<String> out = new ArrayList<>();
    for (Map<String, String> r : rows) out.add(r.get(name));
    return out;
  }

  @Test
  void everyCatalogMethodDescribesTheTestSchemaOnPostgres() throws SQLException {
    try (Connection c = connect(GatewayServer.PG)) {
      DatabaseMetaData md = c.getMetaData();
      List<Map<String, String>> tables = rows(md.getTables(null, SCHEMA, "%", new String[] {"TABLE"}),
          ZotavDatabaseMetaData.TABLES);
      assertEquals(List.of("child", "parent"), column(tables, "TABLE_NAME"));
      List<Map<String, String>> views = rows(md.getTables(null, SCHEMA, "%", new String[] {"VIEW"}), "TABLE_CAT",
          "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE");
      assertEquals(List.of("named"), column(views, "TABLE_NAME"));
      assertEquals(List.of("VIEW"), column(views, "TABLE_TYPE"));

      try (ResultSet rs = md.getColumns(null, SCHEMA, "child", "%")) {
        // The JDBC columns first; what the data source adds of its own follows them.
        assertEquals("IS_GENERATEDCOLUMN", rs.getMetaData().getColumnLabel(24));
        List<Integer> types = new ArrayList<>();
        List<String> names = new ArrayList<>();
        while (rs.next()) {
          names.add(rs.getString("COLUMN_NAME"));
          types.add(rs.getInt("DATA_TYPE"));
          assertEquals(names.size(), rs.getInt("ORDINAL_POSITION"));
          assertNotNull(rs.getString("IS_AUTOINCREMENT"));
        }
        assertEquals(List.of("id", "parent_id", "note", "amount"), names);
        assertEquals(Types.INTEGER, (int) types.get(0));
        assertEquals(Types.NUMERIC, (int) types.get(3));
      }
      List<Map<String, String>> pk = rows(md.getPrimaryKeys(null, SCHEMA, "parent"), ZotavDatabaseMetaData.PRIMARY_KEYS);
      assertEquals(List.of("id"), column(pk, "COLUMN_NAME"));
      assertEquals(List.of("1"), column(pk, "KEY_SEQ"));

      for (ResultSet keys : new ResultSet[] {md.getImportedKeys(null, SCHEMA, "child"),
          md.getExportedKeys(null, SCHEMA, "parent"), md.getCrossReference(null, SCHEMA, "parent", null, SCHEMA, "child")}) {
        List<Map<String, String>> fk = rows(keys, ZotavDatabaseMetaData.KEYS);
        assertEquals(1, fk.size());
        assertEquals("parent", fk.get(0).get("PKTABLE_NAME"));
        assertEquals("id", fk.get(0).get("PKCOLUMN_NAME"));
        assertEquals("child", fk.get(0).get("FKTABLE_NAME"));
        assertEquals("parent_id", fk.get(0).get("FKCOLUMN_NAME"));
      }
      List<Map<String, String>> index = rows(md.getIndexInfo(null, SCHEMA, "child", false, true),
          ZotavDatabaseMetaData.INDEX_INFO);
      assertTrue(column(index, "INDEX_NAME").contains("child_note"), index.toString());

      List<Map<String, String>> procs = rows(md.getProcedures(null, SCHEMA, "zt_add%"), "PROCEDURE_CAT",
          "PROCEDURE_SCHEM", "PROCEDURE_NAME");
      assertEquals(List.of("zt_add"), column(procs, "PROCEDURE_NAME"));
      List<Map<String, String>> params = rows(md.getProcedureColumns(null, SCHEMA, "zt_add", null),
          ZotavDatabaseMetaData.PROCEDURE_COLUMNS);
      assertTrue(column(params, "COLUMN_NAME").containsAll(List.of("a", "b")), params.toString());
      for (Map<String, String> p : params) {
        if (p.get("COLUMN_NAME").equals("a")) assertEquals(Integer.toString(Types.INTEGER), p.get("DATA_TYPE"));
      }

      List<Map<String, String>> privileges = rows(md.getTablePrivileges(null, SCHEMA, "parent"),
          ZotavDatabaseMetaData.TABLE_PRIVILEGES);
      assertTrue(column(privileges, "PRIVILEGE").contains("SELECT"), privileges.toString());
      // The PostgreSQL driver has no column privileges: its refusal is a feature not supported.
      SQLFeatureNotSupportedException refused = assertThrows(SQLFeatureNotSupportedException.class,
          () -> md.getColumnPrivileges(null, SCHEMA, "parent", "%"));
      assertEquals("IM001", refused.getSQLState());

      List<Map<String, String>> best = rows(md.getBestRowIdentifier(null, SCHEMA, "parent",
          DatabaseMetaData.bestRowSession, false), ZotavDatabaseMetaData.SPECIAL_COLUMNS);
      List<Map<String, String>> version = rows(md.getVersionColumns(null, SCHEMA, "parent"),
          ZotavDatabaseMetaData.SPECIAL_COLUMNS);
      // What the PostgreSQL driver names: the key, or the system columns that identify a row.
      for (Map<String, String> r : best) assertTrue(List.of("id", "ctid", "oid").contains(r.get("COLUMN_NAME")), best.toString());
      assertTrue(column(version, "COLUMN_NAME").stream().allMatch(n -> List.of("xmin", "ctid").contains(n)), version.toString());

      List<Map<String, String>> schemas = rows(md.getSchemas(), "TABLE_SCHEM", "TABLE_CATALOG");
      assertTrue(column(schemas, "TABLE_SCHEM").contains(SCHEMA), schemas.toString());
      assertEquals(List.of(SCHEMA), column(rows(md.getSchemas(null, SCHEMA.replace('_', '_')), "TABLE_SCHEM"), "TABLE_SCHEM"));
      assertTrue(column(rows(md.getCatalogs(), "TABLE_CAT"), "TABLE_CAT").contains("zotav_test"));
      assertTrue(column(rows(md.getTableTypes(), "TABLE_TYPE"), "TABLE_TYPE").containsAll(List.of("TABLE", "VIEW")));
      checkTypeInfo(md);
    }
  }

  @Test
  void theCatalogMethodsSQLiteHasDescribeItsTables() throws SQLException {
    String parent = table("mparent");
    String child = table("mchild");
    try (Connection c = connect(GatewayServer.SQLITE)) {
      run(c, "CREATE TABLE " + parent + " (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL)",
          "CREATE TABLE " + child + " (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES " + parent + " (id), note TEXT)",
          "CREATE INDEX " + child + "_note ON " + child + " (note)");
      DatabaseMetaData md = c.getMetaData();
      List<Map<String, String>> tables = rows(md.getTables(null, null, "zt_m%", null), ZotavDatabaseMetaData.TABLES);
      assertTrue(column(tables, "TABLE_NAME").containsAll(List.of(parent, child)), tables.toString());
      List<Map<String, String>> columns = rows(md.getColumns(null, null, child, "%"), ZotavDatabaseMetaData.COLUMNS);
      assertEquals(List.of("id", "parent_id", "note"), column(columns, "COLUMN_NAME"));
      assertEquals(Integer.toString(Types.INTEGER), columns.get(0).get("DATA_TYPE"));
      assertEquals(List.of("id"), column(rows(md.getPrimaryKeys(null, null, parent), ZotavDatabaseMetaData.PRIMARY_KEYS),
          "COLUMN_NAME"));
      List<Map<String, String>> fk = rows(md.getImportedKeys(null, null, child), ZotavDatabaseMetaData.KEYS);
      assertEquals(List.of(parent), column(fk, "PKTABLE_NAME"));
      assertEquals(List.of("parent_id"), column(fk, "FKCOLUMN_NAME"));
      assertTrue(column(rows(md.getIndexInfo(null, null, child, false, true), ZotavDatabaseMetaData.INDEX_INFO),
          "INDEX_NAME").contains(child + "_note"));
      assertTrue(column(rows(md.getTableTypes(), "TABLE_TYPE"), "TABLE_TYPE").contains("TABLE"));
      checkTypeInfo(md);
      run(c, "DROP TABLE " + child, "DROP TABLE " + parent);
    }
  }

  static void checkTypeInfo(DatabaseMetaData md) throws SQLException {
    List<Map<String, String>> types = rows(md.getTypeInfo(), ZotavDatabaseMetaData.TYPE_INFO);
    assertFalse(types.isEmpty());
    assertTrue(column(types, "DATA_TYPE").contains(Integer.toString(Types.INTEGER)), types.toString());
    assertTrue(column(types, "DATA_TYPE").contains(Integer.toString(Types.VARCHAR)), types.toString());
  }

  @Test
  void informationMethodsAnswerFromTheDataSource() throws SQLException {
    for (String source : new String[] {GatewayServer.SQLITE, GatewayServer.PG}) {
      try (Connection c = connect(source)) {
        DatabaseMetaData md = c.getMetaData();
        String product = md.getDatabaseProductName();
        assertEquals(isPg(source) ? "PostgreSQL" : "SQLite", product);
        assertTrue(md.getDatabaseProductVersion().matches("\\d+\\.\\d+.*"), md.getDatabaseProductVersion());
        assertTrue(md.getDatabaseMajorVersion() >= 3);
        assertEquals("zotav JDBC driver", md.getDriverName());
        assertEquals("\"", md.getIdentifierQuoteString());
        assertFalse(md.getStringFunctions().endsWith(","));
        assertTrue(md.supportsBatchUpdates());
        assertTrue(md.supportsResultSetType(ResultSet.TYPE_FORWARD_ONLY));
        assertTrue(md.supportsTransactions());
        assertFalse(md.isReadOnly());
        assertEquals(c, md.getConnection());
        assertTrue(md.getURL().startsWith("jdbc:zotav://"));
        if (isPg(source)) {
          assertEquals("zotav", md.getUserName());
          assertTrue(List.of(md.getNumericFunctions().split(",")).containsAll(List.of("ABS", "MOD")), md.getNumericFunctions());
          assertTrue(md.supportsTransactionIsolationLevel(Connection.TRANSACTION_READ_COMMITTED));
          assertTrue(md.supportsSchemasInDataManipulation());
          assertTrue(md.supportsOuterJoins());
          // A function called as {? = call ...}, as CallTest does.
          assertTrue(md.supportsStoredFunctionsUsingCallSyntax());
          assertTrue(md.getMaxColumnNameLength() > 0);
        }
      }
    }
  }

  @Test
  void aResultDescribesItsColumnsWithTheDriversAttributes() throws SQLException {
    String t = table("rsmd");
    try (Connection c = connect(GatewayServer.PG)) {
      run(c, "DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id SERIAL PRIMARY KEY, name VARCHAR(30) NOT NULL, "
          + "amount NUMERIC(8,2), at TIMESTAMP)");
      try (java.sql.Statement s = c.createStatement();
           ResultSet rs = s.executeQuery("SELECT id, name AS label, amount, at FROM " + t)) {
        ResultSetMetaData md = rs.getMetaData();
        assertEquals(4, md.getColumnCount());
        assertTrue(md.isAutoIncrement(1));
        assertFalse(md.isAutoIncrement(2));
        assertEquals("label", md.getColumnLabel(2));
        assertEquals(t, md.getTableName(1));
        assertEquals("public", md.getSchemaName(1));
        assertEquals(Types.VARCHAR, md.getColumnType(2));
        assertEquals(30, md.getPrecision(2));
        assertEquals(ResultSetMetaData.columnNoNulls, md.isNullable(2));
        assertEquals(ResultSetMetaData.columnNullable, md.isNullable(3));
        assertEquals(Types.NUMERIC, md.getColumnType(3));
        assertEquals(8, md.getPrecision(3));
        assertEquals(2, md.getScale(3));
        assertEquals("java.math.BigDecimal", md.getColumnClassName(3));
        assertEquals(Types.TIMESTAMP, md.getColumnType(4));
        assertEquals("java.sql.Timestamp", md.getColumnClassName(4));
        assertTrue(md.getColumnDisplaySize(2) >= 30);
        assertTrue(List.of("int4", "serial").contains(md.getColumnTypeName(1)), md.getColumnTypeName(1));
      }
      run(c, "DROP TABLE " + t);
    }
  }

  @Test
  void messagesOfACallThatSucceededFormTheWarningChain() throws SQLException {
    try (Connection c = connect(GatewayServer.PG); java.sql.Statement s = c.createStatement()) {
      s.execute("DO $$ BEGIN RAISE WARNING 'zt first warning'; RAISE WARNING 'zt second warning'; END $$");
      java.sql.SQLWarning w = s.getWarnings();
      assertNotNull(w);
      StringBuilder all = new StringBuilder();
      for (; w != null; w = w.getNextWarning()) all.append(w.getMessage()).append('|');
      assertTrue(all.toString().contains("zt first warning"), all.toString());
      s.clearWarnings();
      assertEquals(null, s.getWarnings());
    }
  }
}

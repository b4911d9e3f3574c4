// BulkFetchTest.java — forward-only results read with the gateway's bulk fetch and without it
// (bulkFetch=false, the block-per-call path) give the same rows, values and failures, and a
// stream left mid-way keeps the connection usable.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.parallel.Execution;
import org.junit.jupiter.api.parallel.ExecutionMode;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

// The cases read large results and mostly wait for their rows, each on connections of its
// own and in tables of its own data source, so they run side by side.
@Execution(ExecutionMode.CONCURRENT)
class BulkFetchTest extends GatewayFixture {
  /** Rows 1..n of one integer column i, on both data sources. */
  private static String numbers(int n) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
  }

  private static final String XS = "x".repeat(1000);

  /** A result shape: its name, the query, and whether it runs on PostgreSQL only. */
  private record Shape(String name, String sql, boolean pgOnly) {}

  private static List<Shape> shapes(String big, String wide) {
    StringBuilder many = new StringBuilder(numbers(40) + "SELECT i");
    for (int c = 2; c <= 210; c++) {
      many.append(c % 9 == 0 ? ", CASE WHEN i % 3 = 0 THEN NULL ELSE 'c" + c + "-' || i END"
          : ", 'c" + c + "-' || i");
    }
    many.append(" FROM n");
    return List.of(
        new Shape("NULLs in every column over many blocks",
            numbers(30000) + "SELECT CASE WHEN i % 5 = 0 THEN NULL ELSE i END, "
                + "CASE WHEN i % 3 = 0 THEN NULL ELSE 'row-' || i END, "
                + "CASE WHEN i % 2 = 0 THEN NULL ELSE 'tail' END FROM n", false),
        new Shape("long values in the last column, ending blocks",
            numbers(3000) + "SELECT i, substr('" + XS + "', 1, (i * 37) % 900) FROM n", false),
        new Shape("long values inside rows",
            numbers(2000) + "SELECT substr('" + XS + "', 1, (i * 53) % 700), i, "
                + "CASE WHEN i % 4 = 0 THEN NULL ELSE substr('" + XS + "', 1, (i * 11) % 400) END FROM n", false),
        new Shape("a value of 1,000,003 characters among its neighbours",
            "SELECT id, body, tail FROM " + big + " ORDER BY id", false),
        new Shape("210 columns", many.toString(), false),
        new Shape("wide text", "SELECT id, body FROM " + wide + " ORDER BY id", false),
        new Shape("an empty result", numbers(3) + "SELECT i, 'never' FROM n WHERE i > 5", false),
        new Shape("a failure at row 2500",
            "SELECT i, 'row-' || i, 10 / (i - 2500) FROM generate_series(1, 5000) AS g(i)", true));
  }

  /** Every row as text (null for NULL), then the SQLSTATE of a failure if one ended the reading. */
  private static List<String> read(Connection c, String sql) {
    List<String> out = new ArrayList<>();
    try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery(sql)) {
      int n = rs.getMetaData().getColumnCount();
      while (rs.next()) {
        StringBuilder row = new StringBuilder();
        for (int col = 1; col <= n; col++) {
          String v = rs.getString(col);
          row.append(v == null ? "<null>" : "[" + v + "]");
        }
        out.add(row.toString());
      }
    } catch (SQLException e) {
      out.add("failed " + e.getSQLState());
    }
    return out;
  }

  private static boolean bulkOn(Connection c) throws SQLException {
    return c.unwrap(ZotavConnection.class).session.bulkFetch;
  }

  /** PostgreSQL reading row by row through a cursor, so that a failure comes in the middle of the rows. */
  private static String streamed(String source) {
    return isPg(source) ? source + ";UseDeclareFetch=1;Fetch=200" : source;
  }

  @ParameterizedTest
  @MethodSource("sources")
  void everyShapeReadsTheSameWithBulkFetchAndWithout(String source) throws SQLException {
    String big = table("bulkbig");
    String wide = table("bulkwide");
    String text = "a".repeat(1_000_003);
    try (Connection bulk = connect(streamed(source), "bulkFetch", "true");
         Connection plain = connect(streamed(source), "bulkFetch", "false")) {
      assertTrue(bulkOn(bulk), "the gateway grants bulk fetch");
      assertFalse(bulkOn(plain));
      // Not asked for, the feature is not there: the conversation is the one of the 101 functions.
      assertFalse(plain.unwrap(ZotavConnection.class).session.wire.hasFunction(BlockRows.BULK));
      drop(plain, big);
      drop(plain, wide);
      run(plain, "CREATE TABLE " + big + " (id INTEGER, body TEXT, tail VARCHAR(10))",
          "CREATE TABLE " + wide + " (id INTEGER, body VARCHAR(200))");
      // One transaction for the rows, so that the set-up does not wait for a commit per row.
      plain.setAutoCommit(false);
      try (PreparedStatement ps = plain.prepareStatement("INSERT INTO " + big + " VALUES (?, ?, ?)")) {
        for (int id = 1; id <= 3; id++) {
          ps.setInt(1, id);
          ps.setString(2, id == 2 ? text : "short " + id);
          ps.setString(3, "tail" + id);
          ps.executeUpdate();
        }
      }
      try (PreparedStatement ps = plain.prepareStatement("INSERT INTO " + wide + " VALUES (?, ?)")) {
        for (int id = 1; id <= 300; id++) {
          ps.setInt(1, id);
          ps.setString(2, "Grüße €" + id + " 日本語 𝄞 ".repeat(id % 12) + "ß");
          ps.executeUpdate();
        }
      }
      plain.commit();
      plain.setAutoCommit(true);
      // Wide text in every way characters can travel.
      for (String mode : new String[] {"0", "2"}) {
        Properties on = new Properties();
        on.setProperty("unicode", mode);
        Properties off = new Properties();
        off.setProperty("unicode", mode);
        off.setProperty("bulkFetch", "false");
        try (Connection b = server.connect(source, on); Connection p = server.connect(source, off)) {
          String sql = "SELECT id, body FROM " + wide + " ORDER BY id";
          List<String> expected = read(p, sql);
          assertEquals(300, expected.size(), "unicode " + mode);
          assertEquals(expected, read(b, sql), "unicode " + mode);
        }
      }
      for (Shape shape : shapes(big, wide)) {
        if (shape.pgOnly && !isPg(source)) continue;
        List<String> expected = read(plain, shape.sql);
        List<String> got = read(bulk, shape.sql);
        assertEquals(expected.size(), got.size(), shape.name);
        assertEquals(expected, got, shape.name);
        if (shape.pgOnly) {
          assertTrue(got.size() > 1 && got.get(got.size() - 1).startsWith("failed"), shape.name + ": " + got.size());
        }
      }
      drop(plain, big);
      drop(plain, wide);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aStreamLeftMidWayLeavesTheConnectionUsable(String source) throws SQLException {
    String sql = numbers(60000) + "SELECT i, 'row number ' || i || ' of the stream' FROM n";
    try (Connection plain = connect(source, "bulkFetch", "false");
         Connection bulk = connect(source, "bulkFetch", "true")) {
      assumeTrue(bulkOn(bulk));
      List<String> all = read(plain, sql);
      assertEquals(60000, all.size());
      for (int stop : new int[] {0, 1, 7000, 59999}) {
        try (Statement s = bulk.createStatement(); ResultSet rs = s.executeQuery(sql)) {
          for (int k = 0; k < stop; k++) assertTrue(rs.next());
          if (stop > 0) assertEquals(stop, rs.getInt(1));
        }
        assertEquals(List.of("[3]"), read(bulk, numbers(3) + "SELECT count(*) FROM n"), "after stopping at " + stop);
      }
      // Another statement of the connection in the middle of a stream: both read on unchanged.
      try (Statement s = bulk.createStatement(); ResultSet rs = s.executeQuery(sql)) {
        List<String> got = new ArrayList<>();
        while (rs.next()) {
          got.add("[" + rs.getString(1) + "][" + rs.getString(2) + "]");
          if (got.size() % 15000 == 10) {
            assertEquals(all.subList(0, 20), read(bulk, sql).subList(0, 20));
          }
        }
        assertEquals(all, got);
      }
      // setMaxRows closes the result early.
      try (Statement s = bulk.createStatement()) {
        s.setMaxRows(12345);
        try (ResultSet rs = s.executeQuery(sql)) {
          int rows = 0;
          while (rs.next()) rows++;
          assertEquals(12345, rows);
        }
      }
      assertEquals(List.of("[3]"), read(bulk, numbers(3) + "SELECT count(*) FROM n"));
      // A cancel in the middle of a stream ends the result; the connection reads on.
      try (Statement s = bulk.createStatement(); ResultSet rs = s.executeQuery(sql)) {
        for (int k = 0; k < 100; k++) assertTrue(rs.next());
        s.cancel();
        SQLException e = assertThrows(SQLException.class, () -> {
          while (rs.next()) {
            // The rows of the block already decoded may still come before the cancel shows.
          }
        });
        assertEquals("HY008", e.getSQLState());
      }
      assertEquals(List.of("[3]"), read(bulk, numbers(3) + "SELECT count(*) FROM n"));
    }
  }

  @Test
  void bulkFetchIsADriverPropertyThatCanBeSwitchedOff() throws SQLException {
    DriverPropertyInfo found = null;
    for (DriverPropertyInfo p : new ZotavDriver().getPropertyInfo("jdbc:zotav://h/DSN=x?bulkFetch=false", null)) {
      if (p.name.equals("bulkFetch")) found = p;
    }
    assertTrue(found != null && found.description != null && !found.description.isEmpty());
    assertEquals("false", found.value);
    assertEquals(List.of("true", "false"), List.of(found.choices));
    SQLException e = assertThrows(SQLException.class,
        () -> DriverManager.getConnection("jdbc:zotav://127.0.0.1:1/DSN=x?bulkFetch=maybe"));
    assertEquals("HY024", e.getSQLState());
  }
}

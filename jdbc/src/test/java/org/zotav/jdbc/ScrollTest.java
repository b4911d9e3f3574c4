// ScrollTest.java — scrollable results on both databases, moved in every direction, a
// result-set type the data source cannot give downgraded with its warning, the metadata naming
// the types and concurrencies a statement gets and whether a result shows its own changes, rows
// changed in place on both, and changes of a row deleted since the query told to the application.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

class ScrollTest extends GatewayFixture {
  static void fill(Connection c, String t) throws SQLException {
    drop(c, t);
    run(c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    try (Statement s = c.createStatement()) {
      for (int i = 1; i <= 10; i++) s.executeUpdate("INSERT INTO " + t + " VALUES (" + i + ", 'name " + i + "')");
    }
  }

  interface Step {
    boolean move(ResultSet rs) throws SQLException;
  }

  /** One move, the answer it gives, and the row it lands on (0: none). */
  record Move(String what, Step step, boolean answer, int row) {}

  static final List<Move> MOVES = List.of(
      new Move("next", ResultSet::next, true, 1),
      new Move("last", ResultSet::last, true, 10),
      new Move("previous", ResultSet::previous, true, 9),
      new Move("first", ResultSet::first, true, 1),
      new Move("absolute 5", rs -> rs.absolute(5), true, 5),
      new Move("relative 3", rs -> rs.relative(3), true, 8),
      new Move("relative -2", rs -> rs.relative(-2), true, 6),
      new Move("absolute -1", rs -> rs.absolute(-1), true, 10),
      new Move("absolute -10", rs -> rs.absolute(-10), true, 1),
      new Move("absolute 11", rs -> rs.absolute(11), false, 0),
      new Move("previous after the end", ResultSet::previous, true, 10),
      new Move("relative -20", rs -> rs.relative(-20), false, 0),
      new Move("next from before the start", ResultSet::next, true, 1),
      new Move("afterLast, then previous", rs -> {
        rs.afterLast();
        return rs.previous();
      }, true, 10),
      new Move("beforeFirst, then next", rs -> {
        rs.beforeFirst();
        return rs.next();
      }, true, 1));

  @ParameterizedTest
  @MethodSource("sources")
  void aScrollableResultMovesInEveryDirection(String source) throws SQLException {
    String t = table("scroll");
    try (Connection c = connect(source)) {
      fill(c, t);
      try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_READ_ONLY)) {
        assertEquals(ResultSet.TYPE_SCROLL_INSENSITIVE, s.getResultSetType());
        try (ResultSet rs = s.executeQuery("SELECT id, name FROM " + t + " ORDER BY id")) {
          assertEquals(ResultSet.TYPE_SCROLL_INSENSITIVE, rs.getType());
          assertTrue(rs.isBeforeFirst());
          for (Move m : MOVES) {
            assertEquals(m.answer, m.step.move(rs), m.what);
            assertEquals(m.row, rs.getRow(), m.what);
            if (m.row > 0) {
              assertEquals(m.row, rs.getInt(1), m.what);
              assertEquals("name " + m.row, rs.getString("name"), m.what);
            }
          }
          assertTrue(rs.last());
          assertTrue(rs.isLast());
          assertFalse(rs.next());
          assertTrue(rs.isAfterLast());
        }
        // An empty result: nothing to land on in any direction.
        try (ResultSet rs = s.executeQuery("SELECT id FROM " + t + " WHERE id > 100")) {
          assertFalse(rs.last());
          assertFalse(rs.first());
          assertFalse(rs.absolute(1));
          assertFalse(rs.next());
        }
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aTypeTheDataSourceCannotGiveIsDowngradedWithAWarning(String source) throws SQLException {
    try (Connection c = connect(source)) {
      c.clearWarnings();
      try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_SENSITIVE, ResultSet.CONCUR_UPDATABLE)) {
        int type = s.getResultSetType();
        int concurrency = s.getResultSetConcurrency();
        SQLWarning w = c.getWarnings();
        assertEquals(ResultSet.CONCUR_UPDATABLE, concurrency);
        if (isPg(source)) {
          // PostgreSQL's driver has keyset-driven cursors: no downgrade, no warning.
          assertEquals(ResultSet.TYPE_SCROLL_SENSITIVE, type);
          assertNull(w);
        } else {
          // SQLite's has static ones only: the sensitive type becomes the insensitive one.
          assertEquals(ResultSet.TYPE_SCROLL_INSENSITIVE, type);
          assertNotNull(w);
          assertEquals("01S02", w.getSQLState());
        }
        try (ResultSet rs = s.executeQuery("SELECT 1")) {
          assertEquals(type, rs.getType());
          assertEquals(concurrency, rs.getConcurrency());
          assertTrue(rs.next());
          assertEquals(1, rs.getInt(1));
        }
      }
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void theMetaDataNamesTheTypesAndConcurrenciesAStatementGets(String source) throws SQLException {
    int[] types = {ResultSet.TYPE_FORWARD_ONLY, ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.TYPE_SCROLL_SENSITIVE};
    int[] concurrencies = {ResultSet.CONCUR_READ_ONLY, ResultSet.CONCUR_UPDATABLE};
    try (Connection c = connect(source)) {
      java.sql.DatabaseMetaData md = c.getMetaData();
      for (int type : types) {
        for (int concurrency : concurrencies) {
          try (Statement s = c.createStatement(type, concurrency)) {
            boolean given = s.getResultSetType() == type && s.getResultSetConcurrency() == concurrency;
            assertEquals(given, md.supportsResultSetConcurrency(type, concurrency), type + " " + concurrency);
            if (concurrency == ResultSet.CONCUR_READ_ONLY) assertEquals(given, md.supportsResultSetType(type), "type " + type);
          }
        }
      }
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void theMetaDataSaysWhetherAResultShowsItsOwnChanges(String source) throws SQLException {
    String t = table("own");
    try (Connection c = connect(source)) {
      java.sql.DatabaseMetaData md = c.getMetaData();
      for (int type : new int[] {ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.TYPE_SCROLL_SENSITIVE}) {
        fill(c, t);
        try (Statement s = c.createStatement(type, ResultSet.CONCUR_UPDATABLE);
             ResultSet rs = s.executeQuery("SELECT id, name FROM " + t + " ORDER BY id")) {
          int given = rs.getType();
          assertTrue(rs.absolute(3));
          rs.updateString(2, "changed");
          rs.updateRow();
          assertTrue(rs.absolute(1));
          assertTrue(rs.absolute(3));
          assertEquals(rs.getString(2).equals("changed"), md.ownUpdatesAreVisible(given), "updates, type " + given);
          assertTrue(rs.absolute(5));
          rs.deleteRow();
          assertTrue(rs.absolute(1));
          assertTrue(rs.absolute(5));
          assertEquals(rs.getInt(1) != 5, md.ownDeletesAreVisible(given), "deletes, type " + given);
          rs.moveToInsertRow();
          rs.updateInt(1, 11);
          rs.updateString(2, "inserted");
          rs.insertRow();
          rs.moveToCurrentRow();
          assertTrue(rs.last());
          assertEquals(rs.getInt(1) == 11, md.ownInsertsAreVisible(given), "inserts, type " + given);
        }
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void rowsChangeInPlace(String source) throws SQLException {
    String t = table("update");
    try (Connection c = connect(source)) {
      fill(c, t);
      try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_UPDATABLE)) {
        if (s.getResultSetConcurrency() != ResultSet.CONCUR_UPDATABLE) {
          assertNotNull(c.getWarnings());
          return;
        }
        try (ResultSet rs = s.executeQuery("SELECT id, name FROM " + t + " ORDER BY id")) {
          assertTrue(rs.absolute(3));
          rs.updateString("name", "changed");
          rs.updateRow();
          assertTrue(rs.rowUpdated());
          // A second change of the same row keeps the first, also where the data source's
          // cursor goes on serving the row as it was fetched.
          assertTrue(rs.absolute(3));
          rs.updateInt("id", 30);
          rs.updateRow();
          assertTrue(rs.absolute(5));
          rs.deleteRow();
          rs.moveToInsertRow();
          rs.updateInt(1, 11);
          rs.updateString(2, "inserted");
          rs.insertRow();
          rs.moveToCurrentRow();
        }
      }
      List<String> names = new ArrayList<>();
      try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT id, name FROM " + t + " ORDER BY id")) {
        while (rs.next()) names.add(rs.getInt(1) + " " + rs.getString(2));
      }
      assertEquals(List.of("1 name 1", "2 name 2", "4 name 4", "6 name 6", "7 name 7", "8 name 8", "9 name 9",
          "10 name 10", "11 inserted", "30 changed"), names);
      drop(c, t);
    }
  }

  /** Runs a change of the current row that finds it no longer there, and checks how it is told. */
  static void missed(String source, ResultSet rs, Step change) throws SQLException {
    rs.clearWarnings();
    if (isPg(source)) {
      // PostgreSQL's driver reports the conflict as information, which the result's chain keeps;
      // the row counts as neither updated nor deleted.
      change.move(rs);
      SQLWarning w = rs.getWarnings();
      assertNotNull(w);
      assertEquals("01001", w.getSQLState(), w.getMessage());
      assertFalse(rs.rowUpdated());
      assertFalse(rs.rowDeleted());
    } else {
      SQLException e = assertThrows(SQLException.class, () -> change.move(rs));
      assertEquals("HY000", e.getSQLState());
      assertTrue(e.getMessage().contains("was not found as it was fetched"), e.getMessage());
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aChangeOfARowDeletedSinceTheQueryIsToldAndWritesNothing(String source) throws SQLException {
    String t = table("gone");
    try (Connection c = connect(source); Connection other = connect(source)) {
      fill(c, t);
      try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_UPDATABLE);
           ResultSet rs = s.executeQuery("SELECT id, name FROM " + t + " ORDER BY id")) {
        assertTrue(rs.absolute(3));
        run(other, "DELETE FROM " + t + " WHERE id IN (2, 3)");
        assertTrue(rs.absolute(2));
        rs.updateString("name", "lost");
        missed(source, rs, r -> {
          r.updateRow();
          return true;
        });
        assertTrue(rs.absolute(3));
        missed(source, rs, r -> {
          r.deleteRow();
          return true;
        });
        // The result goes on serving the other rows.
        assertTrue(rs.absolute(4));
        assertEquals(4, rs.getInt(1));
      }
      List<String> names = new ArrayList<>();
      try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT id FROM " + t + " ORDER BY id")) {
        while (rs.next()) names.add(rs.getString(1));
      }
      assertEquals(List.of("1", "4", "5", "6", "7", "8", "9", "10"), names);
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void columnsLeftOutKeepTheirValuesOrTheChangeIsRefused(String source) throws SQLException {
    String t = table("kept");
    String third = isPg(source) ? "CAST(0.1 AS DOUBLE PRECISION) + CAST(0.2 AS DOUBLE PRECISION)" : "0.1 + 0.2";
    try (Connection c = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20), n INTEGER, ratio DOUBLE PRECISION)",
          "INSERT INTO " + t + " VALUES (1, 'one', 7, NULL), (2, 'two', 8, " + third + ")");
      try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_UPDATABLE);
           ResultSet rs = s.executeQuery("SELECT id, name, n, ratio FROM " + t + " ORDER BY id")) {
        assertTrue(rs.absolute(1));
        rs.updateString("name", "first");
        rs.updateRow();
        assertTrue(rs.absolute(2));
        rs.updateString("name", "second");
        if (isPg(source)) {
          rs.updateRow();
        } else {
          // SQLite's driver serves a floating-point value rounded to 15 digits: writing it back
          // could change it, so the ratio must be given with the change.
          SQLException refused = assertThrows(SQLException.class, rs::updateRow);
          assertEquals("HY000", refused.getSQLState(), refused.getMessage());
          rs.updateString("name", "second");
          rs.updateDouble("ratio", 0.5);
          rs.updateRow();
        }
        rs.moveToInsertRow();
        rs.updateInt("id", 3);
        rs.insertRow();
      }
      List<String> rows = new ArrayList<>();
      try (Statement s = c.createStatement();
           ResultSet rs = s.executeQuery("SELECT id, name, n, ratio FROM " + t + " ORDER BY id")) {
        while (rs.next()) {
          String ratio = rs.getObject(4) == null ? "-" : String.valueOf(rs.getDouble(4));
          rows.add(rs.getInt(1) + " " + rs.getString(2) + " " + rs.getString(3) + " " + ratio);
        }
      }
      assertEquals(List.of("1 first 7 -", "2 second 8 " + (isPg(source) ? 0.1 + 0.2 : 0.5), "3 null null -"), rows);
      drop(c, t);
    }
  }
}

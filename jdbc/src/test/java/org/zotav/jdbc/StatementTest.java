// StatementTest.java — executing through the driver: update counts, several results, batches
// with a failing statement, prepared inserts with every setter read back, prepared batches,
// cursor names, cancel, statements released on the gateway when closed, and failures in the
// SQLException subclass of their state's class.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.sql.BatchUpdateException;
import java.sql.Connection;
import java.sql.Date;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Time;
import java.sql.Timestamp;
import java.sql.Types;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

class StatementTest extends GatewayFixture {
  @ParameterizedTest
  @MethodSource("sources")
  void updatesCountTheirRowsAndQueriesGiveResults(String source) throws SQLException {
    String t = table("counts");
    try (Connection c = connect(source); Statement s = c.createStatement()) {
      drop(c, t);
      assertFalse(s.execute("CREATE TABLE " + t + " (id INTEGER, v VARCHAR(10))"));
      assertEquals(1, s.executeUpdate("INSERT INTO " + t + " VALUES (1, 'a')"));
      assertEquals(2, s.executeLargeUpdate("INSERT INTO " + t + " SELECT id + 1, v FROM " + t + " UNION ALL SELECT id + 2, v FROM " + t));
      assertEquals(3, s.executeUpdate("UPDATE " + t + " SET v = 'b'"));
      assertEquals(0, s.executeUpdate("DELETE FROM " + t + " WHERE id > 100"));
      assertTrue(s.execute("SELECT id FROM " + t + " ORDER BY id"));
      assertEquals(-1, s.getUpdateCount());
      try (ResultSet rs = s.getResultSet()) {
        assertTrue(rs.next());
        assertEquals(1, rs.getInt(1));
      }
      assertFalse(s.execute("UPDATE " + t + " SET v = 'c' WHERE id = 1"));
      assertEquals(1, s.getUpdateCount());
      assertNull(s.getResultSet());
      SQLException e = assertThrows(SQLException.class, () -> s.executeUpdate("SELECT id FROM " + t));
      assertEquals("07000", e.getSQLState());
      assertThrows(SQLException.class, () -> s.executeQuery("DELETE FROM " + t + " WHERE id = 99"));
      SQLException bad = assertThrows(SQLException.class, () -> s.executeQuery("SELECT FROM WHERE"));
      assertNotNull(bad.getSQLState());
      assertFalse(bad.getMessage().isEmpty());
      // The statement is still usable after a failure.
      try (ResultSet rs = s.executeQuery("SELECT count(*) FROM " + t)) {
        assertTrue(rs.next());
        assertEquals(3, rs.getInt(1));
      }
      drop(c, t);
    }
  }

  @Test
  void severalResultsArriveOneAfterTheOther() throws SQLException {
    try (Connection c = connect(GatewayServer.PG); Statement s = c.createStatement()) {
      assertTrue(s.execute("SELECT 1 AS a; SELECT 'two' AS b, 3 AS c; SELECT 4"));
      try (ResultSet rs = s.getResultSet()) {
        assertTrue(rs.next());
        assertEquals(1, rs.getInt("a"));
      }
      assertTrue(s.getMoreResults());
      ResultSet second = s.getResultSet();
      assertTrue(second.next());
      assertEquals("two", second.getString("b"));
      assertEquals(3, second.getInt("c"));
      assertTrue(s.getMoreResults());
      assertTrue(second.isClosed());
      try (ResultSet rs = s.getResultSet()) {
        assertTrue(rs.next());
        assertEquals(4, rs.getInt(1));
      }
      assertFalse(s.getMoreResults());
      assertEquals(-1, s.getUpdateCount());
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aBatchGoesOnPastAFailingStatementAndReportsEveryCount(String source) throws SQLException {
    String t = table("batch");
    try (Connection c = connect(source); Statement s = c.createStatement()) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v VARCHAR(10))");
      s.addBatch("INSERT INTO " + t + " VALUES (1, 'a')");
      s.addBatch("INSERT INTO " + t + " VALUES (2, 'b')");
      s.addBatch("UPDATE " + t + " SET v = 'z'");
      assertArrayEquals(new int[] {1, 1, 2}, s.executeBatch());
      if (isPg(source)) c.setAutoCommit(true);
      s.addBatch("INSERT INTO " + t + " VALUES (3, 'c')");
      s.addBatch("INSERT INTO " + t + " VALUES (1, 'duplicate')");
      s.addBatch("INSERT INTO " + t + " VALUES (4, 'd')");
      BatchUpdateException e = assertThrows(BatchUpdateException.class, s::executeBatch);
      assertArrayEquals(new int[] {1, Statement.EXECUTE_FAILED, 1}, e.getUpdateCounts());
      assertNotNull(e.getSQLState());
      assertTrue(e.getMessage().toLowerCase().contains("unique") || e.getMessage().toLowerCase().contains("duplicate")
          || e.getMessage().toLowerCase().contains("constraint"), e.getMessage());
      try (ResultSet rs = s.executeQuery("SELECT count(*) FROM " + t)) {
        assertTrue(rs.next());
        assertEquals(4, rs.getInt(1));
      }
      assertArrayEquals(new int[0], s.executeBatch());
      // A statement longer than the gateway's batch buffer still runs.
      String longText = "INSERT INTO " + t + " VALUES (5, 'e')" + " ".repeat(3000);
      s.addBatch(longText);
      s.addBatch("DELETE FROM " + t + " WHERE id = 5");
      assertArrayEquals(new int[] {1, 1}, s.executeBatch());
      // The large forms count the same.
      s.addBatch("INSERT INTO " + t + " VALUES (6, 'f')");
      s.addBatch("UPDATE " + t + " SET v = 'all'");
      assertArrayEquals(new long[] {1, 5}, s.executeLargeBatch());
      assertFalse(s.execute("DELETE FROM " + t + " WHERE id > 3"));
      assertEquals(2, s.getLargeUpdateCount());
      drop(c, t);
    }
  }

  /** One setter: the column type on each data source, how to set it, and how to read it back. */
  record Setter(String name, String sqliteType, String pgType, Binder bind, Object expected, Reader read)
      implements TypedColumns.Typed {}

  interface Binder {
    void bind(PreparedStatement ps, int i) throws SQLException;
  }

  interface Reader {
    Object read(ResultSet rs, int i) throws SQLException;
  }

  static final byte[] BYTES = "\0binary\u00ff".getBytes(StandardCharsets.ISO_8859_1);

  static final List<Setter> SETTERS = List.of(
      new Setter("p_int", "INTEGER", "INTEGER", (ps, i) -> ps.setInt(i, -123456), -123456, ResultSet::getInt),
      new Setter("p_short", "SMALLINT", "SMALLINT", (ps, i) -> ps.setShort(i, (short) -5), (short) -5, ResultSet::getShort),
      new Setter("p_byte", "SMALLINT", "SMALLINT", (ps, i) -> ps.setByte(i, (byte) 12), (byte) 12, ResultSet::getByte),
      new Setter("p_long", "BIGINT", "BIGINT", (ps, i) -> ps.setLong(i, 1234567890123L), 1234567890123L, ResultSet::getLong),
      new Setter("p_bool", "BIT", "BOOLEAN", (ps, i) -> ps.setBoolean(i, true), true, ResultSet::getBoolean),
      new Setter("p_double", "DOUBLE", "DOUBLE PRECISION", (ps, i) -> ps.setDouble(i, -1.5e10), -1.5e10, ResultSet::getDouble),
      new Setter("p_float", "REAL", "REAL", (ps, i) -> ps.setFloat(i, 0.75f), 0.75f, ResultSet::getFloat),
      new Setter("p_dec", "DECIMAL(20,4)", "NUMERIC(20,4)", (ps, i) -> ps.setBigDecimal(i, new BigDecimal("-98765432.1234")),
          new BigDecimal("-98765432.1234"), ResultSet::getBigDecimal),
      new Setter("p_text", "VARCHAR(40)", "VARCHAR(40)", (ps, i) -> ps.setString(i, "it's \"quoted\""), "it's \"quoted\"",
          ResultSet::getString),
      new Setter("p_date", "DATE", "DATE", (ps, i) -> ps.setDate(i, Date.valueOf("2023-12-31")), Date.valueOf("2023-12-31"),
          ResultSet::getDate),
      new Setter("p_time", "TIME", "TIME", (ps, i) -> ps.setTime(i, Time.valueOf("23:59:58")), Time.valueOf("23:59:58"),
          ResultSet::getTime),
      new Setter("p_ts", "TIMESTAMP", "TIMESTAMP", (ps, i) -> ps.setTimestamp(i, Timestamp.valueOf("2020-02-29 12:34:56.789")),
          Timestamp.valueOf("2020-02-29 12:34:56.789"), ResultSet::getTimestamp),
      new Setter("p_bytes", "BLOB", "BYTEA", (ps, i) -> ps.setBytes(i, BYTES), BYTES, ResultSet::getBytes),
      new Setter("p_object", "DATE", "DATE", (ps, i) -> ps.setObject(i, LocalDate.of(1999, 9, 9)), LocalDate.of(1999, 9, 9),
          (rs, i) -> rs.getObject(i, LocalDate.class)),
      new Setter("p_chars", "TEXT", "TEXT", (ps, i) -> ps.setCharacterStream(i, new java.io.StringReader("from a reader")),
          "from a reader", ResultSet::getString),
      new Setter("p_ascii", "TEXT", "TEXT",
          (ps, i) -> ps.setAsciiStream(i, new java.io.ByteArrayInputStream("ascii bytes".getBytes(StandardCharsets.US_ASCII))),
          "ascii bytes", ResultSet::getString),
      new Setter("p_nstring", "VARCHAR(40)", "VARCHAR(40)", (ps, i) -> ps.setNString(i, "Zoë Ωμέγα"), "Zoë Ωμέγα",
          ResultSet::getString),
      new Setter("p_clob", "TEXT", "TEXT", (ps, i) -> ps.setClob(i, new java.io.StringReader("a clob's text")),
          "a clob's text", ResultSet::getString),
      new Setter("p_blob", "BLOB", "BYTEA", (ps, i) -> ps.setBlob(i, new java.io.ByteArrayInputStream(BYTES)), BYTES,
          ResultSet::getBytes),
      new Setter("p_objts", "TIMESTAMP", "TIMESTAMP", (ps, i) -> ps.setObject(i, LocalDateTime.of(2001, 2, 3, 4, 5, 6)),
          LocalDateTime.of(2001, 2, 3, 4, 5, 6), (rs, i) -> rs.getObject(i, LocalDateTime.class)),
      new Setter("p_objint", "INTEGER", "INTEGER", (ps, i) -> ps.setObject(i, 77), 77, ResultSet::getInt),
      new Setter("p_objdec", "DECIMAL(10,2)", "NUMERIC(10,2)", (ps, i) -> ps.setObject(i, "12.25", Types.DECIMAL),
          new BigDecimal("12.25"), ResultSet::getBigDecimal));

  @ParameterizedTest
  @MethodSource("sources")
  void everySetterIsReadBackAndNullsByType(String source) throws SQLException {
    String t = table("setters");
    try (Connection c = connect(source)) {
      drop(c, t);
      StringBuilder insert = new StringBuilder("INSERT INTO " + t + " VALUES (?");
      for (int i = 0; i < SETTERS.size(); i++) insert.append(", ?");
      run(c, TypedColumns.create(source, t, SETTERS));
      try (PreparedStatement ps = c.prepareStatement(insert + ")")) {
        assertEquals(SETTERS.size() + 1, ps.getParameterMetaData().getParameterCount());
        ps.setInt(1, 1);
        for (int i = 0; i < SETTERS.size(); i++) SETTERS.get(i).bind.bind(ps, i + 2);
        assertEquals(1, ps.executeUpdate());
        ps.setInt(1, 2);
        for (int i = 0; i < SETTERS.size(); i++) {
          String type = isPg(source) ? SETTERS.get(i).pgType : SETTERS.get(i).sqliteType;
          ps.setNull(i + 2, jdbcType(type));
        }
        assertEquals(1, ps.executeUpdate());
      }
      try (PreparedStatement q = c.prepareStatement("SELECT * FROM " + t + " WHERE id = ?")) {
        q.setInt(1, 1);
        try (ResultSet rs = q.executeQuery()) {
          assertTrue(rs.next());
          for (int i = 0; i < SETTERS.size(); i++) {
            Setter k = SETTERS.get(i);
            Object got = k.read.read(rs, i + 2);
            if (k.expected instanceof byte[]) assertArrayEquals((byte[]) k.expected, (byte[]) got, k.name);
            else assertEquals(k.expected, got, k.name);
          }
        }
        q.setInt(1, 2);
        try (ResultSet rs = q.executeQuery()) {
          assertTrue(rs.next());
          for (int i = 0; i < SETTERS.size(); i++) {
            rs.getString(i + 2);
            assertTrue(rs.wasNull(), SETTERS.get(i).name);
          }
        }
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aTimestampsFractionIsWrittenToTheDescribedDigitsAndReadWhole(String source) throws SQLException {
    String t = table("nanos");
    // The gateway binds a timestamp parameter with the fractional digits the data source
    // describes for it, three when it describes none, as both drivers here do.
    int[] nanos = {0, 1_000_000, 123_000_000, 123_456_789, 999_999_999};
    try (Connection c = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER, ts TIMESTAMP)");
      try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?, ?)")) {
        for (int i = 0; i < nanos.length; i++) {
          Timestamp ts = Timestamp.valueOf("2021-06-30 23:59:58");
          ts.setNanos(nanos[i]);
          ps.setInt(1, i);
          ps.setTimestamp(2, ts);
          ps.executeUpdate();
        }
      }
      try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT ts FROM " + t + " ORDER BY id")) {
        for (int n : nanos) {
          assertTrue(rs.next());
          Timestamp got = rs.getTimestamp(1);
          assertEquals(Timestamp.valueOf("2021-06-30 23:59:58").getTime() / 1000, got.getTime() / 1000, "nanos " + n);
          assertEquals(n / 1_000_000 * 1_000_000, got.getNanos(), "nanos " + n);
        }
      }
      if (isPg(source)) {
        // A value of the database's own comes with all the digits it has.
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT TIMESTAMP '2021-06-30 23:59:58.123456'")) {
          assertTrue(rs.next());
          assertEquals(123_456_000, rs.getTimestamp(1).getNanos());
          assertEquals(LocalDateTime.of(2021, 6, 30, 23, 59, 58, 123_456_000), rs.getObject(1, LocalDateTime.class));
        }
      }
      drop(c, t);
    }
  }

  static int jdbcType(String declared) {
    String d = declared.toUpperCase();
    if (d.startsWith("INTEGER")) return Types.INTEGER;
    if (d.startsWith("SMALLINT")) return Types.SMALLINT;
    if (d.startsWith("BIGINT")) return Types.BIGINT;
    if (d.startsWith("BIT") || d.startsWith("BOOLEAN")) return Types.BIT;
    if (d.startsWith("DOUBLE")) return Types.DOUBLE;
    if (d.startsWith("REAL")) return Types.REAL;
    if (d.startsWith("DECIMAL") || d.startsWith("NUMERIC")) return Types.DECIMAL;
    if (d.startsWith("DATE")) return Types.DATE;
    if (d.startsWith("TIMESTAMP")) return Types.TIMESTAMP;
    if (d.startsWith("TIME")) return Types.TIME;
    if (d.startsWith("BLOB") || d.startsWith("BYTEA")) return Types.VARBINARY;
    return Types.VARCHAR;
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aPreparedBatchSendsEachRowAsAParameterSet(String source) throws SQLException {
    String t = table("pbatch");
    try (Connection c = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v VARCHAR(20), d DATE, ts TIMESTAMP, b "
          + (isPg(source) ? "BYTEA" : "BLOB") + ")");
      try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?, ?, ?, ?, ?)")) {
        for (int id = 1; id <= 3; id++) {
          ps.setInt(1, id == 3 ? 1 : id);
          ps.setString(2, "row " + id);
          ps.setDate(3, Date.valueOf("2024-03-0" + id));
          ps.setTimestamp(4, Timestamp.valueOf("2024-03-0" + id + " 10:11:12"));
          if (id == 2) ps.setNull(5, Types.VARBINARY);
          else ps.setBytes(5, new byte[] {(byte) id, 0, (byte) 0xFE});
          ps.addBatch();
        }
        ps.setInt(1, 4);
        ps.setString(2, "row 4");
        ps.setDate(3, Date.valueOf("2024-03-04"));
        ps.setTimestamp(4, null);
        ps.setBytes(5, new byte[] {4});
        ps.addBatch();
        BatchUpdateException e = assertThrows(BatchUpdateException.class, ps::executeBatch);
        assertArrayEquals(new int[] {1, 1, Statement.EXECUTE_FAILED, 1}, e.getUpdateCounts());
      }
      try (Statement s = c.createStatement();
           ResultSet rs = s.executeQuery("SELECT id, v, d, ts, b FROM " + t + " ORDER BY id")) {
        assertTrue(rs.next());
        assertEquals("row 1", rs.getString(2));
        assertEquals(Date.valueOf("2024-03-01"), rs.getDate(3));
        assertEquals(Timestamp.valueOf("2024-03-01 10:11:12"), rs.getTimestamp(4));
        assertArrayEquals(new byte[] {1, 0, (byte) 0xFE}, rs.getBytes(5));
        assertTrue(rs.next());
        assertEquals(2, rs.getInt(1));
        assertNull(rs.getBytes(5));
        assertTrue(rs.next());
        assertEquals(4, rs.getInt(1));
        assertNull(rs.getTimestamp(4));
        assertFalse(rs.next());
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void cursorNamesAndCancelLeaveTheConversationUsable(String source) throws SQLException {
    try (Connection c = connect(source); Statement s = c.createStatement()) {
      if (isPg(source)) {
        s.setCursorName("zt_cursor");
        assertEquals("zt_cursor", s.executeQuery("SELECT 1").getCursorName());
      } else {
        // The SQLite driver has no cursor names: its refusal comes through as it is.
        SQLException refused = assertThrows(SQLException.class, () -> s.setCursorName("zt_cursor"));
        assertTrue(refused.getMessage().contains("does not support"), refused.getMessage());
      }
      String many = isPg(source) ? "SELECT x FROM generate_series(1, 50000) x"
          : "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 50000) SELECT x FROM r";
      ResultSet rs = s.executeQuery(many);
      assertTrue(rs.next());
      Thread other = new Thread(() -> {
        try {
          s.cancel();
        } catch (SQLException e) {
          throw new RuntimeException(e);
        }
      });
      other.start();
      assertTimeoutJoin(other);
      SQLException e = assertThrows(SQLException.class, () -> {
        while (rs.next()) {
          // read until the cancel is seen
        }
      });
      assertEquals("HY008", e.getSQLState());
      try (ResultSet again = s.executeQuery("SELECT 7")) {
        assertTrue(again.next());
        assertEquals(7, again.getInt(1));
      }
    }
  }

  static void assertTimeoutJoin(Thread t) {
    try {
      t.join(10_000);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    assertFalse(t.isAlive(), "cancel did not return");
  }

  @ParameterizedTest
  @MethodSource("sources")
  void closingReleasesTheStatementAndEveryUseAfterwardsFails(String source) throws SQLException {
    try (Connection c = connect(source)) {
      Statement s = c.createStatement();
      ResultSet rs = s.executeQuery("SELECT 1");
      s.close();
      s.close();
      assertTrue(rs.isClosed());
      assertTrue(s.isClosed());
      assertThrows(SQLException.class, () -> s.executeQuery("SELECT 1"));
      assertThrows(SQLException.class, rs::next);
      // Many statements made and closed in turn leave the session usable.
      for (int i = 0; i < 200; i++) {
        try (PreparedStatement ps = c.prepareStatement("SELECT ?")) {
          ps.setInt(1, i);
          try (ResultSet r = ps.executeQuery()) {
            assertTrue(r.next());
            assertEquals(i, r.getInt(1));
          }
        }
      }
    }
  }

  @Test
  void aClosedStatementNoLongerCountsAgainstTheGatewaysLimit() throws Exception {
    try (GatewayServer limited = new GatewayServer(java.util.Map.of("MaxStatements", "3"));
         Connection c = limited.connect(GatewayServer.SQLITE)) {
      // A statement takes its place on the gateway at its first execution.
      List<Statement> open = new java.util.ArrayList<>();
      for (int i = 0; i < 3; i++) {
        open.add(c.createStatement());
        open.get(i).execute("SELECT 1");
      }
      Statement fourth = c.createStatement();
      SQLException refused = assertThrows(SQLException.class, () -> fourth.execute("SELECT 1"));
      assertTrue(refused.getMessage().contains("Limit on the number of open statements exceeded (MaxStatements = 3)"),
          refused.getMessage());
      fourth.close();
      open.remove(0).close();
      open.add(c.prepareStatement("SELECT 1"));
      for (Statement s : open) s.close();
      // Every way a statement ends gives its place back: closed with its result read, with its
      // result still open, a prepared one, and the statements behind catalog results.
      for (int i = 0; i < 10; i++) {
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT " + i)) {
          assertTrue(rs.next());
        }
        Statement left = c.createStatement();
        assertTrue(left.executeQuery("SELECT 1").next());
        left.close();
        try (PreparedStatement ps = c.prepareStatement("SELECT ?")) {
          ps.setInt(1, i);
          ps.executeQuery().close();
        }
        c.getMetaData().getTables(null, null, "%", null).close();
        c.getMetaData().getTypeInfo().close();
      }
      List<Statement> again = new java.util.ArrayList<>();
      for (int i = 0; i < 3; i++) {
        again.add(c.createStatement());
        assertTrue(again.get(i).execute("SELECT 1"));
      }
      for (Statement s : again) s.close();
    }
  }

  /** A failing statement, the SQLSTATE the data source gives it, and the subclass of that state's class. */
  record Failure(String sql, String state, Class<? extends SQLException> kind) {}

  @Test
  void aFailureCarriesTheDataSourcesStateCodeAndMessageInTheSubclassOfItsClass() throws SQLException {
    String t = table("states");
    List<Failure> failures = List.of(
        new Failure("SELECT FROM WHERE", "42601", java.sql.SQLSyntaxErrorException.class),
        new Failure("SELECT * FROM " + t + "_missing", "42P01", java.sql.SQLSyntaxErrorException.class),
        new Failure("INSERT INTO " + t + " VALUES (1)", "23505", java.sql.SQLIntegrityConstraintViolationException.class),
        new Failure("INSERT INTO " + t + " VALUES (NULL)", "23502", java.sql.SQLIntegrityConstraintViolationException.class),
        new Failure("SELECT 1 / 0", "22012", java.sql.SQLDataException.class),
        new Failure("SELECT CAST('x' AS INTEGER)", "22P02", java.sql.SQLDataException.class),
        new Failure(raise("40001"), "40001", java.sql.SQLTransactionRollbackException.class),
        new Failure(raise("28P01"), "28P01", java.sql.SQLInvalidAuthorizationSpecException.class),
        new Failure(raise("0A000"), "0A000", java.sql.SQLFeatureNotSupportedException.class),
        new Failure(raise("08006"), "08006", java.sql.SQLNonTransientConnectionException.class),
        new Failure(raise("P0001"), "P0001", SQLException.class));
    try (Connection c = connect(GatewayServer.PG); Statement s = c.createStatement()) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)", "INSERT INTO " + t + " VALUES (1)");
      for (Failure f : failures) {
        SQLException e = assertThrows(SQLException.class, () -> s.execute(f.sql), f.sql);
        assertEquals(f.state, e.getSQLState(), f.sql);
        assertEquals(f.kind, e.getClass(), f.sql);
        // The data source driver's own number for the error, and the server's text.
        assertTrue(e.getErrorCode() != 0, f.sql);
        assertTrue(e.getMessage().startsWith("ERROR: "), e.getMessage());
        if (f.sql.startsWith("DO ")) assertTrue(e.getMessage().contains("zt raised " + f.state), e.getMessage());
      }
      drop(c, t);
    }
  }

  static String raise(String state) {
    return "DO $$ BEGIN RAISE EXCEPTION 'zt raised %', '" + state + "' USING ERRCODE = '" + state + "'; END $$";
  }

  @Test
  void aQueryTimeoutStopsASlowQuery() throws SQLException {
    assumeTrue(GatewayServer.postgresAvailable());
    try (Connection c = connect(GatewayServer.PG); Statement s = c.createStatement()) {
      s.setQueryTimeout(1);
      long start = System.nanoTime();
      SQLException e = assertThrows(SQLException.class, () -> s.execute("SELECT pg_sleep(20)"));
      assertTrue(System.nanoTime() - start < 15_000_000_000L, "the query ran on");
      assertTrue(e instanceof java.sql.SQLTimeoutException, e.getSQLState() + " " + e);
      try (ResultSet rs = s.executeQuery("SELECT 1")) {
        assertTrue(rs.next());
      }
    }
  }
}

// ResultSetTest.java — reading results through the driver: every getter on every column type
// with NULLs, the JDBC default mapping and java.time, wide results, a value of a million
// characters, non-ASCII text in every unicode mode, and long values as streams.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.InputStream;
import java.io.Reader;
import java.math.BigDecimal;
import java.sql.Blob;
import java.sql.Clob;
import java.sql.Connection;
import java.sql.Date;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLDataException;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Time;
import java.sql.Timestamp;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

class ResultSetTest extends GatewayFixture {
  interface Getter {
    Object get(ResultSet rs, int column) throws SQLException;
  }

  /** One column: its type on each data source, a literal, the typed getter, what it gives, and what NULL gives. */
  record Column(String name, String sqliteType, String pgType, String sqliteLiteral, String pgLiteral,
      Getter getter, Object expected, Object whenNull, Class<?> objectClass) implements TypedColumns.Typed {}

  static final byte[] BYTES = {0, (byte) 0xFF, 0x10, 'a'};

  static final List<Column> COLUMNS = List.of(
      new Column("c_int", "INTEGER", "INTEGER", "42", "42", ResultSet::getInt, 42, 0, Integer.class),
      new Column("c_small", "SMALLINT", "SMALLINT", "-7", "-7", ResultSet::getShort, (short) -7, (short) 0, Integer.class),
      new Column("c_big", "BIGINT", "BIGINT", "9000000000", "9000000000", ResultSet::getLong, 9000000000L, 0L, Long.class),
      new Column("c_double", "DOUBLE", "DOUBLE PRECISION", "2.5", "2.5", ResultSet::getDouble, 2.5, 0.0, Double.class),
      new Column("c_real", "REAL", "REAL", "0.25", "0.25", ResultSet::getFloat, 0.25f, 0.0f, null),
      new Column("c_dec", "DECIMAL(12,3)", "NUMERIC(12,3)", "'12345.678'", "12345.678", ResultSet::getBigDecimal,
          new BigDecimal("12345.678"), null, null),
      new Column("c_text", "VARCHAR(40)", "VARCHAR(40)", "'hello'", "'hello'", ResultSet::getString, "hello", null, String.class),
      new Column("c_char", "CHAR(5)", "CHAR(5)", "'ab   '", "'ab'", (rs, c) -> rs.getString(c).trim(), "ab", null, String.class),
      new Column("c_date", "DATE", "DATE", "'2024-01-31'", "'2024-01-31'", ResultSet::getDate, Date.valueOf("2024-01-31"),
          null, Date.class),
      new Column("c_time", "TIME", "TIME", "'13:05:09'", "'13:05:09'", ResultSet::getTime, Time.valueOf("13:05:09"),
          null, Time.class),
      new Column("c_ts", "TIMESTAMP", "TIMESTAMP", "'2024-01-31 13:05:09.125'", "'2024-01-31 13:05:09.125'",
          ResultSet::getTimestamp, Timestamp.valueOf("2024-01-31 13:05:09.125"), null, Timestamp.class),
      new Column("c_bool", "BIT", "BOOLEAN", "1", "true", ResultSet::getBoolean, true, false, null),
      new Column("c_bytes", "BLOB", "BYTEA", "X'00FF1061'", "'\\x00ff1061'::bytea", ResultSet::getBytes, BYTES, null,
          byte[].class));

  @ParameterizedTest
  @MethodSource("sources")
  void everyGetterReadsEveryTypeAndItsNull(String source) throws SQLException {
    String t = table("types");
    try (Connection c = connect(source)) {
      drop(c, t);
      StringBuilder values = new StringBuilder("INSERT INTO " + t + " VALUES (1");
      for (Column k : COLUMNS) values.append(", ").append(isPg(source) ? k.pgLiteral : k.sqliteLiteral);
      run(c, TypedColumns.create(source, t, COLUMNS), values + ")", "INSERT INTO " + t + " (id) VALUES (2)");
      try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT * FROM " + t + " ORDER BY id")) {
        assertTrue(rs.next());
        for (int i = 0; i < COLUMNS.size(); i++) {
          Column k = COLUMNS.get(i);
          int col = i + 2;
          Object got = k.getter.get(rs, col);
          if (k.expected instanceof byte[]) assertArrayEquals((byte[]) k.expected, (byte[]) got, k.name);
          else assertEquals(k.expected, got, k.name);
          assertFalse(rs.wasNull(), k.name);
          assertEquals(got instanceof byte[] ? null : rs.getString(col), rs.getString(k.name) instanceof String
              && !(got instanceof byte[]) ? rs.getString(k.name) : null, k.name);
          Object object = rs.getObject(col);
          if (k.objectClass != null) assertEquals(k.objectClass, object.getClass(), k.name + " getObject");
        }
        assertEquals(LocalDate.of(2024, 1, 31), rs.getObject("c_date", LocalDate.class));
        assertEquals(LocalTime.of(13, 5, 9), rs.getObject("c_time", LocalTime.class));
        assertEquals(LocalDateTime.of(2024, 1, 31, 13, 5, 9, 125_000_000), rs.getObject("c_ts", LocalDateTime.class));
        assertEquals(0, new BigDecimal("0.25").compareTo(rs.getBigDecimal("c_real")));
        assertEquals(42L, rs.getObject("c_int", Long.class));
        assertEquals("42", rs.getObject("c_int", String.class));
        assertThrows(SQLDataException.class, () -> rs.getInt("c_text"));
        // A value that does not fit the type asked for is a data exception too.
        assertEquals("22003", assertThrows(SQLDataException.class, () -> rs.getInt("c_big")).getSQLState());
        everyGetterOnEveryColumn(rs, false);

        assertTrue(rs.next());
        for (int i = 0; i < COLUMNS.size(); i++) {
          Column k = COLUMNS.get(i);
          assertEquals(k.whenNull, k.name.equals("c_char") ? rs.getString(i + 2) : k.getter.get(rs, i + 2), k.name);
          assertTrue(rs.wasNull(), k.name);
          assertNull(rs.getObject(i + 2), k.name);
          assertNull(rs.getString(i + 2), k.name);
        }
        assertNull(rs.getObject("c_date", LocalDate.class));
        everyGetterOnEveryColumn(rs, true);
        assertFalse(rs.next());
      }
      drop(c, t);
    }
  }

  /** Every getter of a column by number, under its name. */
  static final java.util.Map<String, Getter> GETTERS = new java.util.LinkedHashMap<>();

  static {
    GETTERS.put("getString", ResultSet::getString);
    GETTERS.put("getNString", ResultSet::getNString);
    GETTERS.put("getBoolean", ResultSet::getBoolean);
    GETTERS.put("getByte", ResultSet::getByte);
    GETTERS.put("getShort", ResultSet::getShort);
    GETTERS.put("getInt", ResultSet::getInt);
    GETTERS.put("getLong", ResultSet::getLong);
    GETTERS.put("getFloat", ResultSet::getFloat);
    GETTERS.put("getDouble", ResultSet::getDouble);
    GETTERS.put("getBigDecimal", ResultSet::getBigDecimal);
    GETTERS.put("getBytes", ResultSet::getBytes);
    GETTERS.put("getDate", ResultSet::getDate);
    GETTERS.put("getTime", ResultSet::getTime);
    GETTERS.put("getTimestamp", ResultSet::getTimestamp);
    GETTERS.put("getObject", ResultSet::getObject);
    GETTERS.put("getAsciiStream", ResultSet::getAsciiStream);
    GETTERS.put("getBinaryStream", ResultSet::getBinaryStream);
    GETTERS.put("getCharacterStream", ResultSet::getCharacterStream);
    GETTERS.put("getNCharacterStream", ResultSet::getNCharacterStream);
    GETTERS.put("getBlob", ResultSet::getBlob);
    GETTERS.put("getClob", ResultSet::getClob);
    GETTERS.put("getNClob", ResultSet::getNClob);
    GETTERS.put("getURL", ResultSet::getURL);
    GETTERS.put("getObject(LocalDate)", (rs, c) -> rs.getObject(c, LocalDate.class));
    GETTERS.put("getObject(LocalTime)", (rs, c) -> rs.getObject(c, LocalTime.class));
    GETTERS.put("getObject(LocalDateTime)", (rs, c) -> rs.getObject(c, LocalDateTime.class));
    GETTERS.put("getObject(BigDecimal)", (rs, c) -> rs.getObject(c, BigDecimal.class));
    GETTERS.put("getObject(Integer)", (rs, c) -> rs.getObject(c, Integer.class));
    GETTERS.put("getObject(byte[])", (rs, c) -> rs.getObject(c, byte[].class));
  }

  /**
   * Calls every getter on every column of the current row: a value gives something or an
   * SQLException (a data exception when its state is of class 22), and numbers agree whatever
   * getter reads them; NULL gives the getter's null value with wasNull.
   */
  static void everyGetterOnEveryColumn(ResultSet rs, boolean nulls) throws SQLException {
    for (int i = 0; i < COLUMNS.size(); i++) {
      Column k = COLUMNS.get(i);
      int col = i + 2;
      for (var g : GETTERS.entrySet()) {
        String what = k.name + " " + g.getKey() + (nulls ? " of NULL" : "");
        if (nulls) {
          Object got = g.getValue().get(rs, col);
          assertTrue(got == null || got.equals(false) || (got instanceof Number n && n.doubleValue() == 0), what + ": " + got);
          assertTrue(rs.wasNull(), what);
          continue;
        }
        try {
          assertNotNull(g.getValue().get(rs, col), what);
          assertFalse(rs.wasNull(), what);
        } catch (SQLException refused) {
          assertNotNull(refused.getSQLState(), what);
          if (refused.getSQLState().startsWith("22")) assertTrue(refused instanceof SQLDataException, what + ": " + refused);
        }
      }
      if (!nulls && k.expected instanceof Number n) {
        assertEquals(n.doubleValue(), rs.getDouble(col), k.name);
        assertEquals(0, new BigDecimal(n.toString()).compareTo(rs.getBigDecimal(col)), k.name);
        assertEquals(n.longValue(), rs.getLong(col), k.name);
      }
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void describesAResultOfTwoHundredColumns(String source) throws SQLException {
    StringBuilder sql = new StringBuilder("SELECT ");
    for (int i = 1; i <= 200; i++) sql.append(i > 1 ? ", " : "").append(i).append(" AS column_number_").append(i);
    try (Connection c = connect(source); Statement s = c.createStatement(); ResultSet rs = s.executeQuery(sql.toString())) {
      ResultSetMetaData md = rs.getMetaData();
      assertEquals(200, md.getColumnCount());
      assertTrue(rs.next());
      for (int i = 1; i <= 200; i++) {
        assertEquals("column_number_" + i, md.getColumnLabel(i));
        assertEquals(i, rs.getInt(i));
        assertEquals(i, rs.getInt("column_number_" + i));
      }
      assertFalse(rs.next());
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aValueOfAMillionCharactersArrivesWholeAmongItsNeighbours(String source) throws Exception {
    String t = table("long");
    StringBuilder b = new StringBuilder(1_000_003);
    for (int i = 0; i < 1_000_003; i++) b.append((char) ('a' + i * 7 % 26));
    String big = b.toString();
    try (Connection c = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER, body TEXT, tail VARCHAR(10))");
      try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?, ?, ?)")) {
        for (int id = 1; id <= 3; id++) {
          ps.setInt(1, id);
          ps.setString(2, id == 2 ? big : "short " + id);
          ps.setString(3, "tail" + id);
          ps.executeUpdate();
        }
      }
      try (Statement s = c.createStatement();
           ResultSet rs = s.executeQuery("SELECT id, body, tail FROM " + t + " ORDER BY id")) {
        for (int id = 1; id <= 3; id++) {
          assertTrue(rs.next());
          assertEquals(id, rs.getInt(1));
          assertEquals(id == 2 ? big : "short " + id, rs.getString(2));
          assertEquals("tail" + id, rs.getString(3));
          if (id == 2) {
            try (Reader r = rs.getCharacterStream(2)) {
              char[] head = new char[5];
              assertEquals(5, r.read(head));
              assertEquals(big.substring(0, 5), new String(head));
              assertEquals(1_000_003 - 5, r.skip(Long.MAX_VALUE));
            }
            Clob clob = rs.getClob(2);
            assertEquals(1_000_003, clob.length());
            assertEquals(big.substring(999_990, 1_000_000), clob.getSubString(999_991, 10));
          }
        }
        assertFalse(rs.next());
      }
      // The last column long: the row is complete once the value is read.
      try (Statement s = c.createStatement();
           ResultSet rs = s.executeQuery("SELECT id, body FROM " + t + " ORDER BY id")) {
        int rows = 0;
        while (rs.next()) {
          rows++;
          assertEquals(rs.getInt(1) == 2 ? big.length() : 7, rs.getString(2).length());
        }
        assertEquals(3, rows);
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void binaryValuesLongerThanABlockReadAsBytesStreamsAndBlobs(String source) throws Exception {
    String t = table("blob");
    byte[] data = new byte[300_000];
    new java.util.Random(5).nextBytes(data);
    try (Connection c = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER, b " + (isPg(source) ? "BYTEA" : "BLOB") + ")");
      try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?, ?)")) {
        ps.setInt(1, 1);
        ps.setBytes(2, data);
        ps.executeUpdate();
        ps.setInt(1, 2);
        ps.setBinaryStream(2, new java.io.ByteArrayInputStream(data, 0, 1000));
        ps.executeUpdate();
      }
      try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT b FROM " + t + " ORDER BY id")) {
        assertTrue(rs.next());
        assertArrayEquals(data, rs.getBytes(1));
        Blob blob = rs.getBlob(1);
        assertEquals(data.length, blob.length());
        assertArrayEquals(java.util.Arrays.copyOfRange(data, 1000, 1010), blob.getBytes(1001, 10));
        try (InputStream in = rs.getBinaryStream(1)) {
          assertArrayEquals(data, in.readAllBytes());
        }
        assertTrue(rs.next());
        assertArrayEquals(java.util.Arrays.copyOf(data, 1000), rs.getBytes(1));
      }
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void nonAsciiTextTravelsInEveryUnicodeMode(String source) throws SQLException {
    String t = table("unicode");
    String text = "Zoë – Ωμέγα, 漢字 and 🎉";
    String longText = text.repeat(40);
    try (Connection setup = connect(source)) {
      drop(setup, t);
      run(setup, "CREATE TABLE " + t + " (id INTEGER, v VARCHAR(2000))");
    }
    for (String mode : new String[] {"0", "1", "2"}) {
      try (Connection c = connect(source, "unicode", mode)) {
        run(c, "DELETE FROM " + t);
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?, ?)")) {
          ps.setInt(1, 1);
          ps.setString(2, text);
          ps.executeUpdate();
          ps.setInt(1, 2);
          ps.setString(2, longText);
          ps.executeUpdate();
        }
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT id, v FROM " + t + " ORDER BY id")) {
          assertTrue(rs.next());
          assertEquals(1, rs.getInt(1), "mode " + mode);
          assertEquals(text, rs.getString(2), "mode " + mode);
          assertTrue(rs.next());
          assertEquals(longText, rs.getString(2), "mode " + mode);
          assertFalse(rs.next());
        }
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT v FROM " + t + " WHERE v = '" + text + "'")) {
          assertTrue(rs.next(), "a literal in the SQL text, mode " + mode);
        }
      }
    }
    try (Connection c = connect(source)) {
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void rowsOfManyBlocksArriveInOrderAndMaxRowsStopsThem(String source) throws SQLException {
    String query = isPg(source) ? "SELECT x, 'row ' || x FROM generate_series(1, 20000) x ORDER BY x"
        : "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 20000) SELECT x, 'row ' || x FROM r";
    try (Connection c = connect(source); Statement s = c.createStatement()) {
      try (ResultSet rs = s.executeQuery(query)) {
        int n = 0;
        while (rs.next()) {
          n++;
          assertEquals(n, rs.getInt(1));
          assertEquals("row " + n, rs.getString(2));
        }
        assertEquals(20000, n);
      }
      s.setMaxRows(1234);
      try (ResultSet rs = s.executeQuery(query)) {
        int n = 0;
        while (rs.next()) n++;
        assertEquals(1234, n);
      }
    }
  }
}

// ZotavPreparedStatement.java — a statement prepared on the gateway, its parameters set one
// call per setter, or a whole parameter set per row of a batch.
//
// Each setter binds its value on the gateway at once (the gateway keeps the binding until the
// value is replaced), and remembers it here, so that addBatch can take the row as a parameter
// set: the batch sends each row with tav_pset_one_go and runs it with Jsql_execute.
package org.zotav.jdbc;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.Reader;
import java.io.StringWriter;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.net.URL;
import java.sql.Array;
import java.sql.BatchUpdateException;
import java.sql.Blob;
import java.sql.CallableStatement;
import java.sql.Clob;
import java.sql.Date;
import java.sql.NClob;
import java.sql.ParameterMetaData;
import java.sql.PreparedStatement;
import java.sql.Ref;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.RowId;
import java.sql.SQLException;
import java.sql.SQLXML;
import java.sql.Time;
import java.sql.Timestamp;
import java.sql.Types;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.List;
import org.zotav.jdbc.wire.Reply;

class ZotavPreparedStatement extends ZotavStatement implements PreparedStatement {
  // Parameter-set record types.
  static final int PSET_NULL = 0;
  static final int PSET_INTEGER = 4;
  static final int PSET_DATE = 91;
  static final int PSET_TIME = 92;
  static final int PSET_TIMESTAMP = 93;
  static final int PSET_BINARY = -3;
  static final int PSET_TEXT = 12;

  /** A parameter's value as a parameter-set record takes it. */
  static final class Param {
    final int type;
    final byte[] value;

    Param(int type, byte[] value) {
      this.type = type;
      this.value = value;
    }
  }

  final String sql;
  final int markers;
  private Param[] params;
  private final List<Param[]> batchRows = new ArrayList<>();

  ZotavPreparedStatement(ZotavConnection connection, String sql, int type, int concurrency, int holdability) {
    super(connection, type, concurrency, holdability);
    this.sql = sql;
    this.markers = countMarkers(sql);
    this.params = new Param[markers];
  }

  /** Prepares the text: on a statement of its own, or, for a scrollable result, on one given its cursor first. */
  void prepare() throws SQLException {
    session.lock().lock();
    try {
      if (resultSetType == ResultSet.TYPE_FORWARD_ONLY && resultSetConcurrency == ResultSet.CONCUR_READ_ONLY) {
        Reply r = session.checked(warnings, "jdbc_prepareStatement", session.hTav, session.text(sql), null);
        hStmt = r.int32(2);
        return;
      }
      ensureHandle();
      setUpCursor(connection.warningSink());
      session.checked(warnings, "jdbc2_prepareStatement", hStmt, session.text(sql));
    } finally {
      session.lock().unlock();
    }
  }

  /** The parameter markers of `sql`: question marks outside quotes and comments. */
  static int countMarkers(String sql) {
    int n = 0;
    for (int i = 0; i < sql.length(); i++) {
      char c = sql.charAt(i);
      if (c == '\'' || c == '"') {
        int j = sql.indexOf(c, i + 1);
        i = j < 0 ? sql.length() : j;
      } else if (c == '-' && i + 1 < sql.length() && sql.charAt(i + 1) == '-') {
        int j = sql.indexOf('\n', i);
        i = j < 0 ? sql.length() : j;
      } else if (c == '/' && i + 1 < sql.length() && sql.charAt(i + 1) == '*') {
        int j = sql.indexOf("*/", i + 2);
        i = j < 0 ? sql.length() : j + 1;
      } else if (c == '?') {
        n++;
      }
    }
    return n;
  }

  // ---------------------------------------------------------------------------------------
  // Executing

  @Override
  public boolean execute() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      resetResults();
      applyLimits();
      Reply r = session.call("Jsql_execute", hStmt);
      return afterExecute(r.rc, "Jsql_execute");
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public ResultSet executeQuery() throws SQLException {
    if (!execute()) throw new SQLException("The statement did not produce a result set", "07000");
    return current;
  }

  @Override
  public int executeUpdate() throws SQLException {
    return (int) Math.min(executeLargeUpdate(), Integer.MAX_VALUE);
  }

  @Override
  public long executeLargeUpdate() throws SQLException {
    session.lock().lock();
    try {
      if (execute()) {
        current.close();
        throw new SQLException("executeUpdate ran a statement that produced a result set", "07000");
      }
      return updateCount;
    } finally {
      session.lock().unlock();
    }
  }

  private SQLException textGiven() {
    return new SQLException("A prepared statement runs its own text; use the methods without SQL", "HY000");
  }

  @Override
  public boolean execute(String sql) throws SQLException {
    throw textGiven();
  }

  @Override
  public ResultSet executeQuery(String sql) throws SQLException {
    throw textGiven();
  }

  @Override
  public long executeLargeUpdate(String sql) throws SQLException {
    throw textGiven();
  }

  @Override
  public void addBatch(String sql) throws SQLException {
    throw textGiven();
  }

  @Override
  public void addBatch() throws SQLException {
    checkOpen();
    for (int i = 0; i < markers; i++) {
      if (params[i] == null) throw new SQLException("Parameter " + (i + 1) + " has no value", "07002");
    }
    batchRows.add(params.clone());
  }

  @Override
  public void clearBatch() throws SQLException {
    checkOpen();
    batchRows.clear();
  }

  @Override
  public long[] executeLargeBatch() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      resetResults();
      List<Param[]> rows = new ArrayList<>(batchRows);
      batchRows.clear();
      long[] counts = new long[rows.size()];
      SQLException firstFailure = null;
      for (int i = 0; i < rows.size(); i++) {
        Reply set = session.call("tav_pset_one_go", hStmt, parameterSet(rows.get(i)));
        short rc = set.rc;
        if (rc == 0 || rc == 1) rc = session.call("Jsql_execute", hStmt).rc;
        if (rc == 0 || rc == 1 || rc == Session.SQL_NO_DATA) {
          if (rc == 1) warnings.add(session.readWarnings());
          Reply n = session.call("Jsql_row_count", hStmt, null);
          counts[i] = rc == Session.SQL_NO_DATA ? 0 : n.int32(1) < 0 ? SUCCESS_NO_INFO : n.int32(1);
        } else {
          counts[i] = EXECUTE_FAILED;
          if (firstFailure == null) firstFailure = session.failure("Jsql_execute", rc);
        }
      }
      if (firstFailure != null) {
        SQLException f = firstFailure;
        throw new BatchUpdateException(f.getMessage(), f.getSQLState(), f.getErrorCode(), counts, f);
      }
      return counts;
    } finally {
      session.lock().unlock();
    }
  }

  /** One row as a parameter-set block: the count, then (number, type, 0, length, value) records. */
  static byte[] parameterSet(Param[] row) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    le32(out, row.length);
    for (int i = 0; i < row.length; i++) {
      Param p = row[i];
      le32(out, i + 1);
      le32(out, p.type);
      le32(out, 0);
      le32(out, p.value.length);
      out.write(p.value, 0, p.value.length);
    }
    return out.toByteArray();
  }

  static void le32(ByteArrayOutputStream out, int v) {
    out.write(v);
    out.write(v >>> 8);
    out.write(v >>> 16);
    out.write(v >>> 24);
  }

  static byte[] ints(int... values) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (int v : values) le32(out, v);
    return out.toByteArray();
  }

  // ---------------------------------------------------------------------------------------
  // Setters

  private void set(int index, Param remembered, String function, Object... args) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (index < 1) throw Errors.badIndex("Parameter", index, markers);
      session.checked(warnings, function, args);
      if (index <= markers) params[index - 1] = remembered;
    } finally {
      session.lock().unlock();
    }
  }

  private Param text(int type, String s) {
    return new Param(type, s.getBytes(session.charset));
  }

  @Override
  public void setNull(int i, int sqlType) throws SQLException {
    int odbc = SqlTypes.toOdbc(sqlType);
    set(i, new Param(PSET_NULL, ints(odbc)), "jdbc_setNull", hStmt, (short) i, (short) odbc);
  }

  @Override
  public void setNull(int i, int sqlType, String typeName) throws SQLException {
    setNull(i, sqlType);
  }

  @Override
  public void setBoolean(int i, boolean v) throws SQLException {
    set(i, text(PSET_INTEGER, v ? "1" : "0"), "jdbc_setBoolean", hStmt, (short) i, (short) (v ? 1 : 0));
  }

  @Override
  public void setByte(int i, byte v) throws SQLException {
    set(i, text(PSET_INTEGER, Byte.toString(v)), "jdbc_setByte", hStmt, (short) i, (short) v);
  }

  @Override
  public void setShort(int i, short v) throws SQLException {
    set(i, text(PSET_INTEGER, Short.toString(v)), "jdbc_setShort", hStmt, (short) i, v, 1);
  }

  @Override
  public void setInt(int i, int v) throws SQLException {
    set(i, text(PSET_INTEGER, Integer.toString(v)), "jdbc_setInt", hStmt, (short) i, v, 1);
  }

  @Override
  public void setLong(int i, long v) throws SQLException {
    String s = Long.toString(v);
    set(i, text(Types.BIGINT, s), "jdbc_setLongS", hStmt, (short) i, session.text(s));
  }

  @Override
  public void setFloat(int i, float v) throws SQLException {
    String s = Float.toString(v);
    set(i, text(Types.REAL, s), "jdbc_setFloat", hStmt, (short) i, session.text(s));
  }

  @Override
  public void setDouble(int i, double v) throws SQLException {
    String s = Double.toString(v);
    set(i, text(Types.DOUBLE, s), "jdbc_setDouble", hStmt, (short) i, session.text(s));
  }

  @Override
  public void setBigDecimal(int i, BigDecimal v) throws SQLException {
    if (v == null) {
      setNull(i, Types.DECIMAL);
      return;
    }
    String s = v.toPlainString();
    set(i, text(Types.DECIMAL, s), "jdbc_setParam", hStmt, (short) i, session.text(s), (short) Types.DECIMAL,
        (short) Math.max(0, v.scale()));
  }

  @Override
  public void setString(int i, String v) throws SQLException {
    if (v == null) {
      setNull(i, Types.VARCHAR);
      return;
    }
    set(i, text(PSET_TEXT, v), "jdbc_setString", hStmt, (short) i, session.text(v), 1);
  }

  @Override
  public void setNString(int i, String v) throws SQLException {
    setString(i, v);
  }

  @Override
  public void setBytes(int i, byte[] v) throws SQLException {
    if (v == null) {
      setNull(i, Types.VARBINARY);
      return;
    }
    set(i, new Param(PSET_BINARY, v.clone()), "jdbc_setBytes", hStmt, (short) i, v.clone());
  }

  @Override
  public void setDate(int i, Date v) throws SQLException {
    if (v == null) {
      setNull(i, Types.DATE);
      return;
    }
    setLocalDate(i, v.toLocalDate());
  }

  private void setLocalDate(int i, LocalDate d) throws SQLException {
    set(i, new Param(PSET_DATE, ints(d.getYear() - 1900, d.getMonthValue(), d.getDayOfMonth())), "jdbc_setDate",
        hStmt, (short) i, (short) (d.getYear() - 1900), (short) d.getMonthValue(), (short) d.getDayOfMonth());
  }

  @Override
  public void setTime(int i, Time v) throws SQLException {
    if (v == null) {
      setNull(i, Types.TIME);
      return;
    }
    setLocalTime(i, v.toLocalTime());
  }

  private void setLocalTime(int i, LocalTime t) throws SQLException {
    set(i, new Param(PSET_TIME, ints(t.getHour(), t.getMinute(), t.getSecond())), "jdbc_setTime", hStmt, (short) i,
        (short) t.getHour(), (short) t.getMinute(), (short) t.getSecond());
  }

  @Override
  public void setTimestamp(int i, Timestamp v) throws SQLException {
    if (v == null) {
      setNull(i, Types.TIMESTAMP);
      return;
    }
    setLocalDateTime(i, v.toLocalDateTime());
  }

  private void setLocalDateTime(int i, LocalDateTime t) throws SQLException {
    Param p = new Param(PSET_TIMESTAMP, ints(t.getYear() - 1900, t.getMonthValue(), t.getDayOfMonth(), t.getHour(),
        t.getMinute(), t.getSecond(), t.getNano()));
    set(i, p, "jdbc_setTimeStamp", hStmt, (short) i, (short) (t.getYear() - 1900), (short) t.getMonthValue(),
        (short) t.getDayOfMonth(), (short) t.getHour(), (short) t.getMinute(), (short) t.getSecond(), t.getNano(), 1);
  }

  @Override
  public void setDate(int i, Date v, Calendar cal) throws SQLException {
    if (v == null || cal == null) {
      setDate(i, v);
      return;
    }
    setLocalDate(i, Instant.ofEpochMilli(v.getTime()).atZone(cal.getTimeZone().toZoneId()).toLocalDate());
  }

  @Override
  public void setTime(int i, Time v, Calendar cal) throws SQLException {
    if (v == null || cal == null) {
      setTime(i, v);
      return;
    }
    setLocalTime(i, Instant.ofEpochMilli(v.getTime()).atZone(cal.getTimeZone().toZoneId()).toLocalTime());
  }

  @Override
  public void setTimestamp(int i, Timestamp v, Calendar cal) throws SQLException {
    if (v == null || cal == null) {
      setTimestamp(i, v);
      return;
    }
    setLocalDateTime(i, v.toInstant().atZone(cal.getTimeZone().toZoneId()).toLocalDateTime());
  }

  /** A long value: its bytes through jdbc_setLOB, as characters (-1) or binary (-4). */
  private void setLong(int i, byte[] bytes, boolean characters) throws SQLException {
    short cType = (short) (characters ? -1 : -4);
    Param p = new Param(characters ? PSET_TEXT : PSET_BINARY, bytes);
    set(i, p, "jdbc_setLOB", hStmt, (short) i, cType, bytes, 1);
  }

  static byte[] readAll(InputStream in, long length) throws SQLException {
    try {
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      byte[] b = new byte[8192];
      long left = length < 0 ? Long.MAX_VALUE : length;
      int n;
      while (left > 0 && (n = in.read(b, 0, (int) Math.min(b.length, left))) > 0) {
        out.write(b, 0, n);
        left -= n;
      }
      return out.toByteArray();
    } catch (IOException e) {
      throw new SQLException("Reading the stream failed: " + e.getMessage(), "HY000", e);
    }
  }

  static String readAll(Reader in, long length) throws SQLException {
    try {
      StringWriter out = new StringWriter();
      char[] b = new char[8192];
      long left = length < 0 ? Long.MAX_VALUE : length;
      int n;
      while (left > 0 && (n = in.read(b, 0, (int) Math.min(b.length, left))) > 0) {
        out.write(b, 0, n);
        left -= n;
      }
      return out.toString();
    } catch (IOException e) {
      throw new SQLException("Reading the stream failed: " + e.getMessage(), "HY000", e);
    }
  }

  private void binaryStream(int i, InputStream in, long length) throws SQLException {
    if (in == null) {
      setNull(i, Types.LONGVARBINARY);
      return;
    }
    setLong(i, readAll(in, length), false);
  }

  private void characterStream(int i, Reader in, long length) throws SQLException {
    if (in == null) {
      setNull(i, Types.LONGVARCHAR);
      return;
    }
    setLong(i, readAll(in, length).getBytes(session.charset), true);
  }

  @Override
  public void setAsciiStream(int i, InputStream in, int length) throws SQLException {
    setAsciiStream(i, in, (long) length);
  }

  @Override
  public void setAsciiStream(int i, InputStream in, long length) throws SQLException {
    if (in == null) {
      setNull(i, Types.LONGVARCHAR);
      return;
    }
    setLong(i, readAll(in, length), true);
  }

  @Override
  public void setAsciiStream(int i, InputStream in) throws SQLException {
    setAsciiStream(i, in, -1L);
  }

  @Override
  @Deprecated
  public void setUnicodeStream(int i, InputStream in, int length) throws SQLException {
    throw Errors.notSupported("setUnicodeStream");
  }

  @Override
  public void setBinaryStream(int i, InputStream in, int length) throws SQLException {
    binaryStream(i, in, length);
  }

  @Override
  public void setBinaryStream(int i, InputStream in, long length) throws SQLException {
    binaryStream(i, in, length);
  }

  @Override
  public void setBinaryStream(int i, InputStream in) throws SQLException {
    binaryStream(i, in, -1);
  }

  @Override
  public void setCharacterStream(int i, Reader in, int length) throws SQLException {
    characterStream(i, in, length);
  }

  @Override
  public void setCharacterStream(int i, Reader in, long length) throws SQLException {
    characterStream(i, in, length);
  }

  @Override
  public void setCharacterStream(int i, Reader in) throws SQLException {
    characterStream(i, in, -1);
  }

  @Override
  public void setNCharacterStream(int i, Reader in, long length) throws SQLException {
    characterStream(i, in, length);
  }

  @Override
  public void setNCharacterStream(int i, Reader in) throws SQLException {
    characterStream(i, in, -1);
  }

  @Override
  public void setBlob(int i, Blob v) throws SQLException {
    if (v == null) setNull(i, Types.BLOB);
    else binaryStream(i, v.getBinaryStream(), -1);
  }

  @Override
  public void setBlob(int i, InputStream in, long length) throws SQLException {
    binaryStream(i, in, length);
  }

  @Override
  public void setBlob(int i, InputStream in) throws SQLException {
    binaryStream(i, in, -1);
  }

  @Override
  public void setClob(int i, Clob v) throws SQLException {
    if (v == null) setNull(i, Types.CLOB);
    else characterStream(i, v.getCharacterStream(), -1);
  }

  @Override
  public void setClob(int i, Reader in, long length) throws SQLException {
    characterStream(i, in, length);
  }

  @Override
  public void setClob(int i, Reader in) throws SQLException {
    characterStream(i, in, -1);
  }

  @Override
  public void setNClob(int i, NClob v) throws SQLException {
    setClob(i, v);
  }

  @Override
  public void setNClob(int i, Reader in, long length) throws SQLException {
    characterStream(i, in, length);
  }

  @Override
  public void setNClob(int i, Reader in) throws SQLException {
    characterStream(i, in, -1);
  }

  @Override
  public void setObject(int i, Object x) throws SQLException {
    if (x == null) setNull(i, Types.VARCHAR);
    else if (x instanceof String) setString(i, (String) x);
    else if (x instanceof Integer) setInt(i, (Integer) x);
    else if (x instanceof Long) setLong(i, (Long) x);
    else if (x instanceof Short) setShort(i, (Short) x);
    else if (x instanceof Byte) setByte(i, (Byte) x);
    else if (x instanceof Boolean) setBoolean(i, (Boolean) x);
    else if (x instanceof Double) setDouble(i, (Double) x);
    else if (x instanceof Float) setFloat(i, (Float) x);
    else if (x instanceof BigDecimal) setBigDecimal(i, (BigDecimal) x);
    else if (x instanceof BigInteger) setBigDecimal(i, new BigDecimal((BigInteger) x));
    else if (x instanceof byte[]) setBytes(i, (byte[]) x);
    else if (x instanceof Date) setDate(i, (Date) x);
    else if (x instanceof Time) setTime(i, (Time) x);
    else if (x instanceof Timestamp) setTimestamp(i, (Timestamp) x);
    else if (x instanceof java.util.Date) setTimestamp(i, new Timestamp(((java.util.Date) x).getTime()));
    else if (x instanceof LocalDate) setLocalDate(i, (LocalDate) x);
    else if (x instanceof LocalTime) setLocalTime(i, (LocalTime) x);
    else if (x instanceof LocalDateTime) setLocalDateTime(i, (LocalDateTime) x);
    else if (x instanceof OffsetDateTime) setString(i, ((OffsetDateTime) x).toString().replace('T', ' '));
    else if (x instanceof Instant) setTimestamp(i, Timestamp.from((Instant) x));
    else if (x instanceof java.util.UUID) setString(i, x.toString());
    else if (x instanceof Blob) setBlob(i, (Blob) x);
    else if (x instanceof Clob) setClob(i, (Clob) x);
    else if (x instanceof InputStream) setBinaryStream(i, (InputStream) x);
    else if (x instanceof Reader) setCharacterStream(i, (Reader) x);
    else if (x instanceof Character) setString(i, x.toString());
    else throw Errors.notSupported("setObject with a " + x.getClass().getName());
  }

  @Override
  public void setObject(int i, Object x, int targetType) throws SQLException {
    if (x == null) {
      setNull(i, targetType);
      return;
    }
    switch (targetType) {
      case Types.CHAR: case Types.VARCHAR: case Types.LONGVARCHAR: case Types.NCHAR: case Types.NVARCHAR:
      case Types.LONGNVARCHAR:
        setString(i, x instanceof byte[] ? Values.hex((byte[]) x, 0, ((byte[]) x).length) : x.toString());
        return;
      case Types.INTEGER: case Types.SMALLINT: case Types.TINYINT:
        setInt(i, x instanceof Number ? ((Number) x).intValue() : x instanceof Boolean ? ((Boolean) x ? 1 : 0)
            : (int) Values.parseLong(x.toString(), "int"));
        return;
      case Types.BIGINT:
        setLong(i, x instanceof Number ? ((Number) x).longValue() : Values.parseLong(x.toString(), "long"));
        return;
      case Types.BIT: case Types.BOOLEAN:
        setBoolean(i, x instanceof Boolean ? (Boolean) x : x instanceof Number ? ((Number) x).doubleValue() != 0
            : Values.parseBoolean(x.toString()));
        return;
      case Types.REAL:
        setFloat(i, x instanceof Number ? ((Number) x).floatValue() : (float) Values.parseDouble(x.toString()));
        return;
      case Types.FLOAT: case Types.DOUBLE:
        setDouble(i, x instanceof Number ? ((Number) x).doubleValue() : Values.parseDouble(x.toString()));
        return;
      case Types.NUMERIC: case Types.DECIMAL:
        setBigDecimal(i, x instanceof BigDecimal ? (BigDecimal) x : Values.parseDecimal(x.toString()));
        return;
      case Types.DATE:
        if (x instanceof String) setLocalDate(i, Values.parseDate((String) x));
        else setObject(i, x);
        return;
      case Types.TIME:
        if (x instanceof String) setLocalTime(i, Values.parseTime((String) x));
        else setObject(i, x);
        return;
      case Types.TIMESTAMP:
        if (x instanceof String) setLocalDateTime(i, Values.parseTimestamp((String) x));
        else setObject(i, x);
        return;
      default:
        setObject(i, x);
    }
  }

  @Override
  public void setObject(int i, Object x, int targetType, int scaleOrLength) throws SQLException {
    if (x instanceof BigDecimal && (targetType == Types.DECIMAL || targetType == Types.NUMERIC)) {
      setBigDecimal(i, ((BigDecimal) x).setScale(scaleOrLength, java.math.RoundingMode.HALF_UP));
    } else {
      setObject(i, x, targetType);
    }
  }

  @Override
  public void clearParameters() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      session.checked(warnings, "jdbc_clearParameters", hStmt);
      params = new Param[markers];
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public ResultSetMetaData getMetaData() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (current != null) return current.getMetaData();
      Reply count = session.call("jdbc_getColumnCount", hStmt, null);
      int columns = count.int16(1);
      if (columns <= 0) return null;
      ZotavResultSet described = new ZotavResultSet(this, session, describe(columns),
          new Rows.Listed(columns, new ArrayList<>()), false);
      return described.getMetaData();
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public ParameterMetaData getParameterMetaData() throws SQLException {
    checkOpen();
    return new Parameters(markers, this instanceof CallableStatement);
  }

  /**
   * What is known of the parameters: how many there are, and that those of a prepared statement
   * are input (a procedure's may be output ones, which only the procedure knows).
   */
  static final class Parameters implements ParameterMetaData, SelfWrapper {
    private final int count;
    private final boolean call;

    Parameters(int count, boolean call) {
      this.count = count;
      this.call = call;
    }

    private void check(int i) throws SQLException {
      if (i < 1 || i > count) throw Errors.badIndex("Parameter", i, count);
    }

    @Override
    public int getParameterCount() {
      return count;
    }

    @Override
    public int isNullable(int i) throws SQLException {
      check(i);
      return parameterNullableUnknown;
    }

    @Override
    public boolean isSigned(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public int getPrecision(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public int getScale(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public int getParameterType(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public String getParameterTypeName(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public String getParameterClassName(int i) throws SQLException {
      check(i);
      throw Errors.notSupported("Parameter types");
    }

    @Override
    public int getParameterMode(int i) throws SQLException {
      check(i);
      return call ? parameterModeUnknown : parameterModeIn;
    }
  }

  @Override
  public void setRef(int i, Ref x) throws SQLException {
    throw Errors.notSupported("setRef");
  }

  @Override
  public void setArray(int i, Array x) throws SQLException {
    throw Errors.notSupported("setArray");
  }

  @Override
  public void setURL(int i, URL x) throws SQLException {
    if (x == null) setNull(i, Types.VARCHAR);
    else setString(i, x.toString());
  }

  @Override
  public void setRowId(int i, RowId x) throws SQLException {
    throw Errors.notSupported("setRowId");
  }

  @Override
  public void setSQLXML(int i, SQLXML x) throws SQLException {
    throw Errors.notSupported("setSQLXML");
  }
}

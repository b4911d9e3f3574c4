// ZotavCallableStatement.java — a procedure call ({call p(?, ...)} or {? = call f(...)}), its
// in-parameters set as in a prepared statement and its out-parameters registered on the
// gateway and read back after the execution as text (jdbc_getOutParameterAsString).
package org.zotav.jdbc;

import java.io.InputStream;
import java.io.Reader;
import java.io.StringReader;
import java.math.BigDecimal;
import java.math.RoundingMode;
import java.net.URL;
import java.sql.Array;
import java.sql.Blob;
import java.sql.CallableStatement;
import java.sql.Clob;
import java.sql.Date;
import java.sql.NClob;
import java.sql.Ref;
import java.sql.RowId;
import java.sql.SQLException;
import java.sql.SQLXML;
import java.sql.Time;
import java.sql.Timestamp;
import java.sql.Types;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.util.Calendar;
import java.util.HashMap;
import java.util.Map;
import org.zotav.jdbc.wire.Reply;

final class ZotavCallableStatement extends ZotavPreparedStatement implements CallableStatement {
  private static final int OUT_CAPACITY = 65536;
  /** The ODBC type of each registered out-parameter. */
  private final Map<Integer, Integer> outTypes = new HashMap<>();
  private boolean wasNull;

  ZotavCallableStatement(ZotavConnection connection, String sql, int type, int concurrency, int holdability) {
    super(connection, sql, type, concurrency, holdability);
  }

  @Override
  public void registerOutParameter(int i, int sqlType) throws SQLException {
    registerOutParameter(i, sqlType, 0);
  }

  @Override
  public void registerOutParameter(int i, int sqlType, int scale) throws SQLException {
    int odbc = SqlTypes.toOdbc(sqlType);
    session.lock().lock();
    try {
      checkOpen();
      if (i < 1) throw Errors.badIndex("Parameter", i, markers);
      session.checked(warnings, "jdbc_registerOutParameter", hStmt, (short) i, (short) odbc, (short) scale);
      outTypes.put(i, odbc);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void registerOutParameter(int i, int sqlType, String typeName) throws SQLException {
    registerOutParameter(i, sqlType);
  }

  /** The text of out-parameter `i` after the execution; null for NULL. */
  private String out(int i) throws SQLException {
    Integer type = outTypes.get(i);
    if (type == null) throw new SQLException("Parameter " + i + " is not registered as an out-parameter", "07009");
    session.lock().lock();
    try {
      checkOpen();
      Reply r = session.checked(warnings, "jdbc_getOutParameterAsString", hStmt, (short) i, (short) (int) type, (short) 0,
          OUT_CAPACITY);
      Reply flag = session.call("jdbc_wasNull", hStmt, null);
      wasNull = flag.rc == 0 && flag.int16(1) == 0;
      if (wasNull) return null;
      byte[] b = r.block(4);
      int n = b.length;
      while (n > 0 && b[n - 1] == 0) n--;
      return new String(b, 0, n, session.charset);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public boolean wasNull() throws SQLException {
    checkOpen();
    return wasNull;
  }

  /** A conversion of an out-value's text, which may refuse it. */
  private interface FromText<T> {
    T from(String text) throws SQLException;
  }

  /** Out-parameter `i` converted by `convert`; null when it is SQL NULL. */
  private <T> T outAs(int i, FromText<T> convert) throws SQLException {
    String s = out(i);
    return s == null ? null : convert.from(s);
  }

  @Override
  public String getString(int i) throws SQLException {
    return out(i);
  }

  @Override
  public boolean getBoolean(int i) throws SQLException {
    String s = out(i);
    return s != null && Values.parseBoolean(s);
  }

  @Override
  public byte getByte(int i) throws SQLException {
    return (byte) getLong(i);
  }

  @Override
  public short getShort(int i) throws SQLException {
    return (short) getLong(i);
  }

  @Override
  public int getInt(int i) throws SQLException {
    long v = getLong(i);
    if (v < Integer.MIN_VALUE || v > Integer.MAX_VALUE) throw Errors.of("Value out of range for int", "22003", 0);
    return (int) v;
  }

  @Override
  public long getLong(int i) throws SQLException {
    String s = out(i);
    return s == null ? 0 : Values.parseLong(s, "long");
  }

  @Override
  public float getFloat(int i) throws SQLException {
    String s = out(i);
    return s == null ? 0 : (float) Values.parseDouble(s);
  }

  @Override
  public double getDouble(int i) throws SQLException {
    String s = out(i);
    return s == null ? 0 : Values.parseDouble(s);
  }

  @Override
  @Deprecated
  public BigDecimal getBigDecimal(int i, int scale) throws SQLException {
    BigDecimal d = getBigDecimal(i);
    return d == null ? null : d.setScale(scale, RoundingMode.HALF_UP);
  }

  @Override
  public BigDecimal getBigDecimal(int i) throws SQLException {
    return outAs(i, Values::parseDecimal);
  }

  @Override
  public byte[] getBytes(int i) throws SQLException {
    String s = out(i);
    if (s == null) return null;
    Integer type = outTypes.get(i);
    if (type != null && SqlTypes.isBinary(type)) {
      // Binary out-values come as two hexadecimal digits a byte.
      byte[] b = new byte[s.length() / 2];
      for (int k = 0; k < b.length; k++) b[k] = (byte) Integer.parseInt(s.substring(2 * k, 2 * k + 2), 16);
      return b;
    }
    return s.getBytes(session.charset);
  }

  @Override
  public Date getDate(int i) throws SQLException {
    return outAs(i, s -> Date.valueOf(Values.parseDate(s)));
  }

  @Override
  public Time getTime(int i) throws SQLException {
    return outAs(i, s -> Time.valueOf(Values.parseTime(s)));
  }

  @Override
  public Timestamp getTimestamp(int i) throws SQLException {
    return outAs(i, s -> Timestamp.valueOf(Values.parseTimestamp(s)));
  }

  @Override
  public Date getDate(int i, Calendar cal) throws SQLException {
    LocalDate d = outAs(i, Values::parseDate);
    if (d == null) return null;
    return cal == null ? Date.valueOf(d) : new Date(d.atStartOfDay(cal.getTimeZone().toZoneId()).toInstant().toEpochMilli());
  }

  @Override
  public Time getTime(int i, Calendar cal) throws SQLException {
    LocalTime t = outAs(i, Values::parseTime);
    if (t == null) return null;
    return cal == null ? Time.valueOf(t)
        : new Time(t.atDate(LocalDate.of(1970, 1, 1)).atZone(cal.getTimeZone().toZoneId()).toInstant().toEpochMilli());
  }

  @Override
  public Timestamp getTimestamp(int i, Calendar cal) throws SQLException {
    LocalDateTime t = outAs(i, Values::parseTimestamp);
    if (t == null) return null;
    return cal == null ? Timestamp.valueOf(t) : Timestamp.from(t.atZone(cal.getTimeZone().toZoneId()).toInstant());
  }

  @Override
  public Object getObject(int i) throws SQLException {
    Integer type = outTypes.get(i);
    int jdbc = type == null ? Types.VARCHAR : SqlTypes.toJdbc(type);
    String s = out(i);
    if (s == null) return null;
    switch (jdbc) {
      case Types.BIT:
        return Values.parseBoolean(s);
      case Types.TINYINT: case Types.SMALLINT: case Types.INTEGER:
        return (int) Values.parseLong(s, "Integer");
      case Types.BIGINT:
        return Values.parseLong(s, "Long");
      case Types.REAL:
        return (float) Values.parseDouble(s);
      case Types.FLOAT: case Types.DOUBLE:
        return Values.parseDouble(s);
      case Types.NUMERIC: case Types.DECIMAL:
        return Values.parseDecimal(s);
      case Types.BINARY: case Types.VARBINARY: case Types.LONGVARBINARY:
        return getBytes(i);
      case Types.DATE:
        return Date.valueOf(Values.parseDate(s));
      case Types.TIME:
        return Time.valueOf(Values.parseTime(s));
      case Types.TIMESTAMP:
        return Timestamp.valueOf(Values.parseTimestamp(s));
      default:
        return s;
    }
  }

  @Override
  public <T> T getObject(int i, Class<T> type) throws SQLException {
    Object v;
    if (type == String.class) v = getString(i);
    else if (type == Integer.class) v = getInt(i);
    else if (type == Long.class) v = getLong(i);
    else if (type == BigDecimal.class) v = getBigDecimal(i);
    else if (type == Double.class) v = getDouble(i);
    else if (type == Boolean.class) v = getBoolean(i);
    else if (type == LocalDate.class) v = outAs(i, Values::parseDate);
    else if (type == LocalDateTime.class) v = outAs(i, Values::parseTimestamp);
    else if (type == LocalTime.class) v = outAs(i, Values::parseTime);
    else if (type == byte[].class) v = getBytes(i);
    else v = getObject(i);
    if (wasNull) return null;
    return type.cast(v);
  }

  @Override
  public Object getObject(int i, Map<String, Class<?>> map) throws SQLException {
    if (map == null || map.isEmpty()) return getObject(i);
    throw Errors.notSupported("getObject with a type map");
  }

  @Override
  public Blob getBlob(int i) throws SQLException {
    byte[] b = getBytes(i);
    return b == null ? null : new LongValues.ReadBlob(b, 0, b.length);
  }

  @Override
  public Clob getClob(int i) throws SQLException {
    return outAs(i, LongValues.ReadClob::new);
  }

  @Override
  public NClob getNClob(int i) throws SQLException {
    return outAs(i, LongValues.ReadClob::new);
  }

  @Override
  public String getNString(int i) throws SQLException {
    return getString(i);
  }

  @Override
  public Reader getCharacterStream(int i) throws SQLException {
    return outAs(i, StringReader::new);
  }

  @Override
  public Reader getNCharacterStream(int i) throws SQLException {
    return getCharacterStream(i);
  }

  @Override
  public URL getURL(int i) throws SQLException {
    String s = out(i);
    try {
      return s == null ? null : new URL(s);
    } catch (java.net.MalformedURLException e) {
      throw Errors.conversion(s, "URL");
    }
  }

  @Override
  public Ref getRef(int i) throws SQLException {
    throw Errors.notSupported("getRef");
  }

  @Override
  public Array getArray(int i) throws SQLException {
    throw Errors.notSupported("getArray");
  }

  @Override
  public RowId getRowId(int i) throws SQLException {
    throw Errors.notSupported("getRowId");
  }

  @Override
  public SQLXML getSQLXML(int i) throws SQLException {
    throw Errors.notSupported("getSQLXML");
  }

  // ---------------------------------------------------------------------------------------
  // Named parameters: the gateway numbers parameters only.

  private static SQLException named() {
    return Errors.notSupported("Named parameters");
  }

  @Override public void registerOutParameter(String n, int t) throws SQLException { throw named(); }
  @Override public void registerOutParameter(String n, int t, int s) throws SQLException { throw named(); }
  @Override public void registerOutParameter(String n, int t, String tn) throws SQLException { throw named(); }
  @Override public URL getURL(String n) throws SQLException { throw named(); }
  @Override public void setURL(String n, URL v) throws SQLException { throw named(); }
  @Override public void setNull(String n, int t) throws SQLException { throw named(); }
  @Override public void setBoolean(String n, boolean v) throws SQLException { throw named(); }
  @Override public void setByte(String n, byte v) throws SQLException { throw named(); }
  @Override public void setShort(String n, short v) throws SQLException { throw named(); }
  @Override public void setInt(String n, int v) throws SQLException { throw named(); }
  @Override public void setLong(String n, long v) throws SQLException { throw named(); }
  @Override public void setFloat(String n, float v) throws SQLException { throw named(); }
  @Override public void setDouble(String n, double v) throws SQLException { throw named(); }
  @Override public void setBigDecimal(String n, BigDecimal v) throws SQLException { throw named(); }
  @Override public void setString(String n, String v) throws SQLException { throw named(); }
  @Override public void setBytes(String n, byte[] v) throws SQLException { throw named(); }
  @Override public void setDate(String n, Date v) throws SQLException { throw named(); }
  @Override public void setTime(String n, Time v) throws SQLException { throw named(); }
  @Override public void setTimestamp(String n, Timestamp v) throws SQLException { throw named(); }
  @Override public void setAsciiStream(String n, InputStream v, int l) throws SQLException { throw named(); }
  @Override public void setBinaryStream(String n, InputStream v, int l) throws SQLException { throw named(); }
  @Override public void setObject(String n, Object v, int t, int s) throws SQLException { throw named(); }
  @Override public void setObject(String n, Object v, int t) throws SQLException { throw named(); }
  @Override public void setObject(String n, Object v) throws SQLException { throw named(); }
  @Override public void setCharacterStream(String n, Reader v, int l) throws SQLException { throw named(); }
  @Override public void setDate(String n, Date v, Calendar c) throws SQLException { throw named(); }
  @Override public void setTime(String n, Time v, Calendar c) throws SQLException { throw named(); }
  @Override public void setTimestamp(String n, Timestamp v, Calendar c) throws SQLException { throw named(); }
  @Override public void setNull(String n, int t, String tn) throws SQLException { throw named(); }
  @Override public String getString(String n) throws SQLException { throw named(); }
  @Override public boolean getBoolean(String n) throws SQLException { throw named(); }
  @Override public byte getByte(String n) throws SQLException { throw named(); }
  @Override public short getShort(String n) throws SQLException { throw named(); }
  @Override public int getInt(String n) throws SQLException { throw named(); }
  @Override public long getLong(String n) throws SQLException { throw named(); }
  @Override public float getFloat(String n) throws SQLException { throw named(); }
  @Override public double getDouble(String n) throws SQLException { throw named(); }
  @Override public byte[] getBytes(String n) throws SQLException { throw named(); }
  @Override public Date getDate(String n) throws SQLException { throw named(); }
  @Override public Time getTime(String n) throws SQLException { throw named(); }
  @Override public Timestamp getTimestamp(String n) throws SQLException { throw named(); }
  @Override public Object getObject(String n) throws SQLException { throw named(); }
  @Override public BigDecimal getBigDecimal(String n) throws SQLException { throw named(); }
  @Override public Object getObject(String n, Map<String, Class<?>> m) throws SQLException { throw named(); }
  @Override public Ref getRef(String n) throws SQLException { throw named(); }
  @Override public Blob getBlob(String n) throws SQLException { throw named(); }
  @Override public Clob getClob(String n) throws SQLException { throw named(); }
  @Override public Array getArray(String n) throws SQLException { throw named(); }
  @Override public Date getDate(String n, Calendar c) throws SQLException { throw named(); }
  @Override public Time getTime(String n, Calendar c) throws SQLException { throw named(); }
  @Override public Timestamp getTimestamp(String n, Calendar c) throws SQLException { throw named(); }
  @Override public RowId getRowId(String n) throws SQLException { throw named(); }
  @Override public void setRowId(String n, RowId v) throws SQLException { throw named(); }
  @Override public void setNString(String n, String v) throws SQLException { throw named(); }
  @Override public void setNCharacterStream(String n, Reader v, long l) throws SQLException { throw named(); }
  @Override public void setNClob(String n, NClob v) throws SQLException { throw named(); }
  @Override public void setClob(String n, Reader v, long l) throws SQLException { throw named(); }
  @Override public void setBlob(String n, InputStream v, long l) throws SQLException { throw named(); }
  @Override public void setNClob(String n, Reader v, long l) throws SQLException { throw named(); }
  @Override public NClob getNClob(String n) throws SQLException { throw named(); }
  @Override public void setSQLXML(String n, SQLXML v) throws SQLException { throw named(); }
  @Override public SQLXML getSQLXML(String n) throws SQLException { throw named(); }
  @Override public String getNString(String n) throws SQLException { throw named(); }
  @Override public Reader getNCharacterStream(String n) throws SQLException { throw named(); }
  @Override public Reader getCharacterStream(String n) throws SQLException { throw named(); }
  @Override public void setBlob(String n, Blob v) throws SQLException { throw named(); }
  @Override public void setClob(String n, Clob v) throws SQLException { throw named(); }
  @Override public void setAsciiStream(String n, InputStream v, long l) throws SQLException { throw named(); }
  @Override public void setBinaryStream(String n, InputStream v, long l) throws SQLException { throw named(); }
  @Override public void setCharacterStream(String n, Reader v, long l) throws SQLException { throw named(); }
  @Override public void setAsciiStream(String n, InputStream v) throws SQLException { throw named(); }
  @Override public void setBinaryStream(String n, InputStream v) throws SQLException { throw named(); }
  @Override public void setCharacterStream(String n, Reader v) throws SQLException { throw named(); }
  @Override public void setNCharacterStream(String n, Reader v) throws SQLException { throw named(); }
  @Override public void setClob(String n, Reader v) throws SQLException { throw named(); }
  @Override public void setBlob(String n, InputStream v) throws SQLException { throw named(); }
  @Override public void setNClob(String n, Reader v) throws SQLException { throw named(); }
  @Override public <T> T getObject(String n, Class<T> t) throws SQLException { throw named(); }
}

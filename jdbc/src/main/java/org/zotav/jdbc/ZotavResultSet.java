// ZotavResultSet.java — a forward-only, read-only result: its rows come from a Rows source
// (block-wise from the gateway, or put together by the driver), its getters read the values
// from the bytes in which they travelled.
package org.zotav.jdbc;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.io.StringReader;
import java.math.BigDecimal;
import java.math.RoundingMode;
import java.net.MalformedURLException;
import java.net.URL;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.sql.Array;
import java.sql.Blob;
import java.sql.Clob;
import java.sql.Date;
import java.sql.NClob;
import java.sql.Ref;
import java.sql.ResultSetMetaData;
import java.sql.RowId;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.sql.SQLXML;
import java.sql.Statement;
import java.sql.Time;
import java.sql.Timestamp;
import java.sql.Types;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.OffsetTime;
import java.time.ZoneId;
import java.time.ZonedDateTime;
import java.util.Calendar;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.UUID;

class ZotavResultSet extends ResultSetUpdates implements SelfWrapper {
  final ZotavStatement statement;
  final Session session;
  final List<Blocks.Column> columns;
  final Rows rows;
  final Charset charset;
  /** Per column: its values are ODBC type codes that a program expects as JDBC codes. */
  final boolean[] typeCodes;
  final Session.Warnings warnings = new Session.Warnings();
  private final boolean closeStatement;
  private Map<String, Integer> byLabel;
  private ZotavResultSetMetaData metaData;
  private boolean closed;
  boolean onRow;
  private boolean afterLast;
  private long row;
  private boolean wasNull;
  private int fetchSize;

  ZotavResultSet(ZotavStatement statement, Session session, List<Blocks.Column> columns, Rows rows,
      boolean closeStatement) {
    this.statement = statement;
    this.session = session;
    this.columns = columns;
    this.rows = rows;
    this.charset = session == null ? StandardCharsets.UTF_8 : session.charset;
    this.typeCodes = new boolean[columns.size()];
    this.closeStatement = closeStatement;
  }

  // ---------------------------------------------------------------------------------------
  // Moving

  @Override
  public boolean next() throws SQLException {
    checkOpen();
    if (afterLast) return false;
    boolean got;
    if (session == null) {
      got = rows.next();
    } else {
      session.lock().lock();
      try {
        got = rows.next();
      } finally {
        session.lock().unlock();
      }
    }
    onRow = got;
    if (got) {
      row++;
    } else {
      afterLast = true;
    }
    return got;
  }

  interface Step {
    boolean run() throws SQLException;
  }

  boolean withLock(Step step) throws SQLException {
    if (session == null) return step.run();
    session.lock().lock();
    try {
      return step.run();
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void close() throws SQLException {
    if (closed) return;
    closed = true;
    onRow = false;
    try {
      if (!afterLast) withLock(() -> {
        rows.close();
        return true;
      });
    } finally {
      if (statement != null) statement.resultClosed(this, closeStatement);
    }
  }

  /** Closes without telling the gateway: the statement is going away or moving on. */
  void abandon() {
    closed = true;
    onRow = false;
  }

  @Override
  public boolean isClosed() {
    return closed;
  }

  void checkOpen() throws SQLException {
    if (closed) throw Errors.objectClosed("The result set");
  }

  @Override
  public int getRow() throws SQLException {
    checkOpen();
    return onRow ? (int) Math.min(row, Integer.MAX_VALUE) : 0;
  }

  @Override
  public boolean isBeforeFirst() throws SQLException {
    checkOpen();
    return row == 0 && !afterLast;
  }

  @Override
  public boolean isAfterLast() throws SQLException {
    checkOpen();
    return afterLast && row > 0;
  }

  @Override
  public boolean isFirst() throws SQLException {
    checkOpen();
    return onRow && row == 1;
  }

  @Override
  public boolean isLast() throws SQLException {
    throw Errors.notSupported("isLast on a forward-only result");
  }

  @Override
  public void beforeFirst() throws SQLException {
    forwardOnly("beforeFirst");
  }

  @Override
  public void afterLast() throws SQLException {
    forwardOnly("afterLast");
  }

  @Override
  public boolean first() throws SQLException {
    return forwardOnly("first");
  }

  @Override
  public boolean last() throws SQLException {
    return forwardOnly("last");
  }

  @Override
  public boolean absolute(int r) throws SQLException {
    return forwardOnly("absolute");
  }

  @Override
  public boolean relative(int r) throws SQLException {
    return forwardOnly("relative");
  }

  @Override
  public boolean previous() throws SQLException {
    return forwardOnly("previous");
  }

  boolean forwardOnly(String what) throws SQLException {
    checkOpen();
    throw new SQLException(what + " needs a scrollable result set; this one is TYPE_FORWARD_ONLY", "HY106");
  }

  @Override
  public void setFetchDirection(int direction) throws SQLException {
    checkOpen();
    if (direction != FETCH_FORWARD) throw new SQLException("A forward-only result is read forward", "HY106");
  }

  @Override
  public int getFetchDirection() {
    return FETCH_FORWARD;
  }

  @Override
  public void setFetchSize(int rows) throws SQLException {
    checkOpen();
    if (rows < 0) throw new SQLException("Fetch size below 0", "HY024");
    fetchSize = rows;
  }

  @Override
  public int getFetchSize() {
    return fetchSize;
  }

  @Override
  public int getType() {
    return TYPE_FORWARD_ONLY;
  }

  @Override
  public int getConcurrency() {
    return CONCUR_READ_ONLY;
  }

  @Override
  public int getHoldability() throws SQLException {
    return statement != null ? statement.getResultSetHoldability() : HOLD_CURSORS_OVER_COMMIT;
  }

  @Override
  public Statement getStatement() {
    return statement;
  }

  @Override
  public SQLWarning getWarnings() throws SQLException {
    checkOpen();
    return warnings.get();
  }

  @Override
  public void clearWarnings() throws SQLException {
    checkOpen();
    warnings.clear();
  }

  @Override
  public String getCursorName() throws SQLException {
    if (statement == null) throw Errors.notSupported("getCursorName of a driver-made result");
    return statement.cursorName();
  }

  @Override
  public ResultSetMetaData getMetaData() throws SQLException {
    checkOpen();
    if (metaData == null) metaData = new ZotavResultSetMetaData(this);
    return metaData;
  }

  @Override
  public int findColumn(String label) throws SQLException {
    checkOpen();
    if (byLabel == null) {
      byLabel = new HashMap<>();
      for (int i = columns.size() - 1; i >= 0; i--) {
        Blocks.Column c = columns.get(i);
        byLabel.put(c.label.toLowerCase(Locale.ROOT), i + 1);
      }
      for (int i = columns.size() - 1; i >= 0; i--) {
        byLabel.putIfAbsent(columns.get(i).name.toLowerCase(Locale.ROOT), i + 1);
      }
    }
    Integer i = label == null ? null : byLabel.get(label.toLowerCase(Locale.ROOT));
    if (i == null) throw Errors.of("The result has no column " + label, "42S22", 0);
    return i;
  }

  @Override
  public boolean rowUpdated() throws SQLException {
    checkOpen();
    return false;
  }

  @Override
  public boolean rowInserted() throws SQLException {
    checkOpen();
    return false;
  }

  @Override
  public boolean rowDeleted() throws SQLException {
    checkOpen();
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Reading values

  /** The 0-based index of column `c` of the current row; marks wasNull. */
  final int at(int c) throws SQLException {
    checkOpen();
    if (c < 1 || c > columns.size()) throw Errors.badIndex("Column", c, columns.size());
    if (!onRow) throw new SQLException("The result set is not on a row", "24000");
    int i = c - 1;
    wasNull = rows.isNull[i];
    return i;
  }

  @Override
  public boolean wasNull() throws SQLException {
    checkOpen();
    return wasNull;
  }

  int odbcType(int i) {
    return columns.get(i).odbcType;
  }

  boolean isBinaryColumn(int i) {
    return rows.fetchType[i] == SqlTypes.C_BINARY && !rows.utf16[i];
  }

  /** The value of column index i as text (null for NULL). */
  String text(int i) {
    if (rows.isNull[i]) return null;
    byte[] b = rows.buf[i];
    int off = rows.off[i];
    int len = rows.len[i];
    if (rows.utf16[i]) return new String(b, off, len & ~1, StandardCharsets.UTF_16LE);
    if (isBinaryColumn(i)) return Values.hex(b, off, len);
    return new String(b, off, len, charset);
  }

  @Override
  public String getString(int c) throws SQLException {
    int i = at(c);
    String s = text(i);
    if (s != null && typeCodes[i]) return s;
    return s;
  }

  long longValue(int i, String target) throws SQLException {
    if (rows.isNull[i]) return 0;
    long v;
    if (!rows.utf16[i] && !isBinaryColumn(i)) {
      v = Values.fastLong(rows.buf[i], rows.off[i], rows.len[i]);
      if (v == Values.NOT_PLAIN) v = Values.parseLong(text(i), target);
    } else {
      v = Values.parseLong(text(i), target);
    }
    return typeCodes[i] ? SqlTypes.toJdbc((int) v) : v;
  }

  private long ranged(long v, long min, long max, int i, String target) throws SQLException {
    if (v < min || v > max) throw Errors.of("Value " + v + " of column " + (i + 1) + " is out of range for " + target, "22003", 0);
    return v;
  }

  @Override
  public boolean getBoolean(int c) throws SQLException {
    int i = at(c);
    return !rows.isNull[i] && Values.parseBoolean(text(i));
  }

  @Override
  public byte getByte(int c) throws SQLException {
    int i = at(c);
    return (byte) ranged(longValue(i, "byte"), Byte.MIN_VALUE, Byte.MAX_VALUE, i, "byte");
  }

  @Override
  public short getShort(int c) throws SQLException {
    int i = at(c);
    return (short) ranged(longValue(i, "short"), Short.MIN_VALUE, Short.MAX_VALUE, i, "short");
  }

  @Override
  public int getInt(int c) throws SQLException {
    int i = at(c);
    return (int) ranged(longValue(i, "int"), Integer.MIN_VALUE, Integer.MAX_VALUE, i, "int");
  }

  @Override
  public long getLong(int c) throws SQLException {
    return longValue(at(c), "long");
  }

  @Override
  public float getFloat(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? 0 : (float) Values.parseDouble(text(i));
  }

  @Override
  public double getDouble(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? 0 : Values.parseDouble(text(i));
  }

  @Override
  public BigDecimal getBigDecimal(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : Values.parseDecimal(text(i));
  }

  @Override
  @Deprecated
  public BigDecimal getBigDecimal(int c, int scale) throws SQLException {
    BigDecimal d = getBigDecimal(c);
    return d == null ? null : d.setScale(scale, RoundingMode.HALF_UP);
  }

  @Override
  public byte[] getBytes(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (isBinaryColumn(i) || !rows.utf16[i] && charset.equals(StandardCharsets.UTF_8)) {
      byte[] b = rows.buf[i];
      if (rows.off[i] == 0 && rows.len[i] == b.length) return b;
      return java.util.Arrays.copyOfRange(b, rows.off[i], rows.off[i] + rows.len[i]);
    }
    return text(i).getBytes(StandardCharsets.UTF_8);
  }

  @Override
  public Date getDate(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : Date.valueOf(Values.parseDate(text(i)));
  }

  @Override
  public Time getTime(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : Time.valueOf(Values.parseTime(text(i)));
  }

  @Override
  public Timestamp getTimestamp(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (!rows.utf16[i] && !isBinaryColumn(i)) {
      Timestamp fast = Values.fastTimestamp(rows.buf[i], rows.off[i], rows.len[i]);
      if (fast != null) return fast;
    }
    return Timestamp.valueOf(Values.parseTimestamp(text(i)));
  }

  @Override
  public Date getDate(int c, Calendar cal) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (cal == null) return getDate(c);
    LocalDate d = Values.parseDate(text(i));
    return new Date(d.atStartOfDay(cal.getTimeZone().toZoneId()).toInstant().toEpochMilli());
  }

  @Override
  public Time getTime(int c, Calendar cal) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (cal == null) return getTime(c);
    LocalTime t = Values.parseTime(text(i));
    return new Time(t.atDate(LocalDate.of(1970, 1, 1)).atZone(cal.getTimeZone().toZoneId()).toInstant().toEpochMilli());
  }

  @Override
  public Timestamp getTimestamp(int c, Calendar cal) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (cal == null) return getTimestamp(c);
    LocalDateTime t = Values.parseTimestamp(text(i));
    return Timestamp.from(t.atZone(cal.getTimeZone().toZoneId()).toInstant());
  }

  /** The value's bytes as a stream over the row's own buffer: nothing is copied. */
  InputStream byteStream(int i) {
    return new ByteArrayInputStream(rows.buf[i], rows.off[i], rows.len[i]);
  }

  Reader charStream(int i) {
    if (rows.utf16[i]) return new InputStreamReader(byteStream(i), StandardCharsets.UTF_16LE);
    if (isBinaryColumn(i)) return new StringReader(text(i));
    return new InputStreamReader(byteStream(i), charset);
  }

  @Override
  public InputStream getAsciiStream(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (!rows.utf16[i]) return byteStream(i);
    return new ByteArrayInputStream(text(i).getBytes(StandardCharsets.US_ASCII));
  }

  @Override
  @Deprecated
  public InputStream getUnicodeStream(int c) throws SQLException {
    throw Errors.notSupported("getUnicodeStream");
  }

  @Override
  public InputStream getBinaryStream(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : byteStream(i);
  }

  @Override
  public Reader getCharacterStream(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : charStream(i);
  }

  @Override
  public Reader getNCharacterStream(int c) throws SQLException {
    return getCharacterStream(c);
  }

  @Override
  public String getNString(int c) throws SQLException {
    return getString(c);
  }

  @Override
  public Blob getBlob(int c) throws SQLException {
    int i = at(c);
    return rows.isNull[i] ? null : new LongValues.ReadBlob(rows.buf[i], rows.off[i], rows.len[i]);
  }

  @Override
  public Clob getClob(int c) throws SQLException {
    return getNClob(c);
  }

  @Override
  public NClob getNClob(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    if (isBinaryColumn(i)) return new LongValues.ReadClob(text(i));
    return new LongValues.ReadClob(rows.buf[i], rows.off[i], rows.len[i],
        rows.utf16[i] ? StandardCharsets.UTF_16LE : charset);
  }

  @Override
  public Object getObject(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    int type = SqlTypes.toJdbc(odbcType(i));
    switch (type) {
      case Types.BIT:
        return Values.parseBoolean(text(i));
      case Types.TINYINT: case Types.SMALLINT: case Types.INTEGER:
        return (int) longValue(i, "Integer");
      case Types.BIGINT:
        return longValue(i, "Long");
      case Types.REAL:
        return (float) Values.parseDouble(text(i));
      case Types.FLOAT: case Types.DOUBLE:
        return Values.parseDouble(text(i));
      case Types.NUMERIC: case Types.DECIMAL:
        return Values.parseDecimal(text(i));
      case Types.BINARY: case Types.VARBINARY: case Types.LONGVARBINARY:
        return getBytes(c);
      case Types.DATE:
        return Date.valueOf(Values.parseDate(text(i)));
      case Types.TIME:
        return Time.valueOf(Values.parseTime(text(i)));
      case Types.TIMESTAMP:
        return Timestamp.valueOf(Values.parseTimestamp(text(i)));
      default:
        if (typeCodes[i]) return (int) longValue(i, "Integer");
        return text(i);
    }
  }

  @Override
  public <T> T getObject(int c, Class<T> type) throws SQLException {
    if (type == null) throw new SQLException("No class given", "HY009");
    int i = at(c);
    if (rows.isNull[i]) return null;
    Object v;
    if (type == String.class) v = text(i);
    else if (type == Integer.class) v = getInt(c);
    else if (type == Long.class) v = getLong(c);
    else if (type == Short.class) v = getShort(c);
    else if (type == Byte.class) v = getByte(c);
    else if (type == Boolean.class) v = getBoolean(c);
    else if (type == Double.class) v = getDouble(c);
    else if (type == Float.class) v = getFloat(c);
    else if (type == BigDecimal.class) v = getBigDecimal(c);
    else if (type == java.math.BigInteger.class) v = getBigDecimal(c).toBigInteger();
    else if (type == byte[].class) v = getBytes(c);
    else if (type == LocalDate.class) v = Values.parseDate(text(i));
    else if (type == LocalTime.class) v = Values.parseTime(text(i));
    else if (type == LocalDateTime.class) v = Values.parseTimestamp(text(i));
    else if (type == OffsetDateTime.class) v = Values.parseOffsetDateTime(text(i));
    else if (type == ZonedDateTime.class) v = Values.parseOffsetDateTime(text(i)).toZonedDateTime();
    else if (type == Instant.class) v = Values.parseOffsetDateTime(text(i)).toInstant();
    else if (type == OffsetTime.class) v = Values.parseOffsetDateTime("1970-01-01 " + text(i).trim()).toOffsetTime();
    else if (type == Date.class) v = getDate(c);
    else if (type == Time.class) v = getTime(c);
    else if (type == Timestamp.class) v = getTimestamp(c);
    else if (type == java.util.Date.class) v = new java.util.Date(getTimestamp(c).getTime());
    else if (type == UUID.class) v = uuid(text(i));
    else if (type == Blob.class) v = getBlob(c);
    else if (type == Clob.class || type == NClob.class) v = getClob(c);
    else if (type == InputStream.class) v = getBinaryStream(c);
    else if (type == Reader.class) v = getCharacterStream(c);
    else if (type == Object.class) v = getObject(c);
    else throw Errors.notSupported("getObject as " + type.getName());
    return type.cast(v);
  }

  private static UUID uuid(String s) throws SQLException {
    try {
      return UUID.fromString(s.trim());
    } catch (IllegalArgumentException e) {
      throw Errors.conversion(s, "UUID");
    }
  }

  @Override
  public Object getObject(int c, Map<String, Class<?>> map) throws SQLException {
    if (map == null || map.isEmpty()) return getObject(c);
    throw Errors.notSupported("getObject with a type map");
  }

  @Override
  public URL getURL(int c) throws SQLException {
    int i = at(c);
    if (rows.isNull[i]) return null;
    try {
      return new URL(text(i));
    } catch (MalformedURLException e) {
      throw Errors.conversion(text(i), "URL");
    }
  }

  @Override
  public Ref getRef(int c) throws SQLException {
    throw Errors.notSupported("getRef");
  }

  @Override
  public Array getArray(int c) throws SQLException {
    throw Errors.notSupported("getArray");
  }

  @Override
  public RowId getRowId(int c) throws SQLException {
    throw Errors.notSupported("getRowId");
  }

  @Override
  public SQLXML getSQLXML(int c) throws SQLException {
    throw Errors.notSupported("getSQLXML");
  }

  // The same readers by label.

  @Override
  public String getString(String l) throws SQLException {
    return getString(findColumn(l));
  }

  @Override
  public boolean getBoolean(String l) throws SQLException {
    return getBoolean(findColumn(l));
  }

  @Override
  public byte getByte(String l) throws SQLException {
    return getByte(findColumn(l));
  }

  @Override
  public short getShort(String l) throws SQLException {
    return getShort(findColumn(l));
  }

  @Override
  public int getInt(String l) throws SQLException {
    return getInt(findColumn(l));
  }

  @Override
  public long getLong(String l) throws SQLException {
    return getLong(findColumn(l));
  }

  @Override
  public float getFloat(String l) throws SQLException {
    return getFloat(findColumn(l));
  }

  @Override
  public double getDouble(String l) throws SQLException {
    return getDouble(findColumn(l));
  }

  @Override
  @Deprecated
  public BigDecimal getBigDecimal(String l, int scale) throws SQLException {
    return getBigDecimal(findColumn(l), scale);
  }

  @Override
  public BigDecimal getBigDecimal(String l) throws SQLException {
    return getBigDecimal(findColumn(l));
  }

  @Override
  public byte[] getBytes(String l) throws SQLException {
    return getBytes(findColumn(l));
  }

  @Override
  public Date getDate(String l) throws SQLException {
    return getDate(findColumn(l));
  }

  @Override
  public Time getTime(String l) throws SQLException {
    return getTime(findColumn(l));
  }

  @Override
  public Timestamp getTimestamp(String l) throws SQLException {
    return getTimestamp(findColumn(l));
  }

  @Override
  public Date getDate(String l, Calendar cal) throws SQLException {
    return getDate(findColumn(l), cal);
  }

  @Override
  public Time getTime(String l, Calendar cal) throws SQLException {
    return getTime(findColumn(l), cal);
  }

  @Override
  public Timestamp getTimestamp(String l, Calendar cal) throws SQLException {
    return getTimestamp(findColumn(l), cal);
  }

  @Override
  public InputStream getAsciiStream(String l) throws SQLException {
    return getAsciiStream(findColumn(l));
  }

  @Override
  @Deprecated
  public InputStream getUnicodeStream(String l) throws SQLException {
    return getUnicodeStream(findColumn(l));
  }

  @Override
  public InputStream getBinaryStream(String l) throws SQLException {
    return getBinaryStream(findColumn(l));
  }

  @Override
  public Reader getCharacterStream(String l) throws SQLException {
    return getCharacterStream(findColumn(l));
  }

  @Override
  public Reader getNCharacterStream(String l) throws SQLException {
    return getNCharacterStream(findColumn(l));
  }

  @Override
  public String getNString(String l) throws SQLException {
    return getNString(findColumn(l));
  }

  @Override
  public Blob getBlob(String l) throws SQLException {
    return getBlob(findColumn(l));
  }

  @Override
  public Clob getClob(String l) throws SQLException {
    return getClob(findColumn(l));
  }

  @Override
  public NClob getNClob(String l) throws SQLException {
    return getNClob(findColumn(l));
  }

  @Override
  public Object getObject(String l) throws SQLException {
    return getObject(findColumn(l));
  }

  @Override
  public <T> T getObject(String l, Class<T> type) throws SQLException {
    return getObject(findColumn(l), type);
  }

  @Override
  public Object getObject(String l, Map<String, Class<?>> map) throws SQLException {
    return getObject(findColumn(l), map);
  }

  @Override
  public URL getURL(String l) throws SQLException {
    return getURL(findColumn(l));
  }

  @Override
  public Ref getRef(String l) throws SQLException {
    return getRef(findColumn(l));
  }

  @Override
  public Array getArray(String l) throws SQLException {
    return getArray(findColumn(l));
  }

  @Override
  public RowId getRowId(String l) throws SQLException {
    return getRowId(findColumn(l));
  }

  @Override
  public SQLXML getSQLXML(String l) throws SQLException {
    return getSQLXML(findColumn(l));
  }

  // ---------------------------------------------------------------------------------------
  // Changing rows: a read-only result refuses.

  @Override
  void update(int column, Object value) throws SQLException {
    readOnly();
  }

  @Override
  void updateStream(int column, Object stream, long length, boolean characters) throws SQLException {
    readOnly();
  }

  void readOnly() throws SQLException {
    checkOpen();
    throw new SQLException("The result set is CONCUR_READ_ONLY", "HY092");
  }

  @Override
  public void insertRow() throws SQLException {
    readOnly();
  }

  @Override
  public void updateRow() throws SQLException {
    readOnly();
  }

  @Override
  public void deleteRow() throws SQLException {
    readOnly();
  }

  @Override
  public void refreshRow() throws SQLException {
    readOnly();
  }

  @Override
  public void cancelRowUpdates() throws SQLException {
    readOnly();
  }

  @Override
  public void moveToInsertRow() throws SQLException {
    readOnly();
  }

  @Override
  public void moveToCurrentRow() throws SQLException {
    readOnly();
  }

  static ZoneId zone(Calendar cal) {
    return cal == null ? ZoneId.systemDefault() : cal.getTimeZone().toZoneId();
  }
}

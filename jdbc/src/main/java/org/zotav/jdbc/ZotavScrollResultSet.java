// ZotavScrollResultSet.java — a scrollable (and, when the data source allows, updatable)
// result: every move is one sql_ExtendedFetch on the gateway, changed values travel as value
// records (tav_ucs_one_go) and take effect with a positioned update or insert (sql_SetPos), and
// a row is deleted in place (jdbc2_deleteRow).
package org.zotav.jdbc;

import java.io.InputStream;
import java.io.Reader;
import java.io.ByteArrayOutputStream;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import org.zotav.jdbc.wire.Reply;

final class ZotavScrollResultSet extends ZotavResultSet {
  static final short SET_POS_UPDATE = 2;
  static final short SET_POS_ADD = 4;

  private final ScrollRows scroll;
  private final int type;
  private final int concurrency;
  /** 0 before the first row, 1..count on a row, count + 1 after the last. */
  private long position;
  /** The number of rows, -1 while unknown. */
  private long count = -1;
  private final Map<Integer, Object> changes = new TreeMap<>();
  private boolean onInsertRow;
  private boolean updated;
  private boolean deleted;
  private boolean inserted;

  ZotavScrollResultSet(ZotavStatement statement, Session session, List<Blocks.Column> columns, ScrollRows scroll,
      int type, int concurrency) {
    super(statement, session, columns, scroll, false);
    this.scroll = scroll;
    scroll.warnings = warnings;
    this.type = type;
    this.concurrency = concurrency;
  }

  private interface Move {
    boolean run() throws SQLException;
  }

  private boolean locked(Move m) throws SQLException {
    checkOpen();
    session.lock().lock();
    try {
      onInsertRow = false;
      updated = deleted = inserted = false;
      changes.clear();
      return m.run();
    } finally {
      session.lock().unlock();
    }
  }

  private boolean landed(boolean got, long at) {
    onRow = got;
    position = at;
    return got;
  }

  private long knownCount() throws SQLException {
    if (count < 0) {
      count = scroll.moveLast();
      landed(count > 0, count);
    }
    return count;
  }

  @Override
  public boolean next() throws SQLException {
    return locked(() -> {
      if (count >= 0 && position > count) return false;
      if (scroll.move(ScrollRows.NEXT, 0)) return landed(true, position + 1);
      count = Math.max(position, 0);
      return landed(false, count + 1);
    });
  }

  @Override
  public boolean previous() throws SQLException {
    return locked(() -> {
      if (position <= 0) return false;
      if (count >= 0 && position > count) return absoluteRow(count);
      if (scroll.move(ScrollRows.PRIOR, 0)) return landed(true, position - 1);
      return landed(false, 0);
    });
  }

  @Override
  public boolean first() throws SQLException {
    return locked(() -> {
      if (scroll.move(ScrollRows.FIRST, 0)) return landed(true, 1);
      count = 0;
      return landed(false, 0);
    });
  }

  @Override
  public boolean last() throws SQLException {
    return locked(() -> {
      count = scroll.moveLast();
      return landed(count > 0, count);
    });
  }

  @Override
  public void beforeFirst() throws SQLException {
    locked(() -> {
      scroll.move(ScrollRows.ABSOLUTE, 0);
      return landed(false, 0);
    });
  }

  @Override
  public void afterLast() throws SQLException {
    locked(() -> {
      long n = knownCount();
      if (n > 0) scroll.move(ScrollRows.NEXT, 0);
      return landed(false, n + 1);
    });
  }

  @Override
  public boolean absolute(int row) throws SQLException {
    return locked(() -> {
      if (row == 0) {
        scroll.move(ScrollRows.ABSOLUTE, 0);
        return landed(false, 0);
      }
      long target = row;
      if (row < 0) {
        target = knownCount() + 1 + row;
        if (target < 1) {
          scroll.move(ScrollRows.ABSOLUTE, 0);
          return landed(false, 0);
        }
      }
      return absoluteRow(target);
    });
  }

  private boolean absoluteRow(long target) throws SQLException {
    if (scroll.move(ScrollRows.ABSOLUTE, (int) Math.min(target, Integer.MAX_VALUE))) return landed(true, target);
    long n = knownCount();
    if (n > 0) scroll.move(ScrollRows.NEXT, 0);
    return landed(false, n + 1);
  }

  @Override
  public boolean relative(int rows) throws SQLException {
    return locked(() -> {
      if (rows == 0) return onRow;
      long target = position + rows;
      if (target < 1) {
        scroll.move(ScrollRows.ABSOLUTE, 0);
        return landed(false, 0);
      }
      return absoluteRow(target);
    });
  }

  @Override
  public int getRow() throws SQLException {
    checkOpen();
    return onRow ? (int) Math.min(position, Integer.MAX_VALUE) : 0;
  }

  @Override
  public boolean isBeforeFirst() throws SQLException {
    checkOpen();
    return position == 0 && count != 0;
  }

  @Override
  public boolean isAfterLast() throws SQLException {
    checkOpen();
    return count > 0 && position > count;
  }

  @Override
  public boolean isFirst() throws SQLException {
    checkOpen();
    return onRow && position == 1;
  }

  @Override
  public boolean isLast() throws SQLException {
    checkOpen();
    if (!onRow) return false;
    if (count < 0) {
      long at = position;
      session.lock().lock();
      try {
        knownCount();
        absoluteRow(at);
      } finally {
        session.lock().unlock();
      }
    }
    return position == count;
  }

  @Override
  public void setFetchDirection(int direction) throws SQLException {
    checkOpen();
    if (direction != FETCH_FORWARD && direction != FETCH_REVERSE && direction != FETCH_UNKNOWN) {
      throw new SQLException("Unknown fetch direction " + direction, "HY024");
    }
  }

  @Override
  public int getType() {
    return type;
  }

  @Override
  public int getConcurrency() {
    return concurrency;
  }

  // ---------------------------------------------------------------------------------------
  // Changing rows

  private void checkUpdatable() throws SQLException {
    checkOpen();
    if (concurrency != ResultSet.CONCUR_UPDATABLE) readOnly();
  }

  @Override
  void update(int column, Object value) throws SQLException {
    checkUpdatable();
    if (column < 1 || column > columns.size()) throw Errors.badIndex("Column", column, columns.size());
    if (!onRow && !onInsertRow) throw new SQLException("The result set is not on a row", "24000");
    changes.put(column, value);
  }

  @Override
  void updateStream(int column, Object stream, long length, boolean characters) throws SQLException {
    if (stream == null) {
      update(column, null);
    } else if (characters) {
      update(column, ZotavPreparedStatement.readAll((Reader) stream, length));
    } else {
      update(column, ZotavPreparedStatement.readAll((InputStream) stream, length));
    }
  }

  /** The changed values as value records: (column, type, 0, length, bytes) after their count. */
  private byte[] valueRecords() {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ZotavPreparedStatement.le32(out, changes.size());
    for (Map.Entry<Integer, Object> e : changes.entrySet()) {
      Object v = e.getValue();
      int recordType;
      byte[] bytes;
      if (v == null) {
        recordType = ZotavPreparedStatement.PSET_NULL;
        bytes = ZotavPreparedStatement.ints(columns.get(e.getKey() - 1).odbcType);
      } else if (v instanceof byte[]) {
        recordType = ZotavPreparedStatement.PSET_BINARY;
        bytes = (byte[]) v;
      } else {
        // Every other value travels as the text the data source reads for its column.
        recordType = ZotavPreparedStatement.PSET_TEXT;
        bytes = text(v).getBytes(session.charset);
      }
      ZotavPreparedStatement.le32(out, e.getKey());
      ZotavPreparedStatement.le32(out, recordType);
      ZotavPreparedStatement.le32(out, 0);
      ZotavPreparedStatement.le32(out, bytes.length);
      out.write(bytes, 0, bytes.length);
    }
    return out.toByteArray();
  }

  private static String text(Object v) {
    if (v instanceof Boolean) return (Boolean) v ? "1" : "0";
    if (v instanceof java.math.BigDecimal) return ((java.math.BigDecimal) v).toPlainString();
    if (v instanceof java.time.LocalDateTime) return v.toString().replace('T', ' ');
    return String.valueOf(v);
  }

  /** Changes the row on the data source; false when it reports that the row was not there (01001). */
  private boolean setPos(short operation) throws SQLException {
    Reply cells = session.call("tav_ucs_one_go", statement.hStmt, valueRecords());
    if (cells.rc != 0 && cells.rc != 1) throw session.failure("tav_ucs_one_go", cells.rc);
    Reply r = session.call("sql_SetPos", statement.hStmt, 1, operation, null);
    if (r.rc != 0 && r.rc != 1) throw session.failure("sql_SetPos", r.rc);
    return r.rc != 1 || keptWithoutConflict(session.readWarnings());
  }

  /** Keeps `w` in the chain; false when it is a cursor operation conflict: no row was changed. */
  private boolean keptWithoutConflict(SQLWarning w) {
    warnings.add(w);
    for (; w != null; w = w.getNextWarning()) if ("01001".equals(w.getSQLState())) return false;
    return true;
  }

  @Override
  public void updateRow() throws SQLException {
    checkUpdatable();
    if (onInsertRow || !onRow) throw new SQLException("updateRow needs a current row", "24000");
    if (changes.isEmpty()) return;
    session.lock().lock();
    try {
      boolean changed = setPos(SET_POS_UPDATE);
      changes.clear();
      long at = position;
      // The row as the data source has it now.
      scroll.move(ScrollRows.ABSOLUTE, (int) at);
      updated = changed;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void insertRow() throws SQLException {
    checkUpdatable();
    if (!onInsertRow) throw new SQLException("insertRow needs the insert row", "24000");
    if (changes.isEmpty()) throw new SQLException("No value of the new row has been set", "HY001");
    session.lock().lock();
    try {
      setPos(SET_POS_ADD);
      changes.clear();
      inserted = true;
      count = -1;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void deleteRow() throws SQLException {
    checkUpdatable();
    if (onInsertRow || !onRow) throw new SQLException("deleteRow needs a current row", "24000");
    session.lock().lock();
    try {
      Reply r = session.call("jdbc2_deleteRow", statement.hStmt);
      if (r.rc != 0 && r.rc != 1 && r.rc != Session.SQL_NO_DATA) throw session.failure("jdbc2_deleteRow", r.rc);
      deleted = r.rc != 1 || keptWithoutConflict(session.readWarnings());
    } finally {
      session.lock().unlock();
    }
    count = -1;
  }

  @Override
  public void refreshRow() throws SQLException {
    checkOpen();
    if (!onRow) throw new SQLException("refreshRow needs a current row", "24000");
    long at = position;
    locked(() -> absoluteRow(at));
  }

  @Override
  public void cancelRowUpdates() throws SQLException {
    checkUpdatable();
    changes.clear();
  }

  @Override
  public void moveToInsertRow() throws SQLException {
    checkUpdatable();
    changes.clear();
    onInsertRow = true;
  }

  @Override
  public void moveToCurrentRow() throws SQLException {
    checkUpdatable();
    changes.clear();
    onInsertRow = false;
  }

  @Override
  public boolean rowUpdated() throws SQLException {
    checkOpen();
    return updated;
  }

  @Override
  public boolean rowInserted() throws SQLException {
    checkOpen();
    return inserted;
  }

  @Override
  public boolean rowDeleted() throws SQLException {
    checkOpen();
    return deleted;
  }
}

// ScrollRows.java — the current row of a scrollable result: the cursor is moved on the gateway
// (sql_ExtendedFetch, one row a rowset) and the row's values are read column by column with
// the getter, each value whole, so that any column can be read in any order afterwards.
package org.zotav.jdbc;

import java.sql.SQLException;
import java.sql.SQLWarning;
import org.zotav.jdbc.wire.Reply;

final class ScrollRows extends Rows {
  // Fetch orientations of SQLExtendedFetch.
  static final short NEXT = 1;
  static final short FIRST = 2;
  static final short LAST = 3;
  static final short PRIOR = 4;
  static final short ABSOLUTE = 5;
  static final short RELATIVE = 6;

  private final Session session;
  private final int hStmt;
  // Where a move's warnings go: the result set's chain, once the result set exists.
  Session.Warnings warnings;

  ScrollRows(Session session, int hStmt, int[] fetchType, boolean[] utf16) {
    super(fetchType.length, fetchType, utf16);
    this.session = session;
    this.hStmt = hStmt;
  }

  /** Moves the gateway's cursor; true when it stands on a row, whose values are then read. */
  boolean move(short orientation, int row) throws SQLException {
    Reply r = session.call("sql_ExtendedFetch", hStmt, orientation, row);
    if (r.rc == Session.SQL_NO_DATA) return false;
    if (r.rc != 0 && r.rc != 1) throw session.failure("sql_ExtendedFetch", r.rc);
    if (r.rc == 1) keepWarnings();
    for (int c = 1; c <= columns; c++) load(c);
    return true;
  }

  /** Moves to the last row and gives the number of rows (0 for none). */
  long moveLast() throws SQLException {
    Reply r = session.call("sql_MoveLast", hStmt, null);
    if (r.rc != 0 && r.rc != 1) throw session.failure("sql_MoveLast", r.rc);
    if (r.rc == 1) keepWarnings();
    int offset = r.int32(1);
    if (offset <= 0) return 0;
    for (int c = 1; c <= columns; c++) load(c);
    return offset;
  }

  private void keepWarnings() throws SQLException {
    SQLWarning w = session.readWarnings();
    if (warnings != null) warnings.add(w);
  }

  private void load(int c) throws SQLException {
    int i = c - 1;
    boolean binary = fetchType[i] == SqlTypes.C_BINARY && !utf16[i];
    short cType = (short) (binary ? SqlTypes.C_BINARY : SqlTypes.C_CHAR);
    byte[] value = null;
    int have = 0;
    for (;;) {
      Reply r = session.call("jdbc_getDataXLOK", hStmt, cType, (short) c, BlockRows.CHUNK, BlockRows.CHUNK, null);
      if (r.rc != 0 && r.rc != 1 && r.rc != Session.SQL_NO_DATA) throw session.failure("jdbc_getDataXLOK", r.rc);
      byte[] piece = r.block(4);
      int available = r.int32(5);
      if (value == null) {
        value = piece;
        have = piece.length;
      } else if (piece.length > 0) {
        byte[] joined = new byte[have + piece.length];
        System.arraycopy(value, 0, joined, 0, have);
        System.arraycopy(piece, 0, joined, have, piece.length);
        value = joined;
        have = joined.length;
      }
      long units = utf16[i] ? piece.length / 2 : piece.length;
      if (piece.length == 0 || units >= available) break;
    }
    boolean isNullValue = false;
    if (have == 0) {
      // An empty value and NULL both arrive without bytes; the statement's flag tells them apart.
      Reply flag = session.call("jdbc_wasNull", hStmt, null);
      isNullValue = flag.rc == 0 && flag.int16(1) == 0;
    }
    isNull[i] = isNullValue;
    buf[i] = value;
    off[i] = 0;
    len[i] = have;
  }

  @Override
  boolean next() throws SQLException {
    return move(NEXT, 0);
  }

  @Override
  void close() throws SQLException {
    Reply r = session.call("jdbc_closeResultSetX", hStmt);
    if (r.rc < 0) throw session.failure("jdbc_closeResultSetX", r.rc);
  }
}

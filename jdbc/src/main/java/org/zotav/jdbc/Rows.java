// Rows.java — the current row of a result: where each value's bytes are, whether it is NULL,
// and in which C type it travelled. A subclass moves from row to row.
package org.zotav.jdbc;

import java.nio.charset.StandardCharsets;
import java.sql.SQLException;
import java.util.List;

abstract class Rows {
  final int columns;
  /** Per column: the C type its bytes are in (SqlTypes.C_CHAR, C_WCHAR or C_BINARY). */
  final int[] fetchType;
  /** Per column: the bytes are UTF-16LE characters (wide columns sent raw, or every column in mode 2). */
  final boolean[] utf16;
  final byte[][] buf;
  final int[] off;
  final int[] len;
  final boolean[] isNull;

  Rows(int columns, int[] fetchType, boolean[] utf16) {
    this.columns = columns;
    this.fetchType = fetchType;
    this.utf16 = utf16;
    buf = new byte[columns][];
    off = new int[columns];
    len = new int[columns];
    isNull = new boolean[columns];
  }

  /** Moves to the next row; false after the last. */
  abstract boolean next() throws SQLException;

  /** Stops reading: the rest of the result is not wanted. */
  abstract void close() throws SQLException;

  /** Rows made here, for results that the driver itself puts together. */
  static final class Listed extends Rows {
    private final List<Object[]> rows;
    private int index = -1;

    Listed(int columns, List<Object[]> rows) {
      super(columns, new int[columns], new boolean[columns]);
      java.util.Arrays.fill(fetchType, SqlTypes.C_CHAR);
      this.rows = rows;
    }

    @Override
    boolean next() {
      if (index + 1 >= rows.size()) {
        index = rows.size();
        return false;
      }
      Object[] row = rows.get(++index);
      for (int c = 0; c < columns; c++) {
        Object v = row[c];
        isNull[c] = v == null;
        byte[] b = v == null ? new byte[0] : String.valueOf(v).getBytes(StandardCharsets.UTF_8);
        buf[c] = b;
        off[c] = 0;
        len[c] = b.length;
      }
      return true;
    }

    @Override
    void close() {
      index = rows.size();
    }
  }
}

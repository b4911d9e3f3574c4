// ProjectedRows.java — the rows of another result with its columns picked, reordered or
// added: a catalog result from the data source shaped as the JDBC method promises it.
package org.zotav.jdbc;

import java.nio.charset.StandardCharsets;
import java.sql.SQLException;

final class ProjectedRows extends Rows {
  private final Rows inner;
  /** Per column: the inner column it shows (0-based), or -1 for a column the inner result lacks. */
  private final int[] from;
  private final byte[][] fixed;

  ProjectedRows(Rows inner, int[] from, String[] fixedValues) {
    super(from.length, fetchTypes(inner, from), utf16(inner, from));
    this.inner = inner;
    this.from = from;
    fixed = new byte[from.length][];
    for (int c = 0; c < from.length; c++) {
      if (from[c] < 0 && fixedValues != null && fixedValues[c] != null) {
        fixed[c] = fixedValues[c].getBytes(StandardCharsets.UTF_8);
      }
    }
  }

  private static int[] fetchTypes(Rows inner, int[] from) {
    int[] t = new int[from.length];
    for (int c = 0; c < from.length; c++) t[c] = from[c] < 0 ? SqlTypes.C_CHAR : inner.fetchType[from[c]];
    return t;
  }

  private static boolean[] utf16(Rows inner, int[] from) {
    boolean[] u = new boolean[from.length];
    for (int c = 0; c < from.length; c++) u[c] = from[c] >= 0 && inner.utf16[from[c]];
    return u;
  }

  @Override
  boolean next() throws SQLException {
    if (!inner.next()) return false;
    for (int c = 0; c < from.length; c++) {
      int k = from[c];
      if (k < 0) {
        isNull[c] = fixed[c] == null;
        buf[c] = fixed[c];
        off[c] = 0;
        len[c] = fixed[c] == null ? 0 : fixed[c].length;
      } else {
        isNull[c] = inner.isNull[k];
        buf[c] = inner.buf[k];
        off[c] = inner.off[k];
        len[c] = inner.len[k];
      }
    }
    return true;
  }

  @Override
  void close() throws SQLException {
    inner.close();
  }
}

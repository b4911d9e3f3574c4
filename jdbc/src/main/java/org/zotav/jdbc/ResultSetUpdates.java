// ResultSetUpdates.java — the update methods of a result set, each handed to one of a few
// operations, so that a result set that can change rows implements those and a read-only one
// refuses them all in one place.
package org.zotav.jdbc;

import java.sql.SQLException;

abstract class ResultSetUpdates implements java.sql.ResultSet {
  /** Sets column `column` of the row being changed to `value` (null for SQL NULL). */
  abstract void update(int column, Object value) throws SQLException;

  /** Sets column `column` to what `stream` holds, read to its end or to `length` (-1: all). */
  abstract void updateStream(int column, Object stream, long length, boolean characters) throws SQLException;

  @Override
  public void updateNull(int columnIndex) throws SQLException {
    update(columnIndex, null);
  }

  @Override
  public void updateNull(String columnLabel) throws SQLException {
    update(findColumn(columnLabel), null);
  }

  @Override
  public void updateBoolean(int columnIndex, boolean a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateBoolean(String columnLabel, boolean a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateByte(int columnIndex, byte a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateByte(String columnLabel, byte a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateShort(int columnIndex, short a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateShort(String columnLabel, short a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateInt(int columnIndex, int a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateInt(String columnLabel, int a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateLong(int columnIndex, long a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateLong(String columnLabel, long a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateFloat(int columnIndex, float a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateFloat(String columnLabel, float a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateDouble(int columnIndex, double a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateDouble(String columnLabel, double a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateBigDecimal(int columnIndex, java.math.BigDecimal a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateBigDecimal(String columnLabel, java.math.BigDecimal a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateString(int columnIndex, String a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateString(String columnLabel, String a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateBytes(int columnIndex, byte[] a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateBytes(String columnLabel, byte[] a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateDate(int columnIndex, java.sql.Date a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateDate(String columnLabel, java.sql.Date a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateTime(int columnIndex, java.sql.Time a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateTime(String columnLabel, java.sql.Time a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateTimestamp(int columnIndex, java.sql.Timestamp a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateTimestamp(String columnLabel, java.sql.Timestamp a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateAsciiStream(int columnIndex, java.io.InputStream a0, int a1) throws SQLException {
    updateStream(columnIndex, a0, a1, false);
  }

  @Override
  public void updateAsciiStream(String columnLabel, java.io.InputStream a0, int a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, false);
  }

  @Override
  public void updateBinaryStream(int columnIndex, java.io.InputStream a0, int a1) throws SQLException {
    updateStream(columnIndex, a0, a1, false);
  }

  @Override
  public void updateBinaryStream(String columnLabel, java.io.InputStream a0, int a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, false);
  }

  @Override
  public void updateCharacterStream(int columnIndex, java.io.Reader a0, int a1) throws SQLException {
    updateStream(columnIndex, a0, a1, true);
  }

  @Override
  public void updateCharacterStream(String columnLabel, java.io.Reader a0, int a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, true);
  }

  @Override
  public void updateObject(int columnIndex, Object a0, int a1) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateObject(String columnLabel, Object a0, int a1) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateObject(int columnIndex, Object a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateObject(String columnLabel, Object a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateRef(int columnIndex, java.sql.Ref a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateRef(String columnLabel, java.sql.Ref a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateBlob(int columnIndex, java.sql.Blob a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateBlob(String columnLabel, java.sql.Blob a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateClob(int columnIndex, java.sql.Clob a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateClob(String columnLabel, java.sql.Clob a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateArray(int columnIndex, java.sql.Array a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateArray(String columnLabel, java.sql.Array a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateRowId(int columnIndex, java.sql.RowId a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateRowId(String columnLabel, java.sql.RowId a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateNString(int columnIndex, String a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateNString(String columnLabel, String a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateNClob(int columnIndex, java.sql.NClob a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateNClob(String columnLabel, java.sql.NClob a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateSQLXML(int columnIndex, java.sql.SQLXML a0) throws SQLException {
    update(columnIndex, a0);
  }

  @Override
  public void updateSQLXML(String columnLabel, java.sql.SQLXML a0) throws SQLException {
    update(findColumn(columnLabel), a0);
  }

  @Override
  public void updateNCharacterStream(int columnIndex, java.io.Reader a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, true);
  }

  @Override
  public void updateNCharacterStream(String columnLabel, java.io.Reader a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, true);
  }

  @Override
  public void updateAsciiStream(int columnIndex, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, false);
  }

  @Override
  public void updateAsciiStream(String columnLabel, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, false);
  }

  @Override
  public void updateBinaryStream(int columnIndex, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, false);
  }

  @Override
  public void updateBinaryStream(String columnLabel, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, false);
  }

  @Override
  public void updateCharacterStream(int columnIndex, java.io.Reader a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, true);
  }

  @Override
  public void updateCharacterStream(String columnLabel, java.io.Reader a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, true);
  }

  @Override
  public void updateBlob(int columnIndex, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, false);
  }

  @Override
  public void updateBlob(String columnLabel, java.io.InputStream a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, false);
  }

  @Override
  public void updateClob(int columnIndex, java.io.Reader a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, true);
  }

  @Override
  public void updateClob(String columnLabel, java.io.Reader a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, true);
  }

  @Override
  public void updateNClob(int columnIndex, java.io.Reader a0, long a1) throws SQLException {
    updateStream(columnIndex, a0, a1, true);
  }

  @Override
  public void updateNClob(String columnLabel, java.io.Reader a0, long a1) throws SQLException {
    updateStream(findColumn(columnLabel), a0, a1, true);
  }

  @Override
  public void updateNCharacterStream(int columnIndex, java.io.Reader a0) throws SQLException {
    updateStream(columnIndex, a0, -1, true);
  }

  @Override
  public void updateNCharacterStream(String columnLabel, java.io.Reader a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, true);
  }

  @Override
  public void updateAsciiStream(int columnIndex, java.io.InputStream a0) throws SQLException {
    updateStream(columnIndex, a0, -1, false);
  }

  @Override
  public void updateAsciiStream(String columnLabel, java.io.InputStream a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, false);
  }

  @Override
  public void updateBinaryStream(int columnIndex, java.io.InputStream a0) throws SQLException {
    updateStream(columnIndex, a0, -1, false);
  }

  @Override
  public void updateBinaryStream(String columnLabel, java.io.InputStream a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, false);
  }

  @Override
  public void updateCharacterStream(int columnIndex, java.io.Reader a0) throws SQLException {
    updateStream(columnIndex, a0, -1, true);
  }

  @Override
  public void updateCharacterStream(String columnLabel, java.io.Reader a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, true);
  }

  @Override
  public void updateBlob(int columnIndex, java.io.InputStream a0) throws SQLException {
    updateStream(columnIndex, a0, -1, false);
  }

  @Override
  public void updateBlob(String columnLabel, java.io.InputStream a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, false);
  }

  @Override
  public void updateClob(int columnIndex, java.io.Reader a0) throws SQLException {
    updateStream(columnIndex, a0, -1, true);
  }

  @Override
  public void updateClob(String columnLabel, java.io.Reader a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, true);
  }

  @Override
  public void updateNClob(int columnIndex, java.io.Reader a0) throws SQLException {
    updateStream(columnIndex, a0, -1, true);
  }

  @Override
  public void updateNClob(String columnLabel, java.io.Reader a0) throws SQLException {
    updateStream(findColumn(columnLabel), a0, -1, true);
  }

}

// ZotavResultSetMetaData.java — the description of a result: names, labels, types, sizes and
// nullability from the column-info blocks, and the driver's column attributes (auto-increment,
// table and schema names, display size, ...) read when first asked for.
package org.zotav.jdbc;

import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;
import java.util.HashMap;
import java.util.Map;
import org.zotav.jdbc.wire.Reply;

final class ZotavResultSetMetaData implements ResultSetMetaData, SelfWrapper {
  // Column attributes (the SQLColAttribute field identifiers).
  static final short DISPLAY_SIZE = 6;
  static final short UNSIGNED = 8;
  static final short FIXED_PREC_SCALE = 9;
  static final short UPDATABLE = 10;
  static final short AUTO_UNIQUE_VALUE = 11;
  static final short CASE_SENSITIVE = 12;
  static final short SEARCHABLE = 13;
  static final short TYPE_NAME = 14;
  static final short TABLE_NAME = 15;
  static final short SCHEMA_NAME = 16;
  static final short CATALOG_NAME = 17;

  private final ZotavResultSet rs;
  private final Map<Long, Object> cache = new HashMap<>();

  ZotavResultSetMetaData(ZotavResultSet rs) {
    this.rs = rs;
  }

  private Blocks.Column col(int c) throws SQLException {
    if (c < 1 || c > rs.columns.size()) throw Errors.badIndex("Column", c, rs.columns.size());
    return rs.columns.get(c - 1);
  }

  private boolean fromGateway() {
    return rs.statement != null && rs.session != null && rs.statement.handle() != 0;
  }

  private Long intAttribute(int c, short field) throws SQLException {
    col(c);
    if (!fromGateway()) return null;
    long key = (long) c << 16 | field;
    if (cache.containsKey(key)) return (Long) cache.get(key);
    Reply r = rs.session.call("Jsql_col_attribute_int", rs.statement.handle(), c, field, null);
    Long v = r.rc == 0 || r.rc == 1 ? Long.valueOf(r.int32(3)) : null;
    cache.put(key, v);
    return v;
  }

  /** True when the driver reports `value` for the column's integer attribute `field`. */
  private boolean attributeIs(int c, short field, long value) throws SQLException {
    Long v = intAttribute(c, field);
    return v != null && v == value;
  }

  private String textAttribute(int c, short field) throws SQLException {
    col(c);
    if (!fromGateway()) return "";
    long key = (long) c << 16 | field | 1L << 40;
    if (cache.containsKey(key)) return (String) cache.get(key);
    Reply r = rs.session.call("Jsql_col_attribute_string", rs.statement.handle(), c, field, 300);
    String v = r.rc == 0 || r.rc == 1 ? rs.session.decode(r.block(3)) : "";
    cache.put(key, v);
    return v;
  }

  @Override
  public int getColumnCount() {
    return rs.columns.size();
  }

  @Override
  public boolean isAutoIncrement(int c) throws SQLException {
    return attributeIs(c, AUTO_UNIQUE_VALUE, 1);
  }

  @Override
  public boolean isCaseSensitive(int c) throws SQLException {
    Long v = intAttribute(c, CASE_SENSITIVE);
    if (v != null) return v == 1;
    int t = getColumnType(c);
    return t == Types.CHAR || t == Types.VARCHAR || t == Types.LONGVARCHAR || t == Types.NVARCHAR;
  }

  @Override
  public boolean isSearchable(int c) throws SQLException {
    Long v = intAttribute(c, SEARCHABLE);
    return v == null || v != 0;
  }

  @Override
  public boolean isCurrency(int c) throws SQLException {
    return attributeIs(c, FIXED_PREC_SCALE, 1);
  }

  @Override
  public int isNullable(int c) throws SQLException {
    int n = col(c).nullable;
    return n == 0 ? columnNoNulls : n == 1 ? columnNullable : columnNullableUnknown;
  }

  @Override
  public boolean isSigned(int c) throws SQLException {
    Long v = intAttribute(c, UNSIGNED);
    if (v != null) return v == 0;
    switch (getColumnType(c)) {
      case Types.TINYINT: case Types.SMALLINT: case Types.INTEGER: case Types.BIGINT: case Types.REAL:
      case Types.FLOAT: case Types.DOUBLE: case Types.NUMERIC: case Types.DECIMAL:
        return true;
      default:
        return false;
    }
  }

  @Override
  public int getColumnDisplaySize(int c) throws SQLException {
    Long v = intAttribute(c, DISPLAY_SIZE);
    if (v != null) return (int) Math.max(0, Math.min(Integer.MAX_VALUE, v));
    return Math.max(col(c).size, 0);
  }

  @Override
  public String getColumnLabel(int c) throws SQLException {
    Blocks.Column k = col(c);
    return k.label.isEmpty() ? k.name : k.label;
  }

  @Override
  public String getColumnName(int c) throws SQLException {
    return col(c).name;
  }

  @Override
  public String getSchemaName(int c) throws SQLException {
    return textAttribute(c, SCHEMA_NAME);
  }

  @Override
  public int getPrecision(int c) throws SQLException {
    return Math.max(col(c).size, 0);
  }

  @Override
  public int getScale(int c) throws SQLException {
    return Math.max(col(c).digits, 0);
  }

  @Override
  public String getTableName(int c) throws SQLException {
    return textAttribute(c, TABLE_NAME);
  }

  @Override
  public String getCatalogName(int c) throws SQLException {
    return textAttribute(c, CATALOG_NAME);
  }

  @Override
  public int getColumnType(int c) throws SQLException {
    return SqlTypes.toJdbc(col(c).odbcType);
  }

  @Override
  public String getColumnTypeName(int c) throws SQLException {
    String name = textAttribute(c, TYPE_NAME);
    if (!name.isEmpty()) return name;
    return java.sql.JDBCType.valueOf(getColumnType(c)).getName();
  }

  @Override
  public boolean isReadOnly(int c) throws SQLException {
    return attributeIs(c, UPDATABLE, 0);
  }

  @Override
  public boolean isWritable(int c) throws SQLException {
    return !isReadOnly(c);
  }

  @Override
  public boolean isDefinitelyWritable(int c) throws SQLException {
    return attributeIs(c, UPDATABLE, 1);
  }

  @Override
  public String getColumnClassName(int c) throws SQLException {
    return SqlTypes.javaClassName(getColumnType(c));
  }
}

// SqlTypes.java — the data sources' ODBC type codes as JDBC type codes and back, and what a
// column's type says about how its values travel.
package org.zotav.jdbc;

import java.sql.Types;

final class SqlTypes {
  private SqlTypes() {}

  // ODBC codes that differ from JDBC's.
  static final int ODBC_WCHAR = -8;
  static final int ODBC_WVARCHAR = -9;
  static final int ODBC_WLONGVARCHAR = -10;
  static final int ODBC_GUID = -11;

  // C types of the transfer.
  static final int C_CHAR = 1;
  static final int C_WCHAR = -8;
  static final int C_BINARY = -2;

  /** The JDBC code of an ODBC SQL type code. */
  static int toJdbc(int odbc) {
    switch (odbc) {
      case ODBC_WCHAR:
        return Types.NCHAR;
      case ODBC_WVARCHAR:
        return Types.NVARCHAR;
      case ODBC_WLONGVARCHAR:
        return Types.LONGNVARCHAR;
      case ODBC_GUID:
        return Types.CHAR;
      case 9:
        return Types.DATE;
      case 10:
        return Types.TIME;
      case 11:
        return Types.TIMESTAMP;
      case Types.CHAR: case Types.NUMERIC: case Types.DECIMAL: case Types.INTEGER: case Types.SMALLINT:
      case Types.FLOAT: case Types.REAL: case Types.DOUBLE: case Types.VARCHAR: case Types.LONGVARCHAR:
      case Types.BINARY: case Types.VARBINARY: case Types.LONGVARBINARY: case Types.BIGINT:
      case Types.TINYINT: case Types.BIT: case Types.DATE: case Types.TIME: case Types.TIMESTAMP:
        return odbc;
      default:
        return Types.OTHER;
    }
  }

  /** The ODBC code for a JDBC type code given by a program (setNull, type filters). */
  static int toOdbc(int jdbc) {
    switch (jdbc) {
      case Types.NCHAR:
        return ODBC_WCHAR;
      case Types.NVARCHAR:
        return ODBC_WVARCHAR;
      case Types.LONGNVARCHAR: case Types.NCLOB:
        return ODBC_WLONGVARCHAR;
      case Types.BOOLEAN:
        return Types.BIT;
      case Types.CLOB:
        return Types.LONGVARCHAR;
      case Types.BLOB:
        return Types.LONGVARBINARY;
      case Types.TIMESTAMP_WITH_TIMEZONE:
        return Types.TIMESTAMP;
      case Types.TIME_WITH_TIMEZONE:
        return Types.TIME;
      case Types.NULL: case Types.OTHER: case Types.JAVA_OBJECT:
        return Types.VARCHAR;
      default:
        return jdbc;
    }
  }

  static boolean isBinary(int odbc) {
    return odbc == Types.BINARY || odbc == Types.VARBINARY || odbc == Types.LONGVARBINARY;
  }

  static boolean isWide(int odbc) {
    return odbc == ODBC_WCHAR || odbc == ODBC_WVARCHAR || odbc == ODBC_WLONGVARCHAR;
  }

  /** The C type in which the gateway puts a column's values into row blocks. */
  static int blockFetchType(int odbc, int unicode) {
    if (isWide(odbc)) return unicode == 0 ? C_CHAR : C_BINARY;
    if (isBinary(odbc)) return C_BINARY;
    return unicode == 2 ? C_WCHAR : C_CHAR;
  }

  static String javaClassName(int jdbc) {
    switch (jdbc) {
      case Types.NUMERIC: case Types.DECIMAL:
        return "java.math.BigDecimal";
      case Types.BIT: case Types.BOOLEAN:
        return "java.lang.Boolean";
      case Types.TINYINT: case Types.SMALLINT: case Types.INTEGER:
        return "java.lang.Integer";
      case Types.BIGINT:
        return "java.lang.Long";
      case Types.REAL:
        return "java.lang.Float";
      case Types.FLOAT: case Types.DOUBLE:
        return "java.lang.Double";
      case Types.BINARY: case Types.VARBINARY: case Types.LONGVARBINARY:
        return "[B";
      case Types.DATE:
        return "java.sql.Date";
      case Types.TIME:
        return "java.sql.Time";
      case Types.TIMESTAMP:
        return "java.sql.Timestamp";
      default:
        return "java.lang.String";
    }
  }
}

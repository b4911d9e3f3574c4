// Errors.java — SQLExceptions and SQLWarnings of the driver, with the subclass that the
// SQLSTATE's class calls for.
package org.zotav.jdbc;

import java.sql.SQLDataException;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.SQLIntegrityConstraintViolationException;
import java.sql.SQLInvalidAuthorizationSpecException;
import java.sql.SQLNonTransientConnectionException;
import java.sql.SQLSyntaxErrorException;
import java.sql.SQLTimeoutException;
import java.sql.SQLTransactionRollbackException;
import java.sql.SQLWarning;

final class Errors {
  private Errors() {}

  /** An exception of the subclass that `state`'s class names. */
  static SQLException of(String message, String state, int vendorCode) {
    String s = state == null ? "" : state;
    if (s.equals("HYT00") || s.equals("HYT01")) return new SQLTimeoutException(message, s, vendorCode);
    // The data source's driver lacks the function (IM001) or the optional feature (HYC00).
    if (s.equals("IM001") || s.equals("HYC00")) return new SQLFeatureNotSupportedException(message, s, vendorCode);
    String cls = s.length() >= 2 ? s.substring(0, 2) : "";
    switch (cls) {
      case "08":
        return new SQLNonTransientConnectionException(message, s, vendorCode);
      case "22":
        return new SQLDataException(message, s, vendorCode);
      case "23":
        return new SQLIntegrityConstraintViolationException(message, s, vendorCode);
      case "28":
        return new SQLInvalidAuthorizationSpecException(message, s, vendorCode);
      case "40":
        return new SQLTransactionRollbackException(message, s, vendorCode);
      case "42":
        return new SQLSyntaxErrorException(message, s, vendorCode);
      case "0A":
        return new SQLFeatureNotSupportedException(message, s, vendorCode);
      default:
        return new SQLException(message, s.isEmpty() ? null : s, vendorCode);
    }
  }

  static SQLFeatureNotSupportedException notSupported(String what) {
    return new SQLFeatureNotSupportedException(what + " is not supported by the zotav driver", "0A000");
  }

  static SQLException closed(String what) {
    return new SQLNonTransientConnectionException(what + " is closed", "08003");
  }

  static SQLException objectClosed(String what) {
    return new SQLException(what + " is closed", "HY010");
  }

  static SQLException badIndex(String what, int index, int count) {
    return new SQLException(what + " " + index + " is out of range 1.." + count, "07009");
  }

  static SQLDataException conversion(String value, String target) {
    return new SQLDataException("Cannot convert \"" + shorten(value) + "\" to " + target, "22018");
  }

  static SQLWarning warning(String message, String state, int code) {
    return new SQLWarning(message, state == null || state.isEmpty() ? null : state, code);
  }

  /** What Wrapper.unwrap gives for an object that wraps nothing: itself, when it is of that kind. */
  static <T> T unwrap(Object self, Class<T> iface) throws SQLException {
    if (iface.isInstance(self)) return iface.cast(self);
    throw new SQLException("Not a wrapper of " + iface.getName(), "HY000");
  }

  private static String shorten(String v) {
    return v == null ? "null" : v.length() > 60 ? v.substring(0, 60) + "..." : v;
  }
}

// Values.java — the texts in which values travel, read as Java values.
//
// Numbers, dates and times arrive as the data source's character form ("12", "-0.5",
// "2024-01-31", "13:05:09", "2024-01-31 13:05:09.123456"); each reader accepts what the data
// sources write and gives a 22018 SQLDataException for anything else.
package org.zotav.jdbc;

import java.math.BigDecimal;
import java.sql.SQLException;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.ZoneOffset;

final class Values {
  private Values() {}

  /** A whole number written in ASCII digits, read without making a String; null when it is not one. */
  static Long fastLong(byte[] b, int off, int len) {
    int i = off;
    int end = off + len;
    if (i >= end || len > 19) return null;
    boolean negative = false;
    if (b[i] == '-' || b[i] == '+') {
      negative = b[i] == '-';
      i++;
      if (i >= end) return null;
    }
    long v = 0;
    for (; i < end; i++) {
      int d = b[i] - '0';
      if (d < 0 || d > 9) return null;
      v = v * 10 + d;
    }
    return negative ? -v : v;
  }

  static long parseLong(String s, String target) throws SQLException {
    String t = s.trim();
    try {
      return Long.parseLong(t);
    } catch (NumberFormatException e) {
      try {
        BigDecimal d = new BigDecimal(t);
        return d.toBigInteger().longValueExact();
      } catch (NumberFormatException | ArithmeticException e2) {
        Boolean bool = booleanWord(t);
        if (bool != null) return bool ? 1 : 0;
        throw Errors.conversion(s, target);
      }
    }
  }

  static double parseDouble(String s) throws SQLException {
    String t = s.trim();
    try {
      return Double.parseDouble(t);
    } catch (NumberFormatException e) {
      switch (t.toLowerCase(java.util.Locale.ROOT)) {
        case "inf": case "infinity": case "+infinity":
          return Double.POSITIVE_INFINITY;
        case "-inf": case "-infinity":
          return Double.NEGATIVE_INFINITY;
        case "nan":
          return Double.NaN;
        default:
          throw Errors.conversion(s, "double");
      }
    }
  }

  static BigDecimal parseDecimal(String s) throws SQLException {
    try {
      return new BigDecimal(s.trim());
    } catch (NumberFormatException e) {
      throw Errors.conversion(s, "BigDecimal");
    }
  }

  static Boolean booleanWord(String t) {
    switch (t.trim().toLowerCase(java.util.Locale.ROOT)) {
      case "1": case "t": case "true": case "y": case "yes": case "on":
        return Boolean.TRUE;
      case "0": case "f": case "false": case "n": case "no": case "off":
        return Boolean.FALSE;
      default:
        return null;
    }
  }

  static boolean parseBoolean(String s) throws SQLException {
    Boolean b = booleanWord(s);
    if (b != null) return b;
    try {
      return new BigDecimal(s.trim()).signum() != 0;
    } catch (NumberFormatException e) {
      throw Errors.conversion(s, "boolean");
    }
  }

  static LocalDate parseDate(String s) throws SQLException {
    String t = s.trim();
    try {
      int cut = firstOf(t, ' ', 'T');
      return LocalDate.parse(cut < 0 ? t : t.substring(0, cut));
    } catch (RuntimeException e) {
      throw Errors.conversion(s, "date");
    }
  }

  static LocalTime parseTime(String s) throws SQLException {
    String t = s.trim();
    try {
      int cut = firstOf(t, ' ', 'T');
      if (cut >= 0 && t.indexOf('-') >= 0 && t.indexOf('-') < cut) t = t.substring(cut + 1);
      return LocalTime.parse(stripOffset(t));
    } catch (RuntimeException e) {
      throw Errors.conversion(s, "time");
    }
  }

  static LocalDateTime parseTimestamp(String s) throws SQLException {
    String t = s.trim();
    try {
      int cut = firstOf(t, ' ', 'T');
      if (cut < 0) return LocalDate.parse(t).atStartOfDay();
      LocalDate d = LocalDate.parse(t.substring(0, cut));
      LocalTime time = LocalTime.parse(stripOffset(t.substring(cut + 1).trim()));
      return LocalDateTime.of(d, time);
    } catch (RuntimeException e) {
      throw Errors.conversion(s, "timestamp");
    }
  }

  static OffsetDateTime parseOffsetDateTime(String s) throws SQLException {
    String t = s.trim();
    try {
      int cut = firstOf(t, ' ', 'T');
      if (cut < 0) throw Errors.conversion(s, "OffsetDateTime");
      String timePart = t.substring(cut + 1).trim();
      int sign = Math.max(timePart.lastIndexOf('+'), timePart.lastIndexOf('-'));
      ZoneOffset offset = ZoneOffset.UTC;
      if (sign > 0) {
        String o = timePart.substring(sign);
        if (o.length() == 3) o = o + ":00";
        offset = ZoneOffset.of(o);
        timePart = timePart.substring(0, sign);
      } else if (timePart.endsWith("Z")) {
        timePart = timePart.substring(0, timePart.length() - 1);
      }
      return OffsetDateTime.of(LocalDate.parse(t.substring(0, cut)), LocalTime.parse(timePart), offset);
    } catch (RuntimeException e) {
      throw Errors.conversion(s, "OffsetDateTime");
    }
  }

  private static String stripOffset(String time) {
    int plus = time.indexOf('+');
    int minus = time.indexOf('-');
    int cut = plus >= 0 ? plus : minus;
    if (cut > 0) return time.substring(0, cut);
    if (time.endsWith("Z")) return time.substring(0, time.length() - 1);
    return time;
  }

  private static int firstOf(String t, char a, char b) {
    int i = t.indexOf(a);
    int j = t.indexOf(b);
    if (i < 0) return j;
    if (j < 0) return i;
    return Math.min(i, j);
  }

  static String hex(byte[] b, int off, int len) {
    char[] digits = "0123456789ABCDEF".toCharArray();
    char[] out = new char[2 * len];
    for (int i = 0; i < len; i++) {
      int v = b[off + i] & 0xFF;
      out[2 * i] = digits[v >>> 4];
      out[2 * i + 1] = digits[v & 15];
    }
    return new String(out);
  }
}

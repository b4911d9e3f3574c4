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
import java.util.function.Function;

final class Values {
  private Values() {}

  /** What fastLong gives for a text that is not plain digits: the caller reads it the slow way. */
  static final long NOT_PLAIN = Long.MIN_VALUE;

  /** A whole number written in at most 18 ASCII digits, read without making a String; else NOT_PLAIN. */
  static long fastLong(byte[] b, int off, int len) {
    int i = off;
    int end = off + len;
    if (i >= end || len > 18) return NOT_PLAIN;
    boolean negative = false;
    if (b[i] == '-' || b[i] == '+') {
      negative = b[i] == '-';
      i++;
      if (i >= end) return NOT_PLAIN;
    }
    long v = 0;
    for (; i < end; i++) {
      int d = b[i] - '0';
      if (d < 0 || d > 9) return NOT_PLAIN;
      v = v * 10 + d;
    }
    return negative ? -v : v;
  }

  private static int digits(byte[] b, int at, int n) {
    int v = 0;
    for (int k = 0; k < n; k++) {
      int d = b[at + k] - '0';
      if (d < 0 || d > 9) return -1;
      v = v * 10 + d;
    }
    return v;
  }

  private static final java.time.zone.ZoneRules LOCAL_RULES = java.time.ZoneId.systemDefault().getRules();
  private static final java.time.ZoneOffset FIXED = LOCAL_RULES.isFixedOffset()
      ? LOCAL_RULES.getOffset(java.time.Instant.EPOCH) : null;

  /**
   * "YYYY-MM-DD HH:MM:SS[.fraction]" in ASCII, as the local date and time it names (as
   * Timestamp.valueOf reads it), without making a String; null for any other form.
   */
  static java.sql.Timestamp fastTimestamp(byte[] b, int off, int len) {
    if (len < 19 || len > 29 || b[off + 4] != '-' || b[off + 7] != '-' || (b[off + 10] != ' ' && b[off + 10] != 'T')
        || b[off + 13] != ':' || b[off + 16] != ':') {
      return null;
    }
    int year = digits(b, off, 4);
    int month = digits(b, off + 5, 2);
    int day = digits(b, off + 8, 2);
    int hour = digits(b, off + 11, 2);
    int minute = digits(b, off + 14, 2);
    int second = digits(b, off + 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59) {
      return null;
    }
    int nanos = 0;
    if (len > 19) {
      if (b[off + 19] != '.' || len == 20) return null;
      int n = len - 20;
      int f = digits(b, off + 20, n);
      if (f < 0) return null;
      for (int k = n; k < 9; k++) f *= 10;
      nanos = f;
    }
    LocalDateTime t;
    try {
      t = LocalDateTime.of(year, month, day, hour, minute, second);
    } catch (java.time.DateTimeException e) {
      return null;
    }
    ZoneOffset offset = FIXED != null ? FIXED : LOCAL_RULES.getOffset(t);
    java.sql.Timestamp ts = new java.sql.Timestamp(t.toEpochSecond(offset) * 1000);
    ts.setNanos(nanos);
    return ts;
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

  /** `parse` applied to the trimmed text of `s`; a text it cannot read is a conversion error to `target`. */
  private static <T> T parseTrimmed(String s, String target, Function<String, T> parse) throws SQLException {
    String t = s.trim();
    try {
      return parse.apply(t);
    } catch (RuntimeException e) {
      throw Errors.conversion(s, target);
    }
  }

  static LocalDate parseDate(String s) throws SQLException {
    return parseTrimmed(s, "date", t -> {
      int cut = firstOf(t, ' ', 'T');
      return LocalDate.parse(cut < 0 ? t : t.substring(0, cut));
    });
  }

  static LocalTime parseTime(String s) throws SQLException {
    return parseTrimmed(s, "time", t -> {
      int cut = firstOf(t, ' ', 'T');
      if (cut >= 0 && t.indexOf('-') >= 0 && t.indexOf('-') < cut) t = t.substring(cut + 1);
      return LocalTime.parse(stripOffset(t));
    });
  }

  static LocalDateTime parseTimestamp(String s) throws SQLException {
    return parseTrimmed(s, "timestamp", t -> {
      int cut = firstOf(t, ' ', 'T');
      if (cut < 0) return LocalDate.parse(t).atStartOfDay();
      LocalDate d = LocalDate.parse(t.substring(0, cut));
      LocalTime time = LocalTime.parse(stripOffset(t.substring(cut + 1).trim()));
      return LocalDateTime.of(d, time);
    });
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

// LongValues.java — Blob and Clob views of a value already read: they read from the row's own
// buffer and copy only what a caller asks for.
package org.zotav.jdbc;

import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.Reader;
import java.io.StringReader;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.sql.Blob;
import java.sql.NClob;
import java.sql.SQLException;

final class LongValues {
  private LongValues() {}

  static final class ReadBlob implements Blob {
    private byte[] b;
    private final int off;
    private final int len;

    ReadBlob(byte[] b, int off, int len) {
      this.b = b;
      this.off = off;
      this.len = len;
    }

    private byte[] bytes() throws SQLException {
      if (b == null) throw new SQLException("The Blob has been freed", "HY010");
      return b;
    }

    @Override
    public long length() throws SQLException {
      bytes();
      return len;
    }

    @Override
    public byte[] getBytes(long pos, int length) throws SQLException {
      if (pos < 1 || pos > len + 1L || length < 0) throw Errors.of("Position out of range", "22003", 0);
      int from = (int) (pos - 1);
      int n = Math.min(length, len - from);
      byte[] out = new byte[n];
      System.arraycopy(bytes(), off + from, out, 0, n);
      return out;
    }

    @Override
    public InputStream getBinaryStream() throws SQLException {
      return new ByteArrayInputStream(bytes(), off, len);
    }

    @Override
    public InputStream getBinaryStream(long pos, long length) throws SQLException {
      if (pos < 1 || length < 0 || pos - 1 + length > len) throw Errors.of("Position out of range", "22003", 0);
      return new ByteArrayInputStream(bytes(), off + (int) (pos - 1), (int) length);
    }

    @Override
    public long position(byte[] pattern, long start) throws SQLException {
      byte[] a = bytes();
      outer:
      for (long i = Math.max(start, 1) - 1; i + pattern.length <= len; i++) {
        for (int k = 0; k < pattern.length; k++) if (a[off + (int) i + k] != pattern[k]) continue outer;
        return i + 1;
      }
      return -1;
    }

    @Override
    public long position(Blob pattern, long start) throws SQLException {
      return position(pattern.getBytes(1, (int) pattern.length()), start);
    }

    @Override
    public int setBytes(long pos, byte[] bytes) throws SQLException {
      throw Errors.notSupported("Changing a Blob read from a result");
    }

    @Override
    public int setBytes(long pos, byte[] bytes, int offset, int l) throws SQLException {
      throw Errors.notSupported("Changing a Blob read from a result");
    }

    @Override
    public OutputStream setBinaryStream(long pos) throws SQLException {
      throw Errors.notSupported("Changing a Blob read from a result");
    }

    @Override
    public void truncate(long l) throws SQLException {
      throw Errors.notSupported("Changing a Blob read from a result");
    }

    @Override
    public void free() {
      b = null;
    }
  }

  /**
   * A Clob over the characters of a value already read: its text is decoded from the row's own
   * bytes as it is read (a String only for what getSubString asks for), so a long value is not
   * held a second time.
   */
  static final class ReadClob implements NClob {
    private byte[] b;
    private final int off;
    private final int len;
    private final java.nio.charset.Charset charset;
    private long length = -1;

    ReadClob(byte[] b, int off, int len, java.nio.charset.Charset charset) {
      this.b = b;
      this.off = off;
      this.len = len;
      this.charset = charset;
    }

    ReadClob(String s) {
      this(s.getBytes(StandardCharsets.UTF_16LE), 0, s.length() * 2, StandardCharsets.UTF_16LE);
    }

    private Reader reader() throws SQLException {
      if (b == null) throw new SQLException("The Clob has been freed", "HY010");
      return new java.io.InputStreamReader(new ByteArrayInputStream(b, off, len), charset);
    }

    @Override
    public long length() throws SQLException {
      if (length < 0) {
        try (Reader r = reader()) {
          long n = 0;
          char[] chunk = new char[8192];
          int got;
          while ((got = r.read(chunk)) > 0) n += got;
          length = n;
        } catch (java.io.IOException e) {
          throw new SQLException("Reading the Clob failed: " + e.getMessage(), "HY000", e);
        }
      }
      return length;
    }

    @Override
    public String getSubString(long pos, int count) throws SQLException {
      if (pos < 1 || count < 0) throw Errors.of("Position out of range", "22003", 0);
      try (Reader r = reader()) {
        long skip = pos - 1;
        while (skip > 0) {
          long k = r.skip(skip);
          if (k <= 0) break;
          skip -= k;
        }
        if (skip > 0) throw Errors.of("Position out of range", "22003", 0);
        StringBuilder out = new StringBuilder(Math.min(count, 1 << 16));
        char[] chunk = new char[8192];
        int got;
        while (out.length() < count && (got = r.read(chunk, 0, Math.min(chunk.length, count - out.length()))) > 0) {
          out.append(chunk, 0, got);
        }
        return out.toString();
      } catch (java.io.IOException e) {
        throw new SQLException("Reading the Clob failed: " + e.getMessage(), "HY000", e);
      }
    }

    @Override
    public Reader getCharacterStream() throws SQLException {
      return reader();
    }

    @Override
    public InputStream getAsciiStream() throws SQLException {
      return new ByteArrayInputStream(getSubString(1, (int) Math.min(length(), Integer.MAX_VALUE))
          .getBytes(StandardCharsets.US_ASCII));
    }

    @Override
    public long position(String pattern, long start) throws SQLException {
      String all = getSubString(1, (int) Math.min(length(), Integer.MAX_VALUE));
      int i = all.indexOf(pattern, (int) Math.max(0, start - 1));
      return i < 0 ? -1 : i + 1;
    }

    @Override
    public long position(java.sql.Clob pattern, long start) throws SQLException {
      return position(pattern.getSubString(1, (int) pattern.length()), start);
    }

    @Override
    public int setString(long pos, String str) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public int setString(long pos, String str, int offset, int l) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public OutputStream setAsciiStream(long pos) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public Writer setCharacterStream(long pos) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public void truncate(long l) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public void free() {
      b = null;
    }

    @Override
    public Reader getCharacterStream(long pos, long count) throws SQLException {
      return new StringReader(getSubString(pos, (int) count));
    }
  }
}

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
      if (pos < 1 || pos > len + 1L || length < 0) throw new SQLException("Position out of range", "22003");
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
      if (pos < 1 || length < 0 || pos - 1 + length > len) throw new SQLException("Position out of range", "22003");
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

  static final class ReadClob implements NClob {
    private String s;

    ReadClob(String s) {
      this.s = s;
    }

    private String text() throws SQLException {
      if (s == null) throw new SQLException("The Clob has been freed", "HY010");
      return s;
    }

    @Override
    public long length() throws SQLException {
      return text().length();
    }

    @Override
    public String getSubString(long pos, int length) throws SQLException {
      String t = text();
      if (pos < 1 || pos > t.length() + 1L || length < 0) throw new SQLException("Position out of range", "22003");
      int from = (int) (pos - 1);
      return t.substring(from, Math.min(t.length(), from + length));
    }

    @Override
    public Reader getCharacterStream() throws SQLException {
      return new StringReader(text());
    }

    @Override
    public InputStream getAsciiStream() throws SQLException {
      return new ByteArrayInputStream(text().getBytes(StandardCharsets.US_ASCII));
    }

    @Override
    public long position(String pattern, long start) throws SQLException {
      int i = text().indexOf(pattern, (int) Math.max(0, start - 1));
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
    public int setString(long pos, String str, int offset, int len) throws SQLException {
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
    public void truncate(long len) throws SQLException {
      throw Errors.notSupported("Changing a Clob read from a result");
    }

    @Override
    public void free() {
      s = null;
    }

    @Override
    public Reader getCharacterStream(long pos, long length) throws SQLException {
      return new StringReader(getSubString(pos, (int) length));
    }
  }
}

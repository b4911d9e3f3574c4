// Lzo.java — LZO1X-1 compression and safe decompression of the memory blocks that travel
// compressed once both peers have agreed on it.
//
// The stream is the LZO1X format: literal runs and back-references (the M2, M3 and M4 forms),
// ended by the three bytes 11 00 00. The compressor is a greedy one-hash matcher; any peer's
// safe LZO1X decompressor reads what it writes. The decompressor checks every read against the
// input and every write and back-reference against the output, so a damaged block is an error,
// never a read or write outside the arrays.
package org.zotav.jdbc.wire;

public final class Lzo {
  private Lzo() {}

  /** A block that does not decode to exactly the announced number of bytes. */
  public static final class DecodeException extends Exception {
    private static final long serialVersionUID = 1L;

    DecodeException(String message) {
      super(message);
    }
  }

  private static final int M2_MAX_LEN = 8;
  private static final int M2_MAX_OFFSET = 0x0800;
  private static final int M3_MAX_OFFSET = 0x4000;
  private static final int M4_MAX_OFFSET = 0xBFFF;
  private static final int HASH_BITS = 14;

  /** The most bytes compressing `length` bytes can take. */
  public static int worstCase(int length) {
    return length + length / 16 + 64 + 3;
  }

  /**
   * Compresses `in[off, off+len)` into `out` from index 0 and returns the compressed length.
   * `out` must hold worstCase(len) bytes.
   */
  public static int compress(byte[] in, int off, int len, byte[] out) {
    int[] table = new int[1 << HASH_BITS];
    java.util.Arrays.fill(table, -1);
    int op = 0;
    int ip = off;
    int literalStart = off;
    final int end = off + len;
    final int matchLimit = end - 4;
    while (ip < matchLimit) {
      int h = hash(in, ip);
      int candidate = table[h];
      table[h] = ip;
      int distance = ip - candidate;
      if (candidate < off || distance > M4_MAX_OFFSET || distance <= 0
          || in[candidate] != in[ip] || in[candidate + 1] != in[ip + 1]
          || in[candidate + 2] != in[ip + 2] || in[candidate + 3] != in[ip + 3]) {
        ip++;
        continue;
      }
      int length = 4;
      while (ip + length < end && in[candidate + length] == in[ip + length]) length++;
      op = storeRun(in, literalStart, ip - literalStart, out, op);
      op = storeMatch(out, op, length, distance);
      ip += length;
      literalStart = ip;
    }
    op = storeRun(in, literalStart, end - literalStart, out, op);
    out[op++] = 0x11;
    out[op++] = 0;
    out[op++] = 0;
    return op;
  }

  private static int hash(byte[] b, int i) {
    int v = (b[i] & 0xFF) | (b[i + 1] & 0xFF) << 8 | (b[i + 2] & 0xFF) << 16 | (b[i + 3] & 0xFF) << 24;
    return (v * 0x9E3779B1) >>> (32 - HASH_BITS);
  }

  private static int storeRun(byte[] in, int from, int count, byte[] out, int op) {
    if (count == 0) return op;
    if (op == 0 && count <= 238) {
      out[op++] = (byte) (17 + count);
    } else if (count <= 3) {
      // A short run rides in the low bits of the previous match's second-last byte.
      out[op - 2] |= (byte) count;
    } else if (count <= 18) {
      out[op++] = (byte) (count - 3);
    } else {
      int rest = count - 18;
      out[op++] = 0;
      while (rest > 255) {
        rest -= 255;
        out[op++] = 0;
      }
      out[op++] = (byte) rest;
    }
    System.arraycopy(in, from, out, op, count);
    return op + count;
  }

  private static int storeMatch(byte[] out, int op, int length, int distance) {
    if (length <= M2_MAX_LEN && distance <= M2_MAX_OFFSET) {
      int d = distance - 1;
      out[op++] = (byte) (((length - 1) << 5) | ((d & 7) << 2));
      out[op++] = (byte) (d >>> 3);
      return op;
    }
    int d;
    if (distance <= M3_MAX_OFFSET) {
      d = distance - 1;
      if (length <= 33) {
        out[op++] = (byte) (32 | (length - 2));
      } else {
        op = extendedLength(out, op, 32, length - 33);
      }
    } else {
      d = distance - 0x4000;
      int high = (d >>> 11) & 8;
      if (length <= 9) {
        out[op++] = (byte) (16 | high | (length - 2));
      } else {
        op = extendedLength(out, op, 16 | high, length - 9);
      }
    }
    out[op++] = (byte) ((d & 63) << 2);
    out[op++] = (byte) (d >>> 6);
    return op;
  }

  private static int extendedLength(byte[] out, int op, int marker, int rest) {
    out[op++] = (byte) marker;
    while (rest > 255) {
      rest -= 255;
      out[op++] = 0;
    }
    out[op++] = (byte) rest;
    return op;
  }

  /**
   * Decompresses `in[off, off+len)` into `out[outOff, outOff+expected)`; the block must end with
   * its end marker exactly when `expected` bytes have been written.
   */
  public static void decompress(byte[] in, int off, int len, byte[] out, int outOff, int expected)
      throws DecodeException {
    Reader r = new Reader(in, off, off + len);
    final int outEnd = outOff + expected;
    int op = outOff;
    int t = r.next();
    int state;
    if (t > 17) {
      int n = t - 17;
      op = literals(r, out, op, outEnd, n);
      state = n < 4 ? n : 4;
      t = r.next();
    } else {
      state = 0;
    }
    for (;;) {
      if (t < 16) {
        if (state == 0) {
          // A literal run.
          int n = t;
          if (n == 0) n = 15 + r.extended();
          op = literals(r, out, op, outEnd, n + 3);
          state = 4;
          t = r.next();
          continue;
        }
        int distance;
        int length;
        if (state == 4) {
          distance = 1 + M2_MAX_OFFSET + (t >>> 2) + (r.next() << 2);
          length = 3;
        } else {
          distance = 1 + (t >>> 2) + (r.next() << 2);
          length = 2;
        }
        op = copyMatch(out, outOff, op, outEnd, distance, length);
        state = t & 3;
      } else {
        int distance;
        int length;
        int low;
        if (t >= 64) {
          int b = r.next();
          distance = 1 + ((t >>> 2) & 7) + (b << 3);
          length = (t >>> 5) + 1;
          low = t;
        } else if (t >= 32) {
          length = t & 31;
          if (length == 0) length = 31 + r.extended();
          length += 2;
          int b0 = r.next();
          int b1 = r.next();
          distance = 1 + (b0 >>> 2) + (b1 << 6);
          low = b0;
        } else {
          length = t & 7;
          if (length == 0) length = 7 + r.extended();
          length += 2;
          int b0 = r.next();
          int b1 = r.next();
          int d = ((t & 8) << 11) + (b0 >>> 2) + (b1 << 6);
          if (d == 0) {
            if (length != 3) throw new DecodeException("malformed end marker");
            if (op != outEnd) throw new DecodeException("block decodes to fewer bytes than announced");
            if (r.p != r.end) throw new DecodeException("bytes after the end marker");
            return;
          }
          distance = d + 0x4000;
          low = b0;
        }
        op = copyMatch(out, outOff, op, outEnd, distance, length);
        state = low & 3;
      }
      if (state > 0) op = literals(r, out, op, outEnd, state);
      t = r.next();
    }
  }

  private static int literals(Reader r, byte[] out, int op, int outEnd, int n) throws DecodeException {
    if (n > outEnd - op) throw new DecodeException("block decodes to more bytes than announced");
    r.copy(out, op, n);
    return op + n;
  }

  private static int copyMatch(byte[] out, int outStart, int op, int outEnd, int distance, int length)
      throws DecodeException {
    if (distance > op - outStart) throw new DecodeException("back-reference before the block's start");
    if (length > outEnd - op) throw new DecodeException("block decodes to more bytes than announced");
    int from = op - distance;
    for (int i = 0; i < length; i++) out[op + i] = out[from + i];
    return op + length;
  }

  private static final class Reader {
    final byte[] b;
    int p;
    final int end;

    Reader(byte[] b, int p, int end) {
      this.b = b;
      this.p = p;
      this.end = end;
    }

    int next() throws DecodeException {
      if (p >= end) throw new DecodeException("compressed block cut short");
      return b[p++] & 0xFF;
    }

    int extended() throws DecodeException {
      int n = 0;
      int v;
      while ((v = next()) == 0) {
        n += 255;
        if (n > (1 << 24)) throw new DecodeException("run length out of range");
      }
      return n + v;
    }

    void copy(byte[] out, int op, int n) throws DecodeException {
      if (n > end - p) throw new DecodeException("compressed block cut short");
      System.arraycopy(b, p, out, op, n);
      p += n;
    }
  }
}

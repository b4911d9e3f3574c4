// Reply.java — the out-values of one call, by parameter slot, and the function's 16-bit result.
package org.zotav.jdbc.wire;

import java.nio.charset.StandardCharsets;

public final class Reply {
  private final long[] numbers;
  private final byte[][] blocks;
  /** The return_value of the call. */
  public final short rc;

  Reply(long[] numbers, byte[][] blocks, short rc) {
    this.numbers = numbers;
    this.blocks = blocks;
    this.rc = rc;
  }

  /** The integer out-value of `slot`. */
  public long number(int slot) {
    return numbers[slot];
  }

  public int int32(int slot) {
    return (int) numbers[slot];
  }

  public short int16(int slot) {
    return (short) numbers[slot];
  }

  /** The block out-value of `slot` (never null; empty when none came). */
  public byte[] block(int slot) {
    byte[] b = blocks[slot];
    return b == null ? new byte[0] : b;
  }

  /** The block of `slot` as text: its bytes up to the first NUL, as UTF-8. */
  public String text(int slot) {
    byte[] b = block(slot);
    int n = 0;
    while (n < b.length && b[n] != 0) n++;
    return new String(b, 0, n, StandardCharsets.UTF_8);
  }
}

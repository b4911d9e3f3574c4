// Function.java — one function of the table the gateway published: its ordinal and the type
// code and name of each parameter, in wire order.
package org.zotav.jdbc.wire;

public final class Function {
  public static final int T_INT16 = 0x0001;
  public static final int T_INT32 = 0x0002;
  public static final int T_BLOCK = 0x0004;
  public static final int T_INT64 = 0x0020;
  public static final int T_BLOCK2 = 0x0080;
  public static final int T_IN = 0x0400;
  public static final int T_OUT = 0x0800;

  public final String name;
  public final short ordinal;
  final int[] types;
  final String[] names;

  Function(String name, short ordinal, int[] types, String[] names) {
    this.name = name;
    this.ordinal = ordinal;
    this.types = types;
    this.names = names;
  }

  public int parameterCount() {
    return types.length;
  }

  public int type(int slot) {
    return types[slot];
  }

  public String parameterName(int slot) {
    return names[slot];
  }

  static boolean isBlock(int type) {
    return (type & (T_BLOCK | T_BLOCK2)) != 0;
  }

  /** The kinds this driver marshals: 16-, 32- and 64-bit integers and memory blocks. */
  static boolean isSpoken(int type) {
    int kind = type & ~(T_IN | T_OUT);
    return (kind == T_INT16 || kind == T_INT32 || kind == T_INT64 || kind == T_BLOCK || kind == T_BLOCK2)
        && (type & (T_IN | T_OUT)) != 0;
  }
}

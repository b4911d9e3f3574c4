// Blocks.java — decoders of the blocks that describe a result and carry its rows.
//
// Integers inside blocks are 32-bit little-endian whatever the conversation negotiated. A
// column-info entry is six end offsets and six items (name, label, size, type, digits,
// nullability); a row entry is one end offset per column and the values' bytes. Every offset
// is checked against the block it stands in, so a damaged block is an SQLException, never a
// read outside the array.
package org.zotav.jdbc;

import java.nio.charset.StandardCharsets;
import java.util.List;
import org.zotav.jdbc.wire.WireException;

final class Blocks {
  private Blocks() {}

  static final int COLUMN_ENTRY_TABLE = 24;

  static int word(byte[] b, int index) throws WireException {
    int p = 4 * index;
    if (index < 0 || p + 4 > b.length) throw WireException.protocol("a block word outside the block");
    return (b[p] & 0xFF) | (b[p + 1] & 0xFF) << 8 | (b[p + 2] & 0xFF) << 16 | (b[p + 3] & 0xFF) << 24;
  }

  /** One column as the result describes it. */
  static final class Column {
    String name;
    String label;
    int size;
    int odbcType;
    int digits;
    int nullable;
  }

  /** Appends the `count` entries of one column-info reply to `out`. */
  static void decodeColumns(byte[] positions, byte[] data, int count, List<Column> out) throws WireException {
    if (positions.length / 4 < count) throw WireException.protocol("fewer column start positions than columns");
    int begin = 0;
    for (int i = 0; i < count; i++) {
      int end = word(positions, i);
      if (end < begin || end > data.length || end - begin < COLUMN_ENTRY_TABLE) {
        throw WireException.protocol("a column-info entry outside its block");
      }
      out.add(decodeColumn(data, begin, end));
      begin = end;
    }
  }

  private static Column decodeColumn(byte[] data, int begin, int end) throws WireException {
    int room = end - begin - COLUMN_ENTRY_TABLE;
    String[] items = new String[6];
    int from = 0;
    for (int k = 0; k < 6; k++) {
      int p = begin + 4 * k;
      int to = (data[p] & 0xFF) | (data[p + 1] & 0xFF) << 8 | (data[p + 2] & 0xFF) << 16 | (data[p + 3] & 0xFF) << 24;
      if (to < from || to > room) throw WireException.protocol("a column-info item outside its entry");
      items[k] = new String(data, begin + COLUMN_ENTRY_TABLE + from, to - from, StandardCharsets.UTF_8);
      from = to;
    }
    Column c = new Column();
    c.name = items[0];
    c.label = items[1];
    c.size = number(items[2]);
    c.odbcType = number(items[3]);
    c.digits = number(items[4]);
    c.nullable = number(items[5]);
    return c;
  }

  private static int number(String item) throws WireException {
    try {
      return Integer.parseInt(item.trim());
    } catch (NumberFormatException e) {
      throw WireException.protocol("a column-info number \"" + item + "\"");
    }
  }
}

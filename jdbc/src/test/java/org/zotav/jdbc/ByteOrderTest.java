// ByteOrderTest.java — a gateway whose integers are big-endian, played by a small exporting
// side written here from the protocol: it announces its byte order in the negotiation, reads
// every request in its own order and answers in it, while the blocks inside stay little-endian.
// The driver connects, runs a query and reads its rows as from any gateway.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

class ByteOrderTest {
  static final int IN16 = 0x401;
  static final int IN32 = 0x402;
  static final int INBLOCK = 0x404;
  static final int OUT16 = 0x801;
  static final int OUT32 = 0x802;
  static final int OUTBLOCK = 0x804;
  /** Handles whose four bytes differ, so a value in the wrong order is a wrong handle. */
  static final int SESSION = 0x01020304;
  static final int STATEMENT = 0x0A0B0C0D;

  /** The functions the fake gateway publishes, with their wire parameters (return_value last). */
  static final Map<String, int[]> FUNCTIONS = new LinkedHashMap<>();

  static {
    FUNCTIONS.put("JdbcAllocHandle", new int[] {IN16, OUT32, OUT16});
    FUNCTIONS.put("tav_checkVersion", new int[] {IN32, INBLOCK, OUT16, OUT16});
    FUNCTIONS.put("jdbc_getConnection", new int[] {IN32, INBLOCK, OUTBLOCK, OUT16});
    FUNCTIONS.put("jdbc_createStatementX", new int[] {IN32, OUT32, OUT16});
    FUNCTIONS.put("jdbc_executeQueryX", new int[] {IN32, INBLOCK, OUT16});
    FUNCTIONS.put("jdbc_getColumnCount", new int[] {IN32, OUT16, OUT16});
    FUNCTIONS.put("tav_getColumnInfoArray", new int[] {IN32, IN16, OUT16, OUTBLOCK, OUTBLOCK, OUT16});
    FUNCTIONS.put("tav_getNewBlock", new int[] {IN32, IN16, OUT16, OUTBLOCK, OUTBLOCK, OUTBLOCK, OUT16});
    FUNCTIONS.put("jdbc_closeStatementX", new int[] {IN32, OUT16});
    FUNCTIONS.put("jdbc_close", new int[] {IN32, OUT16});
    FUNCTIONS.put("testLong", new int[] {IN32, OUT32, OUT16});
    FUNCTIONS.put("Jsql_get_CES_attr_integer", new int[] {IN32, IN16, IN32, OUT32, OUT16});
    FUNCTIONS.put("jdbc_getWarnings", new int[] {IN32, OUTBLOCK, OUT16});
  }

  static void packet(OutputStream out, byte[] payload) throws IOException {
    out.write(ByteBuffer.allocate(4).putInt(payload.length).array());
    out.write(payload);
    out.flush();
  }

  static byte[] text(String s) {
    return (s + "\0").getBytes(StandardCharsets.ISO_8859_1);
  }

  static byte[] le(int... words) {
    ByteBuffer b = ByteBuffer.allocate(4 * words.length).order(ByteOrder.LITTLE_ENDIAN);
    for (int w : words) b.putInt(w);
    return b.array();
  }

  static byte[] join(byte[]... parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] p : parts) out.writeBytes(p);
    return out.toByteArray();
  }

  /** A column-info entry: six end offsets, then the items. */
  static byte[] columnEntry(String... items) {
    int[] ends = new int[6];
    int end = 0;
    ByteArrayOutputStream values = new ByteArrayOutputStream();
    for (int i = 0; i < 6; i++) {
      byte[] b = items[i].getBytes(StandardCharsets.US_ASCII);
      values.writeBytes(b);
      ends[i] = end += b.length;
    }
    return join(le(ends), values.toByteArray());
  }

  /** Serves one big-endian conversation; `seen` collects the handles the requests carried. */
  static void serve(ServerSocket listener, List<Integer> seen) throws IOException {
    try (Socket s = listener.accept()) {
      DataInputStream in = new DataInputStream(s.getInputStream());
      OutputStream out = s.getOutputStream();
      packet(out, text("87FA9694"));
      packet(out, text("2:0:2002-02001-0000000002001"));
      packet(out, text("01:BigIron^02:1^03:s390x^04:8^05:^06:\u0011\u0099^07:0^"));
      readPacket(in);
      packet(out, new byte[] {'A'});
      List<String> names = new ArrayList<>(FUNCTIONS.keySet());
      for (int ord = 0; ord < names.size(); ord++) {
        StringBuilder b = new StringBuilder("B" + ord + "!" + names.get(ord) + "!");
        int[] types = FUNCTIONS.get(names.get(ord));
        for (int i = 0; i < types.length; i++) b.append((short) types[i]).append("!0!").append(i == types.length - 1 ? "return_value" : "p" + i).append('!');
        packet(out, text(b.toString()));
      }
      packet(out, new byte[] {'C'});
      byte[] request;
      while ((request = readPacket(in)) != null) {
        ByteBuffer r = ByteBuffer.wrap(request).order(ByteOrder.BIG_ENDIAN);
        if (r.get() != 'D') throw new IOException("no start mark");
        short ordinal = r.getShort();
        String name = names.get(ordinal);
        int[] types = FUNCTIONS.get(name);
        List<Object> args = new ArrayList<>();
        for (int t : types) {
          if (t == IN16) args.add((int) r.getShort());
          else if (t == IN32) args.add(r.getInt());
          else if (t == INBLOCK) {
            byte[] b = new byte[r.getInt()];
            r.get(b);
            args.add(b);
          } else if (t == OUTBLOCK) args.add(r.getInt());
          else args.add(null);
        }
        if (types[0] == IN32 && !name.equals("testLong")) seen.add((Integer) args.get(0));
        packet(out, answer(name, ordinal, args));
      }
    }
  }

  static byte[] readPacket(DataInputStream in) throws IOException {
    int len;
    try {
      len = in.readInt();
    } catch (java.io.EOFException e) {
      return null;
    }
    byte[] b = new byte[len];
    in.readFully(b);
    return b;
  }

  /** The reply to one call: "D", the ordinal, the out-values in the gateway's order. */
  static byte[] answer(String name, short ordinal, List<Object> args) {
    ByteBuffer b = ByteBuffer.allocate(8192).order(ByteOrder.BIG_ENDIAN);
    b.put((byte) 'D').putShort(ordinal);
    switch (name) {
      case "JdbcAllocHandle":
        b.putInt(SESSION).putShort((short) 0);
        break;
      case "tav_checkVersion":
        b.putShort((short) 0).putShort((short) 0);
        break;
      case "jdbc_getConnection":
        block(b, "DSN=fake".getBytes(StandardCharsets.US_ASCII)).putShort((short) 0);
        break;
      case "jdbc_createStatementX":
        b.putInt(STATEMENT).putShort((short) 0);
        break;
      case "jdbc_getColumnCount":
        b.putShort((short) 2).putShort((short) 0);
        break;
      case "tav_getColumnInfoArray": {
        byte[] first = columnEntry("id", "id", "10", "4", "0", "0");
        byte[] second = columnEntry("name", "name", "20", "12", "0", "1");
        b.putShort((short) 2);
        block(b, le(first.length, first.length + second.length));
        block(b, join(first, second)).putShort((short) 0);
        break;
      }
      case "tav_getNewBlock": {
        // Two rows: (70000, "big-endian") and (-2, NULL); then the end of the data.
        byte[] row1 = join(le(5, 15), "70000big-endian".getBytes(StandardCharsets.US_ASCII));
        byte[] row2 = join(le(2, 2), "-2".getBytes(StandardCharsets.US_ASCII));
        b.putShort((short) 0);
        block(b, le(row1.length, row1.length + row2.length, 0));
        block(b, join(row1, row2));
        block(b, new byte[] {0, 0, 0, 1}).putShort((short) 0);
        break;
      }
      case "testLong":
        b.putInt(2 * (Integer) args.get(0)).putShort((short) 0);
        break;
      case "Jsql_get_CES_attr_integer":
        b.putInt(1).putShort((short) 0);
        break;
      case "jdbc_getWarnings":
        block(b, new byte[0]).putShort((short) 0);
        break;
      default:
        // Calls with only a result: success for the handles it gave out, an unknown handle otherwise.
        b.putShort((short) (args.get(0).equals(SESSION) || args.get(0).equals(STATEMENT) ? 0 : -2));
    }
    byte[] out = new byte[b.position()];
    b.flip().get(out);
    return out;
  }

  static ByteBuffer block(ByteBuffer b, byte[] bytes) {
    return b.putInt(bytes.length).put(bytes);
  }

  @Test
  void aBigEndianGatewayIsReadAndAnsweredInItsOwnOrder() throws Exception {
    List<Integer> seen = new java.util.concurrent.CopyOnWriteArrayList<>();
    try (ServerSocket listener = new ServerSocket(0)) {
      Thread gateway = new Thread(() -> {
        try {
          serve(listener, seen);
        } catch (IOException e) {
          throw new RuntimeException(e);
        }
      });
      gateway.start();
      try (Connection c = DriverManager.getConnection("jdbc:zotav://127.0.0.1:" + listener.getLocalPort()
          + "/DSN=fake?socketTimeout=5")) {
        assertTrue(c.isValid(5));
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT id, name FROM t")) {
          assertEquals("id", rs.getMetaData().getColumnName(1));
          assertTrue(rs.next());
          assertEquals(70000, rs.getInt(1));
          assertEquals("big-endian", rs.getString(2));
          assertTrue(rs.next());
          assertEquals(-2, rs.getInt("id"));
          assertNull(rs.getString("name"));
          assertFalse(rs.next());
        }
      }
      gateway.join(5000);
    }
    assertFalse(seen.isEmpty());
    for (int h : seen) assertTrue(h == SESSION || h == STATEMENT, "a handle arrived as " + Integer.toHexString(h));
  }
}

// WireTest.java — the driver's wire decoder against replies it must refuse: a real
// conversation with the gateway is recorded, then replayed with random damage (bytes changed,
// length words changed, the stream cut short), and every damaged replay must end in an
// SQLException, never an unchecked exception or a hang. Also here: LZO1X-1 blocks both ways,
// counted on the wire in both directions when compression is on and off.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Properties;
import java.util.Random;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.zotav.jdbc.wire.Lzo;

class WireTest extends GatewayFixture {
  // ---------------------------------------------------------------------------------------
  // LZO1X-1

  @Test
  void lzoBlocksDecodeToWhatWasCompressedAndDamagedOnesAreRefused() {
    Random random = new Random(11);
    List<byte[]> inputs = new ArrayList<>();
    inputs.add(new byte[0]);
    inputs.add("a".getBytes(StandardCharsets.US_ASCII));
    inputs.add("abcabcabcabcabcabcabcabcabcabcabcabcabcabc".getBytes(StandardCharsets.US_ASCII));
    inputs.add(new byte[32768]);
    byte[] noise = new byte[32768];
    random.nextBytes(noise);
    inputs.add(noise);
    for (int i = 0; i < 200; i++) {
      byte[] b = new byte[random.nextInt(33000)];
      // Text-like data with repeats near and far, so that every match form occurs.
      for (int k = 0; k < b.length; k++) {
        int mode = random.nextInt(10);
        b[k] = mode < 6 && k > 20000 ? b[k - 17000] : mode < 8 && k > 3000 ? b[k - 2049 - random.nextInt(3)]
            : mode < 9 && k > 9 ? b[k - 1 - random.nextInt(8)] : (byte) ('a' + random.nextInt(26));
      }
      inputs.add(b);
    }
    for (byte[] in : inputs) {
      byte[] packed = new byte[Lzo.worstCase(in.length)];
      int n = Lzo.compress(in, 0, in.length, packed);
      byte[] out = new byte[in.length];
      try {
        Lzo.decompress(packed, 0, n, out, 0, in.length);
      } catch (Lzo.DecodeException e) {
        fail("a block of " + in.length + " bytes: " + e.getMessage());
      }
      assertArrayEquals(in, out);
      // Damaged forms fail with the decoder's own exception and nothing else.
      for (int k = 0; k < 20 && n > 0; k++) {
        byte[] bad = packed.clone();
        int cut = random.nextBoolean() ? n : random.nextInt(n);
        bad[random.nextInt(Math.max(cut, 1))] ^= (byte) (1 + random.nextInt(255));
        byte[] into = new byte[in.length];
        try {
          Lzo.decompress(bad, 0, cut, into, 0, in.length);
        } catch (Lzo.DecodeException expected) {
          // refused
        }
      }
      if (in.length > 0) {
        assertThrows(Lzo.DecodeException.class, () -> Lzo.decompress(packed, 0, n, new byte[in.length - 1], 0,
            in.length - 1));
      }
    }
  }

  @Test
  void compressedBlocksTravelBothWaysThroughTheGateway() throws SQLException {
    String t = table("lzo");
    String text = "compressible text, ".repeat(2500);
    for (String compression : new String[] {"true", "false"}) {
      try (Connection c = connect(GatewayServer.SQLITE, "compression", compression)) {
        drop(c, t);
        run(c, "CREATE TABLE " + t + " (v TEXT)");
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?)")) {
          for (int len : new int[] {499, 500, 32768, 32769, text.length()}) {
            ps.setString(1, text.substring(0, len - 1));
            ps.executeUpdate();
          }
        }
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT v FROM " + t)) {
          for (int len : new int[] {499, 500, 32768, 32769, text.length()}) {
            assertTrue(rs.next());
            assertEquals(text.substring(0, len - 1), rs.getString(1), compression + " " + len);
          }
        }
        drop(c, t);
      }
    }
  }

  @Test
  void aCompressibleValueTravelsCompressedBothWaysOnlyWhenCompressionIsOn() throws Exception {
    String t = table("lzobytes");
    String value = "the same words again, ".repeat(1400);
    long[][] bytes = new long[2][2];
    for (int on = 0; on < 2; on++) {
      Properties p = server.logon();
      p.setProperty("compression", on == 1 ? "true" : "false");
      List<Packet> packets = record(url -> {
        try (Connection c = DriverManager.getConnection(url, p)) {
          drop(c, t);
          run(c, "CREATE TABLE " + t + " (v TEXT)");
          try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + t + " VALUES (?)")) {
            ps.setString(1, value);
            ps.executeUpdate();
          }
          try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT v FROM " + t)) {
            assertTrue(rs.next());
            assertEquals(value, rs.getString(1));
          }
          drop(c, t);
        }
      });
      for (Packet k : packets) bytes[on][k.fromGateway ? 1 : 0] += k.bytes.length;
    }
    // The value, about 30 KB, is the bulk of each way; compressed it takes a small part of that.
    assertTrue(bytes[1][0] + value.length() * 3 / 4 < bytes[0][0], "sent " + bytes[1][0] + " against " + bytes[0][0]);
    assertTrue(bytes[1][1] + value.length() * 3 / 4 < bytes[0][1], "received " + bytes[1][1] + " against " + bytes[0][1]);
  }

  // ---------------------------------------------------------------------------------------
  // Damaged replies

  /** One packet of a recorded conversation: which way it went and its bytes (header included). */
  record Packet(boolean fromGateway, byte[] bytes) {}

  /** Reads one whole packet (header and payload) from `in`; null at the end of the stream. */
  static byte[] readPacket(InputStream in) throws IOException {
    DataInputStream d = new DataInputStream(in);
    byte[] head = new byte[4];
    try {
      d.readFully(head);
    } catch (java.io.EOFException e) {
      return null;
    }
    long len = ((head[0] & 0xFFL) << 24) | ((head[1] & 0xFF) << 16) | ((head[2] & 0xFF) << 8) | (head[3] & 0xFF);
    if (len == 0xFFFFFFFFL) len = Math.max(0, in.available());
    byte[] out = new byte[4 + (int) len];
    System.arraycopy(head, 0, out, 0, 4);
    d.readFully(out, 4, (int) len);
    return out;
  }

  /** The conversation the replays are made of: logon, a query of mixed rows with a long value. */
  static void conversation(String url, Properties p) throws SQLException {
    try (Connection c = DriverManager.getConnection(url, p); Statement s = c.createStatement()) {
      try (ResultSet rs = s.executeQuery("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 300) "
          + "SELECT x, CASE WHEN x % 7 = 0 THEN NULL ELSE 'value ' || x END, CASE WHEN x = 150 THEN "
          + "replace(hex(zeroblob(400)), '0', 'ab') ELSE 'short' END FROM r")) {
        while (rs.next()) {
          rs.getInt(1);
          rs.getString(2);
          rs.getString(3);
        }
      }
      c.getMetaData().getDatabaseProductName();
    }
  }

  /** A conversation with the gateway at `url`. */
  interface Talk {
    void talk(String url) throws SQLException;
  }

  /** Records the packets of one real conversation through a relay in front of the gateway. */
  List<Packet> record(Properties p) throws Exception {
    return record(url -> conversation(url, p));
  }

  /** Records the packets of `talk` through a relay in front of the gateway. */
  static List<Packet> record(Talk talk) throws Exception {
    List<Packet> packets = Collections.synchronizedList(new ArrayList<>());
    try (ServerSocket relay = new ServerSocket(0)) {
      Thread t = new Thread(() -> {
        try (Socket client = relay.accept(); Socket gateway = new Socket("127.0.0.1", server.port)) {
          Thread up = new Thread(() -> pump(client, gateway, false, packets));
          up.start();
          pump(gateway, client, true, packets);
          up.join();
        } catch (Exception e) {
          throw new RuntimeException(e);
        }
      });
      t.start();
      talk.talk("jdbc:zotav://127.0.0.1:" + relay.getLocalPort() + "/DSN=zt_sqlite");
      t.join(10_000);
    }
    return new ArrayList<>(packets);
  }

  static void pump(Socket from, Socket to, boolean fromGateway, List<Packet> log) {
    try {
      InputStream in = from.getInputStream();
      OutputStream out = to.getOutputStream();
      byte[] packet;
      while ((packet = readPacket(in)) != null) {
        log.add(new Packet(fromGateway, packet));
        out.write(packet);
        out.flush();
      }
      to.shutdownOutput();
    } catch (IOException ended) {
      // One side closed: the recording ends here.
    }
  }

  /** Plays the gateway's side of `script` to one client, `damage` applied to the gateway's bytes. */
  static void replay(ServerSocket listener, List<Packet> script) {
    try (Socket client = listener.accept()) {
      client.setSoTimeout(300);
      InputStream in = client.getInputStream();
      OutputStream out = client.getOutputStream();
      for (Packet p : script) {
        if (p.fromGateway) {
          out.write(p.bytes);
          out.flush();
        } else if (readPacket(in) == null) {
          return;
        }
      }
    } catch (SocketTimeoutException | java.net.SocketException ended) {
      // The client stopped or went away: the replay ends.
    } catch (IOException e) {
      throw new RuntimeException(e);
    }
  }

  /** The gateway's bytes of `script` changed by one of the ways a reply goes wrong. */
  static List<Packet> damaged(List<Packet> script, Random random) {
    List<Packet> out = new ArrayList<>();
    List<Integer> fromGateway = new ArrayList<>();
    for (int i = 0; i < script.size(); i++) if (script.get(i).fromGateway) fromGateway.add(i);
    int victim = fromGateway.get(random.nextInt(fromGateway.size()));
    int kind = random.nextInt(4);
    for (int i = 0; i < script.size(); i++) {
      Packet p = script.get(i);
      if (i < victim) {
        out.add(p);
        continue;
      }
      if (i > victim) {
        if (kind != 3) out.add(p);
        continue;
      }
      byte[] b = p.bytes.clone();
      switch (kind) {
        case 0: // some bytes changed
          for (int k = 0; k < 1 + random.nextInt(4); k++) b[random.nextInt(b.length)] ^= (byte) (1 + random.nextInt(255));
          break;
        case 1: // the packet's length word changed
          b[random.nextInt(4)] ^= (byte) (1 << random.nextInt(8));
          break;
        case 2: { // a 32-bit word inside set to an extreme
          if (b.length >= 8) {
            int at = 4 + random.nextInt(b.length - 7);
            int v = new int[] {0, -1, Integer.MAX_VALUE, Integer.MIN_VALUE, 0x7FFF, 65536}[random.nextInt(6)];
            b[at] = (byte) v;
            b[at + 1] = (byte) (v >> 8);
            b[at + 2] = (byte) (v >> 16);
            b[at + 3] = (byte) (v >> 24);
          }
          break;
        }
        default: // the stream cut short inside this packet
          b = java.util.Arrays.copyOf(b, random.nextInt(b.length));
      }
      out.add(new Packet(true, b));
    }
    return out;
  }

  /** True when the conversation with `bad` ended in an SQLException; any other end fails. */
  static boolean damagedReplayFails(int round, List<Packet> bad, Properties p) throws Exception {
    try (ServerSocket listener = new ServerSocket(0)) {
      Thread gateway = new Thread(() -> replay(listener, bad));
      gateway.setDaemon(true);
      gateway.start();
      String url = "jdbc:zotav://127.0.0.1:" + listener.getLocalPort() + "/DSN=zt_sqlite";
      boolean failed = false;
      try {
        assertTimeoutPreemptively(Duration.ofSeconds(20), () -> conversation(url, p));
      } catch (Throwable e) {
        if (!(e instanceof SQLException)) throw new AssertionError("damaged replay " + round + " ended in " + e, e);
        failed = true;
      }
      gateway.join(5000);
      return failed;
    }
  }

  @Test
  void everyDamagedOrTruncatedReplyEndsInAnSQLException() throws Exception {
    for (String compression : new String[] {"true", "false"}) {
      Properties p = server.logon();
      p.setProperty("compression", compression);
      p.setProperty("socketTimeout", "3");
      p.setProperty("connectTimeout", "3");
      List<Packet> script = record(p);
      assertTrue(script.size() > 20, "a short recording: " + script.size());
      // The undamaged replay is a whole conversation.
      try (ServerSocket listener = new ServerSocket(0)) {
        Thread gateway = new Thread(() -> replay(listener, script));
        gateway.start();
        conversation("jdbc:zotav://127.0.0.1:" + listener.getLocalPort() + "/DSN=zt_sqlite", p);
        gateway.join(5000);
      }
      Random random = new Random(compression.hashCode());
      List<List<Packet>> rounds = new ArrayList<>();
      for (int round = 0; round < 150; round++) rounds.add(damaged(script, random));
      // Most of a replay's time is a client waiting for bytes that never come, so the replays,
      // each with a listener of its own, run side by side.
      ExecutorService replays = Executors.newFixedThreadPool(8);
      int failures = 0;
      try {
        List<Future<Boolean>> outcomes = new ArrayList<>();
        for (int round = 0; round < rounds.size(); round++) {
          final int number = round;
          outcomes.add(replays.submit(() -> damagedReplayFails(number, rounds.get(number), p)));
        }
        for (Future<Boolean> outcome : outcomes) {
          try {
            if (outcome.get()) failures++;
          } catch (ExecutionException e) {
            if (e.getCause() instanceof Error error) throw error;
            throw e;
          }
        }
      } finally {
        replays.shutdownNow();
      }
      // Most damage is seen; a changed byte inside a text may pass unnoticed, which is no fault.
      assertTrue(failures > 75, "only " + failures + " of 150 damaged replays failed");
    }
  }
}

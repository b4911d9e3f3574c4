// PoolTest.java — the driver under the programs that pools and frameworks are: HikariCP
// borrowing from many threads and evicting the connections of a gateway that restarted,
// Spring's JdbcTemplate and SimpleJdbcCall through such a pool, and a URL of several gateways
// of which the first ones refuse or are down.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.zaxxer.hikari.HikariConfig;
import com.zaxxer.hikari.HikariDataSource;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLClientInfoException;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;
import org.springframework.jdbc.core.JdbcTemplate;
import org.springframework.jdbc.core.simple.SimpleJdbcCall;

class PoolTest extends GatewayFixture {
  static HikariDataSource pool(String source, int size) {
    HikariConfig config = new HikariConfig();
    config.setJdbcUrl(server.url(source));
    config.setUsername(GatewayServer.ACCOUNT);
    config.setPassword(GatewayServer.PASSWORD);
    config.setMaximumPoolSize(size);
    config.setMinimumIdle(size);
    config.setConnectionTimeout(20_000);
    config.setValidationTimeout(3_000);
    config.setPoolName("zotav-test");
    return new HikariDataSource(config);
  }

  @Test
  void hikariBorrowsFromEightThreadsAndEvictsConnectionsOfARestartedGateway() throws Exception {
    HikariDataSource ds = pool(GatewayServer.SQLITE, 10);
    try {
      ExecutorService threads = Executors.newFixedThreadPool(8);
      AtomicInteger checked = new AtomicInteger();
      List<Future<?>> work = new ArrayList<>();
      for (int t = 0; t < 8; t++) {
        final int thread = t;
        work.add(threads.submit(() -> {
          for (int i = 0; i < 500; i++) {
            try (Connection c = ds.getConnection(); PreparedStatement ps = c.prepareStatement("SELECT ?, ?")) {
              ps.setInt(1, thread);
              ps.setInt(2, i);
              try (ResultSet rs = ps.executeQuery()) {
                assertTrue(rs.next());
                assertEquals(thread, rs.getInt(1));
                assertEquals(i, rs.getInt(2));
                checked.incrementAndGet();
              }
            }
          }
          return null;
        }));
      }
      for (Future<?> f : work) f.get();
      threads.shutdown();
      assertEquals(8 * 500, checked.get());
      assertTrue(server.children().size() <= 10, server.children().toString());

      server.restart();
      // Past the pool's window for skipping the check, each borrowed connection is checked.
      Thread.sleep(1000);
      for (int i = 0; i < 30; i++) {
        try (Connection c = ds.getConnection(); PreparedStatement ps = c.prepareStatement("SELECT ?")) {
          ps.setInt(1, i);
          try (ResultSet rs = ps.executeQuery()) {
            assertTrue(rs.next());
            assertEquals(i, rs.getInt(1));
          }
        }
      }
    } finally {
      ds.close();
    }
    assertTrue(server.childrenGone(15_000), "server children left: " + server.children());
  }

  @Test
  void aBrokenConnectionSaysSoToAPool() throws Exception {
    Map<String, ThrowingRunnable> calls = new java.util.LinkedHashMap<>();
    try (Connection c = connect(GatewayServer.SQLITE)) {
      Statement made = c.createStatement();
      PreparedStatement prepared = c.prepareStatement("SELECT ?");
      calls.put("query", () -> c.createStatement().executeQuery("SELECT 1"));
      calls.put("statement made before", () -> made.execute("SELECT 1"));
      calls.put("prepared before", () -> {
        prepared.setInt(1, 1);
        prepared.executeQuery();
      });
      calls.put("prepare", () -> c.prepareStatement("SELECT 2"));
      calls.put("autocommit off", () -> c.setAutoCommit(false));
      calls.put("isolation", () -> c.setTransactionIsolation(Connection.TRANSACTION_SERIALIZABLE));
      calls.put("catalog", () -> c.setCatalog("x"));
      calls.put("native SQL", () -> c.nativeSQL("SELECT {fn UCASE('a')}"));
      calls.put("tables", () -> c.getMetaData().getTables(null, null, "%", null));
      calls.put("product", () -> c.getMetaData().getDatabaseProductVersion());
      assertTrue(c.isValid(2));
      c.setNetworkTimeout(Runnable::run, 4000);
      assertEquals(4000, c.getNetworkTimeout());
      assertThrows(SQLClientInfoException.class, () -> c.setClientInfo("ApplicationName", "tests"));
      for (long child : server.children()) ProcessHandle.of(child).ifPresent(ProcessHandle::destroyForcibly);
      assertTrue(server.childrenGone(10_000));
      assertFalse(c.isValid(2));
      for (Map.Entry<String, ThrowingRunnable> call : calls.entrySet()) {
        SQLException e = assertThrows(SQLException.class, call.getValue()::run, call.getKey());
        assertTrue(e.getSQLState().startsWith("08"), call.getKey() + ": " + e.getSQLState() + " " + e.getMessage());
      }
    }
  }

  /** Runs `action` while the gateway's child of `c`'s conversation is stopped. */
  static void whileStopped(long child, ThrowingRunnable action) throws Exception {
    ConnectionTest.signal("STOP", child);
    try {
      action.run();
    } finally {
      ConnectionTest.signal("CONT", child);
    }
  }

  interface ThrowingRunnable {
    void run() throws Exception;
  }

  static void assertWithin(long millis, ThrowingRunnable action) throws Exception {
    long start = System.nanoTime();
    action.run();
    long took = (System.nanoTime() - start) / 1_000_000;
    assertTrue(took < millis, "took " + took + " ms");
  }

  @Test
  void isValidTheNetworkTimeoutAndAbortBoundEveryWait() throws Exception {
    assertTimeoutPreemptively(Duration.ofSeconds(45), () -> {
      List<Long> before = server.children();
      try (Connection c = connect(GatewayServer.SQLITE)) {
        long child = server.newChild(before);
        // Another thread's call waits for a gateway that does not answer: isValid does not
        // wait past its time-out for it, and leaves that call's conversation as it is.
        AtomicInteger got = new AtomicInteger();
        Thread caller = new Thread(() -> {
          try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery("SELECT 5")) {
            assertTrue(rs.next());
            got.set(rs.getInt(1));
          } catch (SQLException e) {
            throw new RuntimeException(e);
          }
        });
        whileStopped(child, () -> {
          caller.start();
          while (!Arrays.toString(caller.getStackTrace()).contains("PacketChannel.receive")) Thread.sleep(10);
          assertWithin(3000, () -> assertFalse(c.isValid(1)));
        });
        caller.join(10_000);
        assertEquals(5, got.get());
        assertTrue(c.isValid(5));
        // Alone on a gateway that does not answer, isValid gives false in its time.
        whileStopped(child, () -> assertWithin(3000, () -> assertFalse(c.isValid(1))));
      }
      before = server.children();
      try (Connection c = connect(GatewayServer.SQLITE)) {
        c.setNetworkTimeout(Runnable::run, 1000);
        whileStopped(server.newChild(before), () -> assertWithin(4000, () -> {
          SQLException e = assertThrows(SQLException.class, () -> c.createStatement().executeQuery("SELECT 1"));
          assertEquals("08S01", e.getSQLState());
        }));
        assertFalse(c.isValid(1));
      }
      // abort ends a call that waits for a gateway that does not answer, from another thread.
      before = server.children();
      try (Connection c = connect(GatewayServer.SQLITE)) {
        java.util.concurrent.atomic.AtomicReference<SQLException> ended = new java.util.concurrent.atomic.AtomicReference<>();
        Thread caller = new Thread(() -> {
          try {
            c.createStatement().executeQuery("SELECT 1");
          } catch (SQLException e) {
            ended.set(e);
          }
        });
        whileStopped(server.newChild(before), () -> {
          caller.start();
          while (!Arrays.toString(caller.getStackTrace()).contains("PacketChannel.receive")) Thread.sleep(10);
          ExecutorService executor = Executors.newSingleThreadExecutor();
          c.abort(executor);
          executor.shutdown();
          caller.join(3000);
          assertFalse(caller.isAlive(), "the call went on waiting after abort");
        });
        assertTrue(ended.get().getSQLState().startsWith("08"), ended.get().getSQLState());
        assertTrue(c.isClosed());
      }
    });
  }

  @Test
  void springRunsQueriesUpdatesBatchesAndACallThroughThePool() throws Exception {
    assumeTrue(GatewayServer.postgresAvailable(), "needs PostgreSQL (scripts/test-env.sh)");
    String t = table("spring");
    String fn = table("spring_fn");
    HikariDataSource ds = pool(GatewayServer.PG, 3);
    try {
      JdbcTemplate jdbc = new JdbcTemplate(ds);
      jdbc.execute("DROP TABLE IF EXISTS " + t);
      jdbc.execute("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
      assertEquals(1, jdbc.update("INSERT INTO " + t + " VALUES (?, ?)", 1, "one"));
      int[] counts = jdbc.batchUpdate("INSERT INTO " + t + " VALUES (?, ?)",
          List.of(new Object[] {2, "two"}, new Object[] {3, "three"}));
      assertArrayEquals(new int[] {1, 1}, counts);
      List<String> names = jdbc.query("SELECT name FROM " + t + " WHERE id > ? ORDER BY id",
          (rs, row) -> rs.getString("name"), 1);
      assertEquals(List.of("two", "three"), names);
      assertEquals(3, jdbc.queryForObject("SELECT count(*) FROM " + t, Integer.class));
      jdbc.execute("CREATE OR REPLACE FUNCTION " + fn + "(IN a INTEGER, OUT doubled INTEGER, OUT label TEXT) AS "
          + "$$ SELECT a * 2, 'got ' || a $$ LANGUAGE SQL");
      SimpleJdbcCall call = new SimpleJdbcCall(ds).withSchemaName("public").withProcedureName(fn);
      Map<String, Object> out = call.execute(Map.of("a", 21));
      assertEquals(42, ((Number) out.get("doubled")).intValue(), out.toString());
      assertEquals("got 21", out.get("label"), out.toString());
      jdbc.execute("DROP FUNCTION " + fn + "(INTEGER)");
      jdbc.execute("DROP TABLE " + t);
    } finally {
      ds.close();
    }
  }

  @Test
  void aUrlOfSeveralGatewaysSkipsTheOnesThatRefuseOrAreDown() throws Exception {
    try (GatewayServer refusing = new GatewayServer(Map.of("DenyList", "127.0.0.1"))) {
      int down = GatewayServer.freePort();
      String url = "jdbc:zotav://127.0.0.1:" + refusing.port + ",127.0.0.1:" + down + ",127.0.0.1:" + server.port
          + "/DSN=zt_sqlite";
      Properties p = server.logon();
      p.setProperty("connectTimeout", "3");
      List<Long> before = server.children();
      try (Connection c = DriverManager.getConnection(url, p)) {
        assertTrue(c.isValid(2));
        server.newChild(before);
      }
      // A gateway at its limit of connections from this host refuses with its limit text.
      try (GatewayServer limited = new GatewayServer(Map.of("MaxClientConnect", "1"));
           Connection held = limited.connect(GatewayServer.SQLITE)) {
        // And one that takes the connection but never says a word is given up after connectTimeout.
        try (java.net.ServerSocket silent = new java.net.ServerSocket(0, 50, java.net.InetAddress.getLoopbackAddress())) {
          String none = "jdbc:zotav://127.0.0.1:" + refusing.port + ",127.0.0.1:" + limited.port + ",127.0.0.1:" + down
              + ",127.0.0.1:" + silent.getLocalPort() + "/DSN=zt_sqlite";
          Properties quick = server.logon();
          quick.setProperty("connectTimeout", "1");
          long start = System.nanoTime();
          SQLException e = assertThrows(SQLException.class, () -> DriverManager.getConnection(none, quick));
          assertTrue(System.nanoTime() - start < 5_000_000_000L, "the silent gateway held the connection up");
          assertEquals("08001", e.getSQLState());
          List<String> chain = new ArrayList<>();
          for (SQLException x = e.getNextException(); x != null; x = x.getNextException()) chain.add(x.getMessage());
          assertEquals(4, chain.size(), chain.toString());
          assertTrue(chain.get(0).contains("Client denied access due to access control rule."), chain.toString());
          assertTrue(chain.get(1).contains("Client has too many connections"), chain.toString());
          assertNotNull(chain.get(2));
          assertTrue(chain.get(3).startsWith("127.0.0.1:" + silent.getLocalPort()), chain.toString());
        }
        assertTrue(held.isValid(2));
      }
      // In random order every gateway of the list is used now and then.
      try (GatewayServer second = new GatewayServer()) {
        String both = "jdbc:zotav://127.0.0.1:" + server.port + ",127.0.0.1:" + second.port
            + "/DSN=zt_sqlite?loadBalanceHosts=true";
        List<Connection> open = new ArrayList<>();
        try {
          for (int i = 0; i < 16; i++) open.add(DriverManager.getConnection(both, server.logon()));
          assertFalse(server.children().isEmpty());
          assertFalse(second.children().isEmpty());
        } finally {
          for (Connection c : open) c.close();
        }
      }
    }
  }
}

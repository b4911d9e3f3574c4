// ConnectionTest.java — connections through the driver: logons refused with 28000, the DSN
// restriction and refusals by the gateway, transactions and isolation, attributes, round trips
// of isValid, the end of the conversation (and of the gateway's child) at close and abort, a
// gateway lost or silent mid-result (08xxx, no hang), two threads sharing one connection, and
// what the driver does not give refused as a feature not supported.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.ServerSocket;
import java.net.Socket;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLInvalidAuthorizationSpecException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

class ConnectionTest extends GatewayFixture {
  @Test
  void refusedLogonsGiveTheAuthorizationState() throws IOException {
    record Logon(String user, String password) {}
    List<Logon> refused = List.of(new Logon(GatewayServer.ACCOUNT, "wrong-password"),
        new Logon(GatewayServer.LOCKED_ACCOUNT, GatewayServer.PASSWORD), new Logon("zt-no-such-account", "x"),
        new Logon(GatewayServer.ACCOUNT, ""));
    for (Logon l : refused) {
      Properties p = new Properties();
      p.setProperty("user", l.user);
      p.setProperty("password", l.password);
      SQLException e = assertThrows(SQLException.class,
          () -> DriverManager.getConnection(server.url(GatewayServer.SQLITE), p), l.user);
      assertTrue(e instanceof SQLInvalidAuthorizationSpecException, l.user + ": " + e);
      assertEquals("28000", e.getSQLState(), l.user);
      assertTrue(e.getMessage().contains("valid logonuser and logonpassword"), e.getMessage());
    }
    assertTrue(server.childrenGone(10_000), "a refused logon left its child running");
  }

  @Test
  void aGatewayRestrictedToOneDataSourceRefusesAnotherAndAGatewayThatDeniesTheHostSaysWhy() throws Exception {
    try (GatewayServer restricted = new GatewayServer(Map.of("DSN", "zt_sqlite"))) {
      try (Connection c = restricted.connect(GatewayServer.SQLITE)) {
        assertTrue(c.isValid(5));
      }
      // The gateway refuses before any data source is asked, so PostgreSQL plays no part.
      SQLException e = assertThrows(SQLException.class,
          () -> DriverManager.getConnection(restricted.url("DSN=zt_pg"), restricted.logon()));
      assertEquals("HY001", e.getSQLState());
      assertEquals("Access is restricted to DSN=zt_sqlite", e.getMessage());
    }
    try (GatewayServer denying = new GatewayServer(Map.of("DenyList", "127.0.0.1"))) {
      SQLException e = assertThrows(SQLException.class, () -> denying.connect(GatewayServer.SQLITE));
      assertEquals("08004", e.getSQLState());
      assertEquals("Client denied access due to access control rule.", e.getMessage());
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void commitAndRollbackEndTransactionsAtTheirIsolation(String source) throws SQLException {
    String t = table("txn");
    try (Connection c = connect(source); Connection other = connect(source)) {
      drop(c, t);
      run(c, "CREATE TABLE " + t + " (id INTEGER)");
      assertTrue(c.getAutoCommit());
      assertThrows(SQLException.class, c::commit);
      c.setAutoCommit(false);
      run(c, "INSERT INTO " + t + " VALUES (1)");
      c.rollback();
      run(c, "INSERT INTO " + t + " VALUES (2)");
      c.commit();
      c.setAutoCommit(true);
      try (Statement s = other.createStatement(); ResultSet rs = s.executeQuery("SELECT id FROM " + t)) {
        assertTrue(rs.next());
        assertEquals(2, rs.getInt(1));
        assertFalse(rs.next());
      }
      DatabaseMetaData md = c.getMetaData();
      int[] levels = {Connection.TRANSACTION_READ_UNCOMMITTED, Connection.TRANSACTION_READ_COMMITTED,
        Connection.TRANSACTION_REPEATABLE_READ, Connection.TRANSACTION_SERIALIZABLE};
      int supported = 0;
      for (int level : levels) {
        if (!md.supportsTransactionIsolationLevel(level)) continue;
        supported++;
        c.setTransactionIsolation(level);
        assertEquals(level, c.getTransactionIsolation());
      }
      assertTrue(supported > 0);
      assertEquals(md.getDefaultTransactionIsolation() != 0, md.supportsTransactions());
      drop(c, t);
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void attributesAndTranslationsComeFromTheDataSource(String source) throws SQLException {
    try (Connection c = connect(source)) {
      assertEquals("SELECT 1", c.nativeSQL("SELECT 1"));
      // The data source's own form of an escape (these drivers keep it for the execution).
      String translated = c.nativeSQL("SELECT {fn UCASE('a')}");
      assertTrue(translated.toUpperCase().contains("UCASE") || translated.toUpperCase().contains("UPPER"), translated);
      c.setReadOnly(false);
      assertFalse(c.isReadOnly());
      if (isPg(source)) {
        assertEquals("zotav_test", c.getCatalog());
        assertTrue(c.getMetaData().getDatabaseProductName().startsWith("PostgreSQL"));
        c.setCatalog("zotav_test");
        assertEquals("zotav_test", c.getCatalog());
      } else {
        assertEquals("SQLite", c.getMetaData().getDatabaseProductName());
        // SQLite's driver has no catalogs: it takes the call with a warning, which the
        // connection keeps in its chain.
        c.clearWarnings();
        c.setCatalog("zt_other");
        assertNotNull(c.getWarnings());
        assertTrue(c.getWarnings().getMessage().contains("option value changed"), c.getWarnings().getMessage());
      }
      assertTrue(c.isValid(5));
      assertThrows(SQLException.class, () -> c.isValid(-1));
      c.clearWarnings();
      assertEquals(null, c.getWarnings());
    }
  }

  interface Use {
    void use(Connection c) throws SQLException;
  }

  @Test
  void whatTheDriverDoesNotGiveIsAFeatureNotSupportedNeverAMadeUpAnswer() throws SQLException {
    Map<String, Use> unsupported = new java.util.LinkedHashMap<>();
    unsupported.put("savepoint", Connection::setSavepoint);
    unsupported.put("named savepoint", c -> c.setSavepoint("zt"));
    unsupported.put("array", c -> c.createArrayOf("INTEGER", new Object[] {1}));
    unsupported.put("struct", c -> c.createStruct("zt", new Object[0]));
    unsupported.put("generated keys of a statement", c -> c.createStatement().getGeneratedKeys());
    unsupported.put("keys asked for", c -> c.createStatement().execute("SELECT 1", Statement.RETURN_GENERATED_KEYS));
    unsupported.put("keys by column", c -> c.prepareStatement("SELECT 1", new int[] {1}));
    unsupported.put("named parameter", c -> c.prepareCall("{call zt(?)}").getInt("p"));
    unsupported.put("array column", c -> {
      ResultSet rs = c.createStatement().executeQuery("SELECT 1");
      rs.next();
      rs.getArray(1);
    });
    unsupported.put("ref column", c -> {
      ResultSet rs = c.createStatement().executeQuery("SELECT 1");
      rs.next();
      rs.getRef(1);
    });
    try (Connection c = connect(GatewayServer.SQLITE)) {
      for (Map.Entry<String, Use> u : unsupported.entrySet()) {
        assertThrows(java.sql.SQLFeatureNotSupportedException.class, () -> u.getValue().use(c), u.getKey());
      }
      assertTrue(c.isValid(5));
    }
  }

  @Test
  void closeAndAbortEndTheConversationAndTheGatewaysChild() throws Exception {
    Connection c = connect(GatewayServer.SQLITE);
    assertEquals(1, server.children().size());
    Statement s = c.createStatement();
    c.close();
    c.close();
    assertTrue(c.isClosed());
    assertFalse(c.isValid(1));
    assertTrue(server.childrenGone(10_000));
    assertThrows(SQLException.class, () -> s.executeQuery("SELECT 1"));
    assertThrows(SQLException.class, c::createStatement);

    Connection d = connect(GatewayServer.SQLITE);
    ExecutorService ex = Executors.newSingleThreadExecutor();
    d.abort(ex);
    ex.shutdown();
    assertTrue(d.isClosed());
    assertTrue(server.childrenGone(10_000));
  }

  private static String manyRows(boolean pg) {
    return pg ? "SELECT x, repeat('y', 50) FROM generate_series(1, 200000) x"
        : "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 200000) SELECT x, 'yyyyyyyyyy' FROM r";
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aGatewayLostMidResultGivesAConnectionStateWithoutHanging(String source) throws Exception {
    assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
      try (Connection c = connect(source, "socketTimeout", "20"); Statement s = c.createStatement()) {
        ResultSet rs = s.executeQuery(manyRows(isPg(source)));
        assertTrue(rs.next());
        for (long child : server.children()) ProcessHandle.of(child).ifPresent(ProcessHandle::destroyForcibly);
        SQLException e = assertThrows(SQLException.class, () -> {
          while (rs.next()) {
            // rows already sent may still arrive
          }
        });
        assertTrue(e.getSQLState().startsWith("08"), e.getSQLState());
        assertFalse(c.isValid(1));
        SQLException after = assertThrows(SQLException.class, () -> c.createStatement().executeQuery("SELECT 1"));
        assertTrue(after.getSQLState().startsWith("08"), after.getSQLState());
      }
    });
  }

  @Test
  void aSilentGatewayTimesOutInsteadOfHanging() throws Exception {
    try (ServerSocket silent = new ServerSocket(0)) {
      Thread acceptor = new Thread(() -> {
        List<Socket> held = new ArrayList<>();
        try {
          while (true) held.add(silent.accept());
        } catch (IOException ended) {
          held.forEach(h -> {
            try {
              h.close();
            } catch (IOException ignored) {
              // closing a test socket
            }
          });
        }
      });
      acceptor.setDaemon(true);
      acceptor.start();
      Properties p = new Properties();
      p.setProperty("connectTimeout", "1");
      long start = System.nanoTime();
      SQLException e = assertThrows(SQLException.class,
          () -> DriverManager.getConnection("jdbc:zotav://127.0.0.1:" + silent.getLocalPort() + "/DSN=x", p));
      assertTrue(System.nanoTime() - start < 5_000_000_000L);
      assertTrue(e.getSQLState().startsWith("08"), e.getSQLState());
    }
    // A gateway whose child stops answering mid-conversation: the socket time-out ends the wait.
    List<Long> before = server.children();
    try (Connection c = connect(GatewayServer.SQLITE, "socketTimeout", "1")) {
      long child = server.newChild(before);
      signal("STOP", child);
      try {
        long start = System.nanoTime();
        SQLException e = assertThrows(SQLException.class, () -> c.createStatement().executeQuery("SELECT 1"));
        assertTrue(System.nanoTime() - start < 10_000_000_000L);
        assertEquals("08S01", e.getSQLState());
        assertFalse(c.isValid(1));
      } finally {
        signal("CONT", child);
      }
    }
  }

  static void signal(String name, long pid) throws IOException, InterruptedException {
    assertEquals(0, new ProcessBuilder("kill", "-" + name, Long.toString(pid)).inheritIO().start().waitFor());
  }

  @ParameterizedTest
  @MethodSource("sources")
  void twoThreadsShareOneConnectionWithoutMixingTheirCalls(String source) throws Exception {
    try (Connection c = connect(source)) {
      ExecutorService pool = Executors.newFixedThreadPool(2);
      List<Future<Integer>> results = new ArrayList<>();
      for (int thread = 0; thread < 2; thread++) {
        final int base = thread * 100_000;
        results.add(pool.submit(() -> {
          int checked = 0;
          try (PreparedStatement ps = c.prepareStatement("SELECT ?, ?")) {
            for (int i = 0; i < 150; i++) {
              ps.setInt(1, base + i);
              ps.setString(2, "thread value " + (base + i));
              try (ResultSet rs = ps.executeQuery()) {
                assertTrue(rs.next());
                assertEquals(base + i, rs.getInt(1));
                assertEquals("thread value " + (base + i), rs.getString(2));
                checked++;
              }
            }
          }
          return checked;
        }));
      }
      for (Future<Integer> f : results) assertEquals(150, f.get());
      pool.shutdown();
      assertTrue(c.isValid(5));
    }
  }

  @ParameterizedTest
  @MethodSource("sources")
  void aResultReadInOneThreadAndCallsOfAnotherShareTheConversation(String source) throws Exception {
    String many = isPg(source) ? "SELECT x, 'row ' || x FROM generate_series(1, 60000) x ORDER BY x"
        : "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 60000) SELECT x, 'row ' || x FROM r";
    try (Connection c = connect(source)) {
      ExecutorService pool = Executors.newFixedThreadPool(2);
      try {
        // The reader's blocks may be on their way while the other thread calls.
        Future<Integer> reader = pool.submit(() -> {
          int n = 0;
          try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery(many)) {
            while (rs.next()) {
              n++;
              assertEquals(n, rs.getInt(1));
              assertEquals("row " + n, rs.getString(2));
            }
          }
          return n;
        });
        Future<Integer> caller = pool.submit(() -> {
          int n = 0;
          try (PreparedStatement ps = c.prepareStatement("SELECT ?")) {
            for (int i = 0; i < 300; i++) {
              ps.setInt(1, i);
              try (ResultSet rs = ps.executeQuery()) {
                assertTrue(rs.next());
                assertEquals(i, rs.getInt(1));
                n++;
              }
              assertTrue(c.isValid(5));
            }
          }
          return n;
        });
        assertEquals(60000, reader.get());
        assertEquals(300, caller.get());
      } finally {
        pool.shutdown();
      }
      assertTrue(c.isValid(5));
    }
  }
}

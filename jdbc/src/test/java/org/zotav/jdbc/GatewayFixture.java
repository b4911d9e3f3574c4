// GatewayFixture.java — what the driver's end-to-end tests share: one gateway per test class,
// the two data sources every behaviour runs on, and names that other test processes on the
// same PostgreSQL database do not use.
package org.zotav.jdbc;

import java.io.IOException;
import java.sql.Connection;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

abstract class GatewayFixture {
  static GatewayServer server;

  @BeforeAll
  static void startGateway() throws IOException {
    server = new GatewayServer();
  }

  @AfterAll
  static void stopGateway() throws IOException {
    if (server != null) server.close();
    server = null;
  }

  /** The data sources every behaviour is tested on. */
  static Stream<String> sources() {
    return Stream.of(GatewayServer.SQLITE, GatewayServer.PG);
  }

  static boolean isPg(String source) {
    return source.startsWith("DSN=zt_pg");
  }

  /** A table name of this process, so that tests of other processes never meet it. */
  static String table(String base) {
    return "zt_" + base + "_" + ProcessHandle.current().pid();
  }

  static Connection connect(String source) throws SQLException {
    return server.connect(source);
  }

  static Connection connect(String source, String key, String value) throws SQLException {
    Properties p = new Properties();
    p.setProperty(key, value);
    return server.connect(source, p);
  }

  static void run(Connection c, String... sql) throws SQLException {
    try (Statement s = c.createStatement()) {
      for (String q : sql) s.execute(q);
    }
  }

  static void drop(Connection c, String table) throws SQLException {
    run(c, "DROP TABLE IF EXISTS " + table);
  }
}

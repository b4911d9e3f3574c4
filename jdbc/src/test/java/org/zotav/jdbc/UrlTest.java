// UrlTest.java — the driver as DriverManager finds it: which URLs it takes, how a connection
// string is written in a URL and read back, and the properties it lists.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.util.List;
import java.util.Properties;
import org.junit.jupiter.api.Test;

class UrlTest {
  @Test
  void driverManagerFindsTheDriverThroughItsServiceEntry() throws SQLException {
    Driver d = DriverManager.getDriver("jdbc:zotav://localhost/DSN=x");
    assertTrue(d instanceof ZotavDriver);
    assertFalse(d.jdbcCompliant());
    assertTrue(d.acceptsURL("JDBC:ZOTAV://h/"));
    assertFalse(d.acceptsURL("jdbc:postgresql://h/db"));
    assertFalse(d.acceptsURL(null));
    assertNull(d.connect("jdbc:other://h/", new Properties()));
  }

  @Test
  void connectionStringsTravelInTheUrlAndBack() throws SQLException {
    record Case(String url, String host, int port, String connectionString) {}
    List<Case> cases = List.of(
        new Case("jdbc:zotav://db1/DSN=sales", "db1", 8831, "DSN=sales"),
        new Case("jdbc:zotav://db1:9000/DSN=sales;UID=u;PWD={a;b=c}", "db1", 9000, "DSN=sales;UID=u;PWD={a;b=c}"),
        new Case("jdbc:zotav://10.0.0.2:1/DRIVER={SQLite3};Database=/tmp/x y.db", "10.0.0.2", 1,
            "DRIVER={SQLite3};Database=/tmp/x y.db"),
        new Case("jdbc:zotav://h/PWD=50%25%3Fsure%26%23", "h", 8831, "PWD=50%?sure&#"),
        new Case("jdbc:zotav://h/DSN=x?user=me&password=p%26w", "h", 8831, "DSN=x"),
        new Case("jdbc:zotav://[::1]:8000/DSN=x", "::1", 8000, "DSN=x"),
        new Case("jdbc:zotav://h", "h", 8831, ""),
        new Case("jdbc:zotav://h/Zo%C3%AB=%E2%82%AC", "h", 8831, "Zoë=€"));
    for (Case c : cases) {
      ConnectionConfig config = ConnectionConfig.parse(c.url, null);
      assertEquals(c.host, config.hosts.get(0).name, c.url);
      assertEquals(c.port, config.hosts.get(0).port, c.url);
      assertEquals(c.connectionString, config.connectionString, c.url);
      // Written back by the rule and read again, the connection string is the same.
      String again = "jdbc:zotav://h/" + ConnectionConfig.encode(config.connectionString);
      assertEquals(c.connectionString, ConnectionConfig.parse(again, null).connectionString, c.url);
    }
    ConnectionConfig withProperties = ConnectionConfig.parse("jdbc:zotav://h/DSN=x?user=me&password=p%26w", null);
    assertEquals("me", withProperties.get("user"));
    assertEquals("p&w", withProperties.get("password"));
    Properties given = new Properties();
    given.setProperty("user", "other");
    assertEquals("other", ConnectionConfig.parse("jdbc:zotav://h/DSN=x?user=me", given).get("user"));
    ConnectionConfig several = ConnectionConfig.parse("jdbc:zotav://a:1,b,c:3/DSN=x", null);
    assertEquals("[a:1, b:8831, c:3]", several.hosts.toString());
    for (String bad : new String[] {"jdbc:zotav:///DSN=x", "jdbc:zotav://h:0/x", "jdbc:zotav://h:99999/x",
        "jdbc:zotav://h:port/x"}) {
      assertThrows(SQLException.class, () -> ConnectionConfig.parse(bad, null), bad);
    }
  }

  @Test
  void propertyInfoListsEveryPropertyWithItsDescription() throws SQLException {
    Properties given = new Properties();
    given.setProperty("password", "secret-value");
    DriverPropertyInfo[] info = new ZotavDriver().getPropertyInfo("jdbc:zotav://h/DSN=x?unicode=2", given);
    List<String> names = new java.util.ArrayList<>();
    for (DriverPropertyInfo p : info) {
      names.add(p.name);
      assertNotNull(p.description, p.name);
      assertFalse(p.description.isEmpty(), p.name);
      if (p.name.equals("password")) assertNull(p.value);
      if (p.name.equals("unicode")) {
        assertEquals("2", p.value);
        assertEquals(List.of("0", "1", "2"), List.of(p.choices));
      }
    }
    assertEquals(List.of("user", "password", "unicode", "compression", "readahead", "bulkFetch", "connectTimeout",
        "socketTimeout", "charset", "loadBalanceHosts", "tls", "tlsCa", "tlsCert", "tlsKey", "tlsVerifyHost"), names);
  }

  @Test
  void badPropertyValuesAreRefusedBeforeAnyConnection() {
    for (String bad : new String[] {"unicode=3", "connectTimeout=-1", "compression=maybe", "socketTimeout=x"}) {
      SQLException e = assertThrows(SQLException.class,
          () -> DriverManager.getConnection("jdbc:zotav://127.0.0.1:1/DSN=x?" + bad));
      assertEquals("HY024", e.getSQLState(), bad);
    }
  }
}

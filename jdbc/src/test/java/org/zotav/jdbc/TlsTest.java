// TlsTest.java — the driver's conversations inside TLS with a real gateway on its TLSPort and
// certificates the openssl command makes: a long value and many row blocks read through TLS,
// the wrong kind of client on each port, certificates that must not be trusted (another
// authority, expired, another host name), the JDK's trust store when no authority is named,
// client certificates asked for, and a refusal that arrives in plain words before any
// handshake.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class TlsTest {
  static Path certs;
  static GatewayServer server;  // the good certificate on its TLSPort, beside the plain port
  static int tlsPort;

  @BeforeAll
  static void setUp() throws Exception {
    assumeTrue(new ProcessBuilder("sh", "-c", "command -v openssl").start().waitFor() == 0, "needs openssl");
    Path base = Path.of(System.getProperty("zotav.workdir", System.getProperty("java.io.tmpdir")));
    Files.createDirectories(base);
    certs = Files.createTempDirectory(base, "certs.");
    authority("ca");
    authority("stranger");
    String serverExt = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth";
    signed("server", "ca", "/CN=localhost", serverExt, 20);
    signed("expired", "ca", "/CN=localhost", serverExt, -1);
    signed("wrong_host", "ca", "/CN=elsewhere.invalid",
        "subjectAltName=DNS:elsewhere.invalid\nextendedKeyUsage=serverAuth", 20);
    signed("client", "ca", "/CN=zotav client", "extendedKeyUsage=clientAuth", 20);
    signed("stranger_client", "stranger", "/CN=zotav stranger", "extendedKeyUsage=clientAuth", 20);
    tlsPort = GatewayServer.freePort();
    server = new GatewayServer(tlsSettings("server", tlsPort, Map.of()));
  }

  @AfterAll
  static void tearDown() throws IOException {
    if (server != null) server.close();
    server = null;
    if (certs != null) {
      try (Stream<Path> walk = Files.walk(certs)) {
        walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
      }
    }
  }

  /** Runs `program` with `args` in the certificates' directory; what it says goes to a log. */
  static void run(String program, String... args) throws IOException, InterruptedException {
    List<String> command = new ArrayList<>(List.of(program));
    command.addAll(List.of(args));
    Process p = new ProcessBuilder(command).directory(certs.toFile()).redirectErrorStream(true)
        .redirectOutput(certs.resolve("tool.log").toFile()).start();
    if (p.waitFor() != 0) throw new IOException(command + ": " + Files.readString(certs.resolve("tool.log")));
  }

  static void openssl(String... args) throws IOException, InterruptedException {
    run("openssl", args);
  }

  static void authority(String name) throws Exception {
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days",
        "3650", "-subj", "/CN=zotav " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign");
  }

  static void signed(String name, String ca, String subject, String ext, int days) throws Exception {
    Files.writeString(certs.resolve(name + ".ext"), ext + "\n");
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject);
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial", "-out",
        name + ".pem", "-days", Integer.toString(days), "-extfile", name + ".ext");
    Files.setPosixFilePermissions(certs.resolve(name + ".key"), PosixFilePermissions.fromString("rw-------"));
  }

  static String file(String name) {
    return certs.resolve(name).toString();
  }

  /** A gateway's settings with `certificate` on the TLS port `port`, and `more`. */
  static Map<String, String> tlsSettings(String certificate, int port, Map<String, String> more) {
    Map<String, String> s = new LinkedHashMap<>();
    s.put("TLSPort", Integer.toString(port));
    s.put("TLSCertificate", file(certificate + ".pem"));
    s.put("TLSKey", file(certificate + ".key"));
    s.putAll(more);
    return s;
  }

  static String url(String host, int port) {
    return "jdbc:zotav://" + host + ":" + port + "/" + ConnectionConfig.encode(GatewayServer.SQLITE);
  }

  /** The test account's logon with TLS on, trusting the test authority, and `more`. */
  static Properties tls(String... more) {
    Properties p = server.logon();
    p.setProperty("tls", "true");
    p.setProperty("tlsCa", file("ca.pem"));
    for (int i = 0; i + 1 < more.length; i += 2) p.setProperty(more[i], more[i + 1]);
    return p;
  }

  static SQLException refused(String url, Properties p) {
    return assertTimeoutPreemptively(Duration.ofSeconds(60),
        () -> assertThrows(SQLException.class, () -> DriverManager.getConnection(url, p).close()));
  }

  @Test
  void aLongValueAndManyRowBlocksComeThroughTls() throws Exception {
    try (Connection c = DriverManager.getConnection(url("127.0.0.1", tlsPort), tls());
        Statement s = c.createStatement()) {
      try (ResultSet r = s.executeQuery("SELECT replace(hex(zeroblob(500000)), '00', 'ab')")) {
        assertTrue(r.next());
        String value = r.getString(1);
        assertEquals(1_000_000, value.length());
        assertEquals("ab".repeat(500_000), value);
      }
      int rows = 50_000;
      try (ResultSet r = s.executeQuery("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
          + rows + ") SELECT i, 'name-' || i FROM c")) {
        int n = 0;
        while (r.next()) {
          n++;
          assertEquals(n, r.getInt(1));
          assertEquals("name-" + n, r.getString(2));
        }
        assertEquals(rows, n);
      }
    }
    // The same through the name the certificate also carries.
    try (Connection c = DriverManager.getConnection(url("localhost", tlsPort), tls())) {
      assertTrue(c.isValid(5));
    }
    assertTrue(server.childrenGone(10_000), "a TLS conversation left its child running");
  }

  @Test
  void theWrongKindOfClientOnEachPortFailsCleanly() throws Exception {
    // A plain client waits for a greeting the TLS port never sends in plain.
    Properties plain = server.logon();
    plain.setProperty("connectTimeout", "1");
    SQLException e = refused(url("127.0.0.1", tlsPort), plain);
    assertTrue(e.getSQLState().startsWith("08"), e.toString());
    // A TLS client on the plain port meets the greeting where the handshake should be.
    e = refused(url("127.0.0.1", server.port), tls());
    assertEquals("08001", e.getSQLState(), e.toString());
    assertTrue(e.getMessage().contains("TLS handshake failed"), e.getMessage());
    assertTrue(server.childrenGone(20_000), "a failed client left its child running");
    try (Connection c = server.connect(GatewayServer.SQLITE)) {
      assertTrue(c.isValid(5), "the plain port serves on");
    }
  }

  @Test
  void certificatesThatMustNotBeTrustedAreRefused() throws Exception {
    record Case(String name, String certificate, String host, String ca, String says) {}
    List<Case> cases = List.of(
        new Case("another authority", "server", "127.0.0.1", "stranger.pem", "PKIX path building failed"),
        new Case("expired", "expired", "127.0.0.1", "ca.pem", "validity check failed"),
        new Case("another host name", "wrong_host", "127.0.0.1", "ca.pem", "No subject alternative names"),
        new Case("another host name, by name", "wrong_host", "localhost", "ca.pem", "No subject alternative DNS name"));
    for (Case k : cases) {
      int port = GatewayServer.freePort();
      try (GatewayServer g = new GatewayServer(tlsSettings(k.certificate, port, Map.of()))) {
        SQLException e = refused(url(k.host, port), tls("tlsCa", file(k.ca)));
        assertEquals("08001", e.getSQLState(), k.name + ": " + e);
        assertTrue(e.getMessage().contains("TLS handshake failed") && e.getMessage().contains(k.says),
            k.name + ": " + e.getMessage());
        assertTrue(g.childrenGone(20_000), k.name + ": the refused client left its child running");
      }
    }
    // Host-name verification off: the authority still counts, the name no longer does.
    int port = GatewayServer.freePort();
    try (GatewayServer g = new GatewayServer(tlsSettings("wrong_host", port, Map.of()))) {
      try (Connection c = DriverManager.getConnection(url("127.0.0.1", port), tls("tlsVerifyHost", "false"))) {
        assertTrue(c.isValid(5));
      }
      SQLException e = refused(url("127.0.0.1", port), tls("tlsVerifyHost", "false", "tlsCa", file("stranger.pem")));
      assertTrue(e.getMessage().contains("PKIX path building failed"), e.getMessage());
      assertTrue(g.childrenGone(20_000), "the conversations left their children running");
    }
  }

  @Test
  void withoutTlsCaTheJdksTrustStoreDecides() throws Exception {
    Properties p = server.logon();
    p.setProperty("tls", "true");
    // The JDK's own store knows nothing of the test authority.
    SQLException e = refused(url("127.0.0.1", tlsPort), p);
    assertTrue(e.getMessage().contains("PKIX path building failed"), e.getMessage());
    // A store that holds it, named the JDK's way, is trusted without tlsCa.
    keytool("-importcert", "-noprompt", "-alias", "zotav-ca", "-file", file("ca.pem"), "-keystore", file("trust.p12"),
        "-storetype", "PKCS12", "-storepass", "zotav-store");
    Map<String, String> saved = new LinkedHashMap<>();
    Map<String, String> store = Map.of("javax.net.ssl.trustStore", file("trust.p12"), "javax.net.ssl.trustStoreType",
        "PKCS12", "javax.net.ssl.trustStorePassword", "zotav-store");
    try {
      store.forEach((k, v) -> {
        saved.put(k, System.getProperty(k));
        System.setProperty(k, v);
      });
      try (Connection c = DriverManager.getConnection(url("localhost", tlsPort), p)) {
        assertTrue(c.isValid(5));
      }
    } finally {
      saved.forEach((k, v) -> {
        if (v == null) System.clearProperty(k);
        else System.setProperty(k, v);
      });
    }
    assertTrue(server.childrenGone(20_000), "the conversations left their children running");
  }

  static void keytool(String... args) throws IOException, InterruptedException {
    run(Path.of(System.getProperty("java.home"), "bin", "keytool").toString(), args);
  }

  @Test
  void clientCertificatesAreRequiredWhenTheGatewayAsksForThem() throws Exception {
    int port = GatewayServer.freePort();
    try (GatewayServer g = new GatewayServer(tlsSettings("server", port, Map.of("TLSClientCA", file("ca.pem"))))) {
      try (Connection c = DriverManager.getConnection(url("127.0.0.1", port),
          tls("tlsCert", file("client.pem"), "tlsKey", file("client.key")))) {
        assertTrue(c.isValid(5));
      }
      record Case(String name, Properties properties) {}
      List<Case> cases = List.of(new Case("none", tls()),
          new Case("of another authority",
              tls("tlsCert", file("stranger_client.pem"), "tlsKey", file("stranger_client.key"))));
      for (Case k : cases) {
        SQLException e = refused(url("127.0.0.1", port), k.properties);
        assertTrue(e.getSQLState().startsWith("08"), k.name + ": " + e);
        assertTrue(e.getMessage().contains("alert"), k.name + ": the gateway's alert is named: " + e.getMessage());
      }
      assertTrue(g.childrenGone(20_000), "a refused client left its child running");
    }
    // A certificate without its key is a mistake of the properties, told before connecting.
    SQLException e = refused(url("127.0.0.1", tlsPort), tls("tlsCert", file("client.pem")));
    assertEquals("HY024", e.getSQLState(), e.toString());
  }

  @Test
  void aRefusalBeforeTheHandshakeSaysWhyInPlainWords() throws Exception {
    int port = GatewayServer.freePort();
    try (GatewayServer g = new GatewayServer(tlsSettings("server", port, Map.of("DenyList", "127.0.0.1")))) {
      SQLException e = refused(url("127.0.0.1", port), tls());
      assertEquals("08004", e.getSQLState(), e.toString());
      assertEquals("Client denied access due to access control rule.", e.getMessage());
      assertTrue(g.childrenGone(10_000), "a refused client left a child running");
    }
  }
}

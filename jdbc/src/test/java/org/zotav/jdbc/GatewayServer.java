// GatewayServer.java — a real zotavserver for the driver's tests.
//
// Each server runs "standalone" in a fresh directory of its own, on free ports, with its own
// "zotavserver.ini", logons on, and system data sources of its own: "zt_sqlite" on a SQLite
// file in a folder the test account owns (the child serves the client as that account), and
// "zt_pg" on the PostgreSQL test database. The program comes from the build (system property
// zotav.server); the tests skip, through assumptions, only when the test account or PostgreSQL
// is absent.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

final class GatewayServer implements AutoCloseable {
  static final String ACCOUNT = "zotavtest";
  static final String PASSWORD = "Zt-test-pass1";
  static final String LOCKED_ACCOUNT = "zotavlocked";
  static final String SQLITE = "DSN=zt_sqlite";
  static final String PG = "DSN=zt_pg;UID=zotav;PWD=zotav-pg-pass";
  static final String SQLITE_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  static final String PG_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

  final Path dir;
  final int port;
  final int httpPort;
  private Process process;

  GatewayServer() throws IOException {
    this(new LinkedHashMap<>());
  }

  /** A server with `settings` added to (or replacing) the defaults of the test servers. */
  GatewayServer(Map<String, String> settings) throws IOException {
    assumeTrue(accountExists(ACCOUNT), "needs the test account (scripts/test-env.sh)");
    Path base = Path.of(System.getProperty("zotav.workdir", System.getProperty("java.io.tmpdir")));
    Files.createDirectories(base);
    dir = Files.createTempDirectory(base, "gw.");
    Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
    port = freePort();
    httpPort = freePort();
    Path odbc = dir.resolve("odbc");
    Path data = dir.resolve("data");
    Files.createDirectories(odbc);
    Files.createDirectories(data);
    Files.setPosixFilePermissions(odbc, PosixFilePermissions.fromString("rwxr-xr-x"));
    giveToAccount(data);
    write(odbc.resolve("odbcinst.ini"), "[SQLite3]\nDriver=" + SQLITE_DRIVER + "\n[PostgreSQL]\nDriver=" + PG_DRIVER + "\n");
    write(odbc.resolve("odbc.ini"), "[zt_sqlite]\nDriver=SQLite3\nDatabase=" + data.resolve("test.db") + "\n"
        + "[zt_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=5432\nDatabase=zotav_test\n");
    write(dir.resolve("user.ini"), "");
    Map<String, String> all = new LinkedHashMap<>();
    all.put("Port", Integer.toString(port));
    all.put("HTTPPort", Integer.toString(httpPort));
    all.put("Flags", "4");
    all.put("Logging", "0");
    // The wait of the C++ tests' servers: the parent wakes up (and reaps ended conversations)
    // in a fraction of a second.
    all.put("IdleWakeupMilliseconds", "200");
    all.putAll(settings);
    StringBuilder ini = new StringBuilder("{Settings}\n");
    all.forEach((k, v) -> ini.append(k).append('=').append(v).append('\n'));
    write(dir.resolve("zotavserver.ini"), ini.toString());
    start();
  }

  static void write(Path p, String text) throws IOException {
    Files.write(p, text.getBytes(StandardCharsets.UTF_8));
  }

  static boolean accountExists(String name) {
    try {
      dir0().getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName(name);
      return true;
    } catch (IOException e) {
      return false;
    }
  }

  private static Path dir0() {
    return Path.of("/");
  }

  private static void giveToAccount(Path p) throws IOException {
    UserPrincipalLookupService lookup = p.getFileSystem().getUserPrincipalLookupService();
    UserPrincipal user = lookup.lookupPrincipalByName(ACCOUNT);
    PosixFileAttributeView view = Files.getFileAttributeView(p, PosixFileAttributeView.class);
    view.setOwner(user);
    try {
      GroupPrincipal group = lookup.lookupPrincipalByGroupName(ACCOUNT);
      view.setGroup(group);
    } catch (IOException ignored) {
      // The account's own group may be named differently; the owner is what counts.
    }
    Files.setPosixFilePermissions(p, PosixFilePermissions.fromString("rwxr-xr-x"));
  }

  static int freePort() throws IOException {
    try (ServerSocket s = new ServerSocket(0)) {
      return s.getLocalPort();
    }
  }

  static String program() {
    String p = System.getProperty("zotav.server");
    if (p == null) throw new IllegalStateException("system property zotav.server names no program");
    return p;
  }

  void start() throws IOException {
    ProcessBuilder pb = new ProcessBuilder(program(), "standalone", Integer.toString(port));
    pb.directory(dir.toFile());
    pb.environment().put("ODBCSYSINI", dir.resolve("odbc").toString());
    pb.environment().put("ODBCINI", dir.resolve("user.ini").toString());
    pb.redirectOutput(dir.resolve("stdout.txt").toFile());
    pb.redirectError(dir.resolve("stderr.txt").toFile());
    pb.redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")));
    process = pb.start();
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
    while (!listening(port)) {
      if (!process.isAlive() || System.nanoTime() > deadline) {
        throw new IOException("zotavserver did not start: " + Files.readString(dir.resolve("stderr.txt")));
      }
      sleep(20);
    }
  }

  /** Stops the server (SIGTERM, then SIGKILL) and waits for its end. */
  void stop() {
    if (process == null) return;
    process.destroy();
    try {
      if (!process.waitFor(10, TimeUnit.SECONDS)) {
        process.destroyForcibly();
        process.waitFor(5, TimeUnit.SECONDS);
      }
    } catch (InterruptedException e) {
      process.destroyForcibly();
      Thread.currentThread().interrupt();
    }
    process = null;
  }

  /** Ends the gateway and every conversation it serves, and starts it again on the same port. */
  void restart() throws IOException {
    List<Long> sessions = children();
    stop();
    for (long child : sessions) ProcessHandle.of(child).ifPresent(ProcessHandle::destroyForcibly);
    start();
  }

  @Override
  public void close() throws IOException {
    stop();
    try (Stream<Path> walk = Files.walk(dir)) {
      walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }

  long pid() {
    return process.pid();
  }

  /** The server's child processes now (one per client conversation). */
  List<Long> children() throws IOException {
    List<Long> out = new ArrayList<>();
    if (process == null) return out;
    Path p = Path.of("/proc/" + process.pid() + "/task/" + process.pid() + "/children");
    if (!Files.exists(p)) return out;
    for (String s : Files.readString(p).trim().split("\\s+")) if (!s.isEmpty()) out.add(Long.parseLong(s));
    return out;
  }

  /**
   * The one child that was not among `before`: the conversation opened since. A child that ended
   * stays listed until the server reaps it, so the first child listed may be an old one.
   */
  long newChild(List<Long> before) throws IOException {
    List<Long> now = children();
    now.removeAll(before);
    if (now.size() != 1) throw new IllegalStateException("new children " + now + " beside " + before);
    return now.get(0);
  }

  /** True once every child has ended, within `millis`. */
  boolean childrenGone(long millis) throws IOException {
    long deadline = System.currentTimeMillis() + millis;
    for (;;) {
      boolean alive = false;
      for (long c : children()) {
        String stat = readOr("/proc/" + c + "/stat");
        int close = stat.lastIndexOf(')');
        if (close > 0 && close + 2 < stat.length() && stat.charAt(close + 2) != 'Z') alive = true;
      }
      if (!alive) return true;
      if (System.currentTimeMillis() > deadline) return false;
      sleep(25);
    }
  }

  static String readOr(String path) {
    try {
      return Files.readString(Path.of(path));
    } catch (IOException e) {
      return "";
    }
  }

  static boolean listening(int port) {
    String want = String.format(":%04X", port);
    for (String file : new String[] {"/proc/net/tcp", "/proc/net/tcp6"}) {
      for (String line : readOr(file).split("\n")) {
        String[] f = line.trim().split("\\s+");
        if (f.length > 3 && f[3].equals("0A") && f[1].endsWith(want)) return true;
      }
    }
    return false;
  }

  static void sleep(long millis) {
    try {
      Thread.sleep(millis);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  /** Whether the PostgreSQL test database answers on localhost:5432. */
  static boolean postgresAvailable() {
    try (Socket s = new Socket()) {
      s.connect(new InetSocketAddress("127.0.0.1", 5432), 1000);
      return true;
    } catch (IOException e) {
      return false;
    }
  }

  String url(String connectionString) {
    return "jdbc:zotav://127.0.0.1:" + port + "/" + ConnectionConfig.encode(connectionString);
  }

  Properties logon() {
    Properties p = new Properties();
    p.setProperty("user", ACCOUNT);
    p.setProperty("password", PASSWORD);
    return p;
  }

  Connection connect(String connectionString) throws SQLException {
    return connect(connectionString, new Properties());
  }

  /** A connection as the test account, with `extra` properties. */
  Connection connect(String connectionString, Properties extra) throws SQLException {
    Properties p = logon();
    p.putAll(extra);
    if (connectionString.startsWith("DSN=zt_pg")) assumeTrue(postgresAvailable(), "needs PostgreSQL (scripts/test-env.sh)");
    return DriverManager.getConnection(url(connectionString), p);
  }
}

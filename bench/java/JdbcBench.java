// JdbcBench.java — a 1,000,000-row, 5-column SELECT read through the zotav JDBC driver, on
// SQLite and PostgreSQL behind a gateway of this build, beside pgjdbc reading the same
// PostgreSQL table directly. Every value is read with getInt, getString or getTimestamp. Each
// round reads through the driver twice, with bulk fetch (the default) and with bulkFetch=false
// (one block per call), in turn.
//
// Usage: java -Xmx64m -Dzotav.server=build/server/zotavserver -cp <driver jar>:<pgjdbc jar>:<this>
//        JdbcBench [rows] [rounds]          (defaults 1000000 and 3)
// Prints per round the rows/s of each reader and the driver's connect-to-first-row time, and at
// the end the medians, the client's CPU seconds per million rows and the peak heap used.
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Timestamp;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Properties;

public final class JdbcBench {
  static final String PG_DIRECT = "jdbc:postgresql://127.0.0.1:5432/zotav_test";

  public static void main(String[] args) throws Exception {
    int rows = args.length > 0 ? Integer.parseInt(args[0]) : 1_000_000;
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 3;
    // Without logons the gateway's session children run as the RunAs account, which must read
    // the ODBC files and write the database here.
    Path dir = Files.createTempDirectory("jdbc-bench.");
    Files.setPosixFilePermissions(dir, java.nio.file.attribute.PosixFilePermissions.fromString("rwxrwxrwx"));
    int port;
    try (ServerSocket s = new ServerSocket(0)) {
      port = s.getLocalPort();
    }
    Files.writeString(dir.resolve("odbcinst.ini"), "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
        + "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n");
    Files.writeString(dir.resolve("odbc.ini"), "[zb_sqlite]\nDriver=SQLite3\nStepAPI=1\nDatabase=" + dir.resolve("bench.db")
        + "\n[zb_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=5432\nDatabase=zotav_test\n");
    Files.writeString(dir.resolve("zotavserver.ini"), "{Settings}\nPort=" + port + "\nFlags=5\nAllowList=127.0.0.1\nLogging=0\n");
    ProcessBuilder pb = new ProcessBuilder(Path.of(System.getProperty("zotav.server", "build/server/zotavserver")).toAbsolutePath().toString(), "standalone",
        Integer.toString(port));
    pb.directory(dir.toFile());
    pb.environment().put("ODBCSYSINI", dir.toString());
    pb.environment().put("ODBCINI", dir.resolve("odbc.ini").toString());
    pb.redirectOutput(ProcessBuilder.Redirect.DISCARD);
    pb.redirectError(ProcessBuilder.Redirect.INHERIT);
    Process server = pb.start();
    Thread.sleep(500);
    String table = "zt_jbench_" + ProcessHandle.current().pid();
    String gateway = "jdbc:zotav://127.0.0.1:" + port + "/";
    try {
      String sqliteCreate = "CREATE TABLE " + table + " AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
          + "WHERE i < " + rows + ") SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) AS t2, "
          + "datetime(1700000000 + i, 'unixepoch') AS ts FROM c";
      String pgCreate = "CREATE TABLE " + table + " AS SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) "
          + "AS t2, timestamp '2024-01-01' + i * interval '1 second' AS ts FROM generate_series(1, " + rows + ") AS i";
      run("sqlite", gateway + "DSN=zb_sqlite", null, sqliteCreate, table, rows, rounds);
      run("postgres", gateway + "DSN=zb_pg;UID=zotav;PWD=zotav-pg-pass", PG_DIRECT, pgCreate, table, rows, rounds);
      // The same with PostgreSQL's driver reading the result through a cursor, 10000 rows at a
      // time, as pgjdbc does with its fetch size, instead of the whole result at the execution.
      run("postgres-cursor", gateway + "DSN=zb_pg;UID=zotav;PWD=zotav-pg-pass;UseDeclareFetch=1;Fetch=10000", PG_DIRECT,
          pgCreate, table, rows, rounds);
    } finally {
      server.destroy();
      server.waitFor();
      try (var walk = Files.walk(dir)) {
        walk.sorted(Collections.reverseOrder()).forEach(p -> p.toFile().delete());
      }
    }
    long peak = 0;
    for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
      if (pool.getType() == MemoryType.HEAP) peak += pool.getPeakUsage().getUsed();
    }
    System.out.printf("peak heap used: %.1f MB (maximum heap %.0f MB)%n", peak / 1e6,
        Runtime.getRuntime().maxMemory() / 1e6);
  }

  static void run(String name, String url, String direct, String create, String table, int rows, int rounds)
      throws Exception {
    try (Connection c = DriverManager.getConnection(url, new Properties()); Statement s = c.createStatement()) {
      s.execute("DROP TABLE IF EXISTS " + table);
      long load = System.nanoTime();
      s.execute(create);
      System.out.printf("%s: loaded %d rows in %.1f s%n", name, rows, (System.nanoTime() - load) / 1e9);
    } catch (SQLException e) {
      System.out.printf("%s: skipped (%s)%n", name, e.getMessage());
      return;
    }
    String query = "SELECT id, n, t1, t2, ts FROM " + table;
    List<Double> viaDriver = new ArrayList<>();
    List<Double> viaBlocks = new ArrayList<>();
    List<Double> cpuBulk = new ArrayList<>();
    List<Double> cpuBlocks = new ArrayList<>();
    List<Double> viaPgjdbc = new ArrayList<>();
    List<Double> firstRow = new ArrayList<>();
    for (int round = 1; round <= rounds; round++) {
      double[] first = new double[1];
      // The order of the two ways alternates from round to round.
      double rate = 0;
      double blocks = 0;
      for (int way = 0; way < 2; way++) {
        boolean bulk = (way + round) % 2 == 0;
        Properties props = new Properties();
        props.setProperty("bulkFetch", Boolean.toString(bulk));
        long cpu = processCpuNanos();
        long start = System.nanoTime();
        long n;
        try (Connection c = DriverManager.getConnection(url, props)) {
          n = read(c, query, start, bulk ? first : new double[1]);
        }
        if (n != rows) throw new IllegalStateException(name + ": " + n + " rows read, " + rows + " expected");
        double r = n / ((System.nanoTime() - start) / 1e9);
        double cpuPerMillion = (processCpuNanos() - cpu) / 1e9 * 1e6 / n;
        (bulk ? cpuBulk : cpuBlocks).add(cpuPerMillion);
        if (bulk) rate = r;
        else blocks = r;
      }
      viaDriver.add(rate);
      viaBlocks.add(blocks);
      firstRow.add(first[0]);
      String line = String.format("  %s round %d: driver bulk %.0f rows/s (connect to first row %.1f ms), "
          + "blocks %.0f rows/s", name, round, rate, first[0], blocks);
      if (direct != null) {
        Properties p = new Properties();
        p.setProperty("user", "zotav");
        p.setProperty("password", "zotav-pg-pass");
        long d = System.nanoTime();
        try (Connection c = DriverManager.getConnection(direct, p)) {
          c.setAutoCommit(false);
          long m = read(c, query, d, new double[1]);
          double directRate = m / ((System.nanoTime() - d) / 1e9);
          viaPgjdbc.add(directRate);
          line += String.format(", pgjdbc direct %.0f rows/s: %.0f %%", directRate, 100 * rate / directRate);
        }
      }
      System.out.println(line);
    }
    String summary = String.format("%s: driver bulk %.0f rows/s, blocks %.0f rows/s, connect to first row %.1f ms, "
        + "client CPU s per million rows: bulk %.2f, blocks %.2f", name, median(viaDriver), median(viaBlocks),
        median(firstRow), median(cpuBulk), median(cpuBlocks));
    if (!viaPgjdbc.isEmpty()) {
      summary += String.format(", pgjdbc direct %.0f rows/s: %.0f %%", median(viaPgjdbc),
          100 * median(viaDriver) / median(viaPgjdbc));
    }
    System.out.println(summary + " (medians of " + rounds + " rounds)");
    try (Connection c = DriverManager.getConnection(url, new Properties()); Statement s = c.createStatement()) {
      s.execute("DROP TABLE " + table);
    }
  }

  static long read(Connection c, String query, long start, double[] firstRowMillis) throws SQLException {
    long n = 0;
    long check = 0;
    try (Statement s = c.createStatement()) {
      s.setFetchSize(10000);
      try (ResultSet rs = s.executeQuery(query)) {
        while (rs.next()) {
          if (n == 0) firstRowMillis[0] = (System.nanoTime() - start) / 1e6;
          check += rs.getInt(1) + rs.getInt(2);
          check += rs.getString(3).length() + rs.getString(4).length();
          Timestamp ts = rs.getTimestamp(5);
          check += ts.getNanos();
          n++;
        }
      }
    }
    if (check == 0) throw new IllegalStateException("nothing read");
    return n;
  }

  /** CPU time of the whole Java process (reading thread, JIT and collector alike). */
  static long processCpuNanos() {
    return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean()).getProcessCpuTime();
  }

  static double median(List<Double> values) {
    List<Double> v = new ArrayList<>(values);
    Collections.sort(v);
    return v.get(v.size() / 2);
  }
}

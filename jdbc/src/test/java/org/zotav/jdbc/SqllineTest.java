// SqllineTest.java — Debian's sqlline driving the gateway as a user would: connect with the
// URL, list tables and columns, run an update and a query; the test feeds it commands on
// standard input and reads what it prints.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

class SqllineTest extends GatewayFixture {
  @Test
  void sqllineListsTablesAndColumnsAndRunsStatements() throws Exception {
    String jar = System.getProperty("zotav.jdbc.jar");
    Path home = Files.createTempDirectory(server.dir, "home");
    String t = table("sqlline");
    String script = "!tables\n"
        + "CREATE TABLE " + t + " (id INTEGER, name VARCHAR(20));\n"
        + "INSERT INTO " + t + " VALUES (1, 'from sqlline');\n"
        + "UPDATE " + t + " SET name = 'changed by sqlline' WHERE id = 1;\n"
        + "!tables\n"
        + "!columns " + t + "\n"
        + "SELECT id, name FROM " + t + ";\n"
        + "!quit\n";
    Path input = home.resolve("input.sql");
    Files.writeString(input, script);
    ProcessBuilder pb = new ProcessBuilder(System.getProperty("java.home") + "/bin/java", "-Duser.home=" + home,
        "-cp", "/usr/share/java/sqlline.jar:/usr/share/java/jline.jar:" + jar, "sqlline.SqlLine",
        "-d", "org.zotav.jdbc.ZotavDriver", "-u", server.url(GatewayServer.SQLITE), "-n", GatewayServer.ACCOUNT,
        "-p", GatewayServer.PASSWORD, "--showWarnings=false", "--maxWidth=200");
    pb.redirectInput(input.toFile());
    pb.redirectErrorStream(true);
    Path output = home.resolve("output.txt");
    pb.redirectOutput(output.toFile());
    Process p = pb.start();
    assertTrue(p.waitFor(60, TimeUnit.SECONDS), "sqlline did not finish");
    String out = Files.readString(output);
    assertEquals(0, p.exitValue(), out);
    assertFalse(out.contains("Error"), out);
    assertEquals(2, count(out, "1 row affected"), out);
    assertTrue(out.contains("1 row selected"), out);
    // The second table listing names the new table; the column listing gives both columns with
    // their types; the query its changed row.
    int second = out.lastIndexOf("!tables");
    assertTrue(out.matches("(?s).*\\| +\\| +\\| " + t + " +\\| TABLE +\\|.*"), out);
    assertTrue(out.indexOf(t, second) > second, out);
    assertTrue(out.matches("(?s).*\\| " + t + " +\\| id +\\| 4 +\\| INTEGER .*"), out);
    assertTrue(out.matches("(?s).*\\| " + t + " +\\| name +\\| 12 +\\| VARCHAR\\(20\\) .*"), out);
    assertTrue(out.matches("(?s).*\\| 1 +\\| changed by sqlline +\\|.*"), out);
  }

  static int count(String text, String needle) {
    int n = 0;
    for (int i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + 1)) n++;
    return n;
  }
}

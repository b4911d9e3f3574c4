// ConnectionConfig.java — what a connection URL and its properties ask for.
//
// URL form: jdbc:zotav://host[:port][,host[:port]...]/<ODBC connection string>[?key=value&...]
// Everything after the first "/" behind the hosts, up to a "?", is the connection string the
// gateway hands to the driver manager, percent-decoded as UTF-8. So ";", "=", "{", "}" and
// blanks may stand as they are, while "%", "?", "&" and "#" inside the connection string are
// written %25, %3F, %26 and %23. The "?" part holds driver properties, percent-decoded the same
// way; a property given to connect() wins over the same one in the URL.
package org.zotav.jdbc;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Properties;

final class ConnectionConfig {
  static final String PREFIX = "jdbc:zotav://";
  static final int DEFAULT_PORT = 8831;

  /** One driver property: its name, default and description, as getPropertyInfo lists them. */
  static final class Property {
    final String name;
    final String defaultValue;
    final String description;
    final String[] choices;

    Property(String name, String defaultValue, String description, String... choices) {
      this.name = name;
      this.defaultValue = defaultValue;
      this.description = description;
      this.choices = choices.length == 0 ? null : choices;
    }
  }

  static final Property[] PROPERTIES = {
    new Property("user", null, "System account of the gateway's machine that the logon uses"),
    new Property("password", null, "Password of that account"),
    new Property("unicode", "1",
        "How characters travel: 0 all as the data source's narrow characters; 1 wide columns as "
            + "UTF-16; 2 every character column as UTF-16", "0", "1", "2"),
    new Property("compression", "true", "Offer LZO compression of large blocks", "true", "false"),
    new Property("readahead", "true",
        "Ask the gateway to read the next row block while the current one travels", "true", "false"),
    new Property("bulkFetch", "true",
        "Ask the gateway for bulk fetch: forward-only rows come in large blocks, several streamed per "
            + "request; without it (or from a gateway that lacks it) they come one small block per call",
        "true", "false"),
    new Property("connectTimeout", "10",
        "Seconds to wait for the TCP connection and the conversation's set-up; 0 waits as long as "
            + "the system does"),
    new Property("socketTimeout", "0",
        "Seconds to wait for any one reply of the gateway before the connection is given up; 0 waits "
            + "as long as the gateway works"),
    new Property("charset", "UTF-8", "Character set of narrow character data"),
    new Property("loadBalanceHosts", "false", "Try the URL's hosts in random order", "true", "false"),
    new Property("tls", "false",
        "Run the conversation inside TLS (the gateway's TLSPort); the driver then makes its sockets "
            + "itself", "true", "false"),
    new Property("tlsCa", null,
        "PEM file of the authorities trusted for the gateway's certificate; unset: the JDK's trust store"),
    new Property("tlsCert", null, "PEM file of the client certificate (and its chain) to present"),
    new Property("tlsKey", null, "PEM file of that certificate's key, unencrypted PKCS#8"),
    new Property("tlsVerifyHost", "true",
        "Check that the gateway's certificate names the URL's host", "true", "false"),
  };

  static final class Host {
    final String name;
    final int port;

    Host(String name, int port) {
      this.name = name;
      this.port = port;
    }

    @Override
    public String toString() {
      return name + ":" + port;
    }
  }

  final List<Host> hosts = new ArrayList<>();
  String connectionString;
  final Properties properties = new Properties();

  static boolean accepts(String url) {
    return url != null && url.regionMatches(true, 0, PREFIX, 0, PREFIX.length());
  }

  static ConnectionConfig parse(String url, Properties info) throws SQLException {
    if (!accepts(url)) throw Errors.of("Not a zotav URL: " + url, "08001", 0);
    ConnectionConfig c = new ConnectionConfig();
    String rest = url.substring(PREFIX.length());
    int slash = rest.indexOf('/');
    String hostPart = slash < 0 ? rest : rest.substring(0, slash);
    String tail = slash < 0 ? "" : rest.substring(slash + 1);
    int question = tail.indexOf('?');
    String cs = question < 0 ? tail : tail.substring(0, question);
    if (question >= 0) {
      for (String pair : tail.substring(question + 1).split("&")) {
        if (pair.isEmpty()) continue;
        int eq = pair.indexOf('=');
        String key = decode(eq < 0 ? pair : pair.substring(0, eq));
        String value = eq < 0 ? "" : decode(pair.substring(eq + 1));
        c.properties.setProperty(key, value);
      }
    }
    if (info != null) {
      for (String key : info.stringPropertyNames()) c.properties.setProperty(key, info.getProperty(key));
    }
    c.connectionString = decode(cs);
    if (hostPart.isEmpty()) throw Errors.of("The URL names no host: " + url, "08001", 0);
    for (String h : hostPart.split(",")) c.hosts.add(parseHost(h.trim(), url));
    return c;
  }

  private static Host parseHost(String h, String url) throws SQLException {
    String name = h;
    int port = DEFAULT_PORT;
    int colon = h.lastIndexOf(':');
    if (h.startsWith("[")) {
      int close = h.indexOf(']');
      if (close < 0) throw Errors.of("Malformed host in " + url, "08001", 0);
      name = h.substring(1, close);
      colon = h.indexOf(':', close);
    }
    if (colon >= 0 && (h.startsWith("[") || h.indexOf(':') == colon)) {
      if (!h.startsWith("[")) name = h.substring(0, colon);
      try {
        port = Integer.parseInt(h.substring(colon + 1));
      } catch (NumberFormatException e) {
        throw Errors.of("Malformed port in " + url, "08001", 0);
      }
      if (port < 1 || port > 65535) throw Errors.of("Port out of range in " + url, "08001", 0);
    }
    if (name.isEmpty()) throw Errors.of("The URL names no host: " + url, "08001", 0);
    return new Host(name, port);
  }

  /** Percent-decoding as UTF-8; a "%" not followed by two hexadecimal digits stands for itself. */
  static String decode(String s) {
    if (s.indexOf('%') < 0) return s;
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] bytes = s.getBytes(StandardCharsets.UTF_8);
    for (int i = 0; i < bytes.length; i++) {
      int hi;
      int lo;
      if (bytes[i] == '%' && i + 2 < bytes.length && (hi = hex(bytes[i + 1])) >= 0
          && (lo = hex(bytes[i + 2])) >= 0) {
        out.write(hi * 16 + lo);
        i += 2;
      } else {
        out.write(bytes[i]);
      }
    }
    return out.toString(StandardCharsets.UTF_8);
  }

  /** The form of a connection string that decode() gives back unchanged. */
  static String encode(String s) {
    StringBuilder b = new StringBuilder();
    for (char ch : s.toCharArray()) {
      switch (ch) {
        case '%':
          b.append("%25");
          break;
        case '?':
          b.append("%3F");
          break;
        case '&':
          b.append("%26");
          break;
        case '#':
          b.append("%23");
          break;
        default:
          b.append(ch);
      }
    }
    return b.toString();
  }

  private static int hex(byte b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
  }

  String get(String name) {
    String v = properties.getProperty(name);
    if (v != null) return v;
    for (Property p : PROPERTIES) if (p.name.equals(name)) return p.defaultValue;
    return null;
  }

  int integer(String name, int min, int max) throws SQLException {
    String v = get(name);
    try {
      int n = Integer.parseInt(v.trim());
      if (n < min || n > max) throw new NumberFormatException();
      return n;
    } catch (NumberFormatException | NullPointerException e) {
      throw new SQLException("Property " + name + " must be a whole number from " + min + " to " + max
          + ", not \"" + v + "\"", "HY024");
    }
  }

  boolean flag(String name) throws SQLException {
    String v = get(name).trim().toLowerCase(Locale.ROOT);
    if (v.equals("true") || v.equals("1") || v.equals("yes")) return true;
    if (v.equals("false") || v.equals("0") || v.equals("no")) return false;
    throw new SQLException("Property " + name + " must be true or false, not \"" + v + "\"", "HY024");
  }

  DriverPropertyInfo[] propertyInfo() {
    DriverPropertyInfo[] out = new DriverPropertyInfo[PROPERTIES.length];
    for (int i = 0; i < PROPERTIES.length; i++) {
      Property p = PROPERTIES[i];
      // A password given is never handed back: tools print what they are given here.
      String value = p.name.equals("password") ? null : properties.getProperty(p.name, p.defaultValue);
      DriverPropertyInfo d = new DriverPropertyInfo(p.name, value);
      d.description = p.description;
      d.choices = p.choices;
      d.required = p.name.equals("user") || p.name.equals("password");
      out[i] = d;
    }
    return out;
  }
}

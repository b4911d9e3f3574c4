// ZotavDriver.java — the java.sql.Driver of zotav gateways, found by DriverManager through
// META-INF/services/java.sql.Driver.
//
// URL: jdbc:zotav://host[:port][,host[:port]...]/<ODBC connection string>[?property=value&...]
// (port 8831 by default); see ConnectionConfig for how characters are written and which
// properties there are.
package org.zotav.jdbc;

import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Properties;
import java.util.logging.Logger;
import org.zotav.jdbc.wire.SocketOpener;

public final class ZotavDriver implements Driver {
  static final int MAJOR = 1;
  static final int MINOR = 3;

  static {
    try {
      DriverManager.registerDriver(new ZotavDriver());
    } catch (SQLException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private final SocketOpener opener;

  public ZotavDriver() {
    this(SocketOpener.PLAIN);
  }

  /** A driver whose conversations run on the sockets that `opener` makes. */
  public ZotavDriver(SocketOpener opener) {
    this.opener = opener;
  }

  @Override
  public Connection connect(String url, Properties info) throws SQLException {
    if (!acceptsURL(url)) return null;
    ConnectionConfig config = ConnectionConfig.parse(url, info);
    List<ConnectionConfig.Host> hosts = new ArrayList<>(config.hosts);
    if (config.flag("loadBalanceHosts")) Collections.shuffle(hosts);
    SQLException first = null;
    SQLException last = null;
    for (ConnectionConfig.Host host : hosts) {
      try {
        return ZotavConnection.open(config, host, url, opener);
      } catch (SQLException e) {
        String state = e.getSQLState();
        // A gateway that cannot be reached or that refuses is skipped; a refused logon is final.
        boolean tryNext = state != null && state.startsWith("08") && hosts.size() > 1;
        if (!tryNext) {
          if (first != null) e.setNextException(first);
          throw e;
        }
        SQLException tagged = Errors.of(host + ": " + e.getMessage(), state, e.getErrorCode());
        tagged.initCause(e);
        if (first == null) first = tagged;
        else last.setNextException(tagged);
        last = tagged;
      }
    }
    SQLException all = Errors.of("No gateway of " + hosts + " could be used", "08001", 0);
    all.setNextException(first);
    throw all;
  }

  @Override
  public boolean acceptsURL(String url) {
    return ConnectionConfig.accepts(url);
  }

  @Override
  public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) throws SQLException {
    ConnectionConfig config = acceptsURL(url) ? ConnectionConfig.parse(url, info) : new ConnectionConfig();
    if (!acceptsURL(url) && info != null) config.properties.putAll(info);
    return config.propertyInfo();
  }

  @Override
  public int getMajorVersion() {
    return MAJOR;
  }

  @Override
  public int getMinorVersion() {
    return MINOR;
  }

  /** Not every JDBC feature is there (generated keys, savepoints, named parameters). */
  @Override
  public boolean jdbcCompliant() {
    return false;
  }

  @Override
  public Logger getParentLogger() throws SQLFeatureNotSupportedException {
    throw new SQLFeatureNotSupportedException("The zotav driver does not log through java.util.logging");
  }
}

// ZotavConnection.java — one conversation with a gateway, one session on it, one data-source
// connection behind it.
//
// Opening follows the road the gateway expects: the session (JdbcAllocHandle), the version
// check, the logon with the system account (s_wauthenticate), then the data source
// (jdbc_getConnection). Calls from several threads are serialised on the conversation's lock.
// close() ends the conversation, so the gateway's child for it exits; abort() does the same
// from any thread without waiting for a call in progress.
package org.zotav.jdbc;

import java.net.Socket;
import java.sql.Array;
import java.sql.Blob;
import java.sql.CallableStatement;
import java.sql.ClientInfoStatus;
import java.sql.Clob;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.NClob;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLClientInfoException;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.sql.SQLXML;
import java.sql.Savepoint;
import java.sql.Statement;
import java.sql.Struct;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.TimeUnit;
import org.zotav.jdbc.wire.Conversation;
import org.zotav.jdbc.wire.Reply;
import org.zotav.jdbc.wire.SocketOpener;
import org.zotav.jdbc.wire.TlsSocketOpener;
import org.zotav.jdbc.wire.WireException;

public class ZotavConnection implements Connection, SelfWrapper {
  static final String SERVICE_VERSION = "1.3.2";
  static final short HANDLE_CONNECTION = 67;
  static final int ATTR_ACCESS_MODE = 101;
  static final int ATTR_AUTOCOMMIT = 102;
  static final int ATTR_TXN_ISOLATION = 108;
  static final int ATTR_CURRENT_CATALOG = 109;

  final Session session;
  final ConnectionConfig config;
  final String url;
  private final Session.Warnings warnings = new Session.Warnings();
  private final Set<ZotavStatement> statements = Collections.newSetFromMap(new IdentityHashMap<>());
  private volatile boolean closed;
  private boolean autoCommit = true;
  private boolean readOnly;
  private int networkTimeout;
  private ZotavDatabaseMetaData metaData;
  private final Map<String, String> clientInfo = new HashMap<>();

  private ZotavConnection(Session session, ConnectionConfig config, String url) {
    this.session = session;
    this.config = config;
    this.url = url;
  }

  /** Opens the conversation with one gateway and logs on; the socket comes from `opener`. */
  static ZotavConnection open(ConnectionConfig config, ConnectionConfig.Host host, String url, SocketOpener opener)
      throws SQLException {
    int unicode = config.integer("unicode", 0, 2);
    int connectTimeout = config.integer("connectTimeout", 0, 86400) * 1000;
    int socketTimeout = config.integer("socketTimeout", 0, 86400) * 1000;
    java.nio.charset.Charset charset;
    try {
      charset = java.nio.charset.Charset.forName(config.get("charset"));
    } catch (RuntimeException e) {
      throw new SQLException("Unknown charset " + config.get("charset"), "HY024");
    }
    Conversation.Options options = new Conversation.Options();
    options.compression = config.flag("compression");
    boolean bulk = config.flag("bulkFetch");
    String extensions = config.flag("readahead") ? "readahead" : "";
    if (bulk) extensions = extensions.isEmpty() ? "bulkfetch" : extensions + ",bulkfetch";
    options.extensions = extensions.isEmpty() ? null : extensions;
    Socket socket;
    try {
      socket = (config.flag("tls") ? tlsOpener(config) : opener).open(host.name, host.port, connectTimeout);
      socket.setSoTimeout(connectTimeout);
    } catch (TlsSocketOpener.Refused e) {
      throw new WireException(e.getMessage(), WireException.REJECTED, e);
    } catch (java.net.SocketTimeoutException e) {
      throw new WireException("No connection to " + host + " within " + connectTimeout / 1000 + " s",
          WireException.UNABLE_TO_CONNECT, e);
    } catch (java.io.IOException e) {
      throw new WireException("Cannot connect to " + host + ": " + e.getMessage(), WireException.UNABLE_TO_CONNECT, e);
    }
    Conversation wire = Conversation.open(socket, options);
    Session session = new Session(wire, unicode, charset);
    // A gateway without the feature publishes no bulk function: the rows then come block by block.
    session.bulkFetch = bulk && wire.hasFunction(BlockRows.BULK);
    ZotavConnection c = new ZotavConnection(session, config, url);
    try {
      c.logOn();
      wire.setTimeout(socketTimeout);
      c.networkTimeout = socketTimeout;
      return c;
    } catch (SQLException | RuntimeException e) {
      wire.close();
      throw e;
    }
  }

  private static SocketOpener tlsOpener(ConnectionConfig config) throws SQLException {
    boolean verifyHost = config.flag("tlsVerifyHost");
    try {
      return new TlsSocketOpener(config.get("tlsCa"), config.get("tlsCert"), config.get("tlsKey"), verifyHost);
    } catch (java.io.IOException e) {
      throw new SQLException(e.getMessage(), "HY024", e);
    }
  }

    private void logOn() throws SQLException {
    Reply alloc = session.call("JdbcAllocHandle", (short) session.unicode, null);
    session.hTav = alloc.int32(1);
    if (alloc.rc != 0) {
      if (session.hTav != 0) throw session.failure("JdbcAllocHandle", alloc.rc);
      throw Errors.of("The gateway could not make a session", "08004", 0);
    }
    Reply version = session.call("tav_checkVersion", session.hTav, session.text(SERVICE_VERSION), null);
    if (version.rc != 0 || version.int16(2) != 0) {
      SQLException e = session.failure("tav_checkVersion", version.rc);
      SQLException refused = Errors.of(e.getMessage(), "08001", 0);
      refused.initCause(e);
      throw refused;
    }
    String user = config.get("user");
    String password = config.get("password");
    if (user != null) {
      byte[] u = session.text(user);
      byte[] p = session.text(password == null ? "" : password);
      Reply logon = session.call("s_wauthenticate", u, p);
      java.util.Arrays.fill(p, (byte) 0);
      if (logon.rc != 0) {
        SQLException e = session.failure("s_wauthenticate", logon.rc);
        String state = e.getSQLState() == null || e.getSQLState().equals("HY000") ? "28000" : e.getSQLState();
        throw Errors.of(e.getMessage(), state, e.getErrorCode());
      }
    }
    byte[] cs = session.text(config.connectionString);
    Reply connect = session.call("jdbc_getConnection", session.hTav, cs, Session.TEXT_CAPACITY);
    java.util.Arrays.fill(cs, (byte) 0);
    if (connect.rc != 0 && connect.rc != 1) throw session.failure("jdbc_getConnection", connect.rc);
    if (connect.rc == 1) warnings.add(session.readWarnings());
  }

  void checkOpen() throws SQLException {
    if (closed) throw Errors.closed("The connection");
    WireException broken = session.wire.brokenBy();
    if (broken != null) throw new WireException(broken.getMessage(), broken.getSQLState(), broken);
  }

  void forget(ZotavStatement s) {
    synchronized (statements) {
      statements.remove(s);
    }
  }

  private <T extends ZotavStatement> T register(T s) {
    synchronized (statements) {
      statements.add(s);
    }
    return s;
  }

  // ---------------------------------------------------------------------------------------
  // Statements

  @Override
  public Statement createStatement() throws SQLException {
    return createStatement(ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
  }

  @Override
  public Statement createStatement(int type, int concurrency) throws SQLException {
    return createStatement(type, concurrency, ResultSet.HOLD_CURSORS_OVER_COMMIT);
  }

  @Override
  public Statement createStatement(int type, int concurrency, int holdability) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      ZotavStatement s = new ZotavStatement(this, supportedType(type), supportedConcurrency(concurrency), holdability);
      if (type != ResultSet.TYPE_FORWARD_ONLY || concurrency != ResultSet.CONCUR_READ_ONLY) {
        s.ensureHandle();
        s.setUpCursor(warnings);
      }
      return register(s);
    } finally {
      session.lock().unlock();
    }
  }

  static int supportedType(int type) throws SQLException {
    if (type != ResultSet.TYPE_FORWARD_ONLY && type != ResultSet.TYPE_SCROLL_INSENSITIVE
        && type != ResultSet.TYPE_SCROLL_SENSITIVE) {
      throw new SQLException("Unknown result-set type " + type, "HY024");
    }
    return type;
  }

  static int supportedConcurrency(int concurrency) throws SQLException {
    if (concurrency != ResultSet.CONCUR_READ_ONLY && concurrency != ResultSet.CONCUR_UPDATABLE) {
      throw new SQLException("Unknown concurrency " + concurrency, "HY024");
    }
    return concurrency;
  }

  @Override
  public PreparedStatement prepareStatement(String sql) throws SQLException {
    return prepareStatement(sql, ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
  }

  @Override
  public PreparedStatement prepareStatement(String sql, int type, int concurrency) throws SQLException {
    return prepareStatement(sql, type, concurrency, ResultSet.HOLD_CURSORS_OVER_COMMIT);
  }

  @Override
  public PreparedStatement prepareStatement(String sql, int type, int concurrency, int holdability)
      throws SQLException {
    checkOpen();
    ZotavPreparedStatement ps = new ZotavPreparedStatement(this, sql, supportedType(type),
        supportedConcurrency(concurrency), holdability);
    ps.prepare();
    return register(ps);
  }

  @Override
  public PreparedStatement prepareStatement(String sql, int autoGeneratedKeys) throws SQLException {
    ZotavStatement.noKeys(autoGeneratedKeys);
    return prepareStatement(sql);
  }

  @Override
  public PreparedStatement prepareStatement(String sql, int[] columnIndexes) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public PreparedStatement prepareStatement(String sql, String[] columnNames) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public CallableStatement prepareCall(String sql) throws SQLException {
    return prepareCall(sql, ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY);
  }

  @Override
  public CallableStatement prepareCall(String sql, int type, int concurrency) throws SQLException {
    return prepareCall(sql, type, concurrency, ResultSet.HOLD_CURSORS_OVER_COMMIT);
  }

  @Override
  public CallableStatement prepareCall(String sql, int type, int concurrency, int holdability) throws SQLException {
    checkOpen();
    ZotavCallableStatement cs = new ZotavCallableStatement(this, sql, supportedType(type),
        supportedConcurrency(concurrency), holdability);
    cs.prepare();
    return register(cs);
  }

  @Override
  public String nativeSQL(String sql) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      byte[] text = session.text(sql);
      Reply r = session.checked(warnings, "Jsql_native_sql", session.hTav, text, Math.max(4 * text.length + 256, 1024));
      return session.decode(r.block(2));
    } finally {
      session.lock().unlock();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Transactions and attributes

  int getIntAttribute(int attribute) throws SQLException {
    Reply r = session.checked(warnings, "Jsql_get_CES_attr_integer", session.hTav, HANDLE_CONNECTION, attribute, null);
    return r.int32(3);
  }

  void setIntAttribute(int attribute, int value) throws SQLException {
    session.checked(warnings, "Jsql_set_CES_attr_integer", session.hTav, HANDLE_CONNECTION, attribute, value);
  }

  @Override
  public void setAutoCommit(boolean on) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (on == autoCommit) return;
      setIntAttribute(ATTR_AUTOCOMMIT, on ? 1 : 0);
      autoCommit = on;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public boolean getAutoCommit() throws SQLException {
    checkOpen();
    return autoCommit;
  }

  @Override
  public void commit() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (autoCommit) throw new SQLException("commit in auto-commit mode", "25000");
      session.checked(warnings, "jdbc_commit", session.hTav);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void rollback() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (autoCommit) throw new SQLException("rollback in auto-commit mode", "25000");
      session.checked(warnings, "jdbc_rollback", session.hTav);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void setTransactionIsolation(int level) throws SQLException {
    if (level != TRANSACTION_READ_UNCOMMITTED && level != TRANSACTION_READ_COMMITTED
        && level != TRANSACTION_REPEATABLE_READ && level != TRANSACTION_SERIALIZABLE) {
      throw new SQLException("Unknown transaction isolation " + level, "HY024");
    }
    session.lock().lock();
    try {
      checkOpen();
      // The JDBC levels have the values of the ODBC ones.
      setIntAttribute(ATTR_TXN_ISOLATION, level);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public int getTransactionIsolation() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      return getIntAttribute(ATTR_TXN_ISOLATION);
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void setReadOnly(boolean on) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      Reply r = session.call("Jsql_set_CES_attr_integer", session.hTav, HANDLE_CONNECTION, ATTR_ACCESS_MODE, on ? 1 : 0);
      if (r.rc == 0 || r.rc == 1) {
        readOnly = on;
        if (r.rc == 1) warnings.add(session.readWarnings());
      } else {
        // Read-only mode is a hint that a data source may not take.
        warnings.add(ZotavStatement.toWarning(session.failure("Jsql_set_CES_attr_integer", r.rc)));
      }
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public boolean isReadOnly() throws SQLException {
    checkOpen();
    return readOnly;
  }

  @Override
  public void setCatalog(String catalog) throws SQLException {
    if (catalog == null) return;
    session.lock().lock();
    try {
      checkOpen();
      session.checked(warnings, "Jsql_set_CES_attr_string", session.hTav, HANDLE_CONNECTION, ATTR_CURRENT_CATALOG,
          session.text(catalog));
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public String getCatalog() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      Reply r = session.call("Jsql_get_CES_attr_string", session.hTav, HANDLE_CONNECTION, ATTR_CURRENT_CATALOG, 1024);
      if (r.rc != 0 && r.rc != 1) {
        session.readWarnings();
        return null;
      }
      String c = session.decode(r.block(3));
      return c.isEmpty() ? null : c;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void setSchema(String schema) throws SQLException {
    checkOpen();
    throw Errors.notSupported("setSchema");
  }

  @Override
  public String getSchema() throws SQLException {
    checkOpen();
    return null;
  }

  @Override
  public int getHoldability() throws SQLException {
    checkOpen();
    return ResultSet.HOLD_CURSORS_OVER_COMMIT;
  }

  @Override
  public void setHoldability(int holdability) throws SQLException {
    checkOpen();
    if (holdability != ResultSet.HOLD_CURSORS_OVER_COMMIT && holdability != ResultSet.CLOSE_CURSORS_AT_COMMIT) {
      throw new SQLException("Unknown holdability " + holdability, "HY024");
    }
    if (holdability != ResultSet.HOLD_CURSORS_OVER_COMMIT) throw Errors.notSupported("CLOSE_CURSORS_AT_COMMIT");
  }

  @Override
  public Savepoint setSavepoint() throws SQLException {
    throw Errors.notSupported("Savepoints");
  }

  @Override
  public Savepoint setSavepoint(String name) throws SQLException {
    throw Errors.notSupported("Savepoints");
  }

  @Override
  public void rollback(Savepoint savepoint) throws SQLException {
    throw Errors.notSupported("Savepoints");
  }

  @Override
  public void releaseSavepoint(Savepoint savepoint) throws SQLException {
    throw Errors.notSupported("Savepoints");
  }

  // ---------------------------------------------------------------------------------------
  // State, warnings, the end

  @Override
  public DatabaseMetaData getMetaData() throws SQLException {
    checkOpen();
    if (metaData == null) metaData = new ZotavDatabaseMetaData(this);
    return metaData;
  }

  @Override
  public SQLWarning getWarnings() throws SQLException {
    checkOpen();
    return warnings.get();
  }

  @Override
  public void clearWarnings() throws SQLException {
    checkOpen();
    warnings.clear();
  }

  Session.Warnings warningSink() {
    return warnings;
  }

  @Override
  public boolean isValid(int timeout) throws SQLException {
    if (timeout < 0) throw new SQLException("Time-out below 0", "HY024");
    if (closed || session.wire.brokenBy() != null) return false;
    // The time-out covers the wait for a call of another thread as well as the round trip.
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(timeout);
    try {
      if (timeout == 0) session.lock().lock();
      else if (!session.lock().tryLock(timeout, TimeUnit.SECONDS)) return false;
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return false;
    }
    try {
      int before = session.wire.getTimeout();
      try {
        if (!limitWait(timeout, deadline, before)) return false;
        Reply r = session.call("testLong", 21, null);
        if (r.int32(1) != 42) return false;
        if (!limitWait(timeout, deadline, before)) return false;
        Reply a = session.call("Jsql_get_CES_attr_integer", session.hTav, HANDLE_CONNECTION, ATTR_AUTOCOMMIT, null);
        if (a.rc != 0 && a.rc != 1) session.readWarnings();
        return a.rc == 0 || a.rc == 1;
      } finally {
        if (session.wire.brokenBy() == null) session.wire.setTimeout(before);
      }
    } catch (SQLException e) {
      return false;
    } finally {
      session.lock().unlock();
    }
  }

  /** Sets the wait for the next reply to what is left before `deadline`; false when nothing is left. */
  private boolean limitWait(int timeout, long deadline, int otherwise) throws SQLException {
    if (timeout == 0) {
      session.wire.setTimeout(otherwise);
      return true;
    }
    long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
    if (left <= 0) return false;
    session.wire.setTimeout((int) Math.min(left, Integer.MAX_VALUE));
    return true;
  }

  @Override
  public void close() throws SQLException {
    if (closed) return;
    List<ZotavStatement> open;
    synchronized (statements) {
      open = new ArrayList<>(statements);
    }
    session.lock().lock();
    try {
      if (closed) return;
      closed = true;
      for (ZotavStatement s : open) s.abandon();
      if (session.wire.brokenBy() == null && session.hTav != 0) {
        try {
          session.call("jdbc_close", session.hTav);
        } catch (SQLException ignored) {
          // The conversation ends below all the same.
        }
      }
    } finally {
      session.wire.close();
      session.lock().unlock();
    }
  }

  @Override
  public boolean isClosed() {
    return closed;
  }

  @Override
  public void abort(Executor executor) throws SQLException {
    if (executor == null) throw new SQLException("No executor", "HY009");
    if (closed) return;
    closed = true;
    // Closing the socket ends the conversation at once, also for a call in progress.
    session.wire.close();
    executor.execute(() -> {
      synchronized (statements) {
        for (ZotavStatement s : statements) s.abandon();
        statements.clear();
      }
    });
  }

  @Override
  public void setNetworkTimeout(Executor executor, int milliseconds) throws SQLException {
    checkOpen();
    if (milliseconds < 0) throw new SQLException("Time-out below 0", "HY024");
    session.lock().lock();
    try {
      session.wire.setTimeout(milliseconds);
      networkTimeout = milliseconds;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public int getNetworkTimeout() throws SQLException {
    checkOpen();
    return networkTimeout;
  }

  // ---------------------------------------------------------------------------------------
  // What this driver does not give

  @Override
  public Map<String, Class<?>> getTypeMap() throws SQLException {
    checkOpen();
    return new HashMap<>();
  }

  @Override
  public void setTypeMap(Map<String, Class<?>> map) throws SQLException {
    checkOpen();
    if (map != null && !map.isEmpty()) throw Errors.notSupported("Type maps");
  }

  @Override
  public Clob createClob() throws SQLException {
    throw Errors.notSupported("createClob");
  }

  @Override
  public Blob createBlob() throws SQLException {
    throw Errors.notSupported("createBlob");
  }

  @Override
  public NClob createNClob() throws SQLException {
    throw Errors.notSupported("createNClob");
  }

  @Override
  public SQLXML createSQLXML() throws SQLException {
    throw Errors.notSupported("createSQLXML");
  }

  @Override
  public Array createArrayOf(String typeName, Object[] elements) throws SQLException {
    throw Errors.notSupported("createArrayOf");
  }

  @Override
  public Struct createStruct(String typeName, Object[] attributes) throws SQLException {
    throw Errors.notSupported("createStruct");
  }

  @Override
  public void setClientInfo(String name, String value) throws SQLClientInfoException {
    Map<String, ClientInfoStatus> failed = new HashMap<>();
    failed.put(name, ClientInfoStatus.REASON_UNKNOWN_PROPERTY);
    throw new SQLClientInfoException("The gateway keeps no client information: " + name, "HY000", 0, failed);
  }

  @Override
  public void setClientInfo(Properties properties) throws SQLClientInfoException {
    if (properties == null || properties.isEmpty()) return;
    Map<String, ClientInfoStatus> failed = new HashMap<>();
    for (String name : properties.stringPropertyNames()) failed.put(name, ClientInfoStatus.REASON_UNKNOWN_PROPERTY);
    throw new SQLClientInfoException("The gateway keeps no client information", "HY000", 0, failed);
  }

  @Override
  public String getClientInfo(String name) throws SQLException {
    checkOpen();
    return clientInfo.get(name);
  }

  @Override
  public Properties getClientInfo() throws SQLException {
    checkOpen();
    Properties p = new Properties();
    p.putAll(clientInfo);
    return p;
  }
}

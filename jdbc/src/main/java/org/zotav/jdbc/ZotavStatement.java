// ZotavStatement.java — one statement of the gateway session: direct execution, its results
// one after the other, batches, and the statement's limits and cursor name.
//
// The gateway's statement is made at the first execution and released at close. Executing
// again releases the previous result. cancel() may come from any thread: it marks the
// statement, so that a result being read stops at its next block with SQLSTATE HY008, and it
// asks the gateway to cancel when the conversation is idle; a call already running on the
// gateway (a long query) runs to its end, since the gateway serves one call at a time.
package org.zotav.jdbc;

import java.nio.charset.StandardCharsets;
import java.sql.BatchUpdateException;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import org.zotav.jdbc.wire.Reply;

class ZotavStatement implements Statement, SelfWrapper {
  static final short HANDLE_STATEMENT = 83;
  static final int ATTR_QUERY_TIMEOUT = 0;
  static final int ATTR_MAX_ROWS = 1;
  static final int ATTR_CURSOR_TYPE = 6;
  static final int ATTR_CONCURRENCY = 7;
  /** The gateway runs a batch's statements through a working buffer of this many bytes. */
  static final int BATCH_TEXT_MAX = 1999;

  final ZotavConnection connection;
  final Session session;
  final Session.Warnings warnings = new Session.Warnings();
  int resultSetType;
  int resultSetConcurrency;
  final int holdability;
  int hStmt;
  ZotavResultSet current;
  long updateCount = -1;
  private final List<String> batch = new ArrayList<>();
  long maxRows;
  private long maxRowsSent;
  private int queryTimeout;
  private int queryTimeoutSent;
  private int fetchSize;
  private String cursorName;
  private boolean closeOnCompletion;
  volatile boolean closed;
  volatile boolean cancelRequested;

  ZotavStatement(ZotavConnection connection, int resultSetType, int resultSetConcurrency, int holdability) {
    this.connection = connection;
    this.session = connection.session;
    this.resultSetType = resultSetType;
    this.resultSetConcurrency = resultSetConcurrency;
    this.holdability = holdability;
  }

  int handle() {
    return hStmt;
  }

  void checkOpen() throws SQLException {
    if (closed) throw Errors.objectClosed("The statement");
    connection.checkOpen();
  }

  /** The gateway's statement, made on first use. */
  int ensureHandle() throws SQLException {
    if (hStmt == 0) {
      Reply r = session.checked(warnings, "jdbc_createStatementX", session.hTav, null);
      hStmt = r.int32(1);
    }
    return hStmt;
  }

  /**
   * Gives the gateway's statement the cursor that the result-set type and concurrency ask for;
   * when the data source cannot give it, the nearest one it can is taken and an SQLWarning on
   * `sink` says so.
   */
  void setUpCursor(Session.Warnings sink) throws SQLException {
    if (resultSetType == ResultSet.TYPE_FORWARD_ONLY && resultSetConcurrency == ResultSet.CONCUR_READ_ONLY) return;
    int[][] tries = {
      {resultSetType, resultSetConcurrency},
      {resultSetType, ResultSet.CONCUR_READ_ONLY},
      {ResultSet.TYPE_SCROLL_INSENSITIVE, resultSetConcurrency},
      {ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_READ_ONLY},
    };
    SQLException refusal = null;
    for (int[] t : tries) {
      if (t[0] == ResultSet.TYPE_FORWARD_ONLY) continue;
      short cursor = (short) (t[0] == ResultSet.TYPE_SCROLL_SENSITIVE ? 1 : 3);
      short concurrency = (short) (t[1] == ResultSet.CONCUR_UPDATABLE ? 2 : 1);
      Reply r = session.call("jdbc2_createStatement", hStmt, cursor, concurrency);
      if (r.rc == 0 || r.rc == 1) {
        SQLWarning changed = r.rc == 1 ? session.readWarnings() : null;
        // The data source may have given another cursor than the one set: ask what it is.
        int given = cursorAttribute(ATTR_CURSOR_TYPE, cursor);
        int givenConcurrency = cursorAttribute(ATTR_CONCURRENCY, concurrency);
        int type = given == 0 ? ResultSet.TYPE_FORWARD_ONLY
            : given == 3 ? ResultSet.TYPE_SCROLL_INSENSITIVE : ResultSet.TYPE_SCROLL_SENSITIVE;
        int conc = t[1] == ResultSet.CONCUR_READ_ONLY || givenConcurrency == 1 ? ResultSet.CONCUR_READ_ONLY
            : ResultSet.CONCUR_UPDATABLE;
        downgraded(sink, type, conc, refusal != null ? refusal : changed);
        return;
      }
      SQLException e = session.failure("jdbc2_createStatement", r.rc);
      if (refusal == null) refusal = e;
    }
    Reply r = session.call("jdbc2_createStatement", hStmt, (short) 0, (short) 1);
    if (r.rc != 0 && r.rc != 1) session.readWarnings();
    downgraded(sink, ResultSet.TYPE_FORWARD_ONLY, ResultSet.CONCUR_READ_ONLY, refusal);
  }

  /** A cursor attribute of the statement as the data source has it; `otherwise` when it cannot say. */
  private int cursorAttribute(int attribute, int otherwise) throws SQLException {
    Reply r = session.call("Jsql_get_CES_attr_integer", hStmt, HANDLE_STATEMENT, attribute, null);
    if (r.rc == 0 || r.rc == 1) return r.int32(3);
    session.readWarnings();
    return otherwise;
  }

  private void downgraded(Session.Warnings sink, int type, int concurrency, SQLException refusal) {
    if (type == resultSetType && concurrency == resultSetConcurrency) return;
    String why = refusal == null ? "" : ": " + refusal.getMessage();
    sink.add(new SQLWarning("The data source gives result sets of type " + type + " and concurrency " + concurrency
        + " instead of " + resultSetType + " and " + resultSetConcurrency + why, "01S02"));
    resultSetType = type;
    resultSetConcurrency = concurrency;
  }

  /** Releases the previous result before the statement runs again. */
  void resetResults() throws SQLException {
    if (current != null) {
      current.abandon();
      current = null;
    }
    updateCount = -1;
    cancelRequested = false;
    warnings.clear();
  }

  /** Sends the limits that changed since the last execution. */
  void applyLimits() throws SQLException {
    if (queryTimeout != queryTimeoutSent) {
      setAttribute(ATTR_QUERY_TIMEOUT, queryTimeout);
      queryTimeoutSent = queryTimeout;
    }
    if (maxRows != maxRowsSent) {
      setAttribute(ATTR_MAX_ROWS, (int) Math.min(maxRows, Integer.MAX_VALUE));
      maxRowsSent = maxRows;
    }
  }

  private void setAttribute(int attribute, int value) throws SQLException {
    Reply r = session.call("Jsql_set_CES_attr_integer", hStmt, HANDLE_STATEMENT, attribute, value);
    if (r.rc == 1) warnings.add(session.readWarnings());
    else if (r.rc != 0) warnings.add(toWarning(session.failure("Jsql_set_CES_attr_integer", r.rc)));
  }

  static SQLWarning toWarning(SQLException e) {
    return new SQLWarning(e.getMessage(), e.getSQLState(), e.getErrorCode());
  }

  // ---------------------------------------------------------------------------------------
  // Executing

  @Override
  public boolean execute(String sql) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      resetResults();
      ensureHandle();
      applyLimits();
      Reply r = session.call("jdbc_executeQueryX", hStmt, session.text(sql));
      return afterExecute(r.rc, "jdbc_executeQueryX");
    } finally {
      session.lock().unlock();
    }
  }

  /**
   * The failure of an execution; one that a query time-out ended (HYT00, or PostgreSQL's 57014,
   * "canceling statement due to statement timeout") is an SQLTimeoutException.
   */
  SQLException executionFailure(String function, short rc) throws SQLException {
    SQLException e = session.failure(function, rc);
    String state = e.getSQLState();
    if (queryTimeout > 0 && !(e instanceof java.sql.SQLTimeoutException)
        && ("57014".equals(state) || "HYT00".equals(state))) {
      java.sql.SQLTimeoutException t = new java.sql.SQLTimeoutException(e.getMessage(), state, e.getErrorCode(), e);
      t.setNextException(e.getNextException());
      return t;
    }
    return e;
  }

  /** What an execution left: a result with columns, or an update count. */
  boolean afterExecute(short rc, String function) throws SQLException {
    if (rc == Session.SQL_NO_DATA) {
      updateCount = 0;
      return false;
    }
    if (rc != Session.SQL_SUCCESS && rc != Session.SQL_SUCCESS_WITH_INFO) throw executionFailure(function, rc);
    warnings.add(rc == Session.SQL_SUCCESS_WITH_INFO ? session.readWarnings() : session.pendingWarnings());
    return startResult();
  }

  boolean startResult() throws SQLException {
    Reply count = session.call("jdbc_getColumnCount", hStmt, null);
    int columns = count.int16(1);
    if (columns > 0) {
      current = openResult(columns, null);
      updateCount = -1;
      return true;
    }
    Reply r = session.call("Jsql_row_count", hStmt, null);
    if (r.rc == 1) warnings.add(session.readWarnings());
    updateCount = r.rc < 0 ? -1 : Math.max(r.int32(1), -1);
    if (updateCount < 0) updateCount = 0;
    return false;
  }

  /** Describes the result's columns and opens it for block-wise reading. */
  ZotavResultSet openResult(int count, String[] labels) throws SQLException {
    List<Blocks.Column> columns = describe(count);
    if (labels != null) {
      for (int i = 0; i < Math.min(labels.length, columns.size()); i++) {
        if (labels[i] != null) {
          columns.get(i).name = labels[i];
          columns.get(i).label = labels[i];
        }
      }
    }
    int[] fetchTypes = new int[count];
    boolean[] utf16 = new boolean[count];
    for (int i = 0; i < count; i++) {
      int t = columns.get(i).odbcType;
      fetchTypes[i] = SqlTypes.blockFetchType(t, session.unicode);
      utf16[i] = fetchTypes[i] == SqlTypes.C_WCHAR || SqlTypes.isWide(t) && session.unicode != 0;
    }
    if (resultSetType != ResultSet.TYPE_FORWARD_ONLY) {
      return new ZotavScrollResultSet(this, session, columns, new ScrollRows(session, hStmt, fetchTypes, utf16),
          resultSetType, resultSetConcurrency);
    }
    BlockRows rows = new BlockRows(session, hStmt, fetchTypes, utf16, maxRows, session.bulkFetch);
    return new ZotavResultSet(this, session, columns, rows, false);
  }

  /** The column descriptions: as many column-info calls as the blocks need. */
  List<Blocks.Column> describe(int count) throws SQLException {
    List<Blocks.Column> columns = new ArrayList<>(count);
    int next = 1;
    while (next <= count) {
      Reply r = session.call("tav_getColumnInfoArray", hStmt, (short) next, null, 4 * (count + 2), 4096);
      if (r.rc != 0 && r.rc != 1) throw session.failure("tav_getColumnInfoArray", r.rc);
      int read = r.int16(2);
      int entries;
      if (read == count) {
        entries = count - next + 1;
      } else if (read > 0 && next + read <= count) {
        entries = read;
      } else {
        throw org.zotav.jdbc.wire.WireException.protocol("a column-info reply with readColumn " + read
            + " for columns " + next + ".." + count);
      }
      Blocks.decodeColumns(r.block(3), r.block(4), entries, columns);
      next += entries;
    }
    return columns;
  }

  @Override
  public ResultSet executeQuery(String sql) throws SQLException {
    if (!execute(sql)) throw new SQLException("The statement did not produce a result set", "07000");
    return current;
  }

  @Override
  public int executeUpdate(String sql) throws SQLException {
    return (int) Math.min(executeLargeUpdate(sql), Integer.MAX_VALUE);
  }

  @Override
  public long executeLargeUpdate(String sql) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      resetResults();
      ensureHandle();
      applyLimits();
      Reply r = session.call("jdbc_executeUpdateX", hStmt, session.text(sql), null);
      if (r.rc != 0 && r.rc != 1 && r.rc != Session.SQL_NO_DATA) throw executionFailure("jdbc_executeUpdateX", r.rc);
      warnings.add(r.rc == 1 ? session.readWarnings() : session.pendingWarnings());
      int count = r.int32(2);
      if (count == -1) {
        session.call("jdbc_closeResultSetX", hStmt);
        throw new SQLException("executeUpdate ran a statement that produced a result set", "07000");
      }
      updateCount = Math.max(count, 0);
      return updateCount;
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public ResultSet getResultSet() throws SQLException {
    checkOpen();
    return current;
  }

  @Override
  public int getUpdateCount() throws SQLException {
    return (int) Math.min(getLargeUpdateCount(), Integer.MAX_VALUE);
  }

  @Override
  public long getLargeUpdateCount() throws SQLException {
    checkOpen();
    return current != null ? -1 : updateCount;
  }

  @Override
  public boolean getMoreResults() throws SQLException {
    return getMoreResults(CLOSE_CURRENT_RESULT);
  }

  @Override
  public boolean getMoreResults(int current) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      if (current != CLOSE_CURRENT_RESULT && current != CLOSE_ALL_RESULTS && current != KEEP_CURRENT_RESULT) {
        throw new SQLException("Unknown getMoreResults mode " + current, "HY024");
      }
      if (current == KEEP_CURRENT_RESULT) throw Errors.notSupported("KEEP_CURRENT_RESULT");
      resetResults();
      if (hStmt == 0) return false;
      Reply r = session.call("jdbc_getMoreResults", hStmt, null);
      if (r.rc != 0 && r.rc != 1) throw session.failure("jdbc_getMoreResults", r.rc);
      if (r.rc == 1) warnings.add(session.readWarnings());
      if (r.int16(1) == 0) {
        Reply count = session.call("jdbc_getColumnCount", hStmt, null);
        int columns = count.int16(1);
        if (columns > 0) {
          this.current = openResult(columns, null);
          return true;
        }
      }
      // The gateway tells a further result with columns apart from the end, not an update count.
      updateCount = -1;
      return false;
    } finally {
      session.lock().unlock();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Batches

  @Override
  public void addBatch(String sql) throws SQLException {
    checkOpen();
    if (sql == null) throw new SQLException("No SQL text", "HY009");
    batch.add(sql);
  }

  @Override
  public void clearBatch() throws SQLException {
    checkOpen();
    batch.clear();
  }

  @Override
  public int[] executeBatch() throws SQLException {
    long[] counts = executeLargeBatch();
    int[] out = new int[counts.length];
    for (int i = 0; i < counts.length; i++) out[i] = (int) Math.min(counts[i], Integer.MAX_VALUE);
    return out;
  }

  @Override
  public long[] executeLargeBatch() throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      resetResults();
      List<String> texts = new ArrayList<>(batch);
      batch.clear();
      if (texts.isEmpty()) return new long[0];
      ensureHandle();
      applyLimits();
      long[] counts = new long[texts.size()];
      boolean failed = false;
      StringBuilder records = new StringBuilder();
      boolean fits = true;
      for (String t : texts) {
        byte[] b = t.getBytes(session.charset);
        if (b.length > BATCH_TEXT_MAX || b.length == 0) fits = false;
        records.append(String.format("%07x", b.length)).append(t);
      }
      SQLException firstFailure = null;
      if (fits) {
        byte[] block = records.toString().getBytes(session.charset);
        Reply r = session.call("jdbc_executeBatch", hStmt, block, 16 * texts.size() + 16);
        String[] items = new String(r.block(2), StandardCharsets.US_ASCII).split("\\|", -1);
        for (int i = 0; i < counts.length; i++) {
          long c = EXECUTE_FAILED;
          if (i < items.length) {
            try {
              c = Long.parseLong(items[i].trim());
            } catch (NumberFormatException e) {
              c = EXECUTE_FAILED;
            }
          }
          counts[i] = c < 0 ? EXECUTE_FAILED : c;
          failed |= counts[i] == EXECUTE_FAILED;
        }
        if (failed) firstFailure = session.failure("jdbc_executeBatch", Session.SQL_ERROR);
      } else {
        // Texts the gateway's batch buffer cannot take run one by one.
        for (int i = 0; i < counts.length; i++) {
          Reply r = session.call("jdbc_executeUpdateX", hStmt, session.text(texts.get(i)), null);
          if (r.rc == 0 || r.rc == 1 || r.rc == Session.SQL_NO_DATA) {
            counts[i] = r.int32(2) < 0 ? SUCCESS_NO_INFO : r.int32(2);
          } else {
            counts[i] = EXECUTE_FAILED;
            if (firstFailure == null) firstFailure = session.failure("jdbc_executeUpdateX", r.rc);
            failed = true;
          }
        }
      }
      if (failed) {
        SQLException f = firstFailure;
        throw new BatchUpdateException(f.getMessage(), f.getSQLState(), f.getErrorCode(), counts, f);
      }
      return counts;
    } finally {
      session.lock().unlock();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Limits, names, cancel, close

  @Override
  public int getMaxFieldSize() throws SQLException {
    checkOpen();
    return 0;
  }

  @Override
  public void setMaxFieldSize(int max) throws SQLException {
    checkOpen();
    if (max < 0) throw new SQLException("Maximum field size below 0", "HY024");
    if (max != 0) throw Errors.notSupported("A maximum field size");
  }

  @Override
  public int getMaxRows() throws SQLException {
    return (int) Math.min(getLargeMaxRows(), Integer.MAX_VALUE);
  }

  @Override
  public void setMaxRows(int max) throws SQLException {
    setLargeMaxRows(max);
  }

  @Override
  public long getLargeMaxRows() throws SQLException {
    checkOpen();
    return maxRows;
  }

  @Override
  public void setLargeMaxRows(long max) throws SQLException {
    checkOpen();
    if (max < 0) throw new SQLException("Maximum row count below 0", "HY024");
    maxRows = max;
  }

  @Override
  public void setEscapeProcessing(boolean enable) throws SQLException {
    checkOpen();
  }

  @Override
  public int getQueryTimeout() throws SQLException {
    checkOpen();
    return queryTimeout;
  }

  @Override
  public void setQueryTimeout(int seconds) throws SQLException {
    checkOpen();
    if (seconds < 0) throw new SQLException("Query time-out below 0", "HY024");
    queryTimeout = seconds;
  }

  @Override
  public void cancel() throws SQLException {
    if (closed) throw Errors.objectClosed("The statement");
    cancelRequested = true;
    ZotavResultSet rs = current;
    if (rs != null && rs.rows instanceof BlockRows) ((BlockRows) rs.rows).canceled = true;
    if (session.lock().tryLock()) {
      try {
        if (hStmt != 0 && session.wire.brokenBy() == null) {
          Reply r = session.call("jdbc_cancel", hStmt);
          if (r.rc != 0 && r.rc != 1) warnings.add(toWarning(session.failure("jdbc_cancel", r.rc)));
        }
      } finally {
        session.lock().unlock();
      }
    }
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

  @Override
  public void setCursorName(String name) throws SQLException {
    session.lock().lock();
    try {
      checkOpen();
      ensureHandle();
      session.checked(warnings, "Jsql_set_cursor_name", hStmt, session.text(name));
      cursorName = name;
    } finally {
      session.lock().unlock();
    }
  }

  String cursorName() throws SQLException {
    if (cursorName != null) return cursorName;
    session.lock().lock();
    try {
      checkOpen();
      ensureHandle();
      Reply r = session.checked(warnings, "Jsql_get_cursor_name", hStmt, 256);
      return session.decode(r.block(1));
    } finally {
      session.lock().unlock();
    }
  }

  @Override
  public void setFetchDirection(int direction) throws SQLException {
    checkOpen();
    if (direction != ResultSet.FETCH_FORWARD && resultSetType == ResultSet.TYPE_FORWARD_ONLY) {
      throw new SQLException("A forward-only result is read forward", "HY106");
    }
  }

  @Override
  public int getFetchDirection() throws SQLException {
    checkOpen();
    return ResultSet.FETCH_FORWARD;
  }

  @Override
  public void setFetchSize(int rows) throws SQLException {
    checkOpen();
    if (rows < 0) throw new SQLException("Fetch size below 0", "HY024");
    fetchSize = rows;
  }

  @Override
  public int getFetchSize() throws SQLException {
    checkOpen();
    return fetchSize;
  }

  @Override
  public int getResultSetConcurrency() throws SQLException {
    checkOpen();
    return resultSetConcurrency;
  }

  @Override
  public int getResultSetType() throws SQLException {
    checkOpen();
    return resultSetType;
  }

  @Override
  public int getResultSetHoldability() throws SQLException {
    return holdability;
  }

  @Override
  public Connection getConnection() throws SQLException {
    checkOpen();
    return connection;
  }

  @Override
  public ResultSet getGeneratedKeys() throws SQLException {
    throw Errors.notSupported("getGeneratedKeys");
  }

  @Override
  public int executeUpdate(String sql, int autoGeneratedKeys) throws SQLException {
    noKeys(autoGeneratedKeys);
    return executeUpdate(sql);
  }

  @Override
  public int executeUpdate(String sql, int[] columnIndexes) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public int executeUpdate(String sql, String[] columnNames) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public boolean execute(String sql, int autoGeneratedKeys) throws SQLException {
    noKeys(autoGeneratedKeys);
    return execute(sql);
  }

  @Override
  public boolean execute(String sql, int[] columnIndexes) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public boolean execute(String sql, String[] columnNames) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public long executeLargeUpdate(String sql, int autoGeneratedKeys) throws SQLException {
    noKeys(autoGeneratedKeys);
    return executeLargeUpdate(sql);
  }

  @Override
  public long executeLargeUpdate(String sql, int[] columnIndexes) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  @Override
  public long executeLargeUpdate(String sql, String[] columnNames) throws SQLException {
    throw Errors.notSupported("Generated keys");
  }

  static void noKeys(int autoGeneratedKeys) throws SQLException {
    if (autoGeneratedKeys == RETURN_GENERATED_KEYS) throw Errors.notSupported("Generated keys");
    if (autoGeneratedKeys != NO_GENERATED_KEYS) throw new SQLException("Unknown generated-keys flag", "HY024");
  }

  /** A result of this statement was closed. */
  void resultClosed(ZotavResultSet rs, boolean closeStatement) throws SQLException {
    if (current == rs) current = null;
    if (closeStatement || closeOnCompletion) close();
  }

  @Override
  public void close() throws SQLException {
    if (closed) return;
    session.lock().lock();
    try {
      if (closed) return;
      closed = true;
      if (current != null) current.abandon();
      current = null;
      connection.forget(this);
      if (hStmt != 0 && session.wire.brokenBy() == null) {
        int h = hStmt;
        hStmt = 0;
        Reply r = session.call("jdbc_closeStatementX", h);
        if (r.rc != 0 && r.rc != 1) throw session.failure("jdbc_closeStatementX", r.rc);
      }
    } finally {
      session.lock().unlock();
    }
  }

  /** The connection went away: nothing to tell the gateway. */
  void abandon() {
    closed = true;
    if (current != null) current.abandon();
    current = null;
  }

  @Override
  public boolean isClosed() {
    return closed;
  }

  @Override
  public void setPoolable(boolean poolable) throws SQLException {
    checkOpen();
  }

  @Override
  public boolean isPoolable() throws SQLException {
    checkOpen();
    return false;
  }

  @Override
  public void closeOnCompletion() throws SQLException {
    checkOpen();
    closeOnCompletion = true;
  }

  @Override
  public boolean isCloseOnCompletion() throws SQLException {
    checkOpen();
    return closeOnCompletion;
  }
}

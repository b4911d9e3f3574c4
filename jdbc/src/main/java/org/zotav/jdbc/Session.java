// Session.java — one gateway session on one conversation: the service calls of a connection,
// with the session's diagnostics turned into SQLExceptions and SQLWarnings.
//
// A service function reports only a return code; its messages wait on the session, where the
// newest one also carries the SQLSTATE and native code. So after a failure (or a success with
// information) the state and code are read first and then the messages, which empties the list.
package org.zotav.jdbc;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.locks.ReentrantLock;
import org.zotav.jdbc.wire.Conversation;
import org.zotav.jdbc.wire.Reply;

final class Session {
  static final short SQL_SUCCESS = 0;
  static final short SQL_SUCCESS_WITH_INFO = 1;
  static final short SQL_NO_DATA = 100;
  static final short SQL_ERROR = -1;
  static final short SQL_INVALID_HANDLE = -2;
  static final int TEXT_CAPACITY = 1024;
  /** The session keeps at most this many messages; one more read finds the end. */
  private static final int MAX_MESSAGES = 102;

  final Conversation wire;
  final int unicode;
  final Charset charset;
  int hTav;
  /** Forward-only rows are read with the gateway's bulk fetch. */
  boolean bulkFetch;

  Session(Conversation wire, int unicode, Charset charset) {
    this.wire = wire;
    this.unicode = unicode;
    this.charset = charset;
  }

  ReentrantLock lock() {
    return wire.lock();
  }

  /** A text argument: its bytes and the NUL that ends it, so an empty text is not an absent one. */
  byte[] text(String s) {
    byte[] b = s.getBytes(charset);
    byte[] out = new byte[b.length + 1];
    System.arraycopy(b, 0, out, 0, b.length);
    return out;
  }

  /** A catalog argument: null travels as the text "null", which the gateway takes as absent. */
  byte[] pattern(String s) {
    return text(s == null ? "null" : s);
  }

  String decode(byte[] b) {
    int n = 0;
    while (n < b.length && b[n] != 0) n++;
    return new String(b, 0, n, charset);
  }

  /** A call whose result is read by the caller. */
  Reply call(String function, Object... args) throws SQLException {
    return wire.call(function, args);
  }

  /**
   * A call that must succeed: 0 and 1 (and 100 when `noDataIsSuccess`) pass, any other result
   * throws the session's diagnostics; the warnings of a result 1 go to `warnings`.
   */
  Reply checked(Warnings warnings, String function, Object... args) throws SQLException {
    lock().lock();
    try {
      Reply r = wire.call(function, args);
      if (r.rc == SQL_SUCCESS || r.rc == SQL_NO_DATA) return r;
      if (r.rc == SQL_SUCCESS_WITH_INFO) {
        if (warnings != null) warnings.add(readWarnings());
        return r;
      }
      throw failure(function, r.rc);
    } finally {
      lock().unlock();
    }
  }

  /** The exception that the session's diagnostics describe after `function` returned `rc`. */
  SQLException failure(String function, short rc) throws SQLException {
    lock().lock();
    try {
      Diagnostics d = readDiagnostics();
      String message;
      if (d.messages.isEmpty()) {
        message = rc == SQL_INVALID_HANDLE ? "The gateway does not know the handle of " + function
            : function + " failed with result " + rc;
      } else {
        message = d.messages.get(d.messages.size() - 1);
      }
      String state = d.state.isEmpty() ? (rc == SQL_INVALID_HANDLE ? "HY000" : "HY000") : d.state;
      SQLException e = Errors.of(message, state, d.vendorCode);
      for (int i = d.messages.size() - 2; i >= 0; i--) e.setNextException(new SQLException(d.messages.get(i)));
      return e;
    } finally {
      lock().unlock();
    }
  }

  /** The session's pending messages as a warning chain (null when there are none). */
  SQLWarning readWarnings() throws SQLException {
    Diagnostics d = readDiagnostics();
    return chain(d);
  }

  private static SQLWarning chain(Diagnostics d) {
    SQLWarning head = null;
    for (int i = 0; i < d.messages.size(); i++) {
      boolean newest = i == d.messages.size() - 1;
      SQLWarning w = Errors.warning(d.messages.get(i), newest ? d.state : null, newest ? d.vendorCode : 0);
      if (head == null) head = w;
      else head.setNextWarning(w);
    }
    return head;
  }

  private static final class Diagnostics {
    String state = "";
    int vendorCode;
    final List<String> messages = new ArrayList<>();
  }

  private Diagnostics readDiagnostics() throws SQLException {
    return readDiagnostics(null);
  }

  /** The session's diagnostics; `first` is a message already read from the list, or null. */
  private Diagnostics readDiagnostics(String first) throws SQLException {
    Diagnostics d = new Diagnostics();
    if (hTav == 0) return d;
    Reply state = wire.call("jdbc_getStatusCode", hTav, TEXT_CAPACITY);
    d.state = decode(state.block(1)).trim();
    Reply vendor = wire.call("jdbc_getVendorCode", hTav, null);
    d.vendorCode = vendor.int32(1);
    if (first != null) d.messages.add(first);
    for (int i = 0; i < MAX_MESSAGES; i++) {
      String text = nextMessage();
      if (text == null) break;
      if (!text.isEmpty()) d.messages.add(text);
    }
    return d;
  }

  /** The next message of the list (empty for the placeholder of a fresh session), null at its end. */
  private String nextMessage() throws SQLException {
    Reply w = wire.call("jdbc_getWarnings", hTav, TEXT_CAPACITY);
    byte[] b = w.block(1);
    if (b.length == 0) return null;
    String text = decode(b).strip();
    return text.equals("Empty Warning") ? "" : text;
  }

  /**
   * The messages an execution left although it succeeded (the gateway reports such an execution
   * as plain success): one call when there are none.
   */
  SQLWarning pendingWarnings() throws SQLException {
    lock().lock();
    try {
      String first = nextMessage();
      if (first == null) return null;
      return chain(readDiagnostics(first.isEmpty() ? null : first));
    } finally {
      lock().unlock();
    }
  }

  /** A chain of warnings kept by a connection, statement or result set. */
  static final class Warnings {
    private SQLWarning head;

    synchronized void add(SQLWarning w) {
      if (w == null) return;
      if (head == null) head = w;
      else head.setNextWarning(w);
    }

    synchronized SQLWarning get() {
      return head;
    }

    synchronized void clear() {
      head = null;
    }
  }

  static String utf8(byte[] b) {
    return new String(b, StandardCharsets.UTF_8);
  }
}

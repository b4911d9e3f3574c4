// BlockRows.java — the rows of a forward-only result, read block-wise with tav_getNewBlock.
//
// The first call passes nextColumn 0; while a reply's readColumn is not 0 the next call passes
// that readColumn, and a reply with readColumn 0 ends the data. A block that ends inside a row
// (it was full, or a value was longer than the gateway's 256-byte value buffer) leaves that row
// to be continued by the next call, whose first entry carries the rest of the row from column
// readColumn on; readColumn one above the column count means the row is complete. A long value
// is read on with jdbc_getDataXLOK in large chunks before the next block call, straight into a
// buffer of its own, so only one copy of it is ever held. Values of rows that end inside one
// block are not copied at all: the row points into the block.
//
// When the gateway granted bulk fetch the same blocks come from tav_getBulkBlocks instead:
// larger ones, BULK_WINDOW of them per request, each reply saying whether another of the same
// request follows. Replies are decoded one at a time as the rows are read, so memory stays at
// one block whatever the window; only when another call on the connection needs the
// conversation while replies are still on their way are those taken in and kept (at most a
// window of blocks). Closing early reads and drops what is still on its way.
package org.zotav.jdbc;

import java.sql.SQLException;
import java.util.ArrayDeque;
import org.zotav.jdbc.wire.Conversation;
import org.zotav.jdbc.wire.Reply;
import org.zotav.jdbc.wire.WireException;

final class BlockRows extends Rows implements Conversation.Pending {
  /** The gateway's value buffer: a value that fills it was cut. */
  static final int VALUE_BUFFER = 256;
  static final int CHUNK = 1 << 18;
  private static final int MAX_VALUE = Integer.MAX_VALUE - 16;
  static final String BULK = "tav_getBulkBlocks";
  /** The data bytes of one bulk block, and the blocks one bulk request brings. */
  static final int BULK_DATA = 256 * 1024;
  static final short BULK_WINDOW = 8;

  private final Session session;
  private final int hStmt;
  private final int dataCapacity;
  private final int flagCapacity;
  private final int positionCapacity;
  private final long maxRows;
  private long delivered;
  volatile boolean canceled;
  private final boolean bulk;
  /** The last bulk reply read from the wire said that another follows. */
  private boolean onWire;
  /** Bulk replies taken in for another call's sake, not yet decoded. */
  private final ArrayDeque<Reply> takenIn = new ArrayDeque<>();

  // The block being decoded.
  private byte[] data = new byte[0];
  private byte[] flags = new byte[0];
  private byte[] positions = new byte[0];
  private int entries;
  private int entry;
  private int begin;
  private int flag;
  private int callColumn;
  private int readColumn;
  private boolean done;
  private boolean started;
  private boolean rowOpen;
  /** The failure of the block being decoded, thrown once its rows are read. */
  private SQLException failure;

  // Values continued over blocks: a buffer of their own.
  private final byte[][] own;

  /** Rows read with tav_getBulkBlocks when `bulk`, else with tav_getNewBlock. */
  BlockRows(Session session, int hStmt, int[] fetchType, boolean[] utf16, long maxRows, boolean bulk) {
    super(fetchType.length, fetchType, utf16);
    this.session = session;
    this.hStmt = hStmt;
    this.maxRows = maxRows;
    this.bulk = bulk;
    int n = fetchType.length;
    if (bulk) {
      // Every row entry takes at least four bytes a column, which bounds the entries of a block.
      dataCapacity = Math.max(BULK_DATA, 4 * n + 2048);
      int rows = dataCapacity / (4 * Math.max(n, 1)) + 2;
      positionCapacity = 4 * rows + 64;
      flagCapacity = rows * n + 2 * n + 64;
    } else {
      dataCapacity = Math.max(4096, 4 * n + 2048);
      flagCapacity = dataCapacity + 2 * n + 8;
      positionCapacity = dataCapacity + 64;
    }
    own = new byte[n][];
  }

  @Override
  boolean next() throws SQLException {
    if (maxRows > 0 && delivered >= maxRows) {
      close();
      return false;
    }
    for (;;) {
      if (entry < entries) {
        if (decodeEntry()) {
          delivered++;
          return true;
        }
        continue;
      }
      if (done) {
        SQLException e = failure;
        failure = null;
        if (e != null) throw e;
        return false;
      }
      if (canceled) {
        close();
        throw new SQLException("The statement was canceled", "HY008");
      }
      fetch(started ? readColumn : 0);
    }
  }

  private void fetch(int nextColumn) throws SQLException {
    started = true;
    String function = bulk ? BULK : "tav_getNewBlock";
    Reply r = bulk ? bulkReply(nextColumn)
        : session.call(function, hStmt, (short) nextColumn, null, positionCapacity, dataCapacity, flagCapacity);
    int slot = bulk ? 3 : 2;
    if (r.rc != Session.SQL_SUCCESS && r.rc != Session.SQL_SUCCESS_WITH_INFO) {
      done = true;
      if (bulk && more(r)) throw broken("a failed bulk block that says more follow");
      SQLException e = session.failure(function, r.rc);
      // A block that failed while fetching a row still carries the rows before it: they are
      // read first, so the failure shows at the same row however large the blocks are.
      if (r.block(slot + 1).length == 0 || r.int16(slot) != 0) throw e;
      failure = e;
    }
    readColumn = r.int16(slot);
    positions = r.block(slot + 1);
    data = r.block(slot + 2);
    flags = r.block(slot + 3);
    if (bulk && more(r) && readColumn == 0) throw broken("a bulk block after the end of the result");
    try {
      openBlock(nextColumn);
    } catch (WireException e) {
      // A failed block that cannot be read: the failure is what the caller must see.
      if (failure == null) throw e;
      entries = 0;
    }
    if (failure != null && entries == 0) {
      SQLException e = failure;
      failure = null;
      throw e;
    }
  }

  /** Checks the block just received and sets up the decoding of its first entry. */
  private void openBlock(int nextColumn) throws WireException {
    int words = positions.length / 4;
    if (readColumn < 0 || readColumn > columns + 1 || words == 0 || positions.length % 4 != 0) {
      throw WireException.protocol("a row block with readColumn " + readColumn + " and " + positions.length
          + " bytes of start positions");
    }
    entries = readColumn != 0 ? words : words - 1;
    if (readColumn == 0 && Blocks.word(positions, words - 1) != 0) {
      throw WireException.protocol("a row block without its closing start-position word");
    }
    boolean continuing = nextColumn > 0 && nextColumn <= columns;
    if (continuing && (!rowOpen || entries == 0)) throw WireException.protocol("a row block continuing no row");
    if (!continuing && rowOpen) throw WireException.protocol("a row block that drops the row it was to continue");
    callColumn = nextColumn;
    flag = nextColumn > 0 ? nextColumn : 0;
    entry = 0;
    begin = 0;
    if (readColumn == 0) done = true;
  }

  // ---------------------------------------------------------------------------------------
  // Bulk replies

  private Object[] bulkArgs(int nextColumn) {
    return new Object[] {hStmt, (short) nextColumn, BULK_WINDOW, null, positionCapacity, dataCapacity, flagCapacity,
        null};
  }

  private static boolean more(Reply r) {
    return r.int16(7) != 0;
  }

  /** The next bulk block: one taken in before, the next of the request on its way, or the first of a new request. */
  private Reply bulkReply(int nextColumn) throws SQLException {
    Conversation wire = session.wire;
    // Under the lock: another thread's call may take the stream in at any moment.
    wire.lock().lock();
    try {
      Reply queued = takenIn.poll();
      if (queued != null) return queued;
      Reply r = onWire ? wire.streamed(BULK, bulkArgs(nextColumn)) : wire.stream(BULK, bulkArgs(nextColumn));
      onWire = more(r);
      wire.setPending(onWire ? this : null);
      return r;
    } finally {
      wire.lock().unlock();
    }
  }

  /** Another call needs the conversation: the replies still on their way are read and kept. */
  @Override
  public void takeIn() throws WireException {
    while (onWire) {
      Reply r = session.wire.streamed(BULK, bulkArgs(0));
      takenIn.add(r);
      onWire = more(r);
    }
  }

  /** Reads and drops the replies still on their way; true when one of them ended the result. */
  private boolean dropStream() throws SQLException {
    boolean ended = false;
    Conversation wire = session.wire;
    wire.lock().lock();
    try {
      for (Reply r : takenIn) ended |= endsResult(r);
      takenIn.clear();
      wire.setPending(null);
      while (onWire) {
        Reply r = wire.streamed(BULK, bulkArgs(0));
        onWire = more(r);
        ended |= endsResult(r);
      }
    } finally {
      wire.lock().unlock();
    }
    return ended;
  }

  private boolean afterCut() {
    session.wire.lock().lock();
    try {
      return onWire || !takenIn.isEmpty();
    } finally {
      session.wire.lock().unlock();
    }
  }

  private static boolean endsResult(Reply r) {
    return r.rc != Session.SQL_SUCCESS && r.rc != Session.SQL_SUCCESS_WITH_INFO || r.int16(3) == 0;
  }

  /** A bulk stream that does not keep to its rules: the conversation cannot be trusted any more. */
  private SQLException broken(String what) {
    WireException e = WireException.protocol(what);
    session.wire.close();
    return e;
  }

  /** Decodes the next entry; true when it completes a row. */
  private boolean decodeEntry() throws SQLException {
    final int n = columns;
    final int end = Blocks.word(positions, entry);
    if (end < begin || end > data.length || end - begin < 4 * n) {
      throw WireException.protocol("a row entry outside its block");
    }
    final boolean continues = entry == 0 && callColumn > 0 && callColumn <= n;
    final boolean lastPartial = readColumn != 0 && entry == entries - 1;
    final int first = continues ? callColumn : 1;
    final int last = lastPartial ? Math.min(readColumn, n) : n;
    final int valueStart = begin + 4 * n;
    final int room = end - valueStart;
    if (!continues) {
      java.util.Arrays.fill(isNull, false);
      java.util.Arrays.fill(len, 0);
    }
    if (last < first) throw WireException.protocol("a row entry with no columns");
    for (int c = first; c <= last; c++) {
      if (flag >= flags.length) throw WireException.protocol("fewer null flags than values");
      boolean nullFlag = flags[flag++] != 0;
      int from = c == first ? 0 : offsetWord(begin, c - 2);
      int to = offsetWord(begin, c - 1);
      boolean cutHere = lastPartial && c == last;
      if (to > room && !cutHere) throw WireException.protocol("a value past the end of its row entry");
      int storedEnd = Math.min(to, room);
      if (from < 0 || from > storedEnd) throw WireException.protocol("row offsets that run backwards");
      int i = c - 1;
      int take = storedEnd - from;
      boolean longValue = cutHere && to > room;
      if (longValue && take == VALUE_BUFFER) take = dataOfFullBuffer(i);
      if (continues && c == first) {
        // The rest of a value that an earlier block began; a value that was complete adds nothing.
        if (!isNull[i] && take > 0) append(i, data, valueStart + from, take, 0);
      } else {
        isNull[i] = nullFlag;
        buf[i] = data;
        off[i] = valueStart + from;
        len[i] = nullFlag ? 0 : take;
        if (longValue && !nullFlag) {
          buf[i] = null;
          len[i] = 0;
          append(i, data, valueStart + from, take, (long) to - from);
        }
      }
      if (longValue && !isNull[i]) drain(c);
    }
    begin = end;
    entry++;
    if (lastPartial && readColumn <= n) {
      rowOpen = true;
      return false;
    }
    rowOpen = false;
    return true;
  }

  private int offsetWord(int entryBegin, int index) throws WireException {
    int p = entryBegin + 4 * index;
    return (data[p] & 0xFF) | (data[p + 1] & 0xFF) << 8 | (data[p + 2] & 0xFF) << 16 | (data[p + 3] & 0xFF) << 24;
  }

  /** The bytes of a value that filled the value buffer, without the terminator the driver put at its end. */
  private int dataOfFullBuffer(int i) {
    if (fetchType[i] == SqlTypes.C_CHAR) return VALUE_BUFFER - 1;
    if (fetchType[i] == SqlTypes.C_WCHAR) return VALUE_BUFFER - 2;
    return VALUE_BUFFER;
  }

  /** Appends to the value's own buffer, which is made (sized by `hint`) on the first piece. */
  private void append(int i, byte[] src, int from, int n, long hint) throws SQLException {
    byte[] b = own[i];
    int have = len[i];
    if (b == null || b != buf[i]) {
      // The value still points into a block: take its bytes into a buffer of its own.
      long want = Math.max(hint, (long) have + n);
      b = new byte[(int) Math.min(Math.max(want, 64), 64L << 20)];
      if (have > 0) System.arraycopy(buf[i], off[i], b, 0, have);
      own[i] = b;
      buf[i] = b;
      off[i] = 0;
    }
    long need = (long) have + n;
    if (need > MAX_VALUE) throw Errors.of("A value longer than a Java array can hold", "22001", 0);
    if (need > b.length) {
      byte[] bigger = new byte[(int) Math.min(Math.max(need, 2L * b.length), MAX_VALUE)];
      System.arraycopy(b, 0, bigger, 0, have);
      b = bigger;
      own[i] = b;
      buf[i] = b;
    }
    System.arraycopy(src, from, b, have, n);
    len[i] = have + n;
  }

  /** Reads the rest of a long value of column `c` with the getter, in large chunks. */
  private void drain(int c) throws SQLException {
    if (bulk && afterCut()) throw broken("a bulk block after a value that was cut");
    int i = c - 1;
    boolean binary = fetchType[i] == SqlTypes.C_BINARY;
    boolean wide = fetchType[i] == SqlTypes.C_WCHAR;
    short cType = (short) (binary ? SqlTypes.C_BINARY : SqlTypes.C_CHAR);
    for (;;) {
      Reply r = session.call("jdbc_getDataXLOK", hStmt, cType, (short) c, CHUNK, CHUNK, null);
      if (r.rc != Session.SQL_SUCCESS && r.rc != Session.SQL_SUCCESS_WITH_INFO && r.rc != Session.SQL_NO_DATA) {
        throw session.failure("jdbc_getDataXLOK", r.rc);
      }
      byte[] piece = r.block(4);
      int available = r.int32(5);
      if (piece.length == 0) return;
      append(i, piece, 0, piece.length, 0);
      long units = wide ? piece.length / 2 : piece.length;
      if (units >= available) return;
    }
  }

  @Override
  void close() throws SQLException {
    entries = 0;
    entry = 0;
    if (!done) {
      done = true;
      if (bulk && dropStream()) return;
      Reply r = session.call("jdbc_closeResultSetX", hStmt);
      if (r.rc < 0) throw session.failure("jdbc_closeResultSetX", r.rc);
    }
  }
}

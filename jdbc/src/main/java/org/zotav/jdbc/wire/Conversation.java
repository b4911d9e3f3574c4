// Conversation.java — the importing side of one RPC conversation with the gateway.
//
// The gateway speaks first: its magic, its version text and its negotiation parameters; the
// driver answers with its own parameters and then reads the function table, one packet per
// function. From then on each call is one request message ("D", the ordinal, the in-values)
// answered by one reply message ("D", the ordinal, the out-values), each spread over packets of
// at most 4096 bytes. Integers travel in the byte order both sides settled on (the driver takes
// the gateway's own, so neither side swaps); memory blocks are never swapped, and blocks of 500
// to 32768 bytes travel LZO1X-1 compressed once both sides offered compression.
//
// Calls are serialised: one thread at a time holds the conversation. Any failure of the stream
// ends the conversation for good; every later call fails at once with the same reason.
//
// A streamed request (bulk fetch) is answered by several replies, read one at a time with
// stream() and streamed(). While some of them are still on their way, the stream's owner is
// registered as pending; any other call first lets it take in the rest, because the gateway
// reads no request before the stream's last reply has been read.
package org.zotav.jdbc.wire;

import java.io.IOException;
import java.net.Socket;
import java.net.SocketException;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.locks.ReentrantLock;

public final class Conversation implements AutoCloseable {
  public static final String INTERFACE_ID = "2002-02001-0000000002001";
  public static final int MAJOR = 2;
  public static final int MINOR = 0;
  static final String MAGIC = "87FA9694";
  static final int FRAME = 4096;
  static final int NEGOTIATION_BUFFER = 256;
  static final int FUNCTION_BUFFER = 1024;
  static final int COMPRESS_MIN = 500;
  static final int COMPRESS_MAX = 32768;
  static final int STAGING = COMPRESS_MAX + COMPRESS_MAX / 64 + 16 + 3;
  static final int MAX_PARAMETERS = 19;
  private static final byte[] MARK_LITTLE = {(byte) 0x99, 0x11};
  private static final byte[] MARK_BIG = {0x11, (byte) 0x99};

  /** What the driver asks of the negotiation. */
  public static final class Options {
    public boolean compression = true;
    /** Negotiation parameter 9: the extensions asked for, comma-separated; null sends none. */
    public String extensions;
    public String systemType = "Java";
    public String systemInfo = System.getProperty("java.version", "undetermined");
    public String processorType = System.getProperty("os.arch", "undetermined");
  }

  private final Socket socket;
  private final PacketChannel channel;
  private final ReentrantLock lock = new ReentrantLock();
  private final Map<String, Function> functions = new HashMap<>();
  private final Map<Integer, String> peerParameters = new HashMap<>();

  private boolean bigEndian;
  private boolean compress;
  private volatile WireException broken;
  private Pending pending;

  private final byte[] out = new byte[FRAME];
  private int fill;
  private final byte[] in = new byte[FRAME];
  private int inPos;
  private int inLen;
  private byte[] staging;
  private byte[] compressed;

  private Conversation(Socket socket, PacketChannel channel) {
    this.socket = socket;
    this.channel = channel;
  }

  /**
   * Opens the conversation on `socket`, whose read time-out bounds every wait of the
   * negotiation; the socket is closed when the negotiation fails.
   */
  public static Conversation open(Socket socket, Options options) throws WireException {
    PacketChannel channel;
    try {
      channel = new PacketChannel(socket.getInputStream(), socket.getOutputStream());
    } catch (IOException e) {
      closeQuietly(socket);
      throw new WireException("Cannot use the connection: " + e.getMessage(), WireException.UNABLE_TO_CONNECT, e);
    }
    Conversation c = new Conversation(socket, channel);
    try {
      c.negotiate(options);
      return c;
    } catch (WireException e) {
      closeQuietly(socket);
      throw e;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Negotiation and the function table

  private void negotiate(Options options) throws WireException {
    byte[] buffer = new byte[NEGOTIATION_BUFFER];
    int n = channel.receive(buffer);
    if (n != MAGIC.length() + 1 || !text(buffer, n).equals(MAGIC)) {
      throw new WireException("RPC-BADMGK Bad magic number: the peer is not a zotav gateway",
          WireException.UNABLE_TO_CONNECT);
    }
    n = channel.receive(buffer);
    if (n >= NEGOTIATION_BUFFER) {
      throw new WireException("RPC_VERSION_TOO_BIG, RPC version string too long", WireException.UNABLE_TO_CONNECT);
    }
    String version = text(buffer, n);
    n = channel.receive(buffer);
    if (n >= NEGOTIATION_BUFFER) {
      throw new WireException("RPC_PARAMS_TOO_BIG, RPC parameter string too long", WireException.UNABLE_TO_CONNECT);
    }
    unpackParameters(buffer, n);
    String pointerSize = peerParameters.get(4);
    if (pointerSize == null) {
      throw new WireException("RPC-MISSPARAM, Missing Parameter", WireException.UNABLE_TO_CONNECT);
    }
    String mark = peerParameters.getOrDefault(6, "");
    bigEndian = mark.length() >= 2 && mark.charAt(0) == 0x11 && mark.charAt(1) == 0x99;
    compress = options.compression && "1".equals(peerParameters.get(7));
    byte[] own = ownParameters(options, pointerSize);
    channel.send(own, own.length);
    checkVersion(version);
    importFunctions();
  }

  private void unpackParameters(byte[] buffer, int n) throws WireException {
    // Items "NN:value^"; the text is read up to its NUL.
    String all = text(buffer, n);
    int pos = 0;
    while (pos < all.length()) {
      int colon = all.indexOf(':', pos);
      if (colon < 0) break;
      int caret = all.indexOf('^', colon + 1);
      if (caret < 0) throw new WireException("RPC-INVPARAM, Invalid Parameter", WireException.UNABLE_TO_CONNECT);
      int number;
      try {
        number = Integer.parseInt(all.substring(pos, colon).trim());
      } catch (NumberFormatException e) {
        throw new WireException("RPC-INVPARAM, Invalid Parameter", WireException.UNABLE_TO_CONNECT);
      }
      peerParameters.putIfAbsent(number, all.substring(colon + 1, caret));
      pos = caret + 1;
    }
    if (peerParameters.isEmpty()) {
      throw new WireException("RPC-BADNEG Negotiation fails", WireException.UNABLE_TO_CONNECT);
    }
  }

  private byte[] ownParameters(Options options, String pointerSize) throws WireException {
    StringBuilder s = new StringBuilder();
    item(s, 1, options.systemType);
    item(s, 2, options.systemInfo);
    item(s, 3, options.processorType);
    // The gateway's own pointer size: handles travel as 32-bit integers, so no pointer table.
    item(s, 4, pointerSize);
    item(s, 5, "");
    byte[] mark = bigEndian ? MARK_BIG : MARK_LITTLE;
    item(s, 6, new String(mark, StandardCharsets.ISO_8859_1));
    item(s, 7, options.compression ? "1" : "0");
    if (options.extensions != null && !options.extensions.isEmpty()) item(s, 9, options.extensions);
    s.append('\0');
    byte[] bytes = s.toString().getBytes(StandardCharsets.ISO_8859_1);
    if (bytes.length > NEGOTIATION_BUFFER) {
      throw new WireException("The negotiation parameters are too long", WireException.UNABLE_TO_CONNECT);
    }
    return bytes;
  }

  private static void item(StringBuilder s, int number, String value) {
    String v = value == null ? "" : value.replace('^', '_');
    if (v.length() > 49) v = v.substring(0, 49);
    s.append(String.format("%02d:", number)).append(v).append('^');
  }

  private static void checkVersion(String version) throws WireException {
    String[] parts = version.split(":", 3);
    boolean numbersMatch = parts.length == 3 && parts[0].equals(Integer.toString(MAJOR))
        && parts[1].equals(Integer.toString(MINOR));
    if (!numbersMatch) {
      throw new WireException("RPC-BADVER, Bad Version: the gateway speaks " + version,
          WireException.UNABLE_TO_CONNECT);
    }
    if (!parts[2].equals(INTERFACE_ID)) {
      throw new WireException("RPC-BADUID, Bad uid - incompatible client and server versions",
          WireException.UNABLE_TO_CONNECT);
    }
  }

  private void importFunctions() throws WireException {
    byte[] buffer = new byte[FUNCTION_BUFFER];
    int n = channel.receive(buffer);
    if (n != 1 || buffer[0] != 'A') throw WireException.protocol("the function table does not begin with A");
    for (;;) {
      n = channel.receive(buffer);
      if (n == 1 && buffer[0] == 'C') return;
      if (n < 1 || buffer[0] != 'B') throw new WireException("RPC-FUNCFAIL Function fails", WireException.UNABLE_TO_CONNECT);
      Function f = parseFunction(text(buffer, n).substring(1));
      if (functions.putIfAbsent(f.name, f) != null) {
        throw new WireException("RPC-DUPEXPFN, Duplicate function exported: " + f.name, WireException.UNABLE_TO_CONNECT);
      }
    }
  }

  private static Function parseFunction(String message) throws WireException {
    String[] fields = message.split("!", -1);
    // ordinal, name, then (type, length, name) triples, and the empty field after the last "!"
    int triples = (fields.length - 3) / 3;
    if (fields.length < 3 || (fields.length - 3) % 3 != 0 || !fields[fields.length - 1].isEmpty()
        || triples > MAX_PARAMETERS || fields[1].isEmpty()) {
      throw new WireException("RPC-FUNCFAIL Function fails", WireException.UNABLE_TO_CONNECT);
    }
    try {
      short ordinal = Short.parseShort(fields[0]);
      int[] types = new int[triples];
      String[] names = new String[triples];
      for (int i = 0; i < triples; i++) {
        types[i] = Short.parseShort(fields[2 + 3 * i]) & 0xFFFF;
        Long.parseLong(fields[3 + 3 * i]);
        names[i] = fields[4 + 3 * i];
      }
      return new Function(fields[1], ordinal, types, names);
    } catch (NumberFormatException e) {
      throw new WireException("RPC-FUNCFAIL Function fails", WireException.UNABLE_TO_CONNECT);
    }
  }

  private static String text(byte[] b, int n) {
    int end = 0;
    while (end < n && b[end] != 0) end++;
    return new String(b, 0, end, StandardCharsets.ISO_8859_1);
  }

  // ---------------------------------------------------------------------------------------
  // What the negotiation settled

  public boolean isBigEndian() {
    return bigEndian;
  }

  public boolean isCompressing() {
    return compress;
  }

  public boolean hasFunction(String name) {
    return functions.containsKey(name);
  }

  public Function function(String name) {
    return functions.get(name);
  }

  // ---------------------------------------------------------------------------------------
  // Calls

  /** The lock that serialises calls; held by the caller across several calls that belong together. */
  public ReentrantLock lock() {
    return lock;
  }

  /** The owner of a stream whose later replies are still on their way. */
  public interface Pending {
    /** Reads every reply of the stream still to come, with streamed(); called with the lock held. */
    void takeIn() throws WireException;
  }

  /** Registers (or, with null, clears) the stream that must be read to its end before another call. */
  public void setPending(Pending p) {
    pending = p;
  }

  private void settlePending() throws WireException {
    Pending p = pending;
    if (p == null) return;
    pending = null;
    p.takeIn();
  }

  /**
   * Calls `name` with one argument per published parameter before return_value, in wire order:
   * a Number for an in-integer, a byte[] for an in-block, an Integer capacity for an out-only
   * block, and null for an out-only integer.
   */
  public Reply call(String name, Object... args) throws WireException {
    return exchange(name, args, true);
  }

  /** Sends a streamed request and reads its first reply; the later ones come with streamed(). */
  public Reply stream(String name, Object... args) throws WireException {
    return exchange(name, args, true);
  }

  /** Reads the next reply of the streamed request to `name`, given the same arguments (the out-blocks' capacities). */
  public Reply streamed(String name, Object... args) throws WireException {
    return exchange(name, args, false);
  }

  private Reply exchange(String name, Object[] args, boolean request) throws WireException {
    lock.lock();
    try {
      WireException b = broken;
      if (b != null) throw new WireException(b.getMessage(), b.getSQLState(), b);
      Function f = functions.get(name);
      if (f == null) throw new WireException("RPC-NONAME Function name not in dispatch table: " + name, "08S01");
      check(f, args);
      if (request) settlePending();
      try {
        if (request) sendRequest(f, args);
        return receiveReply(f, args, request);
      } catch (WireException e) {
        fail(e);
        throw e;
      } catch (RuntimeException e) {
        WireException w = WireException.protocol(e.toString());
        fail(w);
        throw w;
      }
    } finally {
      lock.unlock();
    }
  }

  private static void check(Function f, Object[] args) throws WireException {
    int n = f.parameterCount();
    if (n == 0 || f.type(n - 1) != (Function.T_OUT | Function.T_INT16) || args.length != n - 1) {
      throw new WireException("The gateway's " + f.name + " does not have the parameters this driver expects", "08S01");
    }
    for (int i = 0; i < args.length; i++) {
      int t = f.type(i);
      Object a = args[i];
      boolean ok;
      if (!Function.isSpoken(t)) {
        ok = false;
      } else if ((t & Function.T_IN) != 0) {
        ok = Function.isBlock(t) ? a instanceof byte[] : a instanceof Number;
      } else {
        ok = Function.isBlock(t) ? a instanceof Integer : a == null;
      }
      if (!ok) {
        throw new WireException("The gateway's " + f.name + " does not have the parameters this driver expects", "08S01");
      }
    }
  }

  private void sendRequest(Function f, Object[] args) throws WireException {
    fill = 0;
    out[fill++] = 'D';
    pushInt(f.ordinal, 2);
    for (int i = 0; i < args.length; i++) {
      int t = f.type(i);
      boolean isIn = (t & Function.T_IN) != 0;
      if (Function.isBlock(t)) {
        if (isIn) pushBlock((byte[]) args[i]);
        else pushInt((Integer) args[i], 4);
      } else if (isIn) {
        pushInt(((Number) args[i]).longValue(), width(t));
      }
    }
    postFrame();
  }

  private static int width(int type) {
    if ((type & Function.T_INT16) != 0) return 2;
    if ((type & Function.T_INT64) != 0) return 8;
    return 4;
  }

  private void pushInt(long v, int n) throws WireException {
    if (fill + n >= FRAME) postFrame();
    for (int i = 0; i < n; i++) {
      int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      out[fill + i] = (byte) (v >>> shift);
    }
    fill += n;
  }

  private void pushBlock(byte[] data) throws WireException {
    int length = data.length;
    pushInt(length, 4);
    if (compress && length >= COMPRESS_MIN && length <= COMPRESS_MAX) {
      if (compressed == null) compressed = new byte[Lzo.worstCase(COMPRESS_MAX)];
      int w = Lzo.compress(data, 0, length, compressed);
      pushInt(w, 4);
      writeBytes(compressed, w);
    } else {
      writeBytes(data, length);
    }
  }

  private void writeBytes(byte[] data, int length) throws WireException {
    int pos = 0;
    while (pos < length) {
      if (fill >= FRAME) postFrame();
      int n = Math.min(length - pos, FRAME - fill);
      System.arraycopy(data, pos, out, fill, n);
      fill += n;
      pos += n;
    }
  }

  private void postFrame() throws WireException {
    if (fill > 0) channel.send(out, fill);
    fill = 0;
  }

  private Reply receiveReply(Function f, Object[] args, boolean requested) throws WireException {
    inLen = channel.receive(in, requested);
    if (inLen <= 0) throw WireException.protocol("RPC-EPKT Empty packet received");
    if (in[0] != 'D') throw WireException.protocol("RPC-BADSTR Bad start packet received");
    inPos = 1;
    short ordinal = (short) popInt(2);
    if (ordinal != f.ordinal) throw WireException.protocol("a reply for another function");
    int n = f.parameterCount();
    long[] numbers = new long[n];
    byte[][] blocks = new byte[n][];
    for (int i = 0; i < n; i++) {
      int t = f.type(i);
      if ((t & Function.T_OUT) == 0) continue;
      if (Function.isBlock(t)) {
        int capacity = (t & Function.T_IN) != 0 ? ((byte[]) args[i]).length : (Integer) args[i];
        blocks[i] = popBlock(capacity);
      } else {
        int w = width(t);
        long v = popInt(w);
        // Integers are signed on the wire.
        numbers[i] = w == 2 ? (short) v : w == 4 ? (int) v : v;
      }
    }
    return new Reply(numbers, blocks, (short) numbers[n - 1]);
  }

  private void nextPacket() throws WireException {
    inLen = channel.receive(in, false);
    if (inLen <= 0) throw WireException.protocol("RPC-EPKT Empty packet received");
    inPos = 0;
  }

  private long popInt(int n) throws WireException {
    if (inLen - inPos < n) nextPacket();
    if (inLen - inPos < n) throw WireException.protocol("a value split over packets");
    long v = 0;
    for (int i = 0; i < n; i++) {
      int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      v |= (in[inPos + i] & 0xFFL) << shift;
    }
    inPos += n;
    return v;
  }

  private byte[] popBlock(int capacity) throws WireException {
    int length = (int) popInt(4);
    boolean packed = compress && length >= COMPRESS_MIN && length <= COMPRESS_MAX;
    int wire = packed ? (int) popInt(4) : length;
    if (length <= 0) return new byte[0];
    if (length > capacity) throw WireException.protocol("RPC-TRUNC Data would be lost (" + length + " bytes for " + capacity + ")");
    byte[] data = new byte[length];
    if (!packed) {
      readBytes(data, length);
      return data;
    }
    if (wire <= 0 || wire > STAGING) throw WireException.protocol("RPC-DECOMP, Decompression error");
    if (staging == null) staging = new byte[STAGING];
    readBytes(staging, wire);
    try {
      Lzo.decompress(staging, 0, wire, data, 0, length);
    } catch (Lzo.DecodeException e) {
      throw WireException.protocol("RPC-DECOMP, Decompression error: " + e.getMessage());
    }
    return data;
  }

  private void readBytes(byte[] dest, int length) throws WireException {
    int pos = 0;
    while (pos < length) {
      if (inPos >= inLen) nextPacket();
      int n = Math.min(length - pos, inLen - inPos);
      System.arraycopy(in, inPos, dest, pos, n);
      inPos += n;
      pos += n;
    }
  }

  // ---------------------------------------------------------------------------------------
  // The end

  private void fail(WireException e) {
    if (broken == null) broken = e;
    closeQuietly(socket);
  }

  /** Why the conversation ended, or null while it lasts. */
  public WireException brokenBy() {
    return broken;
  }

  /** The read time-out of every later wait, 0 for none. */
  public void setTimeout(int millis) throws WireException {
    try {
      socket.setSoTimeout(millis);
    } catch (SocketException e) {
      throw new WireException("Cannot set the time-out: " + e.getMessage(), WireException.LINK_FAILURE, e);
    }
  }

  public int getTimeout() {
    try {
      return socket.getSoTimeout();
    } catch (SocketException e) {
      return 0;
    }
  }

  /** Ends the conversation: the gateway's child sees the end of the stream and exits. Any thread may call it. */
  @Override
  public void close() {
    if (broken == null) broken = new WireException("The connection is closed", "08003");
    closeQuietly(socket);
  }

  private static void closeQuietly(Socket s) {
    try {
      s.close();
    } catch (IOException ignored) {
      // Nothing more can be done about a socket that fails to close.
    }
  }
}

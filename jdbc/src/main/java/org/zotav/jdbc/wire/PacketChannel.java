// PacketChannel.java — length-prefixed packets over one connected stream.
//
// A packet is a 4-byte big-endian length and that many bytes. The length 0xFFFFFFFF marks the
// gateway's refusal: a plain text (at most 512 bytes) follows and the gateway closes the
// connection. A packet longer than the receiver's buffer is refused here, since its bytes could
// not be stored and the stream could not be trusted after it.
package org.zotav.jdbc.wire;

import java.io.BufferedInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;

final class PacketChannel {
  /** The most payload bytes a sender ever puts in one packet. */
  static final int MAX_SEND = 5120;
  static final int REFUSAL_TEXT_MAX = 512;

  private final InputStream in;
  private final OutputStream out;
  private final byte[] staging = new byte[4 + MAX_SEND];
  private final byte[] header = new byte[4];

  PacketChannel(InputStream in, OutputStream out) {
    this.in = new BufferedInputStream(in, 1 << 16);
    this.out = out;
  }

  void send(byte[] data, int length) throws WireException {
    if (length > MAX_SEND) throw new IllegalArgumentException("packet too long: " + length);
    staging[0] = (byte) (length >>> 24);
    staging[1] = (byte) (length >>> 16);
    staging[2] = (byte) (length >>> 8);
    staging[3] = (byte) length;
    System.arraycopy(data, 0, staging, 4, length);
    try {
      out.write(staging, 0, length + 4);
      out.flush();
    } catch (IOException e) {
      throw linkFailure("sending to the gateway", e);
    }
  }

  /** How long a receive watches for a reply before it sleeps in the read. */
  static final long WATCH_NANOS = 200_000;
  /** Watches in a row that ran out before the receives sleep at once, and for how many receives. */
  static final int SLOW_BEFORE_RETRY = 2;
  static final int WATCH_RETRY = 32;

  private int slowReplies;
  private int unwatched;

  /**
   * Waits briefly, awake, for the first packet of a reply: a reply usually follows its request
   * within tens of microseconds, and a thread that sleeps in the read pays for being woken on
   * every reply. Once two watches in a row ran out (a distant gateway, or one that reads a large
   * block before it answers), the next receives sleep at once and only every WATCH_RETRY-th
   * watches again.
   */
  private void watch() throws IOException {
    if (in.available() > 0) return;
    if (unwatched > 0) {
      unwatched--;
      return;
    }
    long until = System.nanoTime() + WATCH_NANOS;
    while (in.available() == 0 && System.nanoTime() < until) Thread.onSpinWait();
    if (in.available() > 0) {
      slowReplies = 0;
    } else if (++slowReplies >= SLOW_BEFORE_RETRY) {
      unwatched = WATCH_RETRY;
    }
  }

  /** Receives one packet into `buffer` and returns its length, watching for it first. */
  int receive(byte[] buffer) throws WireException {
    return receive(buffer, true);
  }

  /**
   * Receives one packet into `buffer` and returns its length. Only the first packet of a reply
   * to a request just sent is watched for (`watchFirst`); the further packets of a reply and the
   * replies a stream sends unasked arrive while the caller decodes, or it sleeps until they do.
   */
  int receive(byte[] buffer, boolean watchFirst) throws WireException {
    try {
      if (watchFirst) watch();
      readFully(header, 0, 4);
      if ((header[0] & header[1] & header[2] & header[3]) == (byte) 0xFF) throw refusal();
      long length = ((header[0] & 0xFFL) << 24) | ((header[1] & 0xFF) << 16) | ((header[2] & 0xFF) << 8)
          | (header[3] & 0xFF);
      if (length > buffer.length) {
        throw WireException.protocol("a packet of " + length + " bytes for a buffer of " + buffer.length);
      }
      readFully(buffer, 0, (int) length);
      return (int) length;
    } catch (SocketTimeoutException e) {
      throw new WireException("The gateway did not answer in time", WireException.LINK_FAILURE, e);
    } catch (EOFException e) {
      throw new WireException("Connection closed by peer", WireException.LINK_FAILURE, e);
    } catch (IOException e) {
      throw linkFailure("receiving from the gateway", e);
    }
  }

  private WireException refusal() {
    byte[] text = new byte[REFUSAL_TEXT_MAX];
    int n = 0;
    try {
      int r;
      while (n < text.length && (r = in.read(text, n, text.length - n)) > 0) n += r;
    } catch (IOException ignored) {
      // The text so far is all there is; the gateway closes after it anyway.
    }
    String message = new String(text, 0, n, StandardCharsets.ISO_8859_1).trim();
    return new WireException(message.isEmpty() ? "The gateway refused the connection" : message,
        WireException.REJECTED);
  }

  private void readFully(byte[] b, int off, int len) throws IOException {
    while (len > 0) {
      int r = in.read(b, off, len);
      if (r < 0) throw new EOFException();
      off += r;
      len -= r;
    }
  }

  private static WireException linkFailure(String what, IOException e) {
    String detail = e.getMessage() == null ? e.getClass().getSimpleName() : e.getMessage();
    return new WireException("Communication failure " + what + ": " + detail, WireException.LINK_FAILURE, e);
  }
}

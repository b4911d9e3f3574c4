// SocketOpener.java — the one place where the driver makes the socket of a conversation.
//
// Everything above it sees only a connected Socket, so a different kind of socket (one that
// encrypts, say) takes the place of the plain one by handing the conversation another opener.
package org.zotav.jdbc.wire;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;

@FunctionalInterface
public interface SocketOpener {
  /** A socket connected to host:port within `connectTimeoutMillis` (0: the system's limit). */
  Socket open(String host, int port, int connectTimeoutMillis) throws IOException;

  /** Plain TCP with Nagle's algorithm off: a call is a short request and a short reply. */
  SocketOpener PLAIN = (host, port, connectTimeoutMillis) -> {
    Socket s = new Socket();
    try {
      s.setTcpNoDelay(true);
      s.setKeepAlive(true);
      s.connect(new InetSocketAddress(host, port), connectTimeoutMillis);
      return s;
    } catch (IOException | RuntimeException e) {
      s.close();
      throw e;
    }
  };
}

// WireException.java — the conversation with the gateway cannot go on.
//
// Every failure below the service calls (a closed or silent socket, a refusal, a damaged
// packet, a failed negotiation) ends the conversation, since the position in the stream is no
// longer known; each is reported as a connection exception of SQLSTATE class 08.
package org.zotav.jdbc.wire;

import java.sql.SQLNonTransientConnectionException;

public final class WireException extends SQLNonTransientConnectionException {
  private static final long serialVersionUID = 1L;

  /** The link failed while the conversation ran. */
  public static final String LINK_FAILURE = "08S01";
  /** The conversation could not be set up. */
  public static final String UNABLE_TO_CONNECT = "08001";
  /** The gateway refused the client in plain words. */
  public static final String REJECTED = "08004";

  public WireException(String message, String sqlState) {
    super(message, sqlState);
  }

  public WireException(String message, String sqlState, Throwable cause) {
    super(message, sqlState, cause);
  }

  /** The peer sent something that breaks the protocol's rules. */
  public static WireException protocol(String what) {
    return new WireException("The gateway sent a malformed reply: " + what, LINK_FAILURE);
  }
}

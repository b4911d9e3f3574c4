// TlsSocketOpener.java — conversations inside TLS, through the JDK's own SSLSocket.
//
// The gateway's TLS port starts every connection with a handshake, after which the
// conversation runs unchanged. The server's certificate is checked against the authorities of
// a PEM file (or the JDK's trust store) and, unless switched off, against the host name the
// URL gives; a client certificate and its key (PEM, the key unencrypted PKCS#8) are presented
// when given. A gateway that refuses the client (access lists, limits) answers on the TLS port
// too with its plain error-text packet, before any handshake: the first byte that arrives is
// looked at before the TLS layer sees it, and a 0xFF there turns into that refusal's text.
package org.zotav.jdbc.wire;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Collection;
import java.util.List;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;
import javax.net.ssl.TrustManagerFactory;

public final class TlsSocketOpener implements SocketOpener {
  /** The gateway refused the client in plain words, in place of the handshake. */
  public static final class Refused extends IOException {
    private static final long serialVersionUID = 1L;

    Refused(String text) {
      super(text);
    }
  }

  private static final String[] PROTOCOLS = {"TLSv1.3", "TLSv1.2"};
  private static final char[] NO_PASSWORD = new char[0];

  private final SSLSocketFactory factory;
  private final boolean verifyHost;

  /**
   * A context from PEM files: `ca` the trusted authorities (null: the JDK's trust store),
   * `certificate` and `key` the client's own pair (both null: none).
   */
  public TlsSocketOpener(String ca, String certificate, String key, boolean verifyHost) throws IOException {
    if ((certificate == null) != (key == null)) {
      throw new IOException("A TLS client certificate needs its key, and a key its certificate");
    }
    try {
      TrustManagerFactory trust = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
      trust.init(ca == null ? null : authorities(ca));
      KeyManagerFactory keys = null;
      if (certificate != null) {
        keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        keys.init(identity(certificate, key), NO_PASSWORD);
      }
      SSLContext context = SSLContext.getInstance("TLS");
      context.init(keys == null ? null : keys.getKeyManagers(), trust.getTrustManagers(), null);
      factory = context.getSocketFactory();
    } catch (GeneralSecurityException e) {
      throw new IOException("Cannot set up TLS: " + e.getMessage(), e);
    }
    this.verifyHost = verifyHost;
  }

  @Override
  public Socket open(String host, int port, int connectTimeoutMillis) throws IOException {
    RefusalWatch plain = new RefusalWatch();
    SSLSocket tls = null;
    try {
      plain.setTcpNoDelay(true);
      plain.setKeepAlive(true);
      plain.connect(new InetSocketAddress(host, port), connectTimeoutMillis);
      plain.setSoTimeout(connectTimeoutMillis);
      tls = (SSLSocket) factory.createSocket(plain, host, port, true);
      SSLParameters parameters = tls.getSSLParameters();
      parameters.setProtocols(PROTOCOLS);
      if (verifyHost) parameters.setEndpointIdentificationAlgorithm("HTTPS");
      tls.setSSLParameters(parameters);
      tls.startHandshake();
      return tls;
    } catch (IOException | RuntimeException e) {
      if (tls != null) tls.close();
      plain.close();
      if (plain.refusal != null) throw new Refused(plain.refusal);
      if (e instanceof SSLException) throw new SSLException("TLS handshake failed: " + e.getMessage(), e);
      throw e;
    }
  }

  /** A plain socket whose first incoming byte is looked at before the TLS layer reads it. */
  private static final class RefusalWatch extends Socket {
    String refusal;
    private InputStream watched;

    @Override
    public synchronized InputStream getInputStream() throws IOException {
      if (watched == null) watched = new FirstByte(super.getInputStream());
      return watched;
    }

    private final class FirstByte extends FilterInputStream {
      private boolean looked;

      FirstByte(InputStream in) {
        super(in);
      }

      @Override
      public int read() throws IOException {
        byte[] one = new byte[1];
        int n = read(one, 0, 1);
        return n <= 0 ? -1 : one[0] & 0xFF;
      }

      @Override
      public int read(byte[] b, int off, int len) throws IOException {
        if (looked || len == 0) return in.read(b, off, len);
        int first = in.read();
        if (first < 0) return -1;
        looked = true;
        if (first == 0xFF) throw refused();
        b[off] = (byte) first;
        return 1;
      }

      /** The rest of the error-text packet: three more 0xFF bytes, then the text. */
      private IOException refused() {
        byte[] text = new byte[3 + PacketChannel.REFUSAL_TEXT_MAX];
        int n = 0;
        try {
          int r;
          while (n < text.length && (r = in.read(text, n, text.length - n)) > 0) n += r;
        } catch (IOException ignored) {
          // The text so far is all there is; the gateway closes after it anyway.
        }
        String message = n > 3 ? new String(text, 3, n - 3, StandardCharsets.ISO_8859_1).trim() : "";
        refusal = message.isEmpty() ? "The gateway refused the connection" : message;
        return new Refused(refusal);
      }
    }
  }

  private static KeyStore authorities(String path) throws IOException, GeneralSecurityException {
    KeyStore store = emptyStore();
    int i = 0;
    for (Certificate c : certificates(path)) store.setCertificateEntry("ca" + i++, c);
    if (i == 0) throw new IOException("No certificate in the TLS authorities file " + path);
    return store;
  }

  private static KeyStore identity(String certificate, String key) throws IOException, GeneralSecurityException {
    Collection<? extends Certificate> chain = certificates(certificate);
    if (chain.isEmpty()) throw new IOException("No certificate in the TLS client certificate file " + certificate);
    KeyStore store = emptyStore();
    store.setKeyEntry("client", privateKey(key), NO_PASSWORD, chain.toArray(new Certificate[0]));
    return store;
  }

  private static KeyStore emptyStore() throws IOException, GeneralSecurityException {
    KeyStore store = KeyStore.getInstance("PKCS12");
    store.load(null, null);
    return store;
  }

  private static Collection<? extends Certificate> certificates(String path) throws IOException, GeneralSecurityException {
    try (InputStream in = Files.newInputStream(Path.of(path))) {
      return CertificateFactory.getInstance("X.509").generateCertificates(in);
    }
  }

  /** An unencrypted PKCS#8 key ("BEGIN PRIVATE KEY"), of whichever algorithm the JDK knows. */
  private static PrivateKey privateKey(String path) throws IOException {
    String pem = Files.readString(Path.of(path), StandardCharsets.US_ASCII);
    String begin = "-----BEGIN PRIVATE KEY-----";
    int start = pem.indexOf(begin);
    int end = pem.indexOf("-----END PRIVATE KEY-----");
    if (start < 0 || end < start) {
      throw new IOException("The TLS key " + path + " is not an unencrypted PKCS#8 PEM key "
          + "(openssl pkcs8 -topk8 -nocrypt makes one)");
    }
    byte[] der = Base64.getMimeDecoder().decode(pem.substring(start + begin.length(), end));
    List<String> tried = new ArrayList<>();
    for (String algorithm : new String[] {"RSA", "EC", "Ed25519", "Ed448", "RSASSA-PSS"}) {
      try {
        return KeyFactory.getInstance(algorithm).generatePrivate(new PKCS8EncodedKeySpec(der));
      } catch (GeneralSecurityException e) {
        tried.add(algorithm);
      }
    }
    throw new IOException("The TLS key " + path + " is of no known algorithm (" + String.join(", ", tried) + ")");
  }
}

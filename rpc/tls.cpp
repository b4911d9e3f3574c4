// rpc/tls.cpp — TLS under the packets: contexts, handshakes bounded by a deadline, and the
// secured descriptors that the network layer's byte helpers read and write through.
//
// Secured descriptors are non-blocking: a read that finds no whole record answers EAGAIN like a
// bare socket, and the helpers wait with poll against their own bounds, so the idle limit and
// every time bound of the drivers hold over TLS. The bytes reach the socket through a small
// BIO of our own that sends with MSG_NOSIGNAL, so a vanished peer is an error, never a signal.
#include "tls.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net.h"
#include "zorpc_tls.h"

struct NetTls {
  SSL_CTX *ctx;
  bool server;
  bool insecure;
  int handshake_ms;
};

namespace zo_tls {
namespace {

// A process holds few secured descriptors at a time: one conversation, or the administration
// server's connections. The table is written by the thread that runs them only.
constexpr int kMaxSecured = 64;
struct Secured {
  int fd;
  SSL *ssl;
  short wants;  // what the last EAGAIN of a caller that waits itself is waiting for
};
Secured table[kMaxSecured];
// The reason of the last protocol failure of a read or write on this thread (EPROTO).
thread_local char failure[256];
std::atomic<int> secured_count{0};
NetTls *current = nullptr;

SSL *ssl_of(int fd) {
  if (secured_count.load(std::memory_order_relaxed) == 0 || fd < 0) return nullptr;
  for (const Secured &s : table)
    if (s.ssl && s.fd == fd) return s.ssl;
  return nullptr;
}

bool remember(int fd, SSL *ssl) {
  for (Secured &s : table) {
    if (s.ssl) continue;
    s.fd = fd;
    s.ssl = ssl;
    s.wants = POLLIN;
    secured_count.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

SSL *forget(int fd) {
  for (Secured &s : table) {
    if (!s.ssl || s.fd != fd) continue;
    SSL *ssl = s.ssl;
    s.ssl = nullptr;
    s.fd = -1;
    secured_count.fetch_sub(1, std::memory_order_relaxed);
    return ssl;
  }
  return nullptr;
}

// ---- The socket BIO ------------------------------------------------------------------------

// What the BIO of one connection knows. A connecting side looks at the first byte that arrives
// before the library sees it: a refusing server sends its error-text packet in plain, whose
// marker begins with 0xFF, a byte no TLS record begins with. The packet is then left unread in
// the socket for the caller to read in plain.
struct BioState {
  int fd;
  bool watch_first;  // the first byte has yet to be looked at
  bool refused;      // it was 0xFF
};

BioState *state_of(BIO *b) { return static_cast<BioState *>(BIO_get_data(b)); }

int bio_write(BIO *b, const char *data, size_t size, size_t *written) {
  BIO_clear_retry_flags(b);
  int fd = state_of(b)->fd;
  ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = size_t(n);
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
  return 0;
}

int bio_read(BIO *b, char *buffer, size_t size, size_t *got) {
  BIO_clear_retry_flags(b);
  BioState *st = state_of(b);
  if (st->refused) return 0;
  ssize_t n = 0;
  if (st->watch_first) {
    uint8_t first = 0;
    n = ::recv(st->fd, &first, 1, MSG_PEEK);
    if (n == 1) {
      st->watch_first = false;
      if (first == 0xFF) {
        st->refused = true;
        return 0;
      }
    }
  }
  if (n >= 0) n = ::recv(st->fd, buffer, size, 0);
  if (n > 0) {
    *got = size_t(n);
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return 0;  // 0 bytes and no retry: the end of the stream
}

long bio_ctrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO *b) {
  BIO_set_init(b, 1);
  return 1;
}

int bio_destroy(BIO *b) {
  delete state_of(b);
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD *socket_method() {
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorpc socket");
    if (m) {
      BIO_meth_set_write_ex(m, bio_write);
      BIO_meth_set_read_ex(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
      BIO_meth_set_destroy(m, bio_destroy);
    }
    return m;
  }();
  return method;
}

// ---- Failure texts -------------------------------------------------------------------------

// The library's reason for the newest error on this thread's queue, which it then clears.
const char *library_reason() {
  unsigned long e = ERR_peek_last_error();
  const char *reason = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason ? reason : "unknown reason";
}

void handshake_failure(std::span<char> error, SSL *ssl, int result) {
  long verify = SSL_get_verify_result(ssl);
  int kind = SSL_get_error(ssl, result);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    zo_net::format_text(error, "TLS handshake failed: certificate verify failed: %s\n",
                        X509_verify_cert_error_string(verify));
  } else if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    zo_net::copy_text(error, "TLS handshake failed: connection closed by peer\n");
  } else {
    zo_net::format_text(error, "TLS handshake failed: %s\n", library_reason());
  }
}

// ---- Handshake -----------------------------------------------------------------------------

int ms_until(int64_t deadline) {
  int64_t left = deadline - zo_net::monotonic_ms();
  return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : int(left);
}

// The refusal the BIO saw in place of the server's first record: its text, read in plain.
bool plain_refusal(SSL *ssl, int fd, std::span<char> error) {
  BioState *st = state_of(SSL_get_rbio(ssl));
  if (!st || !st->refused) return false;
  uint8_t header[NET_HEADER_SIZE];
  size_t got = 0;
  if (zo_net::read_exact(fd, true, header, 2000, &got) != zo_net::ReadEnd::Done ||
      std::memcmp(header, "\xFF\xFF\xFF\xFF", NET_HEADER_SIZE) != 0)
    return false;
  zo_net::read_error_text(fd, true, error);
  return true;
}

bool run_handshake(NetTls *tls, SSL *ssl, int fd, std::span<char> error) {
  // One more millisecond: the clock counts whole ones, and a handshake is never cut early.
  int64_t deadline = zo_net::monotonic_ms() + tls->handshake_ms + 1;
  for (;;) {
    ERR_clear_error();
    int rc = tls->server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (rc == 1) return true;
    int kind = SSL_get_error(ssl, rc);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      if (plain_refusal(ssl, fd, error)) ERR_clear_error();
      else handshake_failure(error, ssl, rc);
      return false;
    }
    short events = kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR && !zo_net::stop_after_interrupt()) continue;
    if (ready < 0) {
      zo_net::format_text(error, "TLS handshake failed: %s\n", zo_net::system_text(errno).text);
      return false;
    }
    if (ready == 0) {
      zo_net::copy_text(error, "TLS handshake timed out\n");
      return false;
    }
  }
}

bool is_address(const char *host) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host, &v4) == 1 || inet_pton(AF_INET6, host, &v6) == 1;
}

// The name the server's certificate must carry, and the name the client asks for.
bool expect_host(SSL *ssl, const char *host, std::span<char> error) {
  if (!host || !*host) {
    zo_net::copy_text(error, "TLS: no host name to verify the server's certificate for\n");
    return false;
  }
  bool ok = is_address(host)
                ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1
                : SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
  if (!ok) zo_net::format_text(error, "TLS: cannot verify for host %.200s\n", host);
  return ok;
}

bool make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A new TLS state for `fd`, made non-blocking, that has yet to shake hands; null after a text.
SSL *prepare(NetTls *tls, int fd, const char *host, std::span<char> error) {
  if (!tls || fd < 0) {
    zo_net::copy_text(error, "TLS: no context or no connection\n");
    return nullptr;
  }
  // A descriptor number closed without NETTlsEnd and opened again starts afresh.
  if (SSL *stale = forget(fd)) SSL_free(stale);
  SSL *ssl = SSL_new(tls->ctx);
  BIO *bio = ssl ? BIO_new(socket_method()) : nullptr;
  auto *state = bio ? new (std::nothrow) BioState{fd, !tls->server, false} : nullptr;
  if (!state) {
    if (bio) BIO_free(bio);
    if (ssl) SSL_free(ssl);
    zo_net::format_text(error, "TLS: %s\n", library_reason());
    return nullptr;
  }
  BIO_set_data(bio, state);
  SSL_set_bio(ssl, bio, bio);
  bool ok = make_nonblocking(fd);
  if (!ok) zo_net::format_text(error, "TLS: %s\n", zo_net::system_text(errno).text);
  if (ok && !tls->server && !tls->insecure) ok = expect_host(ssl, host, error);
  if (ok) tls->server ? SSL_set_accept_state(ssl) : SSL_set_connect_state(ssl);
  if (!ok) SSL_free(ssl);
  return ok ? ssl : nullptr;
}

bool start(NetTls *tls, int fd, const char *host, std::span<char> error) {
  SSL *ssl = prepare(tls, fd, host, error);
  if (!ssl) return false;
  bool ok = run_handshake(tls, ssl, fd, error);
  if (ok && !remember(fd, ssl)) {
    zo_net::copy_text(error, "TLS: too many secured connections\n");
    ok = false;
  }
  if (!ok) SSL_free(ssl);
  return ok;
}

// Remembers what a caller that waits itself must wait for after EAGAIN.
void note_wants(int fd, SSL *ssl, int rc) {
  int kind = SSL_get_error(ssl, rc);
  for (Secured &s : table)
    if (s.ssl == ssl && s.fd == fd) s.wants = kind == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

// Maps an SSL read or write result to the recv/send convention. A failure of the protocol
// itself (an alert from the peer, a damaged record) is EPROTO, with the library's reason kept
// for the drivers' texts.
ssize_t io_result(SSL *ssl, int rc, size_t done) {
  if (rc == 1) return ssize_t(done);
  int kind = SSL_get_error(ssl, rc);
  if (kind == SSL_ERROR_ZERO_RETURN) return 0;
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
    errno = EAGAIN;
    return -1;
  }
  int err = errno;
  if (kind == SSL_ERROR_SYSCALL && err != 0) {
    ERR_clear_error();
    errno = err;
    return -1;
  }
  zo_net::format_text(failure, "TLS: %s", library_reason());
  errno = EPROTO;
  return -1;
}

// A read that needs to write first (or a write that needs to read) waits here for the other
// direction, bounded, and is then repeated by the caller's own loop.
constexpr int kCrossWaitMs = 30000;

// With `cross_wait` false nothing waits: EAGAIN comes back at once with the direction noted.
ssize_t read_ssl(SSL *ssl, int fd, void *buffer, size_t size, bool cross_wait) {
  for (;;) {
    size_t done = 0;
    ERR_clear_error();
    int rc = SSL_read_ex(ssl, buffer, size, &done);
    if (rc != 1 && !cross_wait) note_wants(fd, ssl, rc);
    if (rc != 1 && cross_wait && SSL_get_error(ssl, rc) == SSL_ERROR_WANT_WRITE) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kCrossWaitMs) > 0) continue;
    }
    return io_result(ssl, rc, done);
  }
}

ssize_t write_ssl(SSL *ssl, int fd, const void *data, size_t size, bool cross_wait) {
  for (;;) {
    size_t done = 0;
    ERR_clear_error();
    int rc = SSL_write_ex(ssl, data, size, &done);
    if (rc != 1 && !cross_wait) note_wants(fd, ssl, rc);
    if (rc != 1 && cross_wait && SSL_get_error(ssl, rc) == SSL_ERROR_WANT_READ) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kCrossWaitMs) > 0) continue;
    }
    return io_result(ssl, rc, done);
  }
}

}  // namespace

bool secured(int fd) { return ssl_of(fd) != nullptr; }

const char *failure_text(int err) { return err == EPROTO && failure[0] ? failure : nullptr; }

ssize_t read_some(int fd, void *buffer, size_t size, bool cross_wait) {
  SSL *ssl = ssl_of(fd);
  if (!ssl) {
    errno = EBADF;
    return -1;
  }
  return read_ssl(ssl, fd, buffer, size, cross_wait);
}

ssize_t write_some(int fd, const void *data, size_t size, bool cross_wait) {
  SSL *ssl = ssl_of(fd);
  if (!ssl) {
    errno = EBADF;
    return -1;
  }
  return write_ssl(ssl, fd, data, size, cross_wait);
}

bool accept_later(NetTls *tls, int fd, std::span<char> error) {
  if (tls && !tls->server) {
    zo_net::copy_text(error, "TLS: a client context cannot accept\n");
    return false;
  }
  SSL *ssl = prepare(tls, fd, nullptr, error);
  if (!ssl) return false;
  if (!remember(fd, ssl)) {
    SSL_free(ssl);
    zo_net::copy_text(error, "TLS: too many secured connections\n");
    return false;
  }
  return true;
}

int continue_handshake(int fd, std::span<char> error) {
  SSL *ssl = ssl_of(fd);
  if (!ssl) {
    zo_net::copy_text(error, "TLS: the connection is not secured\n");
    return 1;
  }
  ERR_clear_error();
  int rc = SSL_do_handshake(ssl);
  if (rc == 1) return 0;
  int kind = SSL_get_error(ssl, rc);
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
    note_wants(fd, ssl, rc);
    errno = EAGAIN;
    return -1;
  }
  handshake_failure(error, ssl, rc);
  return 1;
}

short wants(int fd) {
  for (const Secured &s : table)
    if (s.ssl && s.fd == fd) return s.wants;
  return POLLIN;
}

bool pending(int fd) {
  SSL *ssl = ssl_of(fd);
  return ssl && SSL_pending(ssl) > 0;
}

bool secure_new_connection(int fd, const char *host, std::span<char> error) {
  return current == nullptr || start(current, fd, host, error);
}

}  // namespace zo_tls

namespace {

bool load_client_side(SSL_CTX *ctx, const NetTlsOptions &o, std::span<char> error) {
  int ok = o.ca && *o.ca ? SSL_CTX_load_verify_locations(ctx, o.ca, nullptr)
                         : SSL_CTX_set_default_verify_paths(ctx);
  if (ok != 1) {
    zo_net::format_text(error, "TLS: cannot read the trusted authorities %.300s: %s\n",
                        o.ca ? o.ca : "(system)", zo_tls::library_reason());
    return false;
  }
  SSL_CTX_set_verify(ctx, o.insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  return true;
}

bool load_server_side(SSL_CTX *ctx, const NetTlsOptions &o, std::span<char> error) {
  SSL_CTX_set_num_tickets(ctx, 0);  // every session is a fresh process; nothing to resume
  if (!o.ca || !*o.ca) return true;
  STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(o.ca);
  if (!names || SSL_CTX_load_verify_locations(ctx, o.ca, nullptr) != 1) {
    if (names) sk_X509_NAME_pop_free(names, X509_NAME_free);
    zo_net::format_text(error, "TLS: cannot read the client authority %.300s: %s\n", o.ca,
                        zo_tls::library_reason());
    return false;
  }
  SSL_CTX_set_client_CA_list(ctx, names);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return true;
}

bool load_identity(SSL_CTX *ctx, const NetTlsOptions &o, std::span<char> error) {
  bool has_cert = o.certificate && *o.certificate;
  bool has_key = o.key && *o.key;
  if (!has_cert && !has_key && !o.server) return true;
  if (!has_cert || !has_key) {
    zo_net::copy_text(error, "TLS: a certificate needs its key, and a key its certificate\n");
    return false;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, o.certificate) != 1) {
    zo_net::format_text(error, "TLS: cannot read the certificate %.300s: %s\n", o.certificate,
                        zo_tls::library_reason());
    return false;
  }
  bool loaded = SSL_CTX_use_PrivateKey_file(ctx, o.key, SSL_FILETYPE_PEM) == 1;
  if (!loaded && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
    zo_net::format_text(error, "TLS: cannot read the key %.300s: %s\n", o.key,
                        zo_tls::library_reason());
    return false;
  }
  if (!loaded || SSL_CTX_check_private_key(ctx) != 1) {
    zo_net::format_text(error, "TLS: the key %.300s does not belong to the certificate %.300s\n",
                        o.key, o.certificate);
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

NetTls *NETTlsCreate(const NetTlsOptions *options, char *error, size_t size) {
  std::span<char> err(error, error ? size : 0);
  zo_net::copy_text(err, "");
  if (!options) {
    zo_net::copy_text(err, "TLS: no options\n");
    return nullptr;
  }
  SSL_CTX *ctx = SSL_CTX_new(options->server ? TLS_server_method() : TLS_client_method());
  if (!ctx) {
    zo_net::format_text(err, "TLS: %s\n", zo_tls::library_reason());
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool ok =
      load_identity(ctx, *options, err) && (options->server ? load_server_side(ctx, *options, err)
                                                            : load_client_side(ctx, *options, err));
  auto *tls = ok ? new (std::nothrow) NetTls{ctx, options->server != 0, options->insecure != 0, 0}
                 : nullptr;
  if (!tls) {
    if (ok) zo_net::copy_text(err, "Insufficient virtual memory\n");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  tls->handshake_ms = options->handshake_milliseconds > 0 ? options->handshake_milliseconds
                                                          : NET_TLS_HANDSHAKE_SECONDS * 1000;
  return tls;
}

void NETTlsFree(NetTls *tls) {
  if (!tls) return;
  if (zo_tls::current == tls) zo_tls::current = nullptr;
  SSL_CTX_free(tls->ctx);
  delete tls;
}

void NETSetTls(NetTls *tls) { zo_tls::current = tls; }

int NETTlsStart(NetTls *tls, int fd, const char *host, char *error, size_t size) {
  return zo_tls::start(tls, fd, host, std::span<char>(error, error ? size : 0)) ? 0 : 1;
}

int NETTlsSecured(int fd) { return zo_tls::secured(fd) ? 1 : 0; }

int NETTlsAccept(NetTls *tls, int fd, char *error, size_t size) {
  return zo_tls::accept_later(tls, fd, std::span<char>(error, error ? size : 0)) ? 0 : 1;
}

int NETTlsContinue(int fd, char *error, size_t size) {
  return zo_tls::continue_handshake(fd, std::span<char>(error, error ? size : 0));
}

short NETTlsWants(int fd) { return zo_tls::wants(fd); }

ssize_t NETTlsRead(int fd, void *buffer, size_t size) {
  return zo_tls::read_some(fd, buffer, size, false);
}

ssize_t NETTlsWrite(int fd, const void *data, size_t size) {
  return zo_tls::write_some(fd, data, size, false);
}

int NETTlsPending(int fd) { return zo_tls::pending(fd) ? 1 : 0; }

void NETTlsEnd(int fd) {
  SSL *ssl = zo_tls::forget(fd);
  if (ssl) zo_tls::failure[0] = '\0';
  if (!ssl) return;
  ERR_clear_error();
  SSL_shutdown(ssl);  // one try: a peer that has gone needs no goodbye
  ERR_clear_error();
  SSL_free(ssl);
}

int NETTlsCertificateInfo(const char *path, char *subject, size_t subject_size,
                          long long *not_after, char *error, size_t size) {
  std::span<char> err(error, error ? size : 0);
  zo_net::copy_text(err, "");
  FILE *f = path ? std::fopen(path, "r") : nullptr;
  if (!f) {
    zo_net::format_text(err, "cannot open %.300s: %s\n", path ? path : "(none)",
                        zo_net::system_text(errno).text);
    return 1;
  }
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) {
    zo_net::format_text(err, "no certificate in %.300s: %s\n", path, zo_tls::library_reason());
    return 1;
  }
  int rc = 1;
  BIO *mem = BIO_new(BIO_s_mem());
  std::tm end{};
  if (mem && X509_NAME_print_ex(mem, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) >= 0 &&
      ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) == 1) {
    char *text = nullptr;
    long n = BIO_get_mem_data(mem, &text);
    zo_net::copy_text(std::span<char>(subject, subject ? subject_size : 0),
                      std::string_view(text ? text : "", n > 0 ? size_t(n) : 0));
    if (not_after) *not_after = static_cast<long long>(timegm(&end));
    rc = 0;
  } else {
    zo_net::format_text(err, "unreadable certificate in %.300s\n", path);
  }
  BIO_free(mem);
  X509_free(cert);
  ERR_clear_error();
  return rc;
}

}  // extern "C"

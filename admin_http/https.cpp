// admin_http/https.cpp — plain or TLS connections of the administration server.
//
// The TLS context is made once when the administration child starts, from the same settings
// and with the same private-key check as the server's TLS port. Nothing here waits: the
// listener's poll loop drives every handshake, read and write, told by each call which way
// the socket must turn first, so one slow client never holds up another.
#include "https.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>

#include "http.h"
#include "settings.h"
#include "tls_setup.h"
#include "zorpc_tls.h"

namespace {

NetTls *context = nullptr;
TlsSettings started{};  // as the administration child, forked at the server's start, read them

// After EAGAIN on a secured connection: what the library waits for.
void note_wait(int connection, short *events) {
  if (events && errno == EAGAIN) *events = NETTlsWants(connection);
}

}  // namespace

bool https_open() {
  if (get_tls_settings(&started) != 0) {
    http_log("Invalid TLS settings\n");
    return false;
  }
  if (open_server_tls(started, true, &context) != 0) {
    http_log("HTTPS cannot be served with the configured certificate and key\n");
    return false;
  }
  if (context) http_log("Serving HTTPS\n");
  return true;
}

bool https_on() { return context != nullptr; }

const char *http_scheme() { return context ? "https" : "http"; }

bool https_begin(int connection) {
  if (!context) return true;
  char error[512];
  if (NETTlsAccept(context, connection, error, sizeof error) == 0) return true;
  http_log("%s", error);
  return false;
}

int https_handshake(int connection, short *events) {
  if (!NETTlsSecured(connection)) return 1;
  char error[512];
  int rc = NETTlsContinue(connection, error, sizeof error);
  if (rc == 0) return 1;
  if (rc < 0 && errno == EAGAIN) {
    *events = NETTlsWants(connection);
    return 0;
  }
  http_log("%s", error);
  return -1;
}

void https_end(int connection) { NETTlsEnd(connection); }

ssize_t http_recv(int connection, void *buffer, size_t size, short *events) {
  if (events) *events = POLLIN;
  if (!NETTlsSecured(connection)) return recv(connection, buffer, size, MSG_DONTWAIT);
  ssize_t got = NETTlsRead(connection, buffer, size);
  if (got < 0) note_wait(connection, events);
  return got;
}

ssize_t http_send(int connection, const void *data, size_t size, short *events) {
  if (events) *events = POLLOUT;
  if (!NETTlsSecured(connection)) return send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  ssize_t sent = NETTlsWrite(connection, data, size);
  if (sent < 0) note_wait(connection, events);
  return sent;
}

bool http_pending(int connection) { return NETTlsPending(connection) != 0; }

namespace {

void add_row(std::string *t, const char *label, const std::string &value) {
  *t += "<tr><td>";
  *t += label;
  *t += "</td><td>" + html_escape(value) + "</td></tr>\r\n";
}

// The subject and the end of validity of the certificate in `path`, as two rows.
void add_certificate_rows(std::string *t, const char *what, const char *path) {
  char subject[512], error[512];
  long long end = 0;
  if (NETTlsCertificateInfo(path, subject, sizeof subject, &end, error, sizeof error) != 0) {
    add_row(t, what, error);
    return;
  }
  add_row(t, what, subject);
  time_t when = static_cast<time_t>(end);
  struct tm tm_end;
  char date[64] = "";
  if (gmtime_r(&when, &tm_end)) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &tm_end);
  long long days = (end - static_cast<long long>(time(nullptr))) / 86400;
  std::string expiry = date;
  if (end <= static_cast<long long>(time(nullptr))) expiry += " (expired)";
  else if (days < TLS_EXPIRY_WARNING_DAYS) expiry += " (in " + std::to_string(days) + " days)";
  add_row(t, "Valid until", expiry);
}

}  // namespace

std::string encryption_table() {
  const TlsSettings &s = started;
  std::string t = "<table>\r\n<tr><th>Encryption</th><th>State</th></tr>\r\n";
  std::string conversations = "off: plain TCP only";
  if (s.port != 0)
    conversations = "TLS on port " + std::to_string(s.port) +
                    (s.only ? ", plain port closed" : ", plain port open");
  add_row(&t, "Client conversations", conversations);
  if (s.port != 0 || s.only) {
    add_row(&t, "Client certificates",
            s.client_ca[0] ? std::string("required, signed by ") + s.client_ca
                           : std::string("not asked for"));
    add_certificate_rows(&t, "Server certificate", s.certificate);
  }
  add_row(&t, "Administration pages",
          context ? "HTTPS" : "HTTP: credentials cross the network readable");
  const char *admin = https_certificate_of(s);
  bool own_pair = admin && (s.port == 0 || strcmp(admin, s.certificate) != 0);
  if (context && own_pair) add_certificate_rows(&t, "Administration certificate", admin);
  t += "</table>\r\n";
  return t;
}

// base/tls_setup.cpp — TLS contexts from the settings, private-key checks and expiry warnings.
//
// A key that someone else can read is no secret any more: the server refuses to start with it
// rather than serve "encrypted" conversations whose key has leaked to every local user.
#include "tls_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"

// Decides which certificate and key each kind of TLS uses, builds the server context from them,
// and reports certificates close to their end. open_server_tls takes its pair from the settings,
// the administration pages going through the two https_ selectors, and passes the key through
// key_file_private before NETTlsCreate gets either path. A refusal at any stage leaves the context
// null and goes to both standard error and the log. The expiry functions need no context: they
// read the certificate files by path and compare the end time with the caller's clock.
bool key_file_private(const char *path, char *why, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    snprintf(why, size, "TLS key file %s cannot be read: %s\n", path, strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    snprintf(why, size, "TLS key file %s is not a regular file\n", path);
    return false;
  }
  // Any group or other bit refuses the key, even execute alone: 0640 leaves 040 and fails, 0600
  // leaves 0 and passes.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    snprintf(why, size,
             "TLS key file %s can be read or written by group or others (mode %04o); "
             "it must be readable by its owner only\n",
             path, static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    snprintf(why, size, "TLS key file %s belongs to another user (uid %u)\n", path,
             static_cast<unsigned>(st.st_uid));
    return false;
  }
  return true;
}

const char *https_certificate_of(const TlsSettings &s) {
  // One HTTPS setting is enough to leave the TLS pair, so halves are never mixed: a certificate
  // without its key yields a null key here, which open_server_tls reports as an incomplete pair.
  if (s.https_certificate[0] || s.https_key[0])
    return s.https_certificate[0] ? s.https_certificate : nullptr;
  return s.certificate[0] ? s.certificate : nullptr;
}

const char *https_key_of(const TlsSettings &s) {
  if (s.https_certificate[0] || s.https_key[0]) return s.https_key[0] ? s.https_key : nullptr;
  return s.key[0] ? s.key : nullptr;
}

int open_server_tls(const TlsSettings &s, bool https, NetTls **out) {
  *out = nullptr;
  const char *certificate = https ? https_certificate_of(s) : s.certificate;
  const char *key = https ? https_key_of(s) : s.key;
  bool has_certificate = certificate && *certificate;
  bool has_key = key && *key;
  // For the pages either half counts as a request; for conversations the port or `only` decides,
  // so a certificate set without them makes no context and is no error.
  bool wanted = https ? (has_certificate || has_key) : (s.port != 0 || s.only);
  if (!wanted) return 0;
  const char *what = https ? "HTTPSCertificate and HTTPSKey" : "TLSCertificate and TLSKey";
  if (!has_certificate || !has_key) {
    fprintf(stderr, "TLS needs both %s\n", what);
    mtlog("TLS needs both %s\n", what);
    return -1;
  }
  char why[512];
  if (!key_file_private(key, why, sizeof why)) {
    fputs(why, stderr);
    mtlog("%s", why);
    return -1;
  }
  NetTlsOptions options{};
  options.server = 1;
  options.certificate = certificate;
  options.key = key;
  options.ca = !https && s.client_ca[0] ? s.client_ca : nullptr;
  options.handshake_milliseconds = int(wait_ms(WAIT_HANDSHAKE));
  *out = NETTlsCreate(&options, why, sizeof why);
  if (*out == nullptr) {
    fputs(why, stderr);
    mtlog("%s", why);
    return -1;
  }
  return 0;
}

bool warn_certificate_expiry(const char *path, time_t now, bool to_stderr) {
  char subject[512], error[512];
  long long end = 0;
  // A certificate that cannot be read gives false too, so false does not prove a distant end date.
  if (!path || NETTlsCertificateInfo(path, subject, sizeof subject, &end, error, sizeof error) != 0)
    return false;
  long long left = end - static_cast<long long>(now);
  if (left > static_cast<long long>(TLS_EXPIRY_WARNING_DAYS) * 86400) return false;
  time_t when = static_cast<time_t>(end);
  struct tm t;
  char date[64] = "";
  if (gmtime_r(&when, &t)) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &t);
  char message[900];
  if (left <= 0)
    snprintf(message, sizeof message, "TLS certificate %s (%s) expired on %s\n", path, subject,
             date);
  else {
    // Rounds up to whole days: 1 second left gives 1 day, 86401 seconds give 2.
    long long days = (left + 86399) / 86400;
    snprintf(message, sizeof message, "TLS certificate %s (%s) expires in %lld %s, on %s\n", path,
             subject, days, days == 1 ? "day" : "days", date);
  }
  mtlog("%s", message);
  if (to_stderr) fputs(message, stderr);
  return true;
}

void warn_served_certificates(const TlsSettings &s, time_t now, bool to_stderr) {
  const char *conversations = (s.port != 0 || s.only) && s.certificate[0] ? s.certificate : nullptr;
  const char *pages = https_certificate_of(s);
  // With a shared file one warning is enough; the paths are compared as text.
  if (pages && conversations && strcmp(pages, conversations) == 0) pages = nullptr;
  for (const char *path : {conversations, pages})
    if (path) warn_certificate_expiry(path, now, to_stderr);
}

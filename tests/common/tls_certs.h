// tests/common/tls_certs.h — real certificates for the TLS tests, made with the openssl
// command in a directory of the test's own.
//
// Two authorities: the test CA, which the clients and the server trust, and a stranger CA that
// nobody trusts. The test CA signs a server certificate for "localhost" and 127.0.0.1 (valid
// for 20 days, so the server warns of its end), an expired one, one for another host name, and
// a client certificate; the stranger signs a server and a client certificate of its own.
// Private keys are mode 0600.
#ifndef ZOTAV_TESTS_COMMON_TLS_CERTS_H
#define ZOTAV_TESTS_COMMON_TLS_CERTS_H

#include <string>

namespace zotest {

struct CertPair {
  std::string certificate;
  std::string key;
};

struct TestCertificates {
  std::string ca;            // the trusted authority's certificate
  std::string stranger_ca;   // an authority nobody trusts
  CertPair server;           // CN=localhost, DNS:localhost, IP:127.0.0.1; 20 days
  CertPair expired;          // as server, but its validity has ended
  CertPair wrong_host;       // for "elsewhere.invalid" only
  CertPair from_stranger;    // as server, signed by the stranger
  CertPair client;           // a client certificate the test CA signed
  CertPair stranger_client;  // a client certificate the stranger signed
};

// Makes every file below `dir`; false (with what failed in *why) when openssl did not.
bool make_test_certificates(const std::string &dir, TestCertificates *out, std::string *why);

// The certificates of this test program, made at the first call in "certs" below the working
// directory; null (after the reason on standard error) when they could not be made.
const TestCertificates *shared_test_certificates();

}  // namespace zotest

#endif

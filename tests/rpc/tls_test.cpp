// tests/rpc/tls_test.cpp — libzorpc's TLS contexts and certificate reading, with certificates the
// openssl command made: what loads, what is refused and why, and the validity the status page
// and the expiry warning rely on.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_server.h"
#include "tls_certs.h"
#include "zorpc_tls.h"

namespace {

// Each row is a set of options for NETTlsCreate with the error it must give. A null certificate,
// key or ca means that the option is not set, so a row can leave out one half of a pair.
TEST(TlsContext, LoadsWhatBelongsTogetherAndSaysWhyElse) {
  const zotest::TestCertificates *c = zotest::shared_test_certificates();
  ASSERT_NE(c, nullptr);
  const std::string missing = "/nonexistent/zotav.pem";
  struct Case {
    const char *what;
    int server;
    const char *certificate, *key, *ca;
    const char *error;  // empty: the context is made
  } cases[] = {
      {"a server pair", 1, c->server.certificate.c_str(), c->server.key.c_str(), nullptr, ""},
      {"a server pair asking for client certificates", 1, c->server.certificate.c_str(),
       c->server.key.c_str(), c->ca.c_str(), ""},
      {"a client trusting the test CA", 0, nullptr, nullptr, c->ca.c_str(), ""},
      {"a client with its own certificate", 0, c->client.certificate.c_str(), c->client.key.c_str(),
       c->ca.c_str(), ""},
      {"a server without a certificate", 1, nullptr, nullptr, nullptr,
       "TLS: a certificate needs its key, and a key its certificate\n"},
      {"a certificate without its key", 0, c->client.certificate.c_str(), nullptr, nullptr,
       "TLS: a certificate needs its key, and a key its certificate\n"},
      {"a missing certificate file", 1, missing.c_str(), c->server.key.c_str(), nullptr,
       "TLS: cannot read the certificate /nonexistent/zotav.pem"},
      {"a key of another certificate", 1, c->server.certificate.c_str(), c->client.key.c_str(),
       nullptr, "does not belong to the certificate"},
      {"a missing authority file", 0, nullptr, nullptr, missing.c_str(),
       "TLS: cannot read the trusted authorities /nonexistent/zotav.pem"},
      {"a missing client authority", 1, c->server.certificate.c_str(), c->server.key.c_str(),
       missing.c_str(), "TLS: cannot read the client authority /nonexistent/zotav.pem"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Value-initialising clears whatever the row does not set, so nothing carries over from one
    // row to the next.
    NetTlsOptions options{};
    options.server = k.server;
    options.certificate = k.certificate;
    options.key = k.key;
    options.ca = k.ca;
    // The buffer starts with text so that success has to empty it: a call that left it alone would
    // fail the comparison with "".
    char error[512] = "untouched";
    NetTls *tls = NETTlsCreate(&options, error, sizeof error);
    if (*k.error == '\0') {
      EXPECT_NE(tls, nullptr) << error;
      EXPECT_STREQ(error, "");
    } else {
      EXPECT_EQ(tls, nullptr);
      // The row needs to hold only part of the message. The one for a foreign key, "does not
      // belong to the certificate", names neither the prefix nor the file.
      EXPECT_NE(std::string(error).find(k.error), std::string::npos) << error;
    }
    // This also runs for the refused rows, where tls is null, so NETTlsFree has to accept null.
    NETTlsFree(tls);
  }
}

TEST(TlsContext, CertificateInfoGivesSubjectAndEndOfValidity) {
  const zotest::TestCertificates *c = zotest::shared_test_certificates();
  ASSERT_NE(c, nullptr);
  char subject[256], error[256];
  long long end = 0;
  ASSERT_EQ(NETTlsCertificateInfo(c->server.certificate.c_str(), subject, sizeof subject, &end,
                                  error, sizeof error),
            0)
      << error;
  EXPECT_STREQ(subject, "CN=localhost");
  long long left = end - static_cast<long long>(time(nullptr));
  // The time left must lie above 19 days (1641600 s) and at most at 20 days (1728000 s). The day
  // between them allows for the time since the shared certificates were made.
  EXPECT_GT(left, 19LL * 86400);
  EXPECT_LE(left, 20LL * 86400);
  // An expired certificate is still read with result 0. The function reports the end of validity
  // and leaves it to the caller to compare that with the clock, as the next check does.
  ASSERT_EQ(NETTlsCertificateInfo(c->expired.certificate.c_str(), subject, sizeof subject, &end,
                                  error, sizeof error),
            0);
  EXPECT_LT(end, static_cast<long long>(time(nullptr)));
  // A key is no certificate; a missing file says so.
  EXPECT_EQ(NETTlsCertificateInfo(c->server.key.c_str(), subject, sizeof subject, &end, error,
                                  sizeof error),
            1);
  EXPECT_NE(std::string(error).find("no certificate in"), std::string::npos) << error;
  EXPECT_EQ(NETTlsCertificateInfo("/nonexistent/zotav.pem", subject, sizeof subject, &end, error,
                                  sizeof error),
            1);
  EXPECT_NE(std::string(error).find("cannot open /nonexistent/zotav.pem"), std::string::npos)
      << error;
}

// A secured descriptor reads and writes through TLS; plain calls on others refuse.
TEST(TlsContext, OnlySecuredDescriptorsGoThroughTls) {
  // This test never puts descriptor 0 under TLS, so it stands for any plain descriptor. Read and
  // write must answer -1 instead of falling back to plain input and output, and pending must be 0,
  // not an error.
  EXPECT_EQ(NETTlsSecured(0), 0);
  char byte = 0;
  EXPECT_EQ(NETTlsRead(0, &byte, 1), -1);
  EXPECT_EQ(NETTlsWrite(0, &byte, 1), -1);
  EXPECT_EQ(NETTlsPending(0), 0);
  NETTlsEnd(0);  // nothing to end: harmless
}

}  // namespace

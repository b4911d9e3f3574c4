// tests/base/tls_setup_test.cpp — the server's own checks on its TLS files, with certificates
// the openssl command made: when the end of a certificate is warned about (from thirty days
// before it, never earlier), which certificates are, and which key files count as private.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "case_dir.h"
#include "test_server.h"
#include "tls_certs.h"
#include "tls_setup.h"

namespace {

// Calls the server's checks on certificate and key files directly and matches what they print or
// report. The expiry tests use shared certificates and capture standard error: one moves an
// invented present around a certificate's real end, the other collects the paths named for each
// combination of settings. The key test changes mode and owner of a private copy from case to
// case.
constexpr long long DAY = 86400;

TEST(CertificateExpiry, IsWarnedFromThirtyDaysBeforeItsEndAndAfterIt) {
  const zotest::TestCertificates *c = zotest::shared_test_certificates();
  ASSERT_NE(c, nullptr);
  char subject[256], error[256];
  long long end = 0;
  // The end is read from the certificate itself, so the cases below hold whatever day it was made.
  ASSERT_EQ(NETTlsCertificateInfo(c->server.certificate.c_str(), subject, sizeof subject, &end,
                                  error, sizeof error),
            0)
      << error;
  // The limit is inclusive: 2592000 seconds left warns, 2592001 does not. Days are rounded up, so
  // 86401 seconds count as 2 days and a single second as 1.
  const struct {
    const char *what;
    long long before_end;  // seconds from "now" to the certificate's end
    const char *warning;   // empty: none
  } cases[] = {
      {"a year left", 365 * DAY, ""},
      {"a second more than thirty days left", 30 * DAY + 1, ""},
      {"thirty days left", 30 * DAY, "expires in 30 days, on "},
      {"a day and a second left", DAY + 1, "expires in 2 days, on "},
      {"a second left", 1, "expires in 1 day, on "},
      {"ended a second ago", -1, "expired on "},
      {"ended a year ago", -365 * DAY, "expired on "},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    testing::internal::CaptureStderr();
    // The present is worked back from the end; a negative before_end puts it after the end, as in
    // the expired cases.
    bool warned = warn_certificate_expiry(c->server.certificate.c_str(),
                                          static_cast<time_t>(end - k.before_end), true);
    std::string said = testing::internal::GetCapturedStderr();
    if (*k.warning == '\0') {
      EXPECT_FALSE(warned);
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_TRUE(warned);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(said.rfind("TLS certificate " + c->server.certificate + " (CN=localhost) ", 0), 0u)
        << said;
    EXPECT_NE(said.find(k.warning), std::string::npos) << said;
    EXPECT_NE(said.find(" UTC\n"), std::string::npos) << said;
  }
  // A file without a certificate has no end to warn about.
  EXPECT_FALSE(warn_certificate_expiry(c->server.key.c_str(), time(nullptr), true));
  // A null path, as with no certificate set, is also expected to give no warning.
  EXPECT_FALSE(warn_certificate_expiry(nullptr, time(nullptr), true));
}

// Which certificates the server warns about: each it serves with, once, whichever of the
// conversations and the administration pages serve with it.
TEST(CertificateExpiry, IsWarnedForEveryCertificateServedOnce) {
  const zotest::TestCertificates *c = zotest::shared_test_certificates();
  ASSERT_NE(c, nullptr);
  // Two different paths, so the output shows which certificate a warning was about.
  const std::string a = c->server.certificate, b = c->wrong_host.certificate;
  const struct {
    const char *what;
    uint16_t port;
    bool only;
    std::string certificate, https_certificate;
    std::vector<std::string> warned;
  } cases[] = {
      {"nothing encrypted", 0, false, "", "", {}},
      {"the TLS port", 8832, false, a, "", {a}},
      {"TLSOnly", 0, true, a, "", {a}},
      {"the TLS pair serving the pages alone", 0, false, a, "", {a}},
      {"the pages' own pair alone", 0, false, "", b, {b}},
      {"the TLS port and the pages' own pair", 8832, false, a, b, {a, b}},
      {"the same file for both", 8832, false, a, a, {a}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    TlsSettings s{};
    s.port = k.port;
    s.only = k.only;
    snprintf(s.certificate, sizeof s.certificate, "%s", k.certificate.c_str());
    // The key is only a name that completes the pair; the test creates no such file.
    snprintf(s.key, sizeof s.key, "%s", k.certificate.empty() ? "" : "tls.key");
    snprintf(s.https_certificate, sizeof s.https_certificate, "%s", k.https_certificate.c_str());
    snprintf(s.https_key, sizeof s.https_key, "%s", k.https_certificate.empty() ? "" : "https.key");
    testing::internal::CaptureStderr();
    // This uses the real time, so the expected warnings depend on both certificates being within
    // thirty days of their end or past it.
    warn_served_certificates(s, time(nullptr), true);
    std::string said = testing::internal::GetCapturedStderr();
    std::vector<std::string> warned;
    // Collects the path after each "TLS certificate ", in order and with repeats, so a file warned
    // about twice fails the comparison. A path ends at the first space and so must not contain
    // one.
    for (size_t at = said.find("TLS certificate "); at != std::string::npos;
         at = said.find("TLS certificate ", at + 1)) {
      size_t path = at + strlen("TLS certificate ");
      warned.push_back(said.substr(path, said.find(' ', path) - path));
    }
    EXPECT_EQ(warned, k.warned) << said;
  }
}

TEST(PrivateKeyFile, OnlyARegularFileOfItsOwnerAloneCounts) {
  const zotest::TestCertificates *c = zotest::shared_test_certificates();
  ASSERT_NE(c, nullptr);
  zotest::CaseDir here;
  const std::string key = (here.dir / "server.key").string();
  // Works on a copy, because the cases change mode and owner and the shared key must stay usable
  // for other tests.
  zotest::write_file(key, zotest::read_file(c->server.key));
  const passwd *other = getpwnam("nobody");
  const struct {
    const char *what;
    std::string path;
    mode_t mode;      // 0: left as it is
    bool another;     // owned by "nobody" instead of this process's user
    const char *why;  // empty: private
  } cases[] = {
      {"owner read and write", key, 0600, false, ""},
      {"owner read only", key, 0400, false, ""},
      {"group read", key, 0640, false, "can be read or written by group or others (mode 0640)"},
      {"others read", key, 0604, false, "can be read or written by group or others (mode 0604)"},
      {"group write", key, 0620, false, "can be read or written by group or others (mode 0620)"},
      {"another user's", key, 0600, true, "belongs to another user"},
      {"a directory", here.dir.string(), 0, false, "is not a regular file"},
      {"missing", key + ".gone", 0, false, "cannot be read: No such file or directory"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    if (k.another && (geteuid() != 0 || other == nullptr)) continue;  // only root can give it away
    // Mode 0 marks the directory and the missing file, on which no chmod is wanted.
    if (k.mode) {
      ASSERT_EQ(chmod(k.path.c_str(), k.mode), 0);
    }
    // Runs for every case that is not skipped and always on the key file, so the case after
    // "another user's" gets the owner back. A group of -1 leaves the group unchanged.
    ASSERT_EQ(chown(key.c_str(), k.another ? other->pw_uid : geteuid(), static_cast<gid_t>(-1)), 0);
    char why[512] = "";
    bool ok = key_file_private(k.path.c_str(), why, sizeof why);
    // The result must be true exactly when no reason is expected.
    EXPECT_EQ(ok, *k.why == '\0') << why;
    if (*k.why) {
      EXPECT_EQ(std::string(why).rfind("TLS key file " + k.path + " ", 0), 0u) << why;
      EXPECT_NE(std::string(why).find(k.why), std::string::npos) << why;
    }
  }
}

}  // namespace

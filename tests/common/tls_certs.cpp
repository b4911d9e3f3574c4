// tests/common/tls_certs.cpp — the TLS tests' authorities and certificates, from the openssl
// command.
#include "tls_certs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "test_server.h"

namespace zotest {

namespace {

// Runs one openssl command line (its output goes to a log in `dir`); false when it failed.
bool openssl(const std::string &dir, const std::string &args, std::string *why) {
  std::string command = "cd '" + dir + "' && openssl " + args + " >>openssl.log 2>&1";
  if (std::system(command.c_str()) == 0) return true;
  *why = "openssl " + args + ": " + read_file(dir + "/openssl.log");
  return false;
}

// Keys on the P-256 curve: made in a millisecond where an RSA key takes a third of a second,
// and every case of a TLS test program makes its own set.
constexpr char NEW_KEY[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";

bool make_authority(const std::string &dir, const std::string &name, std::string *why) {
  return openssl(dir,
                 std::string("req -x509 ") + NEW_KEY + " -nodes -keyout " + name + ".key -out " +
                     name + ".pem -days 3650 -subj '/CN=zotav " + name +
                     "' -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign,cRLSign",
                 why);
}

// A key and a certificate signed by `ca`, with the extensions `ext` (an extension file line).
bool make_signed(const std::string &dir, const std::string &name, const std::string &ca,
                 const std::string &subject, const std::string &ext, int days, CertPair *out,
                 std::string *why) {
  write_file(dir + "/" + name + ".ext", ext + "\n");
  bool ok = openssl(dir,
                    std::string("req ") + NEW_KEY + " -nodes -keyout " + name + ".key -out " +
                        name + ".csr -subj '" + subject + "'",
                    why) &&
            openssl(dir,
                    "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                        ".key -CAcreateserial -out " + name + ".pem -days " + std::to_string(days) +
                        " -extfile " + name + ".ext",
                    why);
  if (!ok) return false;
  out->certificate = dir + "/" + name + ".pem";
  out->key = dir + "/" + name + ".key";
  chmod(out->key.c_str(), 0600);
  return true;
}

}  // namespace

bool make_test_certificates(const std::string &dir, TestCertificates *out, std::string *why) {
  mkdir(dir.c_str(), 0700);
  const std::string server_ext =
      "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth";
  const std::string client_ext = "extendedKeyUsage=clientAuth";
  bool ok =
      make_authority(dir, "ca", why) && make_authority(dir, "stranger", why) &&
      make_signed(dir, "server", "ca", "/CN=localhost", server_ext, 20, &out->server, why) &&
      make_signed(dir, "expired", "ca", "/CN=localhost", server_ext, -1, &out->expired, why) &&
      make_signed(dir, "wrong_host", "ca", "/CN=elsewhere.invalid",
                  "subjectAltName=DNS:elsewhere.invalid\nextendedKeyUsage=serverAuth", 20,
                  &out->wrong_host, why) &&
      make_signed(dir, "from_stranger", "stranger", "/CN=localhost", server_ext, 20,
                  &out->from_stranger, why) &&
      make_signed(dir, "client", "ca", "/CN=zotav test client", client_ext, 20, &out->client,
                  why) &&
      make_signed(dir, "stranger_client", "stranger", "/CN=zotav stranger client", client_ext, 20,
                  &out->stranger_client, why);
  out->ca = dir + "/ca.pem";
  out->stranger_ca = dir + "/stranger.pem";
  return ok;
}

const TestCertificates *shared_test_certificates() {
  static TestCertificates made;
  static const TestCertificates *result = [] {
    std::string why;
    if (make_test_certificates((std::filesystem::current_path() / "certs").string(), &made, &why))
      return &made;
    fprintf(stderr, "%s\n", why.c_str());
    return static_cast<TestCertificates *>(nullptr);
  }();
  return result;
}

}  // namespace zotest

// base/account.cpp — the account check: the shadow entry's hash against the password, with the
// same hash work for every outcome.
#include "account.h"

#include <crypt.h>
#include <pwd.h>
#include <shadow.h>

#include <cstring>
#include <string>

namespace {

uint64_t hash_work = 0;

// A stored hash that no password can match: empty, or marked locked or disabled.
bool unusable_hash(const char *hash) {
  return !hash || hash[0] == '\0' || hash[0] == '!' || hash[0] == '*';
}

// A hash of the system's preferred method for a password nobody knows, made once per process.
// Empty when the library offers no method; then there is nothing to hash against.
const std::string &dummy_hash() {
  static std::string hash;
  static bool made = false;
  if (made) return hash;
  made = true;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) return hash;
  struct crypt_data data;
  memset(&data, 0, sizeof data);
  const char *made_hash = crypt_r("zotav-no-such-account", salt, &data);
  if (!unusable_hash(made_hash)) hash = made_hash;
  return hash;
}

// The one password-hash computation of an account check.
const char *hash_password(const char *password, const char *against) {
  hash_work++;
  if (against == nullptr || against[0] == '\0') return nullptr;
  return crypt(password, against);
}

}  // namespace

AccountCheck is_authenticated(const char *name, const char *password,
                              const struct passwd **account) {
  *account = nullptr;
  const std::string &dummy = dummy_hash();
  AccountCheck refusal = ACCOUNT_ADMITTED;
  const struct passwd *found = nullptr;
  const char *hash = nullptr;
  if (!name || !password || !name[0] || !password[0] || strlen(name) > LOGON_TEXT_MAX ||
      strlen(password) > LOGON_TEXT_MAX) {
    refusal = ACCOUNT_MISSING;
  } else if ((found = getpwnam(name)) == nullptr) {
    refusal = ACCOUNT_UNKNOWN;
  } else {
    hash = found->pw_passwd;
    if (hash && strcmp(hash, "x") == 0) {
      const struct spwd *shadow = getspnam(name);
      hash = shadow ? shadow->sp_pwdp : nullptr;
    }
    if (unusable_hash(hash)) refusal = ACCOUNT_MISMATCH;
  }
  // The same work whatever the outcome: a refused account is hashed against the dummy.
  std::string stored = refusal == ACCOUNT_ADMITTED ? hash : dummy;
  const char *computed =
      hash_password(password && strlen(password) <= LOGON_TEXT_MAX ? password : "", stored.c_str());
  if (refusal == ACCOUNT_ADMITTED &&
      (unusable_hash(computed) || strcmp(computed, stored.c_str()) != 0))
    refusal = ACCOUNT_MISMATCH;
  if (refusal == ACCOUNT_ADMITTED) *account = found;
  return refusal;
}

uint64_t logon_hash_work() { return hash_work; }

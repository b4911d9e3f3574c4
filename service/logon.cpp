// service/logon.cpp — logging the child process on to a system account.
//
// A client proves a system account's name and password; the child then drops every privilege
// of the server (supplementary groups, group and user id) and serves the rest of the
// conversation as that account. Until a logon has succeeded no connect path reaches a data
// source, unless the administrator switched logons off. Passwords are guessed no further than
// the third failure: then the conversation ends. Nothing here ever writes a password anywhere.
#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "counters.h"
#include "logging.h"
#include "service.h"
#include "service_functions.h"
#include "settings.h"

namespace {

constexpr char LOGON_REFUSED[] =
    "valid logonuser and logonpassword must be specified to gain access to this system";

enum : int32_t { NATIVE_MISSING = 14, NATIVE_NO_ACCOUNT = 15, NATIVE_MISMATCH = 16 };

bool logon_succeeded = false;
int failed_logons = 0;

bool logons_disabled() {
  uint32_t flags = 0;
  if (get_flags_from_registry(&flags) != 0) flags = 0;
  return (flags & FLAG_AUTH_DISABLED) != 0;
}

int refuse(int32_t native) {
  record_warning(tav_global_handle, LOGON_REFUSED, "28000", native);
  return -1;
}

// A stored hash that no password can match: empty, or marked locked or disabled.
bool unusable_hash(const char *hash) { return !hash || hash[0] == '\0' || hash[0] == '!' || hash[0] == '*'; }

// The text of a logon argument: descrambled when it comes in the scrambled form. False when it
// is longer than a logon text may be, in either form.
bool logon_text(int32_t length, const char *data, std::string *text) {
  InText received = in_text(length, data);
  if (received.text.size() > LOGON_TEXT_MAX) return false;
  if (received.text.size() >= 2 && received.text[0] == 'X' && received.text[1] == 'X')
    *text = faze(std::string_view(received.text).substr(2), FAZE_DESCRAMBLE);
  else
    *text = std::move(received.text);
  return true;
}

// Becomes the account for good: supplementary groups, group id, then user id.
bool become(const struct passwd *account) {
  if (geteuid() != 0) return true;
  return initgroups(account->pw_name, account->pw_gid) == 0 && setgid(account->pw_gid) == 0 &&
         setuid(account->pw_uid) == 0;
}

[[noreturn]] void end_conversation_after_guessing() {
  if (logging & LOG_RETURN) log_msg("-s_wauthenticate() too many failed logons\n");
  tav_end_conversation(nullptr);
  fflush(nullptr);
  _exit(LOGON_LIMIT_EXIT_STATUS);
}

int16_t failed_logon() {
  count_failed_logon();
  if (++failed_logons >= LOGON_ATTEMPTS) end_conversation_after_guessing();
  return -1;
}

}  // namespace

int is_authenticated(const char *name, const char *password, const struct passwd **account) {
  *account = nullptr;
  if (!name || !password || !name[0] || !password[0] || strlen(name) > LOGON_TEXT_MAX ||
      strlen(password) > LOGON_TEXT_MAX)
    return refuse(NATIVE_MISSING);
  const struct passwd *found = getpwnam(name);
  if (!found) return refuse(NATIVE_NO_ACCOUNT);
  const char *hash = found->pw_passwd;
  if (hash && strcmp(hash, "x") == 0) {
    const struct spwd *shadow = getspnam(name);
    if (!shadow) return refuse(NATIVE_MISMATCH);
    hash = shadow->sp_pwdp;
  }
  if (unusable_hash(hash)) return refuse(NATIVE_MISMATCH);
  const char *computed = crypt(password, hash);
  if (unusable_hash(computed) || strcmp(computed, hash) != 0) return refuse(NATIVE_MISMATCH);
  *account = found;
  return 0;
}

bool logon_satisfied() { return logon_succeeded || logons_disabled(); }

int16_t s_wauthenticate(int32_t username_length, const char *username, int32_t password_length,
                        const char *password) {
  if (logons_disabled()) return 0;
  std::string name, secret;
  if (!logon_text(username_length, username, &name) ||
      !logon_text(password_length, password, &secret)) {
    refuse(NATIVE_MISSING);
    return failed_logon();
  }
  if (logging & LOG_ENTRY) log_msg("s_wauthenticate(%s)\n", name.c_str());
  const struct passwd *account = nullptr;
  int checked = is_authenticated(name.c_str(), secret.c_str(), &account);
  explicit_bzero(secret.data(), secret.size());
  if (checked != 0) return failed_logon();
  remember_connect_settings();
  if (!become(account)) {
    refuse(NATIVE_MISMATCH);
    return failed_logon();
  }
  logon_succeeded = true;
  raise_block_limit_after_logon();
  return 0;
}

// service/logon.cpp — logging the child process on to a system account.
//
// A client proves a system account's name and password; the child then drops every privilege
// of the server (supplementary groups, group and user id) and serves the rest of the
// conversation as that account, holding nothing the server opened before: its standard
// descriptors point at /dev/null and its logs and traces are reopened as the account. Until a
// logon has succeeded no connect path reaches a data source, unless the administrator switched
// logons off; then the child becomes the RunAs account before its first connect, so that no
// driver ever runs as the superuser for a client nobody checked.
//
// Guessing is limited twice: the third failure ends the conversation, and every attempt is
// first admitted by the parent, which counts failures per client address (logon_guard.h). The
// account check itself (account.h) costs the same for every outcome. Nothing here ever writes a
// password anywhere.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "account.h"
#include "counters.h"
#include "logging.h"
#include "logon_guard.h"
#include "service.h"
#include "service_functions.h"
#include "settings.h"

namespace {

constexpr char LOGON_REFUSED[] =
    "valid logonuser and logonpassword must be specified to gain access to this system";

bool logon_succeeded = false;
bool run_as_without_logon = false;
// Set once the child has become the RunAs account: the session was admitted without a logon,
// and stays so even when the account cannot read the settings file that said so.
bool ran_as_configured = false;
int failed_logons = 0;

bool logons_disabled() {
  uint32_t flags = 0;
  if (get_flags_from_registry(&flags) != 0) flags = 0;
  return (flags & FLAG_AUTH_DISABLED) != 0;
}

int refuse(AccountCheck native) {
  record_warning(tav_global_handle, LOGON_REFUSED, "28000", native);
  return -1;
}

// The text of a logon argument: descrambled when it comes in the scrambled form. False when it
// is longer than a logon text may be, in either form.
bool logon_text(int32_t length, const char *data, std::string *text) {
  InText received = in_text(length, data);
  if (received.text.size() > LOGON_TEXT_MAX) return false;
  if (received.text.size() >= 2 && received.text[0] == 'X' && received.text[1] == 'X')
    *text = faze(std::string_view(received.text).substr(2), FAZE_DESCRAMBLE);
  else *text = std::move(received.text);
  return true;
}

// Points a standard descriptor that is not the client's connection at /dev/null.
void park_standard_descriptors() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; fd++) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) continue;
    if (null_fd < 0) null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return;
    dup2(null_fd, fd);
  }
  if (null_fd > 2) close(null_fd);
}

// Lets go of what the server opened as root: output files, logs and the trace. The
// per-connection log is handed to the account, so that it goes on in the same file.
void shed_server_descriptors(const struct passwd *account) {
  park_standard_descriptors();
  log_hand_over(account->pw_uid, account->pw_gid);
  mtlog_close();
  RPCCloseTraceFile();
}

// Becomes the account for good: supplementary groups, group id, then user id.
bool become(const struct passwd *account) {
  if (geteuid() != 0) return true;
  if (initgroups(account->pw_name, account->pw_gid) != 0 || setgid(account->pw_gid) != 0)
    return false;
  shed_server_descriptors(account);
  return setuid(account->pw_uid) == 0 && geteuid() != 0;
}

// With logons switched off: becomes the RunAs account, once, while still the superuser.
bool run_as_configured_account() {
  if (geteuid() != 0) return true;
  char name[RUN_AS_SIZE];
  get_runas_from_registry(name, sizeof name);
  const struct passwd *account = getpwnam(name);
  if (!account || account->pw_uid == 0) {
    if (logging & LOG_RETURN) log_msg("-RunAs account %s not usable\n", name);
    return false;
  }
  remember_connect_settings();
  if (!become(account)) return false;
  logon_deadline_cancel();
  ran_as_configured = true;
  return true;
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

bool logon_satisfied() {
  if (logon_succeeded || ran_as_configured) return true;
  if (!logons_disabled()) return false;
  return !run_as_without_logon || run_as_configured_account();
}

void set_run_as_without_logon(bool on) { run_as_without_logon = on; }

int16_t s_wauthenticate(int32_t username_length, const char *username, int32_t password_length,
                        const char *password) {
  if (logons_disabled()) {
    logon_deadline_cancel();
    return 0;
  }
  std::string name, secret;
  if (!logon_text(username_length, username, &name) ||
      !logon_text(password_length, password, &secret)) {
    refuse(ACCOUNT_MISSING);
    return failed_logon();
  }
  if (logging & LOG_ENTRY) log_msg("s_wauthenticate(%s)\n", name.c_str());
  if (!logon_guard_admit(0)) {
    explicit_bzero(secret.data(), secret.size());
    refuse(ACCOUNT_MISMATCH);
    return failed_logon();
  }
  const struct passwd *account = nullptr;
  AccountCheck checked = is_authenticated(name.c_str(), secret.c_str(), &account);
  explicit_bzero(secret.data(), secret.size());
  if (checked != ACCOUNT_ADMITTED) {
    refuse(checked);
    return failed_logon();
  }
  logon_guard_succeeded(0);
  remember_connect_settings();
  if (!become(account)) {
    refuse(ACCOUNT_MISMATCH);
    return failed_logon();
  }
  logon_succeeded = true;
  raise_block_limit_after_logon();
  logon_deadline_cancel();
  return 0;
}

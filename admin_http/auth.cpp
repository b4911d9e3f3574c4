// admin_http/auth.cpp — who may use the pages that change the server.
//
// Exactly one system account administers: the one that HTTPAdmin names. A browser sends its
// name and password with every request (HTTP Basic); the name may be typed in any letter case,
// but the password checked is always that of the HTTPAdmin account itself, so no other account
// whose name differs only in case gets in with its own password. The password is checked by
// the same account check as a session logon, without any change of user. Nothing here writes
// a password anywhere.
#include <cctype>
#include <cstring>
#include <memory>
#include <strings.h>

#include "account.h"
#include "http.h"
#include "logon_guard.h"
#include "settings.h"

namespace {

constexpr size_t ADMIN_NAME_ROOM = 100;

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t base64_run(const char *text) {
  size_t n = 0;
  while (text[n] && base64_value(static_cast<unsigned char>(text[n])) >= 0) n++;
  return n;
}

void refuse(http_request *request, char *body, size_t *length) {
  size_t n = sizeof AUTH_REFUSAL_TEXT - 1;
  if (*length < n + 1) n = 0;
  memcpy(body, AUTH_REFUSAL_TEXT, n);
  body[n] = '\0';
  *length = n;
  request->status = 401;
}

// Forgets a secret before its memory is given back.
void wipe(char *p, size_t n) {
  volatile char *v = p;
  while (n--) *v++ = 0;
}

}  // namespace

size_t base64decode_len(const char *text) {
  size_t groups = (base64_run(text) + 3) / 4;
  return groups * 3 + 1;
}

size_t base64decode_binary(unsigned char *output, const char *text) {
  size_t run = base64_run(text);
  size_t out = 0;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < run; i++) {
    bits = (bits << 6) | uint32_t(base64_value(static_cast<unsigned char>(text[i])));
    held += 6;
    if (held >= 8) {
      held -= 8;
      output[out++] = static_cast<unsigned char>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  output[out] = 0;
  return out;
}

size_t base64decode(char *output, const char *text) {
  return base64decode_binary(reinterpret_cast<unsigned char *>(output), text);
}

int validate_user(const char *user, const char *password) {
  const struct passwd *account = nullptr;
  return is_authenticated(user, password, &account) == ACCOUNT_ADMITTED ? 0 : -1;
}

int authorised(http_request *request, char *body, size_t *length) {
  http_log("\tAuthorising\n");
  char admin[ADMIN_NAME_ROOM];
  if (get_httpadmin_from_registry(admin, sizeof admin) != 0) admin[0] = '\0';
  if (strcasecmp(admin, "disabled") == 0) {
    http_log("\tAuthorisation not enabled\n");
    return 1;
  }
  const char *field = find_hd_field(request, "authorization");
  if (!field || field[0] == '\0') {
    http_log("Cannot find authorization header field\n");
    request->status = 401;
    *length = 0;
    body[0] = '\0';
    return 0;
  }
  const char *p = field;
  while (*p == ' ') p++;
  while (*p && *p != ' ') p++;
  while (*p == ' ') p++;
  if (*p == '\0') {
    http_log("Stepped over BASIC and nothing left\n");
    refuse(request, body, length);
    return 0;
  }
  size_t room = base64decode_len(p);
  auto decoded = std::make_unique<char[]>(room);
  base64decode(decoded.get(), p);
  // A NUL byte inside the credentials ends them, so a name cannot carry hidden bytes.
  char *colon = strchr(decoded.get(), ':');
  if (!colon) {
    http_log("Stepped over username and nothing left\n");
    wipe(decoded.get(), room);
    refuse(request, body, length);
    return 0;
  }
  *colon = '\0';
  const char *user = decoded.get();
  const char *password = colon + 1;
  http_log("auth: %s\n", user);
  bool is_admin = admin[0] != '\0' && strcasecmp(user, admin) == 0;
  // Every set of credentials is admitted by the parent's count of failures per address, and
  // costs one password check whatever the name, so neither guessing nor timing pays.
  if (!logon_guard_admit(request->peer_address)) {
    http_log("Logon refused: too many failed logons from this address\n");
    wipe(decoded.get(), room);
    refuse(request, body, length);
    return 0;
  }
  bool password_ok = validate_user(admin, password) == 0;
  bool accepted = is_admin && password_ok;
  if (!accepted && !is_admin) http_log("Logon with non-admin username %s\n", user);
  wipe(decoded.get(), room);
  if (accepted) {
    logon_guard_succeeded(request->peer_address);
    return 1;
  }
  refuse(request, body, length);
  return 0;
}

// base/account.h — the check of a system account's name and password.
//
// The logon of a session and the Basic authentication of the administration pages prove the
// same thing, so they share this one check. It only answers: the caller decides what a refusal
// means for its client (a session records a warning, the pages answer 401). Every outcome costs
// the same password-hash work, a dummy hash of the system's preferred method standing in for an
// unknown or locked account, so the time a refusal takes does not tell which accounts exist.
// Nothing here ever writes a password anywhere.
#ifndef ZOTAV_BASE_ACCOUNT_H
#define ZOTAV_BASE_ACCOUNT_H

#include <cstddef>
#include <cstdint>

struct passwd;

// The outcome of an account check. A refusal's value is the native code a session reports it
// under.
enum AccountCheck : int32_t {
  ACCOUNT_ADMITTED = 0,
  ACCOUNT_MISSING = 14,   // no name or password, or one longer than LOGON_TEXT_MAX
  ACCOUNT_UNKNOWN = 15,   // no such account
  ACCOUNT_MISMATCH = 16,  // wrong password, or the account is locked or has none
};

constexpr size_t LOGON_TEXT_MAX = 99;  // longer names or passwords are refused

// Checks `password` against the account `name`. *account gets the account when admitted,
// nullptr otherwise.
AccountCheck is_authenticated(const char *name, const char *password,
                              const struct passwd **account);

// How many password hashes the account checks of this process have computed: one per check,
// whatever its outcome.
uint64_t logon_hash_work();

#endif

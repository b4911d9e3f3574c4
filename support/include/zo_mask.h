// zo_mask.h — finding and hiding the secrets in a text before it is logged, traced or shown.
//
// One reader serves every log, trace and error text of zotav and the connection strings that
// the server hands back: a connection string ("UID=ann;PWD={a;b}") and SQL text ("ALTER ROLE r
// PASSWORD 'x'", "CREATE USER u IDENTIFIED BY x") alike. Drivers and databases read these texts
// their own ways (one honours braces, another stops at the first ";", one escapes quotes by
// doubling, another by a backslash), so where the readings differ the secret is taken to run
// as far as the longest of them: the mask may hide more than the secret, never less.
//
// Secrets are the value after any key or word that is PWD or ends with PASSWORD (any case)
// followed by "=" or by a literal, and the literal after IDENTIFIED [WITH plugin] BY|AS and
// after a following REPLACE. A value after "=" is always replaced, an empty one included, so a
// log never tells an empty password from another.
//
// libzorpc builds its own hidden copy of this file (as of the hash tables), since it links
// nothing of libzosupp.
#ifndef ZO_MASK_H
#define ZO_MASK_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zo_export.h"

namespace zo {

inline constexpr std::string_view MASK_TEXT = "****";

// Where one secret lies in a text: [begin, end). `assigned` when it followed "=".
struct SecretSpan {
  size_t begin;
  size_t end;
  bool assigned;
};

// Every secret of `text`, in order, none overlapping.
ZO_MASK_API std::vector<SecretSpan> find_secrets(std::string_view text);

// A copy of `text` with every secret replaced by MASK_TEXT. A secret whose text, unbraced
// text or %-decoded text equals one of `shown` is kept as it is (a value the reader supplied
// itself; "" in `shown` keeps empty values).
ZO_MASK_API std::string mask_secrets(std::string_view text,
                                     std::span<const std::string> shown = {});

// The secrets of `text` as they are written, and unbraced where braced: what mask_secrets'
// `shown` takes to keep the values a client supplied in its own request.
ZO_MASK_API std::vector<std::string> secret_values(std::string_view text);

}  // namespace zo

#endif

// tests/common/sanitized.h — whether this test program is built with AddressSanitizer, whose
// allocator keeps freed memory in quarantine and whose every allocation unwinds the stack: the
// cases about resident memory or about very long reads take that into account.
#ifndef ZOTAV_TESTS_SANITIZED_H
#define ZOTAV_TESTS_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__)  // GCC
inline constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZED = true;
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif

#endif

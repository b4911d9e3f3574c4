/* zo_export.h — marks the functions that the zotav libraries export.
 *
 * The libraries are built with hidden visibility; only declarations marked ZO_EXPORT are
 * part of their interface. ZO_HASH_API marks the hash-table functions, of which the RPC
 * runtime keeps a private copy: built into libzorpc they stay hidden. ZO_MASK_API marks the
 * secret masking of zo_mask.h, of which the runtime keeps a private copy in the same way. */
#ifndef ZO_EXPORT_H
#define ZO_EXPORT_H

#define ZO_EXPORT __attribute__((visibility("default")))

#ifdef ZO_HASH_PRIVATE_COPY
#define ZO_HASH_API __attribute__((visibility("hidden")))
#else
#define ZO_HASH_API ZO_EXPORT
#endif
#define ZO_MASK_API ZO_HASH_API

#ifdef __cplusplus
#define ZO_BEGIN_DECLS extern "C" {
#define ZO_END_DECLS }
#else
#define ZO_BEGIN_DECLS
#define ZO_END_DECLS
#endif

#endif

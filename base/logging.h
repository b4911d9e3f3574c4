// base/logging.h — the server log and the per-connection log of this process.
//
// Each process writes its own files, named with its process number, and flushes every
// message, so a log is complete when the process dies.
//
// The server log (mtlog) is written while the level set by mtlog_set_level has
// LOGGING_SERVER_LOG (0x800). Its file is "<LogDir>/zotavstart.log_<pid>", LogDir coming from
// "zotavserver.ini", and is opened at the first message. A forked child calls mtlog_close()
// after its one line into the inherited file; its next message opens a file of its own.
//
// The per-connection log (log_init, log_msg) traces the service functions. Its directory and
// level come from section {Settings} of a second settings file ("odbc.ini"); the level lands in
// `logging`, whose masks the callers test before each message: 0x1 entry, 0x2 return.
//
// Both logs are opened append-only, created with mode 0600, never through a symbolic link, and
// used only when the opened file is a regular file with one link owned by the effective user.
// Any other file, like a file that cannot be opened, silently disables the message; the next
// message tries again. Every message passes zo::mask_secrets on its way to either file, so no
// password a client sent (in a connection string or in SQL) reaches a log.
#ifndef ZOTAV_BASE_LOGGING_H
#define ZOTAV_BASE_LOGGING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Level of the per-connection log: bit 0x1 traces entries, 0x2 returns (lines starting "-").
enum : int { LOG_ENTRY = 0x1, LOG_RETURN = 0x2 };
extern int logging;

// log_init option: each per-connection line starts with "(<seconds>) ".
enum : int { LOG_OPTION_TIMESTAMP = 0x1 };

// Messages are formatted into 4096 bytes; longer ones are cut and followed by this line.
inline constexpr size_t LOG_BUFFER_SIZE = 4096;
inline constexpr const char LOG_TRUNCATED_LINE[] = "** Logging/Tracing buffer truncated **\n";
inline constexpr const char LOG_TOO_LONG_MESSAGE[] = "String too long to log\n";

// ---- Server log ---------------------------------------------------------------------------

// Writes "(<seconds>) " and the message when the level has 0x800. With a null format the call
// only opens the file.
void mtlog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mtlog_set_level(uint32_t level);
uint32_t mtlog_level();
// Closes this process's handle on the server log; the next message opens
// "zotavstart.log_<own pid>".
void mtlog_close();
// Writes out anything buffered; the parent calls it (with stdout and stderr) before each fork.
void mtlog_flush();

// ---- Per-connection log -------------------------------------------------------------------

// Sets the file name "<LogDir>/<log_name>_<pid>" (LogDir default "/tmp/") and the level from
// settings_file. Does nothing while the log file is open. A missing or over-long log_name, or a
// name that would not fit in 511 characters, gives "zotav_fallback_<pid>.log" in the working
// directory. Without a settings_file neither directory nor level is read.
void log_init(const char *log_name, const char *settings_file, int options);

// Writes one message; it does not look at `logging` (the callers do).
void log_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Gives the open per-connection log file to the account (uid, gid) and closes it, so that the
// next message reopens it as that account. Called when a child drops the superuser's identity.
void log_hand_over(uint32_t uid, uint32_t gid);

// The name log_msg writes to; empty until one is set.
const char *log_file_name();

#endif

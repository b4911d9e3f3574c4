// server/slots.cpp — taking, reaping and trimming connection slots, and forking the children.
//
// Children are reaped only at the parent's chosen points (before each accept, at each idle
// wake-up, and while counting a client's connections), never from a signal handler, so the
// list is touched by one flow of control only.
#include "slots.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "access.h"
#include "logging.h"
#include "server.h"
#include "settings.h"
#include "stats.h"
#include "logon_fail.h"
#include "zorpc_net.h"

void close_guard(ConnectionSlot *slot) {
  if (slot->guard_fd >= 0) close(slot->guard_fd);
  slot->guard_fd = -1;
}

int create_new_thread_entry(ConnectionSlot **head, uint32_t max_in_use, ConnectionSlot **slot) {
  mtlog("Creating new thread entry\n");
  *slot = nullptr;
  ConnectionSlot *free_slot = nullptr;
  int position = 0;
  int free_position = 0;
  uint32_t in_use = 0;
  for (ConnectionSlot *s = *head; s != nullptr; s = s->next, position++) {
    if (s->state == SLOT_IN_USE) {
      in_use++;
    } else if (free_slot == nullptr) {
      free_slot = s;
      free_position = position;
      if (max_in_use == 0) break;
    }
  }
  if (max_in_use != 0) {
    mtlog("Maximum threads/processes in use\n");
    if (in_use >= max_in_use) return SLOT_MAX_REACHED;
  }
  if (free_slot != nullptr) {
    mtlog("\tEmpty entry found at position %d\n", free_position);
    *slot = free_slot;
    return SLOT_OK;
  }
  mtlog("\tNo empty entries found\n");
  auto *made = static_cast<ConnectionSlot *>(calloc(1, sizeof(ConnectionSlot)));
  if (made == nullptr) return SLOT_NO_MEMORY;
  made->client_socket = -1;
  made->guard_fd = -1;
  made->next = *head;
  *head = made;
  mtlog("\tNew slot placed at start of list\n");
  *slot = made;
  return SLOT_OK;
}

static_assert(LOGON_TIMEOUT_EXIT_STATUS == EXIT_LOGON_TIMEOUT, "one exit status per reason");

namespace {

// A child that its call watch ended is logged and audited with the reason and its client.
void note_watched_end(const ConnectionSlot *slot, int status, uint32_t flags) {
  if (!WIFEXITED(status)) return;
  const int code = WEXITSTATUS(status);
  const char *why = code == EXIT_CALL_TIMEOUT  ? "its call ran longer than CallTimeout"
                    : code == EXIT_CLIENT_GONE ? "its client hung up during a call"
                                               : nullptr;
  if (why == nullptr) return;
  mtlog("\tChild %d of %s ended: %s\n", static_cast<int>(slot->pid), slot->client_address, why);
  // The child's own standard error is /dev/null once it has dropped its privileges, so the
  // parent tells it on the server's.
  fprintf(stderr, "Session %d ended: %s\n", static_cast<int>(slot->pid),
          code == EXIT_CALL_TIMEOUT ? "call ran longer than CallTimeout"
                                    : "client hung up during a call");
  if (flags & FLAG_AUDIT)
    audit_event(code == EXIT_CALL_TIMEOUT ? AUDIT_ENDED_CALL_TIMEOUT : AUDIT_ENDED_CLIENT_GONE,
                slot->client_address, "");
}

}  // namespace

void exited_thread(ConnectionSlot *slot, StatsSegment *stats, uint32_t flags) {
  mtlog("Cleaning up exited thread\n");
  if (slot->state != SLOT_IN_USE) {
    mtlog("\tProcess slot not in use\n");
    return;
  }
  mtlog("\tChecking process %d\n", static_cast<int>(slot->pid));
  int status = 0;
  // A slot without a child must never reach waitpid: a process number of 0 or less would
  // reap some other child of the process group.
  pid_t got = slot->pid > 0 ? waitpid(slot->pid, &status, WNOHANG) : -1;
  if (got == 0) {
    mtlog("\tStill running\n");
    return;
  }
  if (got < 0) {
    int err = slot->pid > 0 ? errno : ECHILD;
    mtlog("\tError %d from waitpid(), errno=%d\n", static_cast<int>(got), err);
    fprintf(stderr, "Failed call to waitpid(%d,...)\n- %s\n", static_cast<int>(slot->pid),
            strerror(err));
    status = 0;
  }
  mtlog("\tChild %d exited with code %d\n", static_cast<int>(slot->pid), (status >> 8) & 0xff);
  if (got > 0) note_watched_end(slot, status, flags);
  if (stats != nullptr) update_stats(stats, STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
  bool timed_out = got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == LOGON_TIMEOUT_EXIT_STATUS;
  if (timed_out) mtlog("Logon timeout - conversation from %s ended\n", slot->client_address);
  if ((flags & FLAG_AUDIT) && timed_out)
    audit_event(AUDIT_LOGON_TIMEOUT, slot->client_address, nullptr);
  if (flags & FLAG_AUDIT) audit_event(AUDIT_DISCONNECT, "", "");
  close_guard(slot);
  slot->state = SLOT_FREE;
}

void cleanup_exited_threads(ConnectionSlot **head, StatsSegment *stats, uint32_t flags) {
  mtlog("Cleaning up exited threads\n");
  int spare = 0;
  ConnectionSlot **link = head;
  while (*link != nullptr) {
    ConnectionSlot *s = *link;
    exited_thread(s, stats, flags);
    if (s->state == SLOT_FREE && ++spare > MAX_SPARE_SLOTS) {
      mtlog("Too many spare slots - freeing some\n");
      *link = s->next;
      free(s);
      continue;
    }
    link = &s->next;
  }
}

pid_t start_new_process(ConnectionSlot *slot, StatsSegment *stats) {
  // Whatever is buffered now would otherwise be written once more by the child.
  mtlog_flush();
  fflush(stdout);
  fflush(stderr);
  mtlog("start_new_process()\n");
  slot->flags |= SLOT_FLAG_STARTED;
  close_guard(slot);
  int child_end = -1;
  if (!logon_guard_channel(&slot->guard_fd, &child_end)) slot->guard_fd = -1;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    mtlog("\tFailed to fork, errno = %d\n", err);
    fprintf(stderr, "Failed to fork for child process\n- %s\n", strerror(err));
    // One error-text packet, so that the client reports the text instead of reading the
    // first bytes of it as a packet length.
    NETSendErrorTexts(slot->client_socket, "***** Quorbis, Service startup failed : \n",
                      strerror(err));
    if (child_end >= 0) close(child_end);
    close_guard(slot);
    return START_FAILED;
  }
  if (pid > 0) {
    mtlog("\tNew process %d\n", static_cast<int>(pid));
    slot->start_result = 0;
    slot->pid = pid;
    if (child_end >= 0) close(child_end);
    close(slot->client_socket);
    slot->client_socket = -1;
    return pid;
  }
  mtlog("\t(child)Detaching shared memory\n");
  detach_shared_memory(stats);
  mtlog_close();
  close_guard(slot);
  logon_guard_attach(child_end);
  return START_IN_CHILD;
}

unsigned slot_count(const ConnectionSlot *head) {
  unsigned n = 0;
  for (; head != nullptr; head = head->next) n++;
  return n;
}

unsigned slots_in_use_count(const ConnectionSlot *head) {
  unsigned n = 0;
  for (; head != nullptr; head = head->next)
    if (head->state == SLOT_IN_USE) n++;
  return n;
}

void free_slot_list(ConnectionSlot **head) {
  while (*head != nullptr) {
    ConnectionSlot *s = *head;
    *head = s->next;
    free(s);
  }
}

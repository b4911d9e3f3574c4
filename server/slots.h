// server/slots.h — the standalone parent's connection slots, one per child it serves a client in.
//
// The slots form a singly linked list owned by the single-threaded parent: it counts live
// connections (for MaxThreadCount and the per-client limit), notices children that have ended
// and reaps them. Children get a copy at fork time and ignore it.
#ifndef ZOTAV_SERVER_SLOTS_H
#define ZOTAV_SERVER_SLOTS_H

#include <cstdint>
#include <sys/types.h>

struct StatsSegment;

enum { SLOT_FREE = 0, SLOT_IN_USE = 1 };
enum { SLOT_FLAG_STARTED = 0x1 };
enum { SLOT_ADDRESS_SIZE = 52 };
// Free slots the trimming keeps.
enum { MAX_SPARE_SLOTS = 5 };

// Results of create_new_thread_entry.
enum { SLOT_OK = 0, SLOT_NO_MEMORY = -1, SLOT_MAX_REACHED = -2 };

struct ConnectionSlot {
  int state;                               // SLOT_FREE or SLOT_IN_USE
  pid_t pid;                               // the child's process number; 0 before it exists
  pid_t start_result;                      // what start_new_process returned
  int client_socket;                       // closed by the parent once the child owns it
  const char *inactivity_timeout;          // the parent's Timeout text
  int flags;                               // SLOT_FLAG_STARTED once a child was started
  char client_address[SLOT_ADDRESS_SIZE];  // dotted IPv4 address, empty when unknown
  ConnectionSlot *next;
  int guard_fd = -1;       // the parent's end of the child's logon channel, or -1
  uint32_t client_ip = 0;  // the client's IPv4 address, network order
};

// Takes a slot under `max_in_use` (0 = no limit): SLOT_OK with *slot to fill, SLOT_NO_MEMORY,
// or SLOT_MAX_REACHED (*slot is then null).
int create_new_thread_entry(ConnectionSlot **head, uint32_t max_in_use, ConnectionSlot **slot);

// Reaps the slot's child when it has ended (counting the disconnection in `stats` when given
// and writing a DISCONNECT audit record when `flags` has the audit bit) and frees the slot.
void exited_thread(ConnectionSlot *slot, StatsSegment *stats, uint32_t flags);

// Reaps every ended child and keeps at most MAX_SPARE_SLOTS free slots.
void cleanup_exited_threads(ConnectionSlot **head, StatsSegment *stats, uint32_t flags);

// Results of start_new_process besides the child's process number in the parent.
enum { START_FAILED = 0, START_IN_CHILD = 1 };

// Forks the slot's child: START_IN_CHILD in the child, the child's process number in the
// parent, START_FAILED when no child could be made (the client has then been sent the
// start-up failure as an error-text packet).
pid_t start_new_process(ConnectionSlot *slot, StatsSegment *stats);

// Closes the parent's end of the slot's logon channel.
void close_guard(ConnectionSlot *slot);

// Counts the slots in the list, and those in use.
unsigned slot_count(const ConnectionSlot *head);
unsigned slots_in_use_count(const ConnectionSlot *head);

// Releases every slot of the list.
void free_slot_list(ConnectionSlot **head);

#endif

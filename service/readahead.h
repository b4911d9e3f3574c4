// service/readahead.h — reading the next row block of a result while the last one travels.
//
// A client that reads a result block by block, and asked for read-ahead when the conversation
// began, calls tav_getNewBlock again as soon as it has the previous reply; between the two calls the process would only wait for the network. Once
// a forward-only or static result has been read with two block calls in a row (reading the
// session's warnings between them does not count), the reply's next block is read on a second
// thread while the reply is sent, so the client's next call finds it ready. Exactly one block is held at a time, for one statement; it is the block the
// next call would have read, with the warnings that reading it recorded, which reach the
// session only when the block is handed over.
//
// The two threads never touch the service's records at the same time: every service call
// first waits until no block is being read (readahead_begin_call), and the block thread reads
// only its statement and writes only the held block.
#ifndef ZOTAV_SERVICE_READAHEAD_H
#define ZOTAV_SERVICE_READAHEAD_H
#include <cstdint>
#include <vector>

#include "service.h"

// What one tav_getNewBlock call produced besides its blocks' bytes.
struct BlockOutcome {
  int16_t read_column = 0;
  int32_t positions_length = 0, data_length = 0, nulls_length = 0;
  // The nextColumn of the client's next call when this one stopped only for room (one past the
  // last column before a row that might not fit, the column reached in a full block); -1 when
  // anything else ended it.
  int16_t follow = -1;
};

// The outputs of one tav_getNewBlock call, in buffers of the capacities the client gave.
struct HeldBlock {
  int16_t next_column = 0;  // the call's nextColumn
  int16_t result = 0;
  BlockOutcome outcome;
  std::vector<char> positions, data, nulls;
  std::vector<WarningRecord> warnings;  // recorded while reading, in order
};

// Reads the next block of the statement's result (tav_getNewBlock with the block's
// next_column) into the block's buffers, whose sizes are the capacities.
using BlockReader = void (*)(StatementRecord *statement, HeldBlock &block);

// The most a held buffer may take; larger client capacities get no read-ahead.
constexpr int32_t HELD_BUFFER_MAX = 1 << 20;

// Every service call begins here: waits until no block is being read, and counts the call
// unless it only reads or clears the session's warnings (which does not interrupt a client
// reading a result block by block).
void readahead_begin_call(bool warnings_only);
// The number of the last counted service call (1 for the first of the process).
uint64_t readahead_call_number();

// Whether the administrator left read-ahead on (setting BlockReadAhead, default on).
bool readahead_enabled();

// Read-ahead changes which calls a conversation may make while a block is held, so it is on
// only for a client that asked for it by name when the conversation began (negotiation
// parameter 9); a client that did not ask sees every call answered as without it.
inline constexpr char READAHEAD_EXTENSION[] = "readahead";
void readahead_grant(bool asked);

// Starts reading the statement's next block, for a call with `next_column`, with `reader` into
// buffers of the given capacities (positions, data, null flags). False when it could not be started (no thread,
// no memory, or a capacity over HELD_BUFFER_MAX); the result is then read as before. Only for
// a client that asked for read-ahead, unless `within_call`: the call that starts it hands the
// block over itself before it ends (a bulk-fetch stream), so no other call ever sees it held.
bool readahead_start(StatementRecord *statement, BlockReader reader, int16_t next_column,
                     const int32_t capacities[3], bool within_call = false);

// The statement's held block once it has been read, without handing it over; null when none
// is held.
const HeldBlock *readahead_held(const StatementRecord *statement);

// The statement's held block has been handed to the client: its warnings are recorded on the
// session now and the statement holds none any more. Nothing happens when it held none.
void readahead_take(StatementRecord *statement);

// A call that would read the statement's cursor another way while a block is held is refused:
// it would skip the rows held. Records "HY010" and returns true when the statement holds one,
// or when rows fetched into its block cursor are still to be read (a reader of the current
// row's values, `reads_current_row`, is let through; see block_cursor.h).
bool refuse_while_read_ahead(StatementRecord *statement, bool reads_current_row = false);

// The statement's result ends (closed, executed again, freed): what was read ahead goes. Does
// nothing on the block thread itself, whose reading may end a result it then reports.
void readahead_forget(const StatementRecord *statement);

// The conversation ends: drops the held block and stops the block thread.
void readahead_stop();

#endif

// base/accept_failure.h — what a failed accept(2) means for a loop that accepts connections:
// the standalone parent's on the RPC ports and the administration server's on its own port.
//
// One table for both, so that a fault of one pending connection never stops either loop and a
// shortage of descriptors or memory makes both wait rather than spin.
#ifndef ZOTAV_BASE_ACCEPT_FAILURE_H
#define ZOTAV_BASE_ACCEPT_FAILURE_H

enum class AcceptFailure {
  Retry,  // concerns that one connection only (it went, the network refused it): accept again
  Pause,  // a passing shortage (EMFILE, ENOBUFS, ...) or anything unforeseen: wait, then go on
  Fatal,  // the listening socket itself is unusable
};

AcceptFailure classify_accept_failure(int err);

#endif

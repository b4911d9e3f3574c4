// base/accept_failure.cpp — the classification of accept(2) failures shared by the accept loops.
#include "accept_failure.h"

#include <cerrno>

AcceptFailure classify_accept_failure(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case ECONNRESET:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EPROTO:
    case EPERM:  // a firewall rule refused this connection
    // Network errors of the pending connection that accept passes through.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return AcceptFailure::Retry;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT: return AcceptFailure::Fatal;
    default:  // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen
      return AcceptFailure::Pause;
  }
}

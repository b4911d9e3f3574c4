// rpc/bsdio.cpp — the "*BSD Driver": packets on a TCP socket of its own.
#include "net.h"

namespace {
int bsd_term() { return 0; }
int bsd_conn(void **channel, int, ConnectOptions, int) { *channel = nullptr; return 1; }
int bsd_disc(void *) { return 0; }
int bsd_send(void *, const void *, size_t) { return 1; }
int bsd_recv(void *, void *, size_t, size_t *) { return 1; }
int bsd_error(void *, const char **text) { *text = "no message"; return 0; }
}  // namespace

int BSDinit(DriverEntry *row) {
  row->description = "BSD Sockets Interface";
  row->term = bsd_term;
  row->conn = bsd_conn;
  row->disc = bsd_disc;
  row->send = bsd_send;
  row->recv = bsd_recv;
  row->error = bsd_error;
  return 0;
}

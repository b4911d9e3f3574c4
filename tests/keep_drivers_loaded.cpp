// tests/keep_drivers_loaded.cpp — keeps the ODBC drivers mapped until a test program exits.
//
// The driver manager unloads a driver when its last connection closes. Allocations that a
// driver keeps for the life of the process then show up in the leak report of the sanitizer
// build without a module name, and no suppression can name them. Loading each driver once
// more here, never to be unloaded, keeps their frames nameable (see tests/lsan.supp).
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepDriversLoaded {
  KeepDriversLoaded() {
    for (const char *driver : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                               "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so",
                               "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so"})
      dlopen(driver, RTLD_NOW | RTLD_NODELETE | RTLD_LOCAL);
  }
} keep_drivers_loaded;

}  // namespace

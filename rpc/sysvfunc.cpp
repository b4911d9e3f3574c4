// rpc/sysvfunc.cpp — what this machine tells its peer during the negotiation: the system,
// its release, the processor and the pointer size.
//
// The uname texts are read once into fixed buffers, cut to 49 characters.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "rpc_internal.h"

namespace {

struct SystemTexts {
  char type[50];
  char info[50];
  char processor[50];
};

void copy_cut(char (&dst)[50], const char *text) { std::snprintf(dst, sizeof dst, "%.49s", text); }

const SystemTexts &system_texts() {
  static SystemTexts texts = [] {
    SystemTexts t;
    struct utsname u;
    if (uname(&u) == 0) {
      copy_cut(t.type, u.sysname);
      copy_cut(t.info, u.release);
      copy_cut(t.processor, u.machine);
    } else {
      copy_cut(t.type, "undetermined");
      copy_cut(t.info, "undetermined");
      copy_cut(t.processor, "undetermined");
    }
    return t;
  }();
  return texts;
}

}  // namespace

extern "C" {

const char *ZORPCGetSystemType(void) { return system_texts().type; }
const char *ZORPCGetSystemInformation(void) { return system_texts().info; }
const char *ZORPCGetProcessorType(void) { return system_texts().processor; }

// The real size of a pointer of this build; a peer with smaller pointers then sends table
// indexes instead of our addresses.
const char *ZORPCGetPtrSize(void) {
  static const char size[] = {char('0' + sizeof(void *)), '\0'};
  return size;
}

}  // extern "C"

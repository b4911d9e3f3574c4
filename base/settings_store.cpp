// base/settings_store.cpp — one setting of "zotavserver.ini" read as text or written.
#include "settings_store.h"

#include <signal.h>

#include <memory>

#include "notes.h"
#include "settings.h"
#include "zo_registry.h"

// Reads or rewrites one key of the settings section; each call opens its own registry handle,
// points it at the settings file and closes it again, so nothing is kept open between calls.
bool read_setting(const char *key, const char *def, size_t room, std::string *value) {
  RegistryHandle *handle = open_registry();
  if (!handle) return false;
  set_config(handle, SETTINGS_FILE);
  auto buffer = std::make_unique<char[]>(room);
  int rc = get_profile_string(handle, SETTINGS_SECTION_KIND, SETTINGS_SECTION, key, def,
                              buffer.get(), int(room));
  close_registry(handle);
  // *value is assigned only on success, so a failed read leaves it alone.
  if (rc != 0) return false;
  *value = buffer.get();
  return true;
}

int store_setting(const char *key, const char *value) {
  sigset_t previous;
  hold_termination_signals(&previous);
  int rc = -1;
  if (RegistryHandle *handle = open_registry()) {
    set_config(handle, SETTINGS_FILE);
    rc = set_profile_string(handle, SETTINGS_SECTION_KIND, SETTINGS_SECTION, key, value);
    close_registry(handle);
  }
  // Puts the caller's own mask back, also when the write failed.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc == 0 ? 0 : -1;
}

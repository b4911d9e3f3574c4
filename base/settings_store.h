// base/settings_store.h — reading one setting of "zotavserver.ini" as text, and writing one.
//
// The typed readers (settings.h) serve the server and the service; the administration pages
// show and change the file's values as the text they are, through these two.
#ifndef ZOTAV_BASE_SETTINGS_STORE_H
#define ZOTAV_BASE_SETTINGS_STORE_H

#include <cstddef>
#include <string>

// Reads a setting into a string; false when the file cannot be read or the value does not fit.
bool read_setting(const char *key, const char *def, size_t room, std::string *value);
// Writes one setting with the termination signals held off, so that a termination note never
// cuts a rewrite of the file in half: 0 or -1.
int store_setting(const char *key, const char *value);

#endif

// server/main.cpp — the entry of the zotavserver program; everything else lives in the
// zoserver objects, which the tests link as they are.
#include "server.h"

int main(int argc, char **argv) { return zotav_main(argc, argv); }

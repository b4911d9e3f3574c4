/* zo_identity.h — the names this system goes by everywhere: its release, the identifier of its
 * RPC interface and the ports a server listens on unless told otherwise.
 *
 * The build takes the project's version from here, so the release is written once. */
#ifndef ZO_IDENTITY_H
#define ZO_IDENTITY_H

#define ZOTAV_VERSION_TEXT "1.3.2"
#define ZOTAV_INTERFACE_ID_TEXT "2002-02001-0000000002001"
#define ZOTAV_PORT_TEXT "8831"
#define ZOTAV_HTTP_PORT_TEXT "8031"

#endif

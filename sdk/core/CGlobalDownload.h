// Document downloads started by the SDK core: the document notice of the
// room (status event 22) and the whiteboard's page changes name a file on
// the room's file server, which the download manager fetches into the
// temporary folder.
//
// Threads: the receive workers (events and whiteboard data).  The download
// manager queues the file; it refuses names that could leave its folder.
#pragma once

#include <cstdint>

struct CGlobal;

// While the session's command connection is up: a name of at least 5
// characters ending in "acz" is changed to end in "jpg" in place (the
// converted page), then the download manager is asked for the file.
// Otherwise nothing.
void CGlobal_StartDownload(CGlobal* global, char* file_name, uint32_t file_type);

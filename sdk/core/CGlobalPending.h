// Functions of the SDK core that other areas fill in, present here with
// their final signatures so the code that calls them builds now.  One block
// per function, sorted by name; each says which area will fill it.
//
// Threads: as the function's own area says; until then they do nothing.
#pragma once

struct CGlobal;

// Directory: the gatekeeper list of a DB-call answer (command 1008), the
// text after "OVANTICENTERDBCALL".  Session timer thread.
void CGlobal_DBCallBack_GetGKList(CGlobal* global, const char* text);

// Directory: the group list of a DB-call answer (command 1006).
void CGlobal_DBCallBack_GetGroupList(CGlobal* global, const char* text);

// Directory: the user list of a DB-call answer (command 1007).
void CGlobal_DBCallBack_GetUserList(CGlobal* global, const char* text);

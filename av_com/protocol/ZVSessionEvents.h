// The status-event thread of the protocol object: started at creation,
// stopped and joined at destruction.  Internal to the protocol library.
#pragma once

struct SZVProtocolAM;

// 1 when the thread runs.
int SZVProtocolAM_StartEventThread(SZVProtocolAM* am);
// Wakes the thread (running must be 0 already), joins it fully and frees
// every event still queued with its data.
void SZVProtocolAM_StopEventThread(SZVProtocolAM* am);

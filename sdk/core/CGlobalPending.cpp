#include "sdk/core/CGlobalPending.h"

// Video receive.
void CGlobal_RVideoStopAll(CGlobal* global) { (void)global; }

// The voice-cast bit as a macro.
#pragma once

#define VOICE_CAST_BIT 0x4u

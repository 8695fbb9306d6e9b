// The layers below the core keep the few words they handle themselves: the
// session the speaker bit and the other-mode channel with its restore
// operation, the call glue the channel.  They must stay the same words as
// the names the core exports.
#include "sdk/core/CGlobalStatusWords.h"

#include "av_com/endpoint/ZVEPCallGlue.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionRecords.h"

static_assert(ST_SPEAKER == kZVUserStatusSpeaker);
static_assert(kCGlobalChannelOtherMode == kZVOtherModeChannel);
static_assert(kCGlobalChannelOtherMode == kZVChannelMiniMcu);
static_assert(kCGlobalOtherModeRestore == kZVOtherModeRestore);

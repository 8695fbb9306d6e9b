// The interface of a screen capture component: what the SDK core's screen
// caster calls to start and stop a capture, to ask for a re-sync and to
// pass on remote-control input, and the two records that cross it (the
// start record and the frame set of changed rectangles).  No capture
// component is part of the system: a caller brings one and registers it
// under a class identifier of its own.  Nothing here depends on a window
// system.
//
// Threads: Start, Stop, ReSync and RemoteControl come from the caster's
// callers (any thread, one at a time).  The component calls the frame
// callback on a thread of its own; when Stop returns, no frame callback
// runs and none will until the next Start, because the caster frees what
// the callback uses after Stop.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

// One rectangle, edges in pixels of the screen (right and bottom exclusive).
struct ZVScreenRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(ZVScreenRect) == 16);

// One rectangle's bitmap: a 40-byte bitmap information header (BMP
// layout, little-endian), its palette (4 bytes an entry) and the pixels, in
// length bytes.  The length bounds every read of the caster.
struct ZVScreenBitmap {
  const uint8_t* data;
  uint32_t length;
};

// What the component hands the frame callback: the codec id, the changed
// rectangles, the shared area, one bitmap per rectangle and whether this is
// a key picture.  Everything is the component's and valid only during the
// callback.
struct ZVScreenCapFrameSet {
  int32_t codec_id;
  const ZVScreenRect* rects;
  int32_t rect_count;
  ZVScreenRect area;
  const ZVScreenBitmap* bitmaps;  // rect_count of them
  uint8_t key_frame;
};

using ZVScreenCapEndCallback = void (*)(void* user);
using ZVScreenCapFrameCallback = void (*)(const ZVScreenCapFrameSet* frames, void* user);

// The start record.  b, c, d and p are the caller's own values, passed
// through unread.
struct ZVScreenCapStartParam {
  int32_t frame_rate;         // ImageFPS
  int32_t quality;            // ImageQuality
  int32_t b;                  // caller's value
  uint8_t layered;            // ScrCapLayered
  int32_t compression_style;  // ImageCompressionStyle
  int32_t key_seconds;        // ScrKeySec: seconds between key pictures
  uint8_t c;                  // caller's flag
  int32_t d[2];               // caller's values
  void* p;                    // caller's pointer
  ZVScreenCapEndCallback end_callback;
  void* end_user;
  ZVScreenCapFrameCallback frame_callback;
  void* frame_user;
};

// The operations after the six standard ones, in table order: start, stop,
// an unused slot, re-sync, an unused slot, remote control.
class IZVScreenCapInterface_C : public IZVComObject {
 public:
  // 1 when the capture runs, 0 when it was refused.
  virtual int32_t Start(const ZVScreenCapStartParam& param) = 0;
  // Ends the capture; see the threads note above.
  virtual void Stop() = 0;
  // Not called by the caster.
  virtual int32_t Reserved3() { return 0; }
  // Asks for the screen again (CGlobal_ScreenRelastStatus's five values).
  virtual void ReSync(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5) = 0;
  // Not called by the caster.
  virtual int32_t Reserved5() { return 0; }
  // Remote-control input of the user granted control: its type byte and
  // the length bytes after it.
  virtual void RemoteControl(uint8_t type, const uint8_t* data, uint32_t length) = 0;

 protected:
  ~IZVScreenCapInterface_C() = default;
};

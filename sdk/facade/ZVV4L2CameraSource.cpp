/*
 * Opens a V4L2 capture node, chooses a pixel format from what the device lists, memory-maps the
 * driver's buffers and streams them to a handler on a thread of its own. Open (Stop, Close, then
 * OpenDevice) fills fd_, width_, height_, row_bytes_, fourcc_ and buffers_. Start queues every
 * buffer, turns streaming on and launches Run, which polls, dequeues a buffer, hands it to Deliver
 * and queues it again. The thread must be joined before Close unmaps the buffers, and the
 * destructor keeps that order. MJPEG frames go through the converter; the other formats reach the
 * handler as planes pointing straight into the mapped buffer.
 */
#include "sdk/facade/ZVV4L2CameraSource.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

// Repeats the call while a signal interrupts it (EINTR), so a signal arriving mid-call is not
// taken for a device failure; any other error returns -1 with errno kept for the caller's log
// line.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// In order of preference: the uncompressed formats cost no decoding.
constexpr uint32_t kWanted[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_XBGR32,
                                V4L2_PIX_FMT_MJPEG};
// The count asked for in VIDIOC_REQBUFS; the driver may grant another, and OpenDevice maps
// whatever req.count comes back.
constexpr int kBufferCount = 4;

// MJPEG never reaches this mapping, because Deliver hands it to the converter first, so it falls
// to kOther with any unknown code.
ZVCameraFormat FormatOf(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return ZVCameraFormat::kYUYV;
    case V4L2_PIX_FMT_NV12:
      return ZVCameraFormat::kNV12;
    case V4L2_PIX_FMT_UYVY:
      return ZVCameraFormat::kUYVY;
    case V4L2_PIX_FMT_XBGR32:
      return ZVCameraFormat::kBGRA;  // bytes B, G, R, X
    default:
      return ZVCameraFormat::kOther;
  }
}

// A step of 0 counts as no grid. Example: min 160, max 1920, step 16: for 640, (640-160)%16 = 0,
// so it is covered; for 650 the remainder is 10, so it is not.
bool Covers(uint32_t min, uint32_t max, uint32_t step, uint32_t value) {
  return value >= min && value <= max && (step == 0 || (value - min) % step == 0);
}

// Non-positive sizes are refused before the unsigned casts, where -1 would turn into 4294967295. A
// discrete offer has min == max, so only that exact size passes.
bool OffersSize(const ZVCameraOffer& o, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  return Covers(o.min_width, o.max_width, o.step_width, static_cast<uint32_t>(width)) &&
         Covers(o.min_height, o.max_height, o.step_height, static_cast<uint32_t>(height));
}

}  // namespace

// The outer loop runs over kWanted, so preference beats the order the device lists in. Example:
// offers YUYV at 640x480 and MJPEG at 1280x720. Asked for 1280x720, the first pass rejects YUYV on
// size and returns MJPEG. Asked for 800x600, no offer matches, and the second pass returns YUYV.
std::optional<uint32_t> ZVChooseCameraFormat(const std::vector<ZVCameraOffer>& offers, int32_t width, int32_t height) {
  for (uint32_t fourcc : kWanted) {
    for (const ZVCameraOffer& o : offers) {
      if (o.fourcc == fourcc && OffersSize(o, width, height)) return fourcc;
    }
  }
  for (uint32_t fourcc : kWanted) {
    for (const ZVCameraOffer& o : offers) {
      if (o.fourcc == fourcc) return fourcc;
    }
  }
  return std::nullopt;
}

ZVV4L2CameraSource::ZVV4L2CameraSource(std::string device) : device_(std::move(device)) {}

// Stop comes before Close: the capture thread reads fd_ and buffers_, so both must outlive it.
ZVV4L2CameraSource::~ZVV4L2CameraSource() {
  Stop();
  Close();
}

// rfind with position 0 is a prefix test, so every /dev entry named video* is counted. A /dev that
// cannot be read sets ec instead of throwing, and the count is 0.
int32_t ZVV4L2CameraSource::DeviceCount() {
  int32_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (entry.path().filename().string().rfind("video", 0) == 0) ++n;
  }
  return n;
}

std::vector<std::pair<int32_t, int32_t>> ZVV4L2CameraSource::Sizes() {
  // The presets the camera view asks for; a driver that cannot give one
  // exactly picks the nearest, and the frames carry the size it gave.
  return {{320, 240}, {352, 288}, {640, 480}, {1280, 720}};
}

// Each mapping is unmapped before the descriptor closes. A second call does nothing, since
// buffers_ is then empty and fd_ is -1.
void ZVV4L2CameraSource::Close() {
  for (const Buffer& b : buffers_) {
    if (b.start != nullptr) munmap(b.start, b.length);
  }
  buffers_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// was_running is read before Stop clears running_. A restart reuses handler_ from the last Start;
// if the reopen fails, the camera stays stopped and closed.
bool ZVV4L2CameraSource::Open(int32_t width, int32_t height, int32_t fps) {
  // A running camera runs on at the new size.
  const bool was_running = running_.load();
  Stop();
  Close();
  const bool opened = OpenDevice(width, height, fps);
  if (opened && was_running) return Start(handler_);
  return opened;
}

bool ZVV4L2CameraSource::OpenDevice(int32_t width, int32_t height, int32_t fps) {
  // O_NONBLOCK makes DQBUF fail with EAGAIN instead of blocking, so Run waits only in poll and can
  // notice a stop request.
  fd_ = open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    ZVLog_Printf(0, "Camera %s cannot be opened: %s", device_.c_str(), strerror(errno));
    return false;
  }
  v4l2_capability cap{};
  // Streaming capture is required because frames are read only through memory-mapped buffers.
  if (Xioctl(fd_, VIDIOC_QUERYCAP, &cap) != 0 || (cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0 ||
      (cap.capabilities & V4L2_CAP_STREAMING) == 0) {
    ZVLog_Printf(0, "Camera %s is no streaming capture device", device_.c_str());
    Close();
    return false;
  }
  // The choice from what the device lists; a driver that lists nothing
  // is asked for each format in turn, as before enumeration existed.
  bool found = false;
  // If the driver refuses the chosen format at S_FMT, found stays false and the loop below tries
  // every wanted format in turn.
  if (const std::optional<uint32_t> chosen = ZVChooseCameraFormat(Offers(), width, height)) {
    found = SetFormat(*chosen, width, height);
  }
  for (uint32_t fourcc : kWanted) {
    if (found) break;
    found = SetFormat(fourcc, width, height);
  }
  if (!found) {
    ZVLog_Printf(0, "Camera %s offers none of YUYV, NV12, UYVY, BGRX, MJPEG", device_.c_str());
    Close();
    return false;
  }
  // width_ and height_ are the size the driver granted, which may differ from the size asked for.
  if (fourcc_ == V4L2_PIX_FMT_MJPEG) {
    ZVLog_Printf(0, "Camera %s gives MJPEG at %dx%d; frames are decoded", device_.c_str(), width_, height_);
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1;
  // An fps of 0 or less asks for 15 frames a second, a time per frame of 1/15 s.
  parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps > 0 ? fps : 15);
  (void)Xioctl(fd_, VIDIOC_S_PARM, &parm);  // a fixed-rate camera keeps its own
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // A count of 0 means the driver cannot do memory-mapped streaming; a count lower than
  // kBufferCount is accepted.
  if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
    ZVLog_Printf(0, "Camera %s gives no buffers", device_.c_str());
    Close();
    return false;
  }
  // Stops at the first buffer that cannot be queried or mapped. The size check below then turns a
  // partial set into a failure, and Close unmaps the buffers already mapped.
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) break;
    void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
    if (p == MAP_FAILED) break;
    buffers_.push_back({p, buf.length});
  }
  if (buffers_.size() != req.count) {
    ZVLog_Printf(0, "Camera %s: buffers cannot be mapped", device_.c_str());
    Close();
    return false;
  }
  return true;
}

// The driver may silently change the size, so only a changed pixel format counts as a refusal. The
// granted width, height and bytesperline are kept for Deliver; bytesperline can exceed width times
// bytes per pixel when rows are padded.
bool ZVV4L2CameraSource::SetFormat(uint32_t fourcc, int32_t width, int32_t height) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = static_cast<uint32_t>(width);
  fmt.fmt.pix.height = static_cast<uint32_t>(height);
  fmt.fmt.pix.pixelformat = fourcc;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != fourcc) return false;
  width_ = static_cast<int32_t>(fmt.fmt.pix.width);
  height_ = static_cast<int32_t>(fmt.fmt.pix.height);
  row_bytes_ = static_cast<int32_t>(fmt.fmt.pix.bytesperline);
  fourcc_ = fourcc;
  return true;
}

// Enumerates formats by index until the ioctl fails (the end of the list), and frame sizes for
// each format the same way. Each discrete size adds an entry and enumeration goes on. A stepwise
// or continuous size is reported at index 0 as a range and ends that format's loop.
std::vector<ZVCameraOffer> ZVV4L2CameraSource::Offers() {
  std::vector<ZVCameraOffer> offers;
  // Bounded: a broken driver must not keep the loop going for ever.
  constexpr uint32_t kMaxEntries = 256;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0) break;
    for (uint32_t j = 0; j < kMaxEntries; ++j) {
      v4l2_frmsizeenum size{};
      size.index = j;
      size.pixel_format = desc.pixelformat;
      if (Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      ZVCameraOffer o;
      o.fourcc = desc.pixelformat;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        o.min_width = o.max_width = size.discrete.width;
        o.min_height = o.max_height = size.discrete.height;
        offers.push_back(o);
        continue;
      }
      o.min_width = size.stepwise.min_width;
      o.max_width = size.stepwise.max_width;
      o.step_width = size.stepwise.step_width;
      o.min_height = size.stepwise.min_height;
      o.max_height = size.stepwise.max_height;
      o.step_height = size.stepwise.step_height;
      offers.push_back(o);
      break;  // a range is the only entry
    }
  }
  return offers;
}

// Needs a successful Open (fd_ set). Calling Stop first ensures no second capture thread is
// started. Every mapped buffer is queued before STREAMON. handler_ is stored only once streaming
// has started, and the thread gets its own copy of it.
bool ZVV4L2CameraSource::Start(FrameHandler handler) {
  if (fd_ < 0) return false;
  Stop();
  for (size_t i = 0; i < buffers_.size(); ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = static_cast<uint32_t>(i);
    if (Xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    ZVLog_Printf(0, "Camera %s does not stream: %s", device_.c_str(), strerror(errno));
    return false;
  }
  handler_ = std::move(handler);
  running_.store(true);
  thread_ = std::jthread([this, h = handler_](std::stop_token st) { Run(st, h); });
  return true;
}

// request_stop is seen by Run within one poll timeout. exchange makes STREAMOFF run once per
// Start. In V4L2, STREAMOFF also takes every buffer off the queues, so the next Start can queue
// them all again.
void ZVV4L2CameraSource::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (running_.exchange(false) && fd_ >= 0) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)Xioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
}

// Poll timeouts and errors just go round the loop, and so does a failed DQBUF. The buffer is
// queued again only after the handler returns, so the handler may not keep pointers into it. The
// index check keeps a bad driver index out of buffers_.
void ZVV4L2CameraSource::Run(std::stop_token st, FrameHandler handler) {
  while (!st.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, 100);  // the stop request is seen within 100 ms
    if (r <= 0) continue;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) continue;
    if (buf.index < buffers_.size() && handler) {
      const Buffer& b = buffers_[buf.index];
      Deliver(static_cast<const uint8_t*>(b.start), b.length, buf.bytesused, handler);
    }
    (void)Xioctl(fd_, VIDIOC_QBUF, &buf);
  }
}

// For packed formats the stride already covers 2 or 4 bytes a pixel, so one luma-sized block is
// needed; NV12 adds half as much again for its interleaved chroma. Example: NV12 at 640x480 with
// stride 640 gives luma 307200 and need 460800; YUYV at 640x480 has stride 1280, so need is
// 614400. A shorter frame is skipped without a log line.
void ZVV4L2CameraSource::Deliver(const uint8_t* data, size_t length, size_t used, const FrameHandler& handler) {
  if (fourcc_ == V4L2_PIX_FMT_MJPEG) {
    // A JPEG frame fills only part of its buffer: bytesused says how much.
    if (const std::optional<ZVCameraFrame> f = mjpeg_.Convert(data, std::min(used, length), width_, height_)) {
      handler(*f);
    }
    return;
  }
  ZVCameraFrame f;
  f.width = width_;
  f.height = height_;
  f.format = FormatOf(fourcc_);
  f.planes[0] = data;
  f.row_bytes[0] = row_bytes_;
  f.plane_rows[0] = height_;
  f.plane_width[0] = width_;
  const size_t luma = static_cast<size_t>(row_bytes_) * height_;
  const size_t need = fourcc_ == V4L2_PIX_FMT_NV12 ? luma + luma / 2 : luma;
  if (used < need || length < need) return;
  // NV12 chroma follows the luma block at the same stride, with half the rows and width/2
  // interleaved U-V pairs.
  if (fourcc_ == V4L2_PIX_FMT_NV12) {
    f.planes[1] = f.planes[0] + luma;
    f.row_bytes[1] = row_bytes_;
    f.plane_rows[1] = height_ / 2;
    f.plane_width[1] = width_ / 2;
  }
  handler(f);
}

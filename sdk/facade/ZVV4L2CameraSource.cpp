#include "sdk/facade/ZVV4L2CameraSource.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

namespace {

int Xioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

constexpr uint32_t kWanted[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_XBGR32};
constexpr int kBufferCount = 4;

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

}  // namespace

ZVV4L2CameraSource::ZVV4L2CameraSource(std::string device) : device_(std::move(device)) {}

ZVV4L2CameraSource::~ZVV4L2CameraSource() {
  Stop();
  Close();
}

int32_t ZVV4L2CameraSource::DeviceCount() {
  int32_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (entry.path().filename().string().rfind("video", 0) == 0) ++n;
  }
  return n;
}

std::vector<std::pair<int32_t, int32_t>> ZVV4L2CameraSource::Sizes() {
  // The presets the camera view asks for; the driver adjusts what it
  // cannot give exactly, and Open reports that.
  return {{320, 240}, {352, 288}, {640, 480}, {1280, 720}};
}

void ZVV4L2CameraSource::Close() {
  for (const Buffer& b : buffers_) {
    if (b.start != nullptr) munmap(b.start, b.length);
  }
  buffers_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ZVV4L2CameraSource::Open(int32_t width, int32_t height, int32_t fps) {
  const bool was_running = running_.load();
  (void)was_running;
  Stop();
  Close();
  fd_ = open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    ZVLog_Printf(0, "Camera %s cannot be opened: %s", device_.c_str(), strerror(errno));
    return false;
  }
  v4l2_capability cap{};
  if (Xioctl(fd_, VIDIOC_QUERYCAP, &cap) != 0 || (cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0 ||
      (cap.capabilities & V4L2_CAP_STREAMING) == 0) {
    ZVLog_Printf(0, "Camera %s is no streaming capture device", device_.c_str());
    Close();
    return false;
  }
  bool found = false;
  for (uint32_t fourcc : kWanted) {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == fourcc) {
      width_ = static_cast<int32_t>(fmt.fmt.pix.width);
      height_ = static_cast<int32_t>(fmt.fmt.pix.height);
      row_bytes_ = static_cast<int32_t>(fmt.fmt.pix.bytesperline);
      fourcc_ = fourcc;
      found = true;
      break;
    }
  }
  if (!found) {
    ZVLog_Printf(0, "Camera %s offers none of YUYV, NV12, UYVY, BGRX", device_.c_str());
    Close();
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1;
  parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps > 0 ? fps : 15);
  (void)Xioctl(fd_, VIDIOC_S_PARM, &parm);  // a fixed-rate camera keeps its own
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
    ZVLog_Printf(0, "Camera %s gives no buffers", device_.c_str());
    Close();
    return false;
  }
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
  running_.store(true);
  thread_ = std::jthread([this, h = std::move(handler)](std::stop_token st) { Run(st, h); });
  return true;
}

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
      ZVCameraFrame f;
      f.width = width_;
      f.height = height_;
      f.format = FormatOf(fourcc_);
      f.planes[0] = static_cast<const uint8_t*>(b.start);
      f.row_bytes[0] = row_bytes_;
      f.plane_rows[0] = height_;
      f.plane_width[0] = width_;
      const size_t luma = static_cast<size_t>(row_bytes_) * height_;
      const size_t need = fourcc_ == V4L2_PIX_FMT_NV12 ? luma + luma / 2 : luma;
      if (buf.bytesused >= need && b.length >= need) {
        if (fourcc_ == V4L2_PIX_FMT_NV12) {
          f.planes[1] = f.planes[0] + luma;
          f.row_bytes[1] = row_bytes_;
          f.plane_rows[1] = height_ / 2;
          f.plane_width[1] = width_ / 2;
        }
        handler(f);
      }
    }
    (void)Xioctl(fd_, VIDIOC_QBUF, &buf);
  }
}

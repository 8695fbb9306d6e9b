// The raw socket component "ZV RAW socket".
#pragma once

#include <atomic>
#include <cstdint>

#include "av_com/comHelper/ZVThread.h"
#include "av_com/net/IZVRAWSocketInterface.h"

class CZVRAWSocket_C final : public ZVComponent<CZVRAWSocket_C, IZVRAWSocketInterface> {
 public:
  CZVRAWSocket_C();

  // Any thread but the receive thread (Close joins it).
  void SetBindIP(const char* text) override;
  int32_t Open(ZVRAWReceiveCallback callback, void* user, int32_t kind) override;
  int32_t Close() override;

 private:
  friend class ZVComponent<CZVRAWSocket_C, IZVRAWSocketInterface>;
  ~CZVRAWSocket_C();
  void Receive(std::stop_token st);

  char bind_ip_[32] = "0.0.0.0";
  int32_t fd_ = -1;
  ZVRAWReceiveCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// The one writer of login parameter strings ("key=value&key=value"): every
// program part that builds one (the SDK facade, zvdemo) adds its pairs here,
// so no typed or received value can add a key or change another one.
//
// In values "%", "&", "=", '"' and "'" become %25, %26, %3D, %22 and %27
// (the characters the reader splits or quotes on, and the escape itself);
// nothing else is touched, so other text, UTF-8 included, reaches the
// facade's text conversion as typed.  CGlobal_AnalyseParam decodes each
// name and value once after splitting, which gives the values back.
//
// Names are the system's fixed keys and are written as they stand.
//
// Threads: a plain value object; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ZVLoginString {
 public:
  // Appends name=value, with "&" before every pair but the first.
  ZVLoginString& Add(std::string_view name, std::string_view value);
  ZVLoginString& Add(std::string_view name, int64_t value);

  const std::string& Text() const { return text_; }

  // The value as Add writes it.
  static std::string EncodeValue(std::string_view value);

  // Wipes the text (it can hold a password).
  ~ZVLoginString();
  ZVLoginString() = default;
  ZVLoginString(const ZVLoginString&) = delete;
  ZVLoginString& operator=(const ZVLoginString&) = delete;

 private:
  std::string text_;
};

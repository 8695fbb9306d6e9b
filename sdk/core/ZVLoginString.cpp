/*
 * Builds the login text one name=value pair at a time, escaping only values, and scrubs each copy
 * that could hold a password before its memory goes back.
 */
#include "sdk/core/ZVLoginString.h"

#include <string.h>

std::string ZVLoginString::EncodeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      // Escaping '%' as well means a typed value such as "a%26" comes back as "a%26" after
      // decoding, not as "a&".
      case '%':
        out += "%25";
        break;
      case '&':
        out += "%26";
        break;
      case '=':
        out += "%3D";
        break;
      case '"':
        out += "%22";
        break;
      case '\'':
        out += "%27";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

ZVLoginString& ZVLoginString::Add(std::string_view name, std::string_view value) {
  if (!text_.empty()) text_.push_back('&');
  text_.append(name);
  text_.push_back('=');
  std::string encoded = EncodeValue(value);
  text_.append(encoded);
  explicit_bzero(encoded.data(), encoded.size());
  return *this;
}

ZVLoginString& ZVLoginString::Add(std::string_view name, int64_t value) {
  // The temporary string from to_string lives until Add returns, so the view stays valid.
  return Add(name, std::string_view(std::to_string(value)));
}

ZVLoginString::~ZVLoginString() { explicit_bzero(text_.data(), text_.size()); }

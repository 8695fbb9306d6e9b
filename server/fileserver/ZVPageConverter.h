// Turns an uploaded document into page images for the local file server.
// It does not read the document's format: it renders numbered pages, which
// is all the clients need to see a conversion happen.  The page count is
// the fixed count asked for, or else one page plus one per form feed in the
// document, at most kMaxPages.  Rendering is deterministic: the same page
// number and count always give the same JPEG bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZVFileStore;

class ZVPageConverter {
 public:
  static constexpr uint32_t kMaxPages = 64;
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  // The page count of a document's bytes (fixed_pages 0: counted).
  static uint32_t PageCount(const uint8_t* document, size_t length, uint32_t fixed_pages);

  // The JPEG image of page `index` (1-based) of `count`; empty on failure.
  static std::vector<uint8_t> RenderPage(uint32_t index, uint32_t count);

  // The remote name of page `index`: the document's name without its
  // extension, "_count_index.jpg".
  static std::string PageName(const std::string& document, uint32_t count, uint32_t index);

  // Reads the document (at most max_bytes of it) from the store, writes
  // every page beside it and returns the page count; 0 on failure.  Runs on
  // the converter thread.
  static uint32_t Convert(ZVFileStore& store, const std::string& document, uint32_t fixed_pages, size_t max_bytes);
};

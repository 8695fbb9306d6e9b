// Test-side reader of a recording file: walks every structure and reports
// what does not hold, so tests can check the writer without trusting it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ZVRecRecord {
  uint64_t offset = 0;
  uint32_t time = 0;
  std::string kind;
  uint8_t channel = 0;
  std::vector<uint8_t> payload;  // as stored, SRIF trailer included
  std::vector<uint8_t> srif;     // the SRIF entries of a full screen region (24 bytes each)
  uint32_t srif_count = 0;
  bool has_srif = false;
};

struct ZVRecSeek {
  uint64_t offset;
  uint32_t time;
  uint8_t code;
};

struct ZVRecIndex {
  uint16_t number;
  uint64_t offset;
  uint32_t time;
  std::string name;
  uint8_t kind;
};

struct ZVRecBlock {
  uint8_t flag = 0;
  std::vector<uint8_t> content;
};

struct ZVRecording {
  std::vector<std::string> errors;  // empty when every structure checks out
  uint32_t last_time = 0;
  uint32_t video_count = 0, audio_count = 0;
  uint64_t first_record = 0, ainf_offset = 0;
  uint8_t content_bits = 0, file_bit = 0;
  bool has_stream_table = false;
  std::vector<std::vector<uint16_t>> video_streams;  // channel, codec, width, height
  std::vector<std::vector<uint16_t>> audio_streams;  // channel, codec, format
  std::vector<ZVRecRecord> records;                  // up to, not including, ENDR
  std::vector<uint8_t> flex;
  uint64_t flex_offset = 0;
  std::vector<std::string> block_order;
  std::map<std::string, ZVRecBlock> blocks;
  std::vector<ZVRecIndex> index;
  std::vector<ZVRecSeek> seeks;
  std::vector<std::string> descriptions;  // text 4 unscrambled with the table given
};

ZVRecording ZVReadRecording(const std::string& path, const uint8_t* description_table);

// The meeting recorder: writes media packets and in-room records of a meeting
// into one "ZVCH" recording file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVFile.h"

// Record kinds are four letters, written as they read ("VIDO", "VOIC" ...).
using ZVRecordKind = std::array<char, 4>;
inline constexpr ZVRecordKind ZVKind(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

inline constexpr size_t kZVRecordHeaderSize = 72;
inline constexpr uint32_t kZVRecordVersion = 0x1000002;

class CZVCRecord_C {
 public:
  using TickSource = std::function<uint32_t()>;

  CZVCRecord_C();
  // Tests hand in their own tick to control record times and pauses.
  explicit CZVCRecord_C(TickSource tick);
  ~CZVCRecord_C();
  CZVCRecord_C(const CZVCRecord_C&) = delete;
  CZVCRecord_C& operator=(const CZVCRecord_C&) = delete;

  // 1 when the recording file and both temporary files were created; 0 when
  // any of them exists already or cannot be created (nothing is left behind).
  int Open(const std::string& path);
  bool IsRecording() const { return open_; }
  // Writes one record; 1 when it is in the file, 0 when ignored (paused or
  // not open) or when the write failed.  A failed write (full disk, size
  // limit) takes back what reached the file, logs one line and stops the
  // recording: later calls are ignored until Close.
  int WriteData(ZVRecordKind kind, uint8_t channel, const uint8_t* data, uint32_t length);
  // 1 when attached now or already attached, 0 when paused, not open, the
  // file cannot be read or the attachment could not be written (which stops
  // the recording as a failed record does).
  int AddFile(const std::string& path, uint32_t kind_value, uint32_t value);
  // The first three texts are cut to 255 bytes, the fourth to 65535.
  void SetDescription(const std::string& text1, const std::string& text2, const std::string& text3,
                      const std::string& text4);
  void Pause(bool pause);
  // Writes the trailer and the header, closes and removes the temporary files.
  // 1 when the file is complete: it ends with its whole trailer and holds
  // every record and attachment that was accepted (also after a failed
  // write stopped the recording); 0 when no recording was open or the
  // trailer or header could not be written.
  int Close();

  int64_t GetFileLength() const { return length_; }
  uint32_t GetLastTime() const { return last_time_; }
  bool IsPaused() const { return paused_; }

  // The fixed table that scrambles the fourth description text: byte i is
  // XORed with entry (1 + i) mod 128.
  static const std::array<uint8_t, 128>& DescriptionTable();

 private:
  struct SeekEntry {
    int64_t offset;
    uint32_t time;
    uint8_t code;
  };
  struct IndexEntry {
    uint16_t number;
    int64_t offset;
    uint32_t time;
    std::string name;
    uint8_t kind;
  };
  struct Region {
    int64_t offset;
    uint16_t x, y, w, h;
    uint32_t time;
  };
  struct VideoStream {
    uint16_t channel, codec, width, height;
  };
  struct AudioStream {
    uint16_t channel, codec, format;
  };

  uint32_t Now() const { return tick_(); }
  bool WriteRecord(ZVRecordKind kind, uint8_t channel, const uint8_t* data, uint32_t length, uint32_t time);
  static std::vector<uint8_t> RecordHead(ZVRecordKind kind, uint8_t channel, uint32_t length, uint32_t time);
  // Writes whole records at the end of the recording; on failure the file is
  // cut back to where it ended before.
  bool AppendRecord(const std::vector<uint8_t>& bytes);
  // Appends one entry to the whiteboard file and rewrites its count.
  bool AppendWhiteboard(uint32_t time, uint8_t channel, const uint8_t* data, uint32_t length, int64_t* old_end);
  void RestoreWhiteboard(int64_t end, uint32_t count);
  // Logs the first failure and stops the recording.
  void Fail(const char* what);
  void AddSeek(int64_t offset, uint32_t time, uint8_t code, bool forced);
  void AddIndex(int64_t offset, uint32_t time, const std::string& name, uint8_t kind);
  bool WriteTrailer();
  bool WriteHeader();
  void ResetState();

  TickSource tick_;
  mutable CZVLocker_C lock_;
  std::array<uint8_t, kZVRecordHeaderSize> header_{};
  std::array<std::string, 4> descriptions_;
  std::string path_, attach_path_, ewb_path_;
  ZVFile file_, attach_file_, ewb_file_;
  uint32_t start_tick_ = 0;
  uint32_t pause_tick_ = 0;
  int64_t first_attach_end_ = 0;
  // Media threads ask whether a recording is on for every packet, and the
  // window reads its length and time, while another thread writes: these
  // four are read without the lock, which is held across file writes.
  std::atomic<int64_t> length_ = 0;  // running length, attachments included
  int64_t position_ = 0;             // where the next record goes in the recording file
  std::atomic<bool> paused_ = false;
  std::atomic<bool> open_ = false;
  bool first_record_ = true;
  bool failed_ = false;   // a write failed: the recording stopped
  bool damaged_ = false;  // a failed write could not be taken back
  std::vector<std::string> attachments_;
  std::vector<Region> regions_;
  std::vector<IndexEntry> index_;
  std::vector<SeekEntry> seeks_;
  std::vector<VideoStream> video_streams_;
  std::vector<AudioStream> audio_streams_;
  bool has_seek_ = false;
  uint32_t last_seek_time_ = 0;
  std::string last_webr_;
  int64_t last_document_ = -1;
  int64_t last_page_ = -1;
  uint32_t ewb_count_ = 0;
  uint64_t video_bits_low_ = 0;
  uint64_t video_bits_high_ = 0;
  uint64_t voice_bits_ = 0;
  std::atomic<uint32_t> last_time_ = 0;
};

// A shared document for the whiteboard tests on the local file server: a
// chair uploads it with the server's conversion answers held (so the room
// hears of its pages only when the test lets it), and shows its first page
// as speaker.  Test thread only; the member is in the room.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "VideoRoomSupport.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVFileUpload.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "server/fileserver/ZVFileServer.h"

namespace ewbdoc {

// Uploads "report.doc" (20000 bytes) from the member's work folder; the
// conversion answers stay held until the test releases them.
inline void UploadHeldReport(ZVFileServer& files, videoroom::Member& chair) {
  files.SetSilent(zvfs::Cmd::kConvert, true);
  const std::string report = chair.work.Sub("report.doc");
  {
    std::ofstream out(report, std::ios::binary);
    out << std::string(20000, 'r');
  }
  CZVFileUpload_AddFile(chair.g->uploader, report.c_str(), kCGlobalFileTypeDocument, "Report", 0, 0);
}

// The uploaded document's id: the server stores it as
// "101/temp/<id>/<id>.doc".  Empty when nothing is stored yet.
inline std::string StoredDocumentId(const ZVFileServer& files) {
  std::string id;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(files.StorageRoot()) / "101" / "temp")) {
    if (e.is_directory()) id = e.path().filename().string();
  }
  return id;
}

inline void MakeSpeaker(CGlobal* g) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  g->status->MyUserInfo.dwStatus |= ST_SPEAKER;
}

// The page-change record of the document's first page, named as the room
// knows it ("101\temp\<id>\<id>_<pages>_1.acz").
inline I_GraphDraw FirstPageRecord(const std::string& id, uint32_t pages) {
  I_GraphDraw shown;
  shown.type = kEWBPageChange;
  shown.document_id = static_cast<uint32_t>(std::stoul(id));
  shown.page = 0;
  shown.page_count = static_cast<int32_t>(pages);
  std::string remote = "101/temp/" + id + "/" + id + "_" + std::to_string(pages) + "_1.acz";
  std::replace(remote.begin(), remote.end(), '/', '\\');
  snprintf(shown.page_name, sizeof shown.page_name, "%s", remote.c_str());
  return shown;
}

}  // namespace ewbdoc

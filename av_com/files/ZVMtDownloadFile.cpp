#include "av_com/files/ZVMtDownloadFile.h"

#include <algorithm>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/ZVDownloadPath.h"

namespace {

// Digits only, at most nine of them.
bool ParseNumber(std::string_view text, int32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool Listed(const std::vector<ZVDownName>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const ZVDownName& n) { return n.name == name; });
}

}  // namespace

bool ZVDownload_ParsePageName(std::string_view queued, int32_t* count, int32_t* index) {
  const size_t first = queued.find('_');
  if (first == std::string_view::npos) return false;
  const size_t second = queued.find('_', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t dot = queued.find('.', second + 1);
  if (dot == std::string_view::npos) return false;
  int32_t c = 0;
  int32_t i = 0;
  if (!ParseNumber(queued.substr(first + 1, second - first - 1), &c) ||
      !ParseNumber(queued.substr(second + 1, dot - second - 1), &i)) {
    return false;
  }
  // The count comes from another member: it bounds a loop of names.
  if (count != nullptr) *count = std::min(c, kZVDownloadMaxPages);
  if (index != nullptr) *index = i;
  return true;
}

ZVMtDownloadFile::ZVMtDownloadFile(IZVSocketManagerInterface* manager, const char* directory)
    : downloader_(std::make_unique<CZVFileDownload_C>(manager)) {
  directory_ = directory != nullptr ? directory : "";
  if (directory_.size() > 279) directory_.resize(279);
  if (!directory_.empty() && directory_.back() != '/' && directory_.back() != '\\') directory_ += '/';
  ZVLog_Printf(0, "DownloadFile Dir[%s]\n", directory_.c_str());
  Hook();
}

ZVMtDownloadFile::~ZVMtDownloadFile() {
  // Stopped before the lists go: its thread reports into them.
  if (downloader_) downloader_->Stop();
}

void ZVMtDownloadFile::Hook() {
  downloader_->SetCallback(&ZVMtDownloadFile::OnFileDone, this);
  downloader_->SetProgressCallback(progress_, progress_user_);
}

void ZVMtDownloadFile::Reset(IZVSocketManagerInterface* manager) {
  std::unique_ptr<CZVFileDownload_C> old;
  {
    std::scoped_lock lock(lock_);
    old = std::move(downloader_);
  }
  // Outside the lock: the old thread's last notification may still want it.
  old.reset();
  std::scoped_lock lock(lock_);
  m_arrFilesNeedDown.clear();
  m_arrFilesInDowning.clear();
  m_arrFilesAlreadyDown.clear();
  downloader_ = std::make_unique<CZVFileDownload_C>(manager);
  Hook();
}

void ZVMtDownloadFile::SetCallback(ZVDownloadDoneCallback callback, void* user) {
  callback_ = callback;
  callback_user_ = user;
}

void ZVMtDownloadFile::SetProgressCallback(ZVFileProgressCallback callback, void* user) {
  std::scoped_lock lock(lock_);
  progress_ = callback;
  progress_user_ = user;
  if (downloader_) downloader_->SetProgressCallback(callback, user);
}

void ZVMtDownloadFile::SetFileSrvList(const CZOvaPtrArray_C* list) {
  std::scoped_lock lock(lock_);
  if (!downloader_) return;
  downloader_->SetVersion(2);
  downloader_->SetFileSrvList(list);
  // The done notification was hooked when the downloader was made.
}

bool ZVMtDownloadFile::Pending(const std::string& queued) const {
  return Listed(m_arrFilesNeedDown, queued) || Listed(m_arrFilesInDowning, queued);
}

void ZVMtDownloadFile::AddOne(const std::string& queued, uint32_t type) {
  std::string relative;
  ZVDownload_RelativePath(queued, &relative);
  if (ZVDownload_IsComplete(directory_, relative)) {
    m_arrFilesAlreadyDown.push_back({queued, type});
    ZVLog_Printf(0, "DownloadFile Add AlreadyDownArray szUrl:%s, nType:%d", ZVLog_Escape(queued).c_str(),
                 static_cast<int>(type));
  } else {
    m_arrFilesNeedDown.push_back({queued, type});
    ZVLog_Printf(0, "DownloadFile Add NeedDownArray szUrl:%s, nType:%d", ZVLog_Escape(queued).c_str(),
                 static_cast<int>(type));
  }
}

void ZVMtDownloadFile::StartDownloadFile(std::string_view remote_name, uint32_t type) {
  std::string queued = "/";
  queued.append(remote_name);
  std::replace(queued.begin(), queued.end(), '\\', '/');
  // Names are relative to the room's folder on the server; an absolute one
  // is not a name any member sends.
  const bool absolute = !remote_name.empty() && (remote_name[0] == '/' || remote_name[0] == '\\');
  if (absolute || !ZVDownload_RelativePath(queued, nullptr)) {
    // Logged by its length only: the text itself may carry anything.
    ZVLog_Printf(0, "StartDownloadFile refused a remote name of %zu bytes", remote_name.size());
    return;
  }
  {
    std::scoped_lock lock(lock_);
    ZVLog_Printf(0, "StartDownloadFile szUrl:%s, bFind:%d, nType:%d", ZVLog_Escape(queued).c_str(), 0,
                 static_cast<int>(type));
    if (Pending(queued)) {
      ZVLog_Printf(0,
                   "Already down , szFileWillDown:%s, size m_arrFilesNeedDown:%d, size m_arrFilesAlreadyDown:%d, "
                   "size m_arrFilesInDowning:%d",
                   ZVLog_Escape(queued).c_str(), static_cast<int>(m_arrFilesNeedDown.size()),
                   static_cast<int>(m_arrFilesAlreadyDown.size()), static_cast<int>(m_arrFilesInDowning.size()));
      return;
    }
    AddOne(queued, type);
    int32_t count = 0;
    int32_t index = 0;
    if (ZVDownload_ParsePageName(queued, &count, &index) && count > 1) {
      const size_t second = queued.find('_', queued.find('_') + 1);
      const size_t dot = queued.find('.', second + 1);
      const std::string head = queued.substr(0, second + 1);
      const std::string tail = queued.substr(dot);
      for (int32_t i = 1; i <= count; ++i) {
        if (i == index) continue;
        const std::string sibling = head + std::to_string(i) + tail;
        if (!Pending(sibling)) AddOne(sibling, type);
      }
    }
  }
  DownloadNextFile();
}

void ZVMtDownloadFile::DownloadNextFile() {
  std::scoped_lock lock(lock_);
  if (m_arrFilesNeedDown.empty() || !downloader_) return;
  ZVLog_Printf(0, "DownloadNextFile, size:%d, m_arrFilesNeedDown[0]=%s", static_cast<int>(m_arrFilesNeedDown.size()),
               ZVLog_Escape(m_arrFilesNeedDown.front().name).c_str());
  downloader_->DownloadFile(m_arrFilesNeedDown, directory_.c_str(), true);
  m_arrFilesInDowning.insert(m_arrFilesInDowning.end(), m_arrFilesNeedDown.begin(), m_arrFilesNeedDown.end());
  m_arrFilesNeedDown.clear();
}

void ZVMtDownloadFile::OnFileDone(int32_t success, const char* remote_name, void* user, uint32_t type,
                                  const char* text) {
  auto* self = static_cast<ZVMtDownloadFile*>(user);
  if (remote_name == nullptr) return;
  const std::string name = remote_name;
  {
    std::scoped_lock lock(self->lock_);
    auto& in = self->m_arrFilesInDowning;
    const auto it = std::find_if(in.begin(), in.end(), [&](const ZVDownName& n) { return n.name == name; });
    if (it != in.end()) in.erase(it);
    self->m_arrFilesAlreadyDown.push_back({name, type});
  }
  if (success == 0 || self->callback_ == nullptr) return;
  std::string relative;
  if (!ZVDownload_RelativePath(name, &relative)) return;
  const std::string local = self->directory_ + relative;
  self->callback_(local.c_str(), self->callback_user_, type, text != nullptr ? text : "");
}

std::vector<ZVDownName> ZVMtDownloadFile::NeedList() {
  std::scoped_lock lock(lock_);
  return m_arrFilesNeedDown;
}

std::vector<ZVDownName> ZVMtDownloadFile::InProgressList() {
  std::scoped_lock lock(lock_);
  return m_arrFilesInDowning;
}

std::vector<ZVDownName> ZVMtDownloadFile::DoneList() {
  std::scoped_lock lock(lock_);
  return m_arrFilesAlreadyDown;
}

ZVMtDownloadFile* ZVMtDownloadFile_Create(IZVSocketManagerInterface* manager, const char* directory) {
  return new ZVMtDownloadFile(manager, directory);
}
void ZVMtDownloadFile_Reset(ZVMtDownloadFile* manager, IZVSocketManagerInterface* socket_manager) {
  manager->Reset(socket_manager);
}
void ZVMtDownloadFile_Destroy(ZVMtDownloadFile* manager) { delete manager; }
void ZVMtDownloadFile_SetCallback(ZVMtDownloadFile* manager, ZVDownloadDoneCallback callback, void* user) {
  manager->SetCallback(callback, user);
}
void ZVMtDownloadFile_SetFileSrvList(ZVMtDownloadFile* manager, const CZOvaPtrArray_C* list) {
  manager->SetFileSrvList(list);
}
void StartDownloadFile(ZVMtDownloadFile* manager, const char* remote_name, uint32_t type) {
  if (remote_name != nullptr) manager->StartDownloadFile(remote_name, type);
}
void DownloadNextFile(ZVMtDownloadFile* manager) { manager->DownloadNextFile(); }

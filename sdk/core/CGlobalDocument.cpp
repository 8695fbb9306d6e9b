/*
 * Glue between the session record and the file managers. The two setters copy the file-server list
 * and session identities into the downloader and uploader under the session lock, and register
 * CGlobal_UploadOK. That callback turns upload results into file-created and file-ready packets
 * and, for a converted document, a download of its pages. A member's file-server list reaches the
 * protocol only after its sender's type is checked. Two data TCP slots are refilled by
 * CGlobal_DataTcpSocketCreate, written by CGlobal_SendDataTcp through shared references, and
 * emptied by CGlobal_ReleaseDataTcp. data_tcp_lock guards only the slot swaps, while
 * data_tcp_create_lock keeps to one maker at a time.
 */
#include "sdk/core/CGlobalDocument.h"

#include <cstring>
#include <mutex>
#include <string>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionSend.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalSend.h"

namespace {

// The command socket is held through its own reference for the check, so it cannot go away during
// the call.
bool CommandConnected(CGlobal* g) {
  if (g->protocol == nullptr) return false;
  ZVComPtr<IZVTCPSocketInterface> command = SZVProtocolAM_ShareTcp(g->protocol, &SZVProtocolAM::m_sktCmd);
  return command && command->IsConnected() != 0;
}

// The caller gets its own reference to the slot's socket, so a later swap cannot free it while in
// use. The index is 0 or 1, and the result is tested before use.
ZVComPtr<IZVTCPSocketInterface> ShareDataTcp(CGlobal* g, int index) {
  std::scoped_lock lock(g->data_tcp_lock);
  return ZVComPtr<IZVTCPSocketInterface>::Share(g->data_tcp[index]);
}

// The remote name as it stands in an item's fixed field.
std::string RemoteName(const ZVUploadItem& item) {
  // strnlen bounds the read by the field's size, so a name that fills the field without a
  // terminator is still cut at the field's end.
  return std::string(item.remote_name, strnlen(item.remote_name, sizeof item.remote_name));
}

}  // namespace

void CGlobal_SetFileSrvList(CGlobal* g) {
  if (g == nullptr || g->downloader == nullptr || g->status == nullptr) return;
  // The downloader copies the records; the list itself is the session's.
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  ZVMtDownloadFile_SetFileSrvList(g->downloader, g->status->pFileSrvList);
}

void CGlobal_SetUploadParam(CGlobal* g) {
  if (g == nullptr || g->uploader == nullptr || g->status == nullptr) return;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // The own id and the room are read under the session lock. The callback is set after
    // unlocking.
    CZVFileUpload_SetParam(g->uploader, g->status->MyUserInfo.dwUserID, g->status->CurRoom.dwRoomID,
                           g->DistributeByMulti, static_cast<uint32_t>(g->FileSendSpeed), g->status->pFileSrvList);
  }
  CZVFileUpload_SetCallback(g->uploader, CGlobal_UploadOK, g);
}

void CGlobal_UploadOK(int32_t result, ZVUploadItem* item, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr) return;
  ZVLog_Printf(0, "UploadFile_SendOneOK[%d][%s]", result,
               item != nullptr ? ZVLog_Escape(item->local_path).c_str() : "");
  if (item == nullptr) return;
  // With multicast distribution, the room hears of the file as soon as it is created, before the
  // upload ends.
  if (result == kCGlobalUploadCreated && g->DistributeByMulti != 0) {
    const std::string remote = RemoteName(*item);
    UploadFile_NotifyOtherCreateFile(g, remote.c_str(), item->file_type, item->file_size);
  }
  if (result == kCGlobalUploadDone) {
    UploadFile_NotifyOtherDownload(g, item);
    // The uploader fetches the converted pages like every other member.
    if (item->file_type == kCGlobalFileTypeDocument && g->downloader != nullptr) {
      const std::string remote = RemoteName(*item);
      StartDownloadFile(g->downloader, remote.c_str(), kCGlobalFileTypePages);
    }
  }
  // The hook sees every result code, including those not acted on above, and it runs after the
  // notices were sent.
  if (g->upload_hook != nullptr) {
    const std::string remote = RemoteName(*item);
    g->upload_hook(result, item->local_path.c_str(), remote.c_str(), item->file_type, item->display_name.c_str(),
                   item->file_size, g->upload_hook_user);
  }
}

void UploadFile_NotifyOtherDownload(CGlobal* g, const ZVUploadItem* item) {
  if (g == nullptr || item == nullptr || g->status == nullptr) return;
  uint32_t chair = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // Only the chair's id is copied under the lock, so the send below runs unlocked.
    chair = g->status->ChairUserInfo.dwUserID;
  }
  const std::string remote = RemoteName(*item);
  // The display name's length travels as a 16-bit word, so a 70000-byte name sends only its first
  // 65535 bytes.
  const size_t display = std::min<size_t>(item->display_name.size(), 0xFFFF);
  ZVByteAppender body;
  // Two words before the name's length: the document notice's readers
  // (status event 22) take the length from the third word, and a notice
  // with one word would be refused by every member.
  body.U32(0);
  body.U32(0);
  body.U32(static_cast<uint32_t>(remote.size()));
  body.Bytes(remote.data(), remote.size());
  body.U32(item->file_size);
  body.U8(static_cast<uint8_t>(item->file_type));
  body.U16(static_cast<uint16_t>(display));
  body.Bytes(item->display_name.data(), display);
  // Chair files go to the chair, and a user target gets the file alone. Otherwise the file goes to
  // the target group, where 0 means the whole room.
  if (item->file_type == kCGlobalFileTypeChair) {
    CGlobal_SendToUser(g, chair, kCGlobalCmdFileReady, body.b);
  } else if (item->target_is_user != 0) {
    CGlobal_SendToUser(g, item->notify_target, kCGlobalCmdFileReady, body.b);
  } else {
    const uint32_t group = item->notify_target != 0 ? item->notify_target : kZVRelayWholeRoom;
    CGlobal_SendToGroup(g, group, kCGlobalCmdFileReady, body.b);
  }
  ZVLog_Printf(0, "UploadFile_NotifyOtherDownload[%s]", ZVLog_Escape(remote).c_str());
}

void UploadFile_NotifyOtherCreateFile(CGlobal* g, const char* remote_name, uint32_t file_type, uint32_t file_size) {
  if (g == nullptr || g->uploader == nullptr) return;
  const std::string remote = remote_name != nullptr ? remote_name : "";
  uint64_t address = 0;
  uint16_t port = 0;
  // Runs on the upload worker, the connection's owner thread.
  if (auto server = g->uploader->Connection().ServerConnected()) {
    address = server->llAddress1;
    port = server->wPort;
  }
  ZVByteAppender body;
  // Layout: file id, name length, name, size, type byte, 64-bit server address, 16-bit port.
  body.U32(g->uploader->FileId());
  body.U32(static_cast<uint32_t>(remote.size()));
  body.Bytes(remote.data(), remote.size());
  body.U32(file_size);
  body.U8(static_cast<uint8_t>(file_type));
  body.U64(address);
  body.U16(port);
  CGlobal_SendToGroup(g, kZVRelayWholeRoom, kCGlobalCmdFileCreated, body.b);
  ZVLog_Printf(0, "UploadFile_NotifyOtherCreateFile[%s]", ZVLog_Escape(remote).c_str());
}

void CGlobal_RcvTchFileServerList(CGlobal* g, uint32_t source_id, const uint8_t* data, uint32_t length) {
  if (g == nullptr || g->status == nullptr || data == nullptr) return;
  bool allowed = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    // My own id never qualifies, so a list from myself is dropped, and so is one from a sender
    // missing from the user list.
    if (source_id != g->status->MyUserInfo.dwUserID) {
      const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, source_id);
      allowed = u != nullptr && (u->nUserType == kZVUserTypeChair || u->nUserType == kZVUserTypeAssistant ||
                                 u->nUserType == kZVUserTypeSpecial);
    }
  }
  if (!allowed) {
    ZVLog_Printf(0, "File server list from user[%u] without the right dropped", source_id);
    return;
  }
  // The protocol call runs after the session lock is released.
  if (g->protocol != nullptr) SZVProtocolAM_RcvTchFileSrvList(g->protocol, data, length);
}

void CGlobal_DataTcpSocketCreate(CGlobal* g) {
  if (g == nullptr || !CommandConnected(g)) return;
  // One maker at a time: two threads would otherwise both connect a socket
  // for the same slot.
  std::scoped_lock making(g->data_tcp_create_lock);
  // A connected slot is kept. An empty or disconnected slot gets a fresh socket.
  for (int i = 0; i < 2; ++i) {
    ZVComPtr<IZVTCPSocketInterface> current = ShareDataTcp(g, i);
    if (current && current->IsConnected() != 0) continue;
    // Connecting takes time: no lock is held meanwhile.
    auto* made = static_cast<IZVTCPSocketInterface*>(
        SZVProtocolAM_CreateSocket(g->protocol, kZVSessionSocketTcp, nullptr, 0, nullptr, 0));
    IZVTCPSocketInterface* old = nullptr;
    {
      std::scoped_lock lock(g->data_tcp_lock);
      old = g->data_tcp[i];
      g->data_tcp[i] = made;
    }
    // A sender still holding the old socket keeps it alive through its own
    // reference; this gives back only the record's.
    if (old != nullptr) SZVProtocolAM_ReleaseSocket(g->protocol, kZVSessionSocketTcp, old);
  }
}

int32_t CGlobal_SendDataTcp(CGlobal* g, const uint8_t* data, int32_t length) {
  if (g == nullptr) return 0;
  int32_t sent = 0;
  ZVComPtr<IZVTCPSocketInterface> socket = ShareDataTcp(g, 0);
  // Slot 0 is tried first. If it is down, slot 1 is tried, and if both are down the packet is
  // dropped and 0 returned.
  if (!socket || socket->IsConnected() == 0) socket = ShareDataTcp(g, 1);
  if (socket && socket->IsConnected() != 0 && data != nullptr && length > 0) {
    sent = SZVProtocolAM_SocketSend(socket.get(), data, length, 1, 0, 0, 1);
  }
  // The send's reference is dropped first, so when the maker replaces this socket its release can
  // give back the last reference.
  socket.reset();
  // Every call, even one that dropped its packet, tries to remake dead slots.
  CGlobal_DataTcpSocketCreate(g);
  return sent;
}

void CGlobal_ReleaseDataTcp(CGlobal* g) {
  if (g == nullptr) return;
  IZVTCPSocketInterface* sockets[2] = {};
  {
    std::scoped_lock lock(g->data_tcp_lock);
    // The slots are emptied under the lock and released afterwards. Without a protocol, the
    // references are only forgotten.
    for (int i = 0; i < 2; ++i) sockets[i] = std::exchange(g->data_tcp[i], nullptr);
  }
  for (IZVTCPSocketInterface* s : sockets) {
    if (s != nullptr && g->protocol != nullptr) SZVProtocolAM_ReleaseSocket(g->protocol, kZVSessionSocketTcp, s);
  }
}

/*
 * Builds and sends the room-level commands of a session (user status bits, relay groups, the
 * receive-transport notice and the other-mode message), and handles the room server's file-server
 * list, mould list and multi-command notices. Builders assemble each packet with a ZVByteAppender
 * or a relay head. The operations add only a null check before handing the bytes to SendCommand,
 * on the command path, or to SendGroupCommand, on the data path. Received lists replace shared
 * session state: the file-server list under the session lock, moulds through ZVMStatus calls. The
 * mould parser and payload writer read and write the same layout.
 */
#include "av_com/protocol/ZVRoomCommands.h"

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

// Count first, then each id; a null array writes count 0 so the packet stays well formed. Two ids
// add 4 + 8 = 12 bytes.
void PutIds(ZVByteAppender& out, const uint32_t* ids, uint32_t count) {
  if (ids == nullptr) count = 0;
  out.U32(count);
  for (uint32_t i = 0; i < count; ++i) out.U32(ids[i]);
}

// Status bits, other mode and the transport notice: framing option 1,
// rate 0, importance 2, second option 1.
void SendCommand(SZVProtocolAM* am, const std::vector<uint8_t>& packet) {
  // An empty packet is how the other-mode builder reports a head that did not fit, so nothing is
  // sent for it.
  if (packet.empty()) return;
  SZVProtocolAM_SendCmd(am, packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 2, 1);
}

// Relay-group commands travel the data path with importance 1.
void SendGroupCommand(SZVProtocolAM* am, const std::vector<uint8_t>& packet) {
  SZVProtocolAM_SendData(am, packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 1, 1);
}

// Each entry is freed before the array is emptied; the only caller shown holds the session lock
// around this.
void FreeFileServers(CZOvaPtrArray_C* list) {
  for (int i = 0; i < list->GetSize(); ++i) ZV_FILESRVINFO_Free(static_cast<ZV_FILESRVINFO*>(list->GetAt(i)));
  list->RemoveAll();
}

// Moulds read before a cut are still applied; only the log shows that the list was incomplete.
void ApplyMouldList(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  bool complete = false;
  std::vector<ZV_MOULDINFO*> moulds = ZVRoomCmd_ParseMouldList(payload, length, &complete);
  if (!complete) ZVLog_Printf(0, "Rcv Mould Info: list of %u bytes cut short", length);
  for (ZV_MOULDINFO* mould : moulds) {
    for (int i = 0; i < mould->bStreamCount; ++i) {
      const ZV_MOULDSTREAM& s = mould->pStreams[i];
      ZVLog_Printf(0, "Rcv Mould id:%d StreamID:%d, width:%d, height:%d, bandwidth:%d", mould->bMouldID, s.bStreamID,
                   s.wWidth, s.wHeight, s.wBandwidth);
    }
    ZVMStatus_SetMould(am->status, mould);
  }
  ZVLog_Printf(0, "Rcv Mould Info Count[%d]", static_cast<int>(moulds.size()));
}

}  // namespace

// ---------------------------------------------------------------- builders

std::vector<uint8_t> ZVRoomCmd_UserStatusPacket(const uint32_t* ids, uint32_t count, uint32_t bits, uint8_t set) {
  // 4 + 4 + 1 + 4 + 4 x count bytes; set is folded to 0 or 1.
  ZVByteAppender out;
  out.U32(ZVSessionCmdWord(CNT_SET_USER_STATUS, 0));
  out.U32(bits);
  out.U8(set != 0 ? 1 : 0);
  PutIds(out, ids, count);
  return std::move(out.b);
}

std::vector<uint8_t> ZVRoomCmd_GroupPacket(uint8_t command, uint32_t group_id, const uint32_t* ids, uint32_t count) {
  ZVByteAppender out;
  // Group commands take the link-level command word, unlike the status and transport packets,
  // which use the session command word.
  out.U32(ZVLinkCmdWord(command, 0));
  out.U32(group_id);
  PutIds(out, ids, count);
  return std::move(out.b);
}

std::vector<uint8_t> ZVRoomCmd_DeleteGroupPacket(uint32_t group_id) {
  ZVByteAppender out;
  out.U32(ZVLinkCmdWord(CNT_DELETE_GROUP, 0));
  out.U32(group_id);
  return std::move(out.b);
}

std::vector<uint8_t> ZVRoomCmd_RcvProtocolPacket(uint32_t own_id, uint32_t group_id, uint8_t transport) {
  ZVByteAppender out;
  out.U32(ZVSessionCmdWord(CNT_CHANGE_RCV_PROTOCOL, 0));
  out.U32(own_id);
  out.U32(group_id);
  out.U8(transport);
  return std::move(out.b);
}

std::vector<uint8_t> ZVRoomCmd_OtherModePacket(uint32_t own_id, uint8_t mode, uint8_t value, uint32_t user_id) {
  // Sized for one head plus mode and value; the static_assert keeps this buffer right for either
  // head.
  uint8_t buffer[kZVGroupHeadSize + 2];
  static_assert(kZVUserHeadSize == kZVGroupHeadSize);
  size_t position = 0;
  const uint32_t inner = ZVDataWord(kZVOtherModeChannel, 0);
  // A user id of 0 selects the group head aimed at the whole room; any other id selects the user
  // head addressed to that user.
  const bool ok = user_id != 0
                      ? SZVProtocolAM_PackUserHead(buffer, sizeof buffer, &position, own_id, inner, user_id)
                      : SZVProtocolAM_PackGroupHead(buffer, sizeof buffer, &position, own_id, inner, kZVRelayWholeRoom);
  if (!ok) return {};
  buffer[position++] = mode;
  buffer[position++] = value;
  return std::vector<uint8_t>(buffer, buffer + position);
}

// ---------------------------------------------------------------- operations

void SZVProtocolAM_SetUserStatus(SZVProtocolAM* am, uint32_t user_id, uint32_t bits, uint8_t set) {
  // Id 0 sends nothing here, while SetUsersStatus sends whatever list it gets, including an empty
  // one with count 0.
  if (am == nullptr || user_id == 0) return;
  SendCommand(am, ZVRoomCmd_UserStatusPacket(&user_id, 1, bits, set));
}

void SZVProtocolAM_SetUsersStatus(SZVProtocolAM* am, const uint32_t* ids, uint32_t count, uint32_t bits, uint8_t set) {
  if (am == nullptr) return;
  SendCommand(am, ZVRoomCmd_UserStatusPacket(ids, count, bits, set));
}

void SZVProtocolAM_SendOtherMode(SZVProtocolAM* am, uint8_t mode, uint8_t value, uint32_t user_id) {
  if (am == nullptr) return;
  // The own id is taken from the session at send time.
  SendCommand(am, ZVRoomCmd_OtherModePacket(SZVProtocolAM_OwnUserID(am), mode, value, user_id));
}

void SZVProtocolAM_CreateGroup(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count) {
  if (am == nullptr) return;
  SendGroupCommand(am, ZVRoomCmd_GroupPacket(CNT_CREATE_GROUP, group_id, ids, count));
}

void SZVProtocolAM_DeleteGroup(SZVProtocolAM* am, uint32_t group_id) {
  if (am == nullptr) return;
  SendGroupCommand(am, ZVRoomCmd_DeleteGroupPacket(group_id));
}

void SZVProtocolAM_AddGroupMembers(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count) {
  if (am == nullptr) return;
  SendGroupCommand(am, ZVRoomCmd_GroupPacket(CNT_ADD_GROUP_MEMBER, group_id, ids, count));
}

void SZVProtocolAM_RemoveGroupMembers(SZVProtocolAM* am, uint32_t group_id, const uint32_t* ids, uint32_t count) {
  if (am == nullptr) return;
  SendGroupCommand(am, ZVRoomCmd_GroupPacket(CNT_DEL_GROUP_MEMBER, group_id, ids, count));
}

void SZVProtocolAM_NotifyRcvProtocol(SZVProtocolAM* am, uint8_t transport, uint32_t group_id) {
  if (am == nullptr) return;
  ZVLog_Printf(0, "Notify Server Change RcvProtocol dtp[%d]  GID[%X]", transport, group_id);
  SendCommand(am, ZVRoomCmd_RcvProtocolPacket(SZVProtocolAM_OwnUserID(am), group_id, transport));
}

void SZVProtocolAM_RcvTchFileSrvList(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  if (am == nullptr || am->status == nullptr) return;
  ZVByteReader r(payload, length);
  // Header: record size, then record count. A payload shorter than 8 bytes leaves r not Ok, and
  // the fits test catches that.
  const uint32_t size = r.GetU32();
  const uint32_t count = r.GetU32();
  std::string servers;
  int kept = 0;
  {
    // The list is freed and refilled inside one lock, so code holding the same lock sees either
    // the old list or the finished new one; the logs run after release.
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    CZOvaPtrArray_C* list = am->status->pFileSrvList;
    // Cleared first, so a refused announcement leaves an empty list rather than the previous one.
    FreeFileServers(list);
    // Divides instead of multiplying, so size x count cannot overflow, and size >= 106 keeps the
    // divisor non-zero. A size of 106 and a count of 3 fit in 318 remaining bytes but not in 317,
    // since 317 / 106 = 2.
    const bool fits = r.Ok() && size >= kZVFileSrvWireSize && r.Remaining() / size >= count;
    if (count >= 1 && count <= 255 && fits) {
      for (uint32_t i = 0; i < count; ++i) {
        ZV_FILESRVINFO* server = ZV_FILESRVINFO_New();
        // An allocation failure stops the loop; servers already added stay in the list.
        if (server == nullptr) break;
        // The view spans size bytes, so any bytes past the 106 the reader takes are skipped with
        // it.
        SZVProtocolAM_ReadFileSrvRecord(server, r.GetView(size), size);
        // The record reader leaves ports in network order; they are converted here for the list.
        server->wPort = ntohs(server->wPort);
        server->wPort2 = ntohs(server->wPort2);
        // A server announced with all four addresses zero is given the master peer's address.
        if (server->llAddress1 == 0 && server->llAddress2 == 0 && server->llAddress3 == 0 && server->llAddress4 == 0) {
          server->llAddress1 = am->m_pAMParam->llMasterPeerIP;
        }
        // The text form uses only the low 32 bits of llAddress1.
        snprintf(server->szAddress, sizeof server->szAddress, "%s",
                 ZVInetNtoa_C(static_cast<uint32_t>(server->llAddress1)));
        servers += server->szAddress;
        servers += ";";
        list->Add(server, server->dwServerID);
        ++kept;
      }
    }
  }
  // Logged only when the count was acceptable but nothing was kept: the size or length test
  // failed, or the first allocation did.
  if (count >= 1 && count <= 255 && kept == 0) {
    ZVLog_Printf(0, "RcvTchFileSrvList: %u file servers of %u bytes do not fit in %u bytes, dropped", count, size,
                 length);
  }
  ZVLog_Printf(0, "RcvTchFileSrvCount[%d]: %s", kept, servers.c_str());
}

// ---------------------------------------------------------------- moulds

std::vector<ZV_MOULDINFO*> ZVRoomCmd_ParseMouldList(const uint8_t* payload, uint32_t length, bool* complete) {
  std::vector<ZV_MOULDINFO*> moulds;
  ZVByteReader r(payload, length);
  // Six header bytes: 4 skipped, the mould count, then 1 skipped.
  r.Skip(4);
  const uint8_t count = r.GetU8();
  r.Skip(1);
  bool whole = r.Ok();
  // Each mould has 8 fixed bytes (id, three 16-bit values, stream count) and 7 bytes per stream.
  for (int m = 0; whole && m < count; ++m) {
    const uint8_t id = r.GetU8();
    const uint16_t a = r.GetU16();
    const uint16_t b = r.GetU16();
    const uint16_t c = r.GetU16();
    const uint8_t streams = r.GetU8();
    // Checked before allocating: with 20 bytes left, 3 streams need 21 (20 / 7 = 2), so this mould
    // and all after it are dropped; r not being Ok catches a cut inside the fixed part.
    if (!r.Ok() || r.Remaining() / kZVMouldStreamWireSize < streams) {
      whole = false;
      break;
    }
    ZV_MOULDINFO* mould = ZV_MOULDINFO_New(streams);
    if (mould == nullptr) {
      whole = false;
      break;
    }
    mould->bMouldID = id;
    mould->wValueA = a;
    mould->wValueB = b;
    mould->wValueC = c;
    for (int i = 0; i < streams; ++i) {
      ZV_MOULDSTREAM& s = mould->pStreams[i];
      s.bStreamID = r.GetU8();
      s.wWidth = r.GetU16();
      s.wHeight = r.GetU16();
      s.wBandwidth = r.GetU16();
    }
    moulds.push_back(mould);
  }
  // False after a cut or an allocation failure; moulds parsed before it are returned either way.
  if (complete != nullptr) *complete = whole;
  return moulds;
}

std::vector<uint8_t> ZVRoomCmd_MouldListPayload(const std::vector<const ZV_MOULDINFO*>& moulds) {
  ZVByteAppender out;
  // Mirrors the parser's header: 4 zero bytes, the count, then one zero byte.
  out.U32(0);
  out.U8(static_cast<uint8_t>(moulds.size()));
  out.U8(0);
  for (const ZV_MOULDINFO* mould : moulds) {
    // A mould without a stream array is written with 0 streams, so no stream is read through a
    // null pointer.
    const uint8_t streams = mould->pStreams != nullptr ? mould->bStreamCount : 0;
    out.U8(mould->bMouldID);
    out.U16(mould->wValueA);
    out.U16(mould->wValueB);
    out.U16(mould->wValueC);
    out.U8(streams);
    for (int i = 0; i < streams; ++i) {
      const ZV_MOULDSTREAM& s = mould->pStreams[i];
      out.U8(s.bStreamID);
      out.U16(s.wWidth);
      out.U16(s.wHeight);
      out.U16(s.wBandwidth);
    }
  }
  return std::move(out.b);
}

// The room server's CNT_MULTI_CMD sub-commands of the room itself and the
// network detection's probe answers; the re-attach answer belongs to the
// link supervision.
void SZVProtocolAM_RcvMultiCmd(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  if (am == nullptr || am->status == nullptr) return;
  switch (d) {
    case CNT_UPDATE_CMD_TCP:
      SZVProtocolAM_RcvUpdateCmdTcp(am, payload, length);
      break;
    case kZVMultiProbeAnswer:
      ZVDetectNet_OnRcvAck(am, payload, length);
      break;
    case kZVMultiMouldList:
      ApplyMouldList(am, payload, length);
      break;
    case kZVMultiMouldDeleted: {
      // The mould id sits after 4 leading bytes, so at least 5 are needed.
      if (length < 5) {
        ZVLog_Printf(0, "Rcv Delete Mould of %u bytes dropped", length);
        break;
      }
      const uint8_t id = payload[4];
      ZVMStatus_DeleteMould(am->status, id);
      ZVLog_Printf(0, "Rcv Delete MouldID[%d]", id);
      break;
    }
    case kZVMultiTransport: {
      if (length < 2) {
        ZVLog_Printf(0, "Rcv transports of %u bytes dropped", length);
        break;
      }
      // payload[0] is stored as the receive transport and payload[1] as the send transport, both
      // under the session lock.
      std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
      am->status->MyUserInfo.nRcvProtocol = payload[0];
      am->status->MyUserInfo.nSendProtocol = payload[1];
      break;
    }
    case kZVMultiMcuView: {
      // Needs 6 bytes for the mould id at offset 4 and the view at offset 5; the message is only
      // logged.
      if (length < 6) {
        ZVLog_Printf(0, "RcvCmd View MCU Video of %u bytes dropped", length);
        break;
      }
      ZVLog_Printf(0, "RcvCmd View MCU Video MouldID[%d] view[%d]", payload[4], payload[5]);
      break;
    }
    // Other sub-commands are ignored without a log.
    default:
      break;
  }
}

// The room server has already dropped this member and closes the command
// connection after the notice, so the whole session goes, master included.
// Runs on receive worker 1; the dispatch raises event 24 once it returns.
void SZVProtocolAM_Kickout(SZVProtocolAM* am) {
  if (am == nullptr) return;
  ZVLog_Printf(0, "SZVProtocolAM_Kickout");
  // The place is gone (a chair's decision, or another client of the
  // account has it): no login of this session comes back to it.
  SZVProtocolAM_ForgetPlace(am);
  SZVProtocolAM_LogoutServer(am);
  SZVProtocolAM_CloseMulticast(am);
}

// The SDK core's document glue and data sockets: hands the file-server list
// and the session's identities to the download and upload managers, turns
// a finished upload into the room's notices, takes a member's file-server
// list, and keeps the two extra TCP connections to the room server that the
// video sender writes to.
//
// Threads: CGlobal_SetFileSrvList and CGlobal_SetUploadParam on the thread
// that handles the login events; CGlobal_UploadOK on the upload manager's
// worker; CGlobal_RcvTchFileServerList on a receive worker;
// CGlobal_SendDataTcp and CGlobal_DataTcpSocketCreate on the video
// encoder's and the main thread.  The two data sockets are swapped under
// the record's data-socket lock and every send holds its socket through a
// reference of its own, so a replacement never frees a socket in use.
#pragma once

#include <cstdint>

struct CGlobal;
struct ZVUploadItem;

// The inner words of the two document notices.
inline constexpr uint32_t kCGlobalCmdFileReady = 0x2311605;
inline constexpr uint32_t kCGlobalCmdFileCreated = 0x2311600;
// Upload manager result codes this glue acts on.
inline constexpr int32_t kCGlobalUploadDone = 0;
inline constexpr int32_t kCGlobalUploadCreated = 2;
// A document the file server converts into page images; its pages are
// fetched with type 4, a file for the chair has type 5.
inline constexpr uint32_t kCGlobalFileTypeDocument = 255;
inline constexpr uint32_t kCGlobalFileTypePages = 4;
inline constexpr uint32_t kCGlobalFileTypeChair = 5;

// At a successful master login: the downloader gets the status block's
// file-server list.
void CGlobal_SetFileSrvList(CGlobal* global);
// At a successful room login: the uploader gets the own id, the room, the
// multicast and speed settings and the file-server list, and this glue as
// its callback.
void CGlobal_SetUploadParam(CGlobal* global);
// The upload manager's callback (result code, item or null, the record).
void CGlobal_UploadOK(int32_t result, ZVUploadItem* item, void* user);
// The file-ready notice for a finished upload.
void UploadFile_NotifyOtherDownload(CGlobal* global, const ZVUploadItem* item);
// The file-created notice to the whole room.
void UploadFile_NotifyOtherCreateFile(CGlobal* global, const char* remote_name, uint32_t file_type, uint32_t file_size);
// A file-server list from another member (channel 247): taken only from a
// chair, an assistant or a type-15 user other than myself.
void CGlobal_RcvTchFileServerList(CGlobal* global, uint32_t source_id, const uint8_t* data, uint32_t length);
// Makes or replaces the data sockets while the command connection is up.
void CGlobal_DataTcpSocketCreate(CGlobal* global);
// Sends one packet on data socket 1 when it is connected, else on socket 2,
// else drops it; then keeps the sockets up.  The socket's send result, 0
// when dropped.
int32_t CGlobal_SendDataTcp(CGlobal* global, const uint8_t* data, int32_t length);
// Gives back the record's references to the data sockets; CGlobal_Destroy
// calls it before the protocol object goes.
void CGlobal_ReleaseDataTcp(CGlobal* global);

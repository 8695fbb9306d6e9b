/*
 * Starts a document download only while the command link is up, turning a page name's "acz" ending
 * into "jpg" first.
 */
#include "sdk/core/CGlobalDownload.h"

#include <cstring>

#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"

void CGlobal_StartDownload(CGlobal* g, char* file_name, uint32_t file_type) {
  if (g == nullptr || g->protocol == nullptr || g->downloader == nullptr || file_name == nullptr) return;
  ZVComPtr<IZVTCPSocketInterface> command = SZVProtocolAM_ShareTcp(g->protocol, &SZVProtocolAM::m_sktCmd);
  if (!command || command->IsConnected() == 0) return;
  const size_t length = strlen(file_name);
  // The caller's buffer is changed in place, for example "ab.acz" becomes "ab.jpg". Names under
  // five characters are left as they are.
  if (length >= 5 && strcmp(file_name + length - 3, "acz") == 0) memcpy(file_name + length - 3, "jpg", 3);
  StartDownloadFile(g->downloader, file_name, file_type);
}

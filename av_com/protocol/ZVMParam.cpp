#include "av_com/protocol/ZVMParam.h"

#include <new>

#include "av_com/comHelper/ZVText.h"

namespace {

// The version word is an address text read as a number, with its first
// byte in memory set to the protocol version.
uint32_t ClientVersionInfo() { return (ZVInetAddr_C("1.254.3.2") & 0xFFFFFF00u) | 2u; }

}  // namespace

ZVMParam* ZVMParam_Create() {
  ZVMParam* param = new (std::nothrow) ZVMParam();
  if (param == nullptr) return nullptr;
  param->pMasterList = new (std::nothrow) CZOvaPtrArray_C();
  if (param->pMasterList == nullptr) {
    delete param;
    return nullptr;
  }
  param->HttpTunnel = 1;
  param->dwLoginTimeout = kZVDefaultLoginTimeoutMs;
  param->NetworkSpeed = 5;
  param->m_bSupportRUDP = 1;
  param->dwReserved1 = 5000;
  param->bReserved4 = 1;
  param->bWantMemberList = 1;
  param->dwVersionInfo = ClientVersionInfo();
  param->AudioTCP2UDP = 1;
  param->UDP2TCP = 1;
  param->AskUserType = 3;
  param->m_nAutoLoginRoomID = -1;
  return param;
}

void ZVMParam_Destroy(ZVMParam* param) {
  if (param == nullptr) return;
  if (param->pMasterList != nullptr) {
    for (int i = 0; i < param->pMasterList->GetSize(); ++i) {
      ZV_MASTERINFO_Free(static_cast<ZV_MASTERINFO*>(param->pMasterList->GetAt(i)));
    }
    delete param->pMasterList;
  }
  delete param;
}

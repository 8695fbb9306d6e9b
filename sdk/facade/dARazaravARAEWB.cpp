// The SDK object's whiteboard: the page view made through the view
// factory, the operations the application calls on it, and the whiteboard
// actions of messages 2004 (drawing record, page rotation), 2006 (page
// file downloaded) and 2014 (drawing follows my rights).  Main thread.
#include <memory>
#include <optional>
#include <utility>

#include "av_com/files/CZVEWBData_C.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"

ZVEWBView* dARazaravARA::EWBViewCreate() {
  // The view is made once, on first call, with an empty frame; later calls return the same view
  // until it is reset.
  if (!m_viewEWB) m_viewEWB = std::make_unique<ZVEWBView>(Views(), ZVRect{}, Global());
  return m_viewEWB.get();
}

void dARazaravARA::EWBViewSetFrame(const ZVRect& frame) {
  if (m_viewEWB) m_viewEWB->setFrame(frame);
}

void dARazaravARA::EWBSetCanDraw(bool can_draw) {
  if (m_viewEWB) m_viewEWB->SetCanDraw(can_draw);
}

// With no view, nobody can draw.
bool dARazaravARA::EWBIsCanDraw() { return m_viewEWB && m_viewEWB->IsCanDraw(); }

// With no view, nothing stands in the way of reaching the room, so the answer is true.
bool dARazaravARA::EWBCanReachRoom() { return !m_viewEWB || m_viewEWB->CanReachRoom(); }

// False while no view exists; otherwise the core decides.
bool dARazaravARA::EWBOnlyOwnBeforeReturn() { return m_viewEWB && CGlobal_EWB_OnlyOwnBeforeReturn(Global()); }

void dARazaravARA::EWBFlushAll() {
  if (m_viewEWB) m_viewEWB->FlusAll();
}

void dARazaravARA::EWBUndo() {
  if (m_viewEWB) m_viewEWB->Undo();
}

void dARazaravARA::EWBSetLine(float width) {
  if (m_viewEWB) m_viewEWB->SetLine(width);
}

void dARazaravARA::EWBSetColor(double red, double green, double blue, double alpha) {
  if (m_viewEWB) m_viewEWB->SetColor(red, green, blue, alpha);
}

void dARazaravARA::EWBPageUp() {
  if (m_viewEWB) m_viewEWB->PageUp();
}

void dARazaravARA::EWBPageDown() {
  if (m_viewEWB) m_viewEWB->PageDown();
}

void dARazaravARA::EWBSetPage(int32_t page) {
  if (m_viewEWB) m_viewEWB->SetPage(page);
}

void dARazaravARA::EWBSetBackImage(std::shared_ptr<const ZVImage> image) {
  if (m_viewEWB) m_viewEWB->SetBackImage(std::move(image));
}

void dARazaravARA::EWBGraphDraw(I_GraphDraw* change) {
  if (m_viewEWB) m_viewEWB->GraphDraw(change);
}

void dARazaravARA::EWBSetRotaType(int32_t rotation) {
  if (m_viewEWB) m_viewEWB->SetRotaType(rotation);
}

void dARazaravARA::OnDownloadOneFileOK(const char* path) {
  // A null path, or a download with no view to take it, is dropped.
  if (path == nullptr || !m_viewEWB) return;
  // Our download manager made the path; only its file name is read.
  const ZVEWBPageName name = CZVEWBData_C_ParsePageName(path);
  (void)m_viewEWB->DownloadOneFile(path, static_cast<uint32_t>(name.base), name.page_count, name.page_index);
}

void dARazaravARA::EWBRoomLeft() {
  if (m_viewEWB) m_viewEWB->ClearRoom();
}

void dARazaravARA::EWBFollowRights(uint32_t bits, uint8_t set) {
  if (!m_viewEWB) return;
  if ((bits & ST_WB) != 0) m_viewEWB->SetCanDraw(set != 0 || IsMeSpeaker());
  // A speaker change recomputes from my stored status word. With no record of me, only the speaker
  // role grants drawing. When both bits are in one call, this second SetCanDraw decides.
  if ((bits & ST_SPEAKER) != 0) {
    const std::optional<ZVSDK_UserInfo> me = GetMeInfo();
    m_viewEWB->SetCanDraw((me && (me->dwStatus & ST_WB) != 0) || IsMeSpeaker());
  }
}

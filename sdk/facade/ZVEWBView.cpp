/*
 * Implements the whiteboard page view. GraphDraw either switches to another document or page, or
 * asks the overlay to repaint. ChangePage records the page, loads its picture when the file holds
 * data, re-places the overlay and tells the whiteboard data which page is current. The speaker's
 * turns (PageUp, PageDown, SetPage) pass TurnRefused first and end with SendPageNum. PlaceOverlay
 * runs after every move or resize, so the overlay's page-to-view mapping follows the shown
 * picture.
 */
#include "sdk/facade/ZVEWBView.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/ZVDownloadPath.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"

namespace {

// The base name is kept in a field of 256 bytes.
constexpr size_t kBaseNameMax = 255;

}  // namespace

ZVEWBView::ZVEWBView(IZVViewFactory& factory, const ZVRect& frame, CGlobal* global)
    : ZVImageDataView(factory.CreateImageView("ZVEWBView"), frame, global), factory_(factory) {
  // Runs after the base has made the image view, which the overlay is created over.
  initData();
}

ZVEWBView::~ZVEWBView() = default;

void ZVEWBView::initData() {
  m_dwCurDir = 0;
  m_nPageCount = 0;
  m_nCurPage = 0;
  // -1 until a page picture is shown; ClearRoom returns it to -1.
  m_nCurImagePage = -1;
  m_viewGraph = factory_.CreateEWBGraphsView(ImageView(), m_pGlobal);
  // Placed at once, so the overlay's frame and rate match the page view before any stroke; with no
  // picture the width is 0.
  PlaceOverlay();
  // The receiver that holds the pages' graphs, made once; the record owns
  // it for its whole life.
  m_pEWBData = CGlobal_CreateEWBDataRcv(m_pGlobal);
}

std::optional<std::string> ZVEWBView::PageBaseName(const char* page_name, size_t size) {
  // strnlen keeps the read inside the field even without a closing zero. Example: "dir\\file_12"
  // is cut to "dir\\file", then becomes "dir/file".
  std::string name(page_name, strnlen(page_name, size));
  if (const size_t cut = name.find_last_of('_'); cut != std::string::npos) name.resize(cut);
  std::replace(name.begin(), name.end(), '\\', '/');
  // An empty base skips the download rule; ChangePage then shows no picture for it.
  if (name.empty()) return name;
  std::string relative;
  if (!ZVDownload_RelativePath(name, &relative) || relative.size() > kBaseNameMax) return std::nullopt;
  return relative;
}

std::string ZVEWBView::PagePath(int32_t page) const {
  const char* temp = m_pGlobal != nullptr ? m_pGlobal->temp_dir : "";
  // The unsigned cast keeps page + 1 from overflowing a signed int; page 2 gives
  // "<temp><base>_3.jpg".
  return std::string(temp) + m_szCurFileBase + "_" + std::to_string(static_cast<uint32_t>(page) + 1) + ".jpg";
}

void ZVEWBView::GraphDraw(const I_GraphDraw* change) {
  if (change == nullptr) return;
  if (change->type == kEWBPageChange) {
    // A record naming the page already shown does nothing, so repeats do not reload the picture.
    if (change->document_id == m_dwCurDir && change->page == m_nCurPage) return;
    const std::optional<std::string> base = PageBaseName(change->page_name, sizeof change->page_name);
    if (!base) {
      ZVLog_Printf(
          0, "EWB page name [%s] refused: not a name inside the temporary folder",
          ZVLog_Escape(std::string_view(change->page_name, strnlen(change->page_name, sizeof change->page_name)))
              .c_str());
      return;
    }
    // Rotation is reset only on another document; page turns within one keep it.
    if (change->document_id != m_dwCurDir) m_nRotaType = 0;
    m_dwCurDir = change->document_id;
    m_nPageCount = change->page_count;
    m_szCurFileBase = *base;
    ZVLog_Printf(0, "EWB BaseFile[%s]\n", m_szCurFileBase.c_str());
    ChangePage(change->page);
  } else if (change->type == kEWBClear) {
    m_viewGraph->setNeedsDisplay();
  } else {
    m_viewGraph->drawGraph();
  }
}

void ZVEWBView::ChangePage(int32_t page) {
  const std::string path = PagePath(page);
  // Set before the file check, so a page still downloading stays current and DownloadOneFile shows
  // it on arrival.
  m_nCurPage = page;
  ZVLog_Printf(0, "ChangePage File[%s]\n", path.c_str());
  // A page not downloaded yet is shown when its download is reported.
  if (m_szCurFileBase.empty() || ZVFileHasData_C(path.c_str()) == 0) return;
  m_nCurImagePage = 1;
  ShowFile(path);
  MoveImageView();
  if (m_pEWBData != nullptr) m_pEWBData->SetCurPage(page);
  m_viewGraph->setNeedsDisplay();
}

bool ZVEWBView::ShowFile(const std::string& path) {
  std::shared_ptr<const ZVImage> image = factory_.LoadImageFile(path);
  if (image == nullptr) {
    ZVLog_Printf(0, "EWB page file [%s] is not a picture; the page stays", path.c_str());
    return false;
  }
  ImageView().SetImage(image);
  ResetImageSizeWidth(image->width, image->height);
  return true;
}

void ZVEWBView::SendPageNum() {
  if (m_pGlobal == nullptr || CGlobal_IsMeSpeaker(m_pGlobal) == 0) return;
  const std::string name = m_szCurFileBase + "_1.acz";
  CGlobal_SendPageNum(m_pGlobal, m_nCurPage, m_dwCurDir, name.c_str());
}

bool ZVEWBView::TurnRefused() const {
  // The speaker's turn goes to the room; turned here alone, his page would
  // differ from everyone else's until his next turn.
  if (m_pGlobal == nullptr || CGlobal_IsMeSpeaker(m_pGlobal) == 0 || CGlobal_EWB_CanReachRoom(m_pGlobal)) {
    return false;
  }
  ZVLog_Printf(0, "EWB page turn refused: the room cannot be reached now");
  return true;
}

void ZVEWBView::PageUp() {
  // Without a document there is no page to turn to (and none to send).
  if (m_nPageCount <= 0 || TurnRefused()) return;
  // Wraps around: from page 0 of 5 this goes to page 4.
  ChangePage(m_nCurPage <= 0 ? m_nPageCount - 1 : m_nCurPage - 1);
  SendPageNum();
}

void ZVEWBView::PageDown() {
  if (m_nPageCount <= 0 || TurnRefused()) return;
  // From the last page, 4 of 5, this goes back to page 0.
  ChangePage(m_nCurPage >= m_nPageCount - 1 ? 0 : m_nCurPage + 1);
  SendPageNum();
}

void ZVEWBView::SetPage(int32_t page) {
  if (TurnRefused()) return;
  ChangePage(page);
  SendPageNum();
}

void ZVEWBView::SetBackImage(std::shared_ptr<const ZVImage> image) {
  const int32_t width = image != nullptr ? image->width : 0;
  const int32_t height = image != nullptr ? image->height : 0;
  ImageView().SetImage(std::move(image));
  ResetImageSizeWidth(width, height);
  // Forgetting the document and page makes the next page change of a nonzero document load its
  // picture instead of matching the shown page.
  m_dwCurDir = 0;
  m_nCurPage = 0;
  m_szCurFileBase.clear();
  ZVLog_Printf(0, "EWB SetBackImage");
}

void ZVEWBView::ClearRoom() {
  ImageView().SetImage(nullptr);
  ResetImageSizeWidth(0, 0);
  m_dwCurDir = 0;
  m_nPageCount = 0;
  m_nCurPage = 0;
  m_nCurImagePage = -1;
  m_nRotaType = 0;
  m_szCurFileBase.clear();
  m_viewGraph->setNeedsDisplay();
}

bool ZVEWBView::DownloadOneFile(const std::string& path, uint32_t dir, int32_t page_count, int32_t page) {
  (void)page_count;
  if (dir != m_dwCurDir) return false;
  // page counts from 1 here, so page 3 matches current page 2.
  if (page == m_nCurPage + 1) {
    ZVLog_Printf(0, "EWB ShowImage File[%s]\n", path.c_str());
    ShowFile(path);
  }
  return true;
}

void ZVEWBView::SetRotaType(int32_t rotation) {
  // Kept for the page; the picture is not turned.
  m_nRotaType = rotation;
}

void ZVEWBView::PlaceOverlay() {
  m_viewGraph->SetFrame(Bounds());
  // The picture's rectangle for the current show mode, with its pixel width, gives the overlay its
  // rate and origin.
  const ZVRect image = CalcShowRect(m_nTypeShow);
  m_viewGraph->SetImageView(image, m_sizeImage_width);
}

void ZVEWBView::AfterMoveImageView() {
  // This can run before initData has made the overlay; then there is nothing to place.
  if (!m_viewGraph) return;
  PlaceOverlay();
  m_viewGraph->setNeedsDisplay();
}

void ZVEWBView::setFrame(const ZVRect& frame) {
  // The base goes first so Bounds() already holds the new frame.
  ZVImageDataView::setFrame(frame);
  PlaceOverlay();
  const ZVRect b = Bounds();
  ZVLog_Printf(0, "EWB MoveWindow %f %f %f %f", b.x, b.y, b.width, b.height);
}

void ZVEWBView::FlusAll() { m_viewGraph->FlushAll(); }
void ZVEWBView::Undo() { m_viewGraph->Undo(); }
void ZVEWBView::SetLine(float width) { m_viewGraph->SetLine(width); }
void ZVEWBView::SetColor(double red, double green, double blue, double alpha) {
  m_viewGraph->SetColor(red, green, blue, alpha);
}
void ZVEWBView::SetCanDraw(bool can_draw) { m_viewGraph->SetCanDraw(can_draw); }
bool ZVEWBView::IsCanDraw() const { return m_viewGraph->IsCanDraw(); }
// Without a record the board counts as reachable.
bool ZVEWBView::CanReachRoom() const { return m_pGlobal == nullptr || CGlobal_EWB_CanReachRoom(m_pGlobal); }

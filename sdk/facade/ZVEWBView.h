// The whiteboard page view: one page of a shared document as a picture
// (the image data view it is), with the drawing overlay over it.  It
// follows the page changes the speaker sends (message 2004), shows a page
// file once its download is reported (message 2006), and turns pages for
// the speaker, sending the new page to the room.  The overlay's window
// part (ZVEWBGraphsView under Qt) comes from the view factory; the page
// view owns it and keeps it over the page picture.
//
// Page files lie in the record's temporary folder as
// "<temp><base>_<n>.jpg", n counted from 1.  The base name comes from the
// sender's page-change record, so it is outside text that becomes a path:
// after the cut at its last "_" and the turn of backslashes into slashes it
// must also pass the download's own rule (ZVDownload_RelativePath), so the
// page path always stays inside the temporary folder; a refused name leaves
// the page as it was, with one log line.
//
// Main thread only (the messages that drive it run there).  The record
// outlives the view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/facade/IZVViewFactory.h"
#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/ZVImageDataView.h"

struct CGlobal;
struct I_GraphDraw;
class CZVEWBData_C;

class ZVEWBView : public ZVImageDataView {
 public:
  // The view and its overlay come from the factory, which outlives them.
  ZVEWBView(IZVViewFactory& factory, const ZVRect& frame, CGlobal* global);
  ~ZVEWBView() override;

  void initData();

  // A drawing record (message 2004): page change, redraw or changed graphs.
  // The record is valid only during the call.
  void GraphDraw(const I_GraphDraw* change);
  // page counted from 0.
  void ChangePage(int32_t page);
  // Sends the current page to the room when I am speaker.
  void SendPageNum();
  // A speaker's turn is refused (one log line, the page stays) while the
  // room cannot be reached: it would not reach the others.
  void PageUp();
  void PageDown();
  void SetPage(int32_t page);
  // Whether the board reaches the room now (CGlobal_EWB_CanReachRoom);
  // an undo, a clear or a stroke now is refused by the core.
  bool CanReachRoom() const;
  // A picture of the application's instead of a document page.
  void SetBackImage(std::shared_ptr<const ZVImage> image);
  // The room was left: no document, no page picture, and the overlay
  // redrawn from the whiteboard data the core emptied.
  void ClearRoom();
  // A page file was downloaded (message 2006): true when it belongs to the
  // shown document; shown when it is the current page (page counted from 1).
  bool DownloadOneFile(const std::string& path, uint32_t dir, int32_t page_count, int32_t page);
  // Kept (another document resets it) and not applied: pages are not
  // rotated.
  void SetRotaType(int32_t rotation);

  void AfterMoveImageView() override;
  void setFrame(const ZVRect& frame) override;
  void OnMoveWindow(const ZVRect& frame) { setFrame(frame); }

  void FlusAll();
  void Undo();
  void SetLine(float width);
  // Components 0 to 1.
  void SetColor(double red, double green, double blue, double alpha);
  void SetCanDraw(bool can_draw);
  bool IsCanDraw() const;

  uint32_t CurDir() const { return m_dwCurDir; }
  int32_t PageCount() const { return m_nPageCount; }
  int32_t CurPage() const { return m_nCurPage; }
  int32_t CurImagePage() const { return m_nCurImagePage; }
  int32_t RotaType() const { return m_nRotaType; }
  const std::string& CurFileBase() const { return m_szCurFileBase; }
  ZVEWBGraphsOverlay& GraphView() { return *m_viewGraph; }

  // The base name a page-change record's file name gives: cut at its last
  // "_", backslashes made slashes, then the download rule; nullopt when
  // refused.  An empty text gives an empty base (no document picture).
  static std::optional<std::string> PageBaseName(const char* page_name, size_t size);

 private:
  // "<temp><base>_<page + 1>.jpg".
  std::string PagePath(int32_t page) const;
  // Loads the picture into the image view; false (one log line) when the
  // file cannot be read as a picture.
  bool ShowFile(const std::string& path);
  void PlaceOverlay();
  bool TurnRefused() const;

  IZVViewFactory& factory_;
  uint32_t m_dwCurDir = 0;
  int32_t m_nPageCount = 0;
  int32_t m_nCurPage = 0;
  int32_t m_nCurImagePage = -1;
  int32_t m_nRotaType = 0;
  std::string m_szCurFileBase;  // at most 255 bytes, relative to the temporary folder
  std::unique_ptr<ZVEWBGraphsOverlay> m_viewGraph;
  CZVEWBData_C* m_pEWBData = nullptr;  // the record's whiteboard data
};

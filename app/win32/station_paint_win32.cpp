// The GDI painting of the station window: a tile per slot (its colour, a shape for its state, the
// state word as large as it fits, the instruction or the progress bar, the serial, the cause and
// the last board) and the totals bar.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/station_tiles.h"
#include "app/win32/station_parts_win32.h"

namespace varnel::app::station_win32 {

HFONT MakeFont(int pixels, bool bold) {
  return CreateFontW(-std::max(pixels, 6), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Arial");
}

namespace {

COLORREF StateColour(const std::string& state) {
  if (state == "flashing") return RGB(0x9c, 0xc3, 0xff);
  if (state == "ok") return RGB(0x7f, 0xd6, 0x7f);
  if (state == "failed") return RGB(0xff, 0x80, 0x80);
  if (state == "port-problem" || state == "ledger-unreachable") return RGB(0xf5, 0xc2, 0x6b);
  return RGB(0xd8, 0xd8, 0xd8);
}

// The largest type up to `pixels` at which `text` fits in `width`.
int FitPixels(HDC dc, const std::wstring& text, int pixels, int width, bool bold) {
  if (text.empty() || width <= 0) return pixels;
  HFONT font = MakeFont(pixels, bold);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  if (size.cx <= width) return pixels;
  return std::max(6, static_cast<int>(static_cast<double>(pixels) * width / size.cx));
}

void DrawLine(HDC dc, const std::wstring& text, RECT box, int pixels, bool bold, UINT flags) {
  HFONT font = MakeFont(pixels, bold);
  HGDIOBJ old = SelectObject(dc, font);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

// The shape beside the state word: a ring (waiting), a triangle (flashing), a tick (pass), a
// cross (fail), an open triangle (no port, no ledger).
void DrawShape(HDC dc, const std::string& state, RECT box) {
  const int side = box.bottom - box.top;
  const int pen = std::max(2, side / 7);
  HPEN line = CreatePen(PS_SOLID, pen, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, line);
  HGDIOBJ oldBrush =
      SelectObject(dc, GetStockObject(state == "flashing" ? BLACK_BRUSH : NULL_BRUSH));
  const int l = box.left + pen, t = box.top + pen, r = box.right - pen, b = box.bottom - pen;
  if (state == "ok") {
    const POINT tick[] = {{l, (t + b) / 2}, {l + (r - l) * 38 / 100, b}, {r, t}};
    Polyline(dc, tick, 3);
  } else if (state == "failed") {
    MoveToEx(dc, l, t, nullptr);
    LineTo(dc, r, b);
    MoveToEx(dc, r, t, nullptr);
    LineTo(dc, l, b);
  } else if (state == "flashing") {
    const POINT triangle[] = {{l, t}, {r, (t + b) / 2}, {l, b}};
    Polygon(dc, triangle, 3);
  } else if (state == "port-problem" || state == "ledger-unreachable") {
    const POINT triangle[] = {{(l + r) / 2, t}, {r, b}, {l, b}};
    Polygon(dc, triangle, 3);
  } else {
    Ellipse(dc, l, t, r, b);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(line);
}

void DrawTile(HDC dc, const SlotTileTexts& tile, int w, int h) {
  HBRUSH fill = CreateSolidBrush(StateColour(tile.State));
  RECT all{0, 0, w, h};
  FillRect(dc, &all, fill);
  DeleteObject(fill);
  // A failed board's tile has a heavy frame: the state by shape, not by colour alone.
  const bool failed = tile.State == "failed";
  const int frame = failed ? std::max(3, h / 45) : std::max(1, h / 120);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int i = 0; i < frame; ++i) {
    RECT edge{i, i, w - i, h - i};
    FrameRect(dc, &edge, black);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const int margin = std::max(3, std::min(w, h) / 30) + std::max(3, h / 45);
  const int inner = w - 2 * margin;
  // The rows, as parts of the tile's height: header, word, instruction, serial, cause, last.
  const double parts[] = {0.11, 0.3, 0.11, 0.22, 0.14, 0.09};
  RECT rows[6];
  double y = margin * 0.5;
  for (int i = 0; i < 6; ++i) {
    rows[i] = {margin, static_cast<int>(y), margin + inner, static_cast<int>(y + h * parts[i])};
    y += h * parts[i];
  }
  const UINT line = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  const int small = std::max(6, static_cast<int>(h * parts[5] * 0.75));
  const int header = static_cast<int>(h * parts[0] * 0.8);
  const std::wstring number = std::to_wstring(tile.Number) + L"  ";
  DrawLine(dc, number, rows[0], header, true, line);
  SIZE numberSize{};
  {
    HFONT font = MakeFont(header, true);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, number.c_str(), static_cast<int>(number.size()), &numberSize);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  RECT name = rows[0];
  name.left += numberSize.cx;
  DrawLine(dc, Wide(tile.Name), name, header, false, line | DT_PATH_ELLIPSIS);

  const int wordRow = rows[1].bottom - rows[1].top;
  const int shapeGap = std::max(kGap, wordRow / 4);
  DrawShape(dc, tile.State, {rows[1].left, rows[1].top, rows[1].left + wordRow, rows[1].bottom});
  const int wordRoom = inner - wordRow - shapeGap;
  // Every word fits at the type of the widest; PASS and FAIL grow further.
  const int every = FitPixels(dc, Wide(kWidestStateWord), wordRow * 8 / 10, wordRoom, true);
  const int wordPixels =
      std::max(every, FitPixels(dc, Wide(tile.Word), wordRow * 8 / 10, wordRoom, true));
  RECT word = rows[1];
  word.left += wordRow + shapeGap;
  DrawLine(dc, Wide(tile.Word), word, wordPixels, true, line);

  RECT instruction = rows[2];
  if (tile.State == "flashing") {
    const int inset = (instruction.bottom - instruction.top) / 8;
    RECT bar{instruction.left, instruction.top + inset, instruction.right,
             instruction.bottom - inset};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH done = CreateSolidBrush(RGB(0x2f, 0x6f, 0xd6));
    RECT part = bar;
    part.right = bar.left + (bar.right - bar.left) * tile.Percent / 100;
    FillRect(dc, &part, done);
    DeleteObject(done);
    FrameRect(dc, &bar, black);
    bar.left += 6;
    DrawLine(dc, Wide(tile.Instruction), bar, small, false, line | DT_END_ELLIPSIS);
  } else {
    const int pixels =
        FitPixels(dc, L"REMOVE BOARD", static_cast<int>(h * parts[2] * 0.8), inner, true);
    DrawLine(dc, Wide(tile.Instruction), instruction, pixels, true, line);
  }
  const int serial =
      FitPixels(dc, Wide(kWidestSerial), static_cast<int>(h * parts[3] * 0.8), inner, true);
  DrawLine(dc, Wide(tile.Serial), rows[3], FitPixels(dc, Wide(tile.Serial), serial, inner, true),
           true, line);
  DrawLine(dc, Wide(tile.Cause), rows[4], small, false, DT_LEFT | DT_WORDBREAK | DT_END_ELLIPSIS);
  DrawLine(dc, Wide(tile.Last), rows[5], small, false, line | DT_END_ELLIPSIS);
}

}  // namespace

void PaintTile(HDC dc, const SlotTileTexts& tile, int w, int h) {
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  DrawTile(memory, tile, w, h);
  BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

void PaintTotals(HDC dc, RECT client, const std::vector<std::string>& cells, bool paused) {
  HBRUSH dark = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
  FillRect(dc, &client, dark);
  DeleteObject(dark);
  if (cells.empty()) return;
  const int cell = client.right / static_cast<int>(cells.size());
  int pixels = client.bottom * 6 / 10;
  for (const std::string& text : cells)
    pixels = std::min(pixels, FitPixels(dc, Wide(text), pixels, cell * 9 / 10, true));
  SetBkMode(dc, TRANSPARENT);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    RECT box{static_cast<int>(i) * cell, 0, static_cast<int>(i + 1) * cell, client.bottom};
    const bool pausedCell = paused && i == 0;
    if (pausedCell) {
      HBRUSH orange = CreateSolidBrush(RGB(0xf5, 0xc2, 0x6b));
      RECT inside{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
      FillRect(dc, &inside, orange);
      DeleteObject(orange);
    }
    SetTextColor(dc, pausedCell ? RGB(0, 0, 0) : RGB(255, 255, 255));
    DrawLine(dc, Wide(cells[i]), box, pixels, true, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

}  // namespace varnel::app::station_win32

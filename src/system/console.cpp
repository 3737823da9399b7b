#include "system/console.h"

#include <algorithm>
#include <vector>

namespace lotmara {

namespace {
// ANSI colour numbers 0-7 (red, green, yellow, ...) to PC colours (blue, green, cyan, ...).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

ConsoleModel::ConsoleModel() { cells_.fill(Cell{}); }

void ConsoleModel::Locate(int row, int col) {
  row_ = Clamp(row, 1, kRows);
  col_ = Clamp(col, 1, kCols);
  pendingWrap_ = false;
  Touch();
}

void ConsoleModel::SetColour(int fg, int bg) {
  uint8_t a = static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15));
  if (fg >= 16) a |= 0x80;
  attr_ = a;
}

void ConsoleModel::SetWindow(int top, int bottom) {
  top_ = Clamp(top, 1, kRows);
  bottom_ = Clamp(bottom, top_, kRows);
}

void ConsoleModel::Clear() {
  for (int r = top_; r <= bottom_; ++r) EraseCells(r, 1, kCols);
  Locate(top_, 1);
}

void ConsoleModel::ClearAll() {
  cells_.fill(Cell{});
  attr_ = mirroredAttr_ = 0x07;
  Locate(1, 1);
}

Cell ConsoleModel::At(int row, int col) const {
  return cells_[(Clamp(row, 1, kRows) - 1) * kCols + Clamp(col, 1, kCols) - 1];
}

void ConsoleModel::Put(int row, int col, uint8_t ch, uint8_t attr) {
  row = Clamp(row, 1, kRows);
  col = Clamp(col, 1, kCols);
  cells_[(row - 1) * kCols + col - 1] = Cell{ch, attr};
  Locate(row, col);
}

std::array<uint16_t, ConsoleModel::kRows * ConsoleModel::kCols> ConsoleModel::ReadScreen() const {
  std::array<uint16_t, kRows * kCols> out{};
  for (size_t i = 0; i < cells_.size(); ++i)
    out[i] = static_cast<uint16_t>(cells_[i].ch | (cells_[i].attr << 8));
  return out;
}

int ConsoleModel::TakeBells() const {
  int b = bells_;
  bells_ = 0;
  return b;
}

std::string ConsoleModel::Dump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string line;
    for (int c = 1; c <= kCols; ++c) {
      uint8_t ch = At(r, c).ch;
      line += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

void ConsoleModel::EraseCells(int row, int fromCol, int toCol) {
  Cell blank{' ', static_cast<uint8_t>(attr_ & 0x7F)};
  for (int c = fromCol; c <= toCol; ++c) cells_[(row - 1) * kCols + c - 1] = blank;
  Touch();
}

void ConsoleModel::ScrollUp() {
  for (int r = top_; r < bottom_; ++r)
    std::copy_n(&cells_[r * kCols], kCols, &cells_[(r - 1) * kCols]);
  EraseCells(bottom_, 1, kCols);
}

// A line feed moves down one row; at the window's bottom row the window scrolls.
void ConsoleModel::LineFeed() {
  pendingWrap_ = false;
  if (row_ == bottom_) {
    ScrollUp();
  } else if (row_ < kRows) {
    ++row_;
  }
  Touch();
}

void ConsoleModel::PutChar(uint8_t ch) {
  if (pendingWrap_) {
    col_ = 1;
    LineFeed();
  }
  cells_[(row_ - 1) * kCols + col_ - 1] = Cell{ch, attr_};
  if (col_ == kCols) {
    pendingWrap_ = true;
  } else {
    ++col_;
  }
  Touch();
}

void ConsoleModel::WriteMirrored(std::string_view bytes) {
  attr_ = mirroredAttr_;
  Write(bytes);
  mirroredAttr_ = attr_;
}

void ConsoleModel::Write(std::string_view bytes) {
  for (unsigned char b : bytes) {
    if (parse_ == Parse::kEsc) {
      if (b == '[') {
        parse_ = Parse::kCsi;
        params_.clear();
      } else if (b < 0x20 && b != 0x1B) {
        WriteText(b);  // a control inside a sequence acts, as on a terminal; the ESC waits on
      } else if (b != 0x1B) {  // a second ESC starts the sequence again
        parse_ = Parse::kText;  // not a sequence ANSI.SYS knows: dropped
      }
      continue;
    }
    if (parse_ == Parse::kCsi) {
      if ((b >= '0' && b <= '9') || b == ';' || b == '?' || b == '=') {
        if (params_.size() < 64) params_ += static_cast<char>(b);
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) {
        parse_ = Parse::kText;
        ExecuteCsi(static_cast<char>(b));
        continue;
      }
      if (b >= 0x20 && b <= 0x3F) continue;  // intermediate bytes: ignored
      // Malformed: the sequence is given up and the byte (a CR, a new ESC,
      // a character) is taken as if no sequence had begun, so none is lost.
      parse_ = Parse::kText;
    }
    WriteText(b);
  }
}

// One byte outside any sequence.
void ConsoleModel::WriteText(unsigned char b) {
  switch (b) {
    case 0x1B: parse_ = Parse::kEsc; break;
    case '\r': col_ = 1; pendingWrap_ = false; Touch(); break;
    case '\n': LineFeed(); break;
    case '\b':
      if (col_ > 1) --col_;
      pendingWrap_ = false;
      Touch();
      break;
    case 0x07: ++bells_; break;
    case '\t':  // to the next tab stop, as the caller's terminal moves: cells are kept
      if (!pendingWrap_) Locate(row_, std::min(kCols, (col_ - 1) / 8 * 8 + 9));
      break;
    default: PutChar(b); break;
  }
}

namespace {
// The numeric parameters of a sequence; empty ones are 0.
std::vector<int> SplitParams(const std::string& p) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(v);
      v = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      v = std::min(v * 10 + (c - '0'), 9999);
      any = true;
    }
  }
  if (any || !p.empty()) out.push_back(v);
  return out;
}
}  // namespace

void ConsoleModel::ExecuteCsi(char final) {
  std::vector<int> p = SplitParams(params_);
  auto arg = [&](size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
  switch (final) {
    case 'H':  // CUP - ANSI.SYS cursor position
    case 'f':  // HVP
      Locate(arg(0, 1), arg(1, 1));
      break;
    case 'A': Locate(row_ - arg(0, 1), col_); break;  // CUU
    case 'B': Locate(row_ + arg(0, 1), col_); break;  // CUD
    case 'C': Locate(row_, col_ + arg(0, 1)); break;  // CUF
    case 'D': Locate(row_, col_ - arg(0, 1)); break;  // CUB
    case 's': savedRow_ = row_; savedCol_ = col_; break;  // SCP
    case 'u': Locate(savedRow_, savedCol_); break;        // RCP
    case 'J':  // ED: ANSI.SYS knows only 2J, erase the screen (here the text window)
      if (p.empty() || p[0] == 2) {
        Clear();
      } else if (p[0] == 0) {
        EraseCells(row_, col_, kCols);
        for (int r = row_ + 1; r <= bottom_; ++r) EraseCells(r, 1, kCols);
      } else if (p[0] == 1) {
        for (int r = top_; r < row_; ++r) EraseCells(r, 1, kCols);
        EraseCells(row_, 1, col_);
      }
      break;
    case 'K':  // EL: erase to end of line
      if (p.empty() || p[0] == 0) EraseCells(row_, col_, kCols);
      else if (p[0] == 1) EraseCells(row_, 1, col_);
      else if (p[0] == 2) EraseCells(row_, 1, kCols);
      break;
    case 'm':  // SGR
      if (p.empty()) p.push_back(0);
      for (int v : p) {
        if (v == 0) attr_ = 0x07;
        else if (v == 1) attr_ |= 0x08;
        else if (v == 5) attr_ |= 0x80;
        else if (v == 7) attr_ = static_cast<uint8_t>((attr_ & 0x88) | ((attr_ & 0x07) << 4) | ((attr_ >> 4) & 0x07));
        else if (v == 8) attr_ = static_cast<uint8_t>((attr_ & 0xF0) | ((attr_ >> 4) & 0x07));
        else if (v >= 30 && v <= 37) attr_ = static_cast<uint8_t>((attr_ & 0xF8) | kAnsiToPc[v - 30]);
        else if (v >= 40 && v <= 47) attr_ = static_cast<uint8_t>((attr_ & 0x8F) | (kAnsiToPc[v - 40] << 4));
      }
      break;
    default: break;  // other sequences (mode set, ...) are accepted and ignored
  }
}

}  // namespace lotmara

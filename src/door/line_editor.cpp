#include "door/line_editor.h"

#include <algorithm>

namespace lotmara {

EditResult LineEditor::Key(std::string_view key, Cursor at) {
  EditResult result;
  if (key == "\b") {
    Erase(at, result);
  } else if (key == "\r") {
    result.finished = true;
  } else if (!key.empty() && static_cast<unsigned char>(key[0]) >= 32 &&
             static_cast<unsigned char>(key[0]) < 127) {
    Type(key, at, result);
  }
  return result;
}

std::string LineEditor::Answer() const {
  std::string whole;
  for (const std::string& w : wrapped_) whole += w;
  return whole + row_;
}

// Erases the row's last character; from the start of a row, the row above
// comes back with the cursor after its text.
void LineEditor::Erase(Cursor at, EditResult& result) {
  if (!row_.empty()) {
    if (!rules_.echo) {
      result.effects.Add({EditEffect::kEraseSilent});
    } else if (rowFull_) {
      // The last character stands in column 80, where a terminal holds its
      // cursor until the next character wraps it; a backspace from there
      // would leave column 80 as it was, so the cell is blanked in place.
      result.effects.Add({EditEffect::kEraseAtEnd});
    } else {
      result.effects.Add({EditEffect::kEraseBack});
      at = StepBack(at);
    }
    if (!blanks_.empty() && blanks_.back() == row_.size() - 1) blanks_.pop_back();
    row_.pop_back();
    rowFull_ = false;
  }
  if (row_.empty() && !wrapped_.empty()) {
    row_ = wrapped_.back();
    wrapped_.pop_back();
    blanks_.clear();
    for (size_t i = 0; i < row_.size(); ++i)
      if (row_[i] == ' ') blanks_.push_back(i);
    const int len = static_cast<int>(row_.size());
    const int col = wrapped_.empty() ? len + rules_.firstLineCol : len + 1;
    result.effects.Add(
        {EditEffect::kBackToRow, "", {std::max(at.row - 1, 1), std::clamp(col, 1, kTextCols)}});
    wrappedLength_ = 0;
    for (const std::string& w : wrapped_) wrappedLength_ += static_cast<int>(w.size());
  }
}

// Types a printable key: refused with a beep at the length limit (without
// autoReturn), on a full row, or at the end of the last row that may wrap.
void LineEditor::Type(std::string_view key, Cursor at, EditResult& result) {
  result.typed = true;
  const bool atLimit = rules_.maxLength > 0 && Held() >= rules_.maxLength && !rules_.autoReturn;
  const bool outOfRows = wrapped_.size() >= kMaxWrappedRows && at.col >= kTextCols - 1;
  if (atLimit || outOfRows || rowFull_) {
    result.effects.Add({EditEffect::kBeep});
    return;
  }
  const bool atLastColumn = at.col >= kTextCols;
  if (key == " ") blanks_.push_back(row_.size());
  row_ += key;
  if (rules_.echo) {
    result.effects.Add({EditEffect::kEcho, std::string(key)});
    // Silent input does not move the cursor and never wraps.
    at.col = std::min(at.col + static_cast<int>(key.size()), kTextCols);
    if (at.col >= kTextCols) {
      if (!blanks_.empty()) {
        Wrap(at, result);
      } else if (atLastColumn) {
        rowFull_ = true;
      }
    }
  }
  if (rules_.maxLength > 0 && Held() >= rules_.maxLength && rules_.autoReturn)
    result.finished = true;
}

// Carries the row's last word to the next row; the blank before it stays
// with the row above.
void LineEditor::Wrap(Cursor at, EditResult& result) {
  const size_t keep = blanks_.back() + 1;
  std::string tail = row_.substr(keep);
  const int col = at.col - static_cast<int>(row_.size()) + static_cast<int>(keep);
  wrapped_.push_back(row_.substr(0, keep));
  wrappedLength_ += static_cast<int>(keep);
  result.effects.Add({EditEffect::kWrap, tail, {at.row, std::clamp(col, 1, kTextCols)}});
  row_ = std::move(tail);
  blanks_.clear();  // the tail follows the last blank
}

}  // namespace lotmara

// The prompt's line editor: what each key does to the answer, and the output
// that asks for. It reads and writes nothing, so a table of keys shows it whole.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "screen/caller_screen.h"

namespace lotmara {

// What a prompt lets the answer be.
struct EditRules {
  int maxLength = 0;        // most characters, wrapped rows counted; 0 or less: no limit
  bool autoReturn = false;  // at maxLength the answer is complete; else further keys beep
  bool echo = true;         // typed characters are shown; silent input never wraps
  int firstLineCol = 1;     // the caller's column before the prompt was printed
};

// One piece of output a key asks for; the prompt performs them in order.
struct EditEffect {
  enum Kind {
    kEcho,         // text printed at the cursor in the echo colours
    kBeep,         // a bell to the caller, nothing else
    kEraseBack,    // the character before the cursor blanked, the cursor left on its cell
    kEraseAtEnd,   // the character in column 80 of the cursor's row blanked in place
    kEraseSilent,  // a character of silent input gone, nothing shown
    kWrap,         // blanks for text from at to the row's end, a line break, text on the new row
    kBackToRow,    // both cursors put at at, the end of the row taken back
  };
  Kind kind = kEcho;
  std::string text{};  // kEcho: the key; kWrap: the word carried to the next row
  Cursor at{};         // kWrap, kBackToRow
  bool operator==(const EditEffect&) const = default;
};

// The effects of one key, in order: at most two (an erase and the row taken
// back, an echo and the wrap), kept in place since a caller may send keys by
// the thousand.
class EditEffects {
 public:
  void Add(EditEffect e) { effects_[count_++] = std::move(e); }
  const EditEffect* begin() const { return effects_.data(); }
  const EditEffect* end() const { return effects_.data() + count_; }
  size_t size() const { return count_; }

 private:
  std::array<EditEffect, 2> effects_{};
  size_t count_ = 0;
};

// What one key did.
struct EditResult {
  EditEffects effects;
  bool typed = false;     // a printable key the answer could take (caller activity)
  bool finished = false;  // Enter, or the length reached with autoReturn
};

// The answer being typed: the row under the cursor and the rows wrapped
// before it, each ending with the blank at which it was broken.
class LineEditor {
 public:
  // At most this many rows are wrapped; then a key at the row's end beeps.
  static constexpr size_t kMaxWrappedRows = 20;

  explicit LineEditor(const EditRules& rules) : rules_(rules) {}

  // Takes one key, the caller's cursor standing at at: "\b" erases, "\r"
  // ends the answer, a key from code 32 to 126 is typed; anything else
  // changes nothing.
  EditResult Key(std::string_view key, Cursor at);

  // The whole answer, wrapped rows first.
  std::string Answer() const;

 private:
  void Erase(Cursor at, EditResult& result);
  void Type(std::string_view key, Cursor at, EditResult& result);
  void Wrap(Cursor at, EditResult& result);
  int Held() const { return static_cast<int>(row_.size()) + wrappedLength_; }

  EditRules rules_;
  std::string row_;
  std::vector<std::string> wrapped_;
  int wrappedLength_ = 0;
  std::vector<size_t> blanks_;  // where the blanks of row_ are, so a wrap finds the last at once
  // The row has no blank and its last character stands in column 80: it
  // cannot wrap, so it takes no more until an erase.
  bool rowFull_ = false;
};

}  // namespace lotmara

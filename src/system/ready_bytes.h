// The bytes a line decorator has decoded for the door and the door has not
// yet read, taken from the front one at a time.
#pragma once

#include <cstddef>
#include <string>

namespace lotmara {

class ReadyBytes {
 public:
  bool Empty() const { return pos_ == bytes_.size(); }
  std::size_t Size() const { return bytes_.size() - pos_; }
  void Append(char c) { bytes_ += c; }
  // The next byte 0-255, or -1 when none is ready.
  int Take() {
    if (Empty()) return -1;
    const int c = static_cast<unsigned char>(bytes_[pos_++]);
    if (Empty()) Clear();
    return c;
  }
  void Clear() {
    bytes_.clear();
    pos_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace lotmara

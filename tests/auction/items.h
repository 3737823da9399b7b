// Small fixtures for the auction tests: items, files, and the caller's screen.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auction/item_file.h"
#include "auction/item_bytes.h"
#include "system/door_error.h"

namespace lotmara::testing {

inline std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void PutFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

inline ItemRecord Sample(int32_t endDay, const std::string& description,
                         const std::string& seller = "Ann Seller") {
  ItemRecord r;
  r.startDay = 2449354;
  r.endDay = endDay;
  r.seller = seller;
  r.shortDescription = description;
  return r;
}

// Writes records as items 1..n of a fresh item file.
inline void Store(const std::vector<ItemRecord>& records) {
  std::string bytes;
  for (const ItemRecord& r : records) bytes += Encoded(r);
  PutFile(kItemFileName, bytes);
}

// The items of the item file, read back.
inline std::vector<ItemRecord> StoredItems() {
  std::string bytes = FileBytes(kItemFileName);
  std::vector<ItemRecord> out;
  for (std::size_t at = 0; at + kItemRecordSize <= bytes.size(); at += kItemRecordSize)
    out.push_back(DecodeItem(bytes.data() + at));
  return out;
}

// The text sent to the caller without its ANSI sequences.
inline std::string Plain(const std::string& sent) {
  std::string out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      i += 2;
      while (i < sent.size() && !(sent[i] >= '@' && sent[i] <= '~')) ++i;
      continue;
    }
    out += sent[i];
  }
  return out;
}

inline int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Runs a screen; a screen that waited for more answers than were typed ends
// the session, which fails the test.
inline void RunScreen(const std::function<void()>& screen) {
  try {
    screen();
  } catch (const ProgramExit&) {
    ADD_FAILURE() << "the screen ended the session (it wanted more answers)";
  }
}

}  // namespace lotmara::testing

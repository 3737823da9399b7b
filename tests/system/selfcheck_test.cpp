// The self-check's seal on a real executable: a copy of this test program,
// sealed as the build seals the door, then altered one part at a time.
#include "system/selfcheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/elf_parts.h"

namespace lotmara::testing {
namespace {

// Seals a copy of the running test program and checks which alterations the seal notices. SetUp
// writes the copy, seals it and keeps the sealed bytes in memory; a test alters those bytes,
// writes them back and compares the verdict. The verdict is asked for twice, directly through
// CheckSeal and through StartSelfCheck followed by SelfCheckVerdict, and both must agree.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the whole file is on disk before a check opens it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class SelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lotmara-seal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/program";
    // Works on a copy because Linux refuses to open a running executable for writing.
    WriteAll(path_, ReadAll("/proc/self/exe"));
    std::string error;
    ASSERT_TRUE(SealExecutable(path_, &error)) << error;
    sealed_ = ReadAll(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, path_, sealed_;
};

TEST_F(SelfCheckTest, SealingAgainReplacesTheTrailer) {
  EXPECT_EQ(CheckSeal(path_), SealState::kIntact);
  std::string error;
  ASSERT_TRUE(SealExecutable(path_, &error)) << error;
  // Equal bytes show that the second sealing neither appended another trailer nor counted the
  // first as part of the program.
  EXPECT_EQ(ReadAll(path_), sealed_);
}

// Every part the program runs from is covered; what is never loaded (debug
// information, the symbol table, the section headers) is not.
TEST_F(SelfCheckTest, AChangeToWhatRunsIsCaughtAndOnlyThat) {
  const ElfSegment code = SegmentWith(sealed_, PF_R | PF_X);
  const ElfSegment constants = SegmentWith(sealed_, PF_R);
  const ElfSegment headers = LoadSegments(sealed_).front();
  const ElfSegment data = SegmentWith(sealed_, PF_R | PF_W);
  ASSERT_GT(code.size, 0u);
  // Constants must lie after the code, which tells them apart from the first load segment, used
  // below as the headers.
  ASSERT_GT(constants.offset, code.offset);
  ASSERT_GT(data.size, 0u);
  const uint64_t loadedEnd = data.offset + data.size;
  // The trailer takes the last kSealSize bytes, so the program proper ends here.
  const uint64_t programEnd = sealed_.size() - kSealSize;
  ASSERT_LT(loadedEnd, programEnd);  // debug information follows what is loaded
  const uint64_t phoff = ElfHeader(sealed_).e_phoff;

  struct Case {
    const char* what;
    std::function<void(std::string&)> alter;
    SealState expected;
  };
  // Flipping one bit always changes the byte, whatever it was: the E of the magic, 0x45, becomes
  // 0x44.
  auto flip = [](uint64_t at) {
    return [at](std::string& b) { b[at] = static_cast<char>(b[at] ^ 0x01); };
  };
  // Cutting the tail moves the trailer down: with data at 800, size 200, and the program's end at
  // 3000, 2100 bytes go from 900 on and the trailer follows directly. A trailer is still found, so
  // the verdict is kAltered; kUnsealed is for a file without one.
  const Case cases[] = {
      {"a byte of code", flip(code.offset + code.size / 2), SealState::kAltered},
      {"the last byte of code", flip(code.offset + code.size - 1), SealState::kAltered},
      {"a byte of the constant data", flip(constants.offset + constants.size / 2),
       SealState::kAltered},
      {"a dynamic symbol or relocation", flip(headers.offset + headers.size - 1),
       SealState::kAltered},
      {"a byte of the initialised data", flip(data.offset + data.size - 1), SealState::kAltered},
      {"a program header's size",
       flip(phoff + offsetof(Elf64_Phdr, p_filesz)), SealState::kAltered},
      {"a byte that is never loaded", flip((loadedEnd + programEnd) / 2), SealState::kIntact},
      {"the checksum", flip(sealed_.size() - 1), SealState::kAltered},
      {"the ELF magic", flip(1), SealState::kAltered},
      {"the tail cut off, trailer kept",
       [&](std::string& b) { b.erase(data.offset + data.size / 2, programEnd - data.offset - data.size / 2); },
       SealState::kAltered},
      {"the trailer removed", [](std::string& b) { b.resize(b.size() - kSealSize); },
       SealState::kUnsealed},
      {"nothing but a trailer", [](std::string& b) { b = b.substr(b.size() - kSealSize); },
       SealState::kAltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the sealed bytes again, so alterations do not add up.
    std::string bytes = sealed_;
    c.alter(bytes);
    WriteAll(path_, bytes);
    EXPECT_EQ(CheckSeal(path_), c.expected);
    // The check the door starts early, on threads, comes to the same verdict.
    StartSelfCheck(path_);
    EXPECT_EQ(SelfCheckVerdict(path_), c.expected) << "started early";
  }
  // A file that cannot be read has its own verdict, distinct from an altered one.
  EXPECT_EQ(CheckSeal(dir_ + "/missing"), SealState::kUnreadable);
  StartSelfCheck(dir_ + "/missing");
  EXPECT_EQ(SelfCheckVerdict(dir_ + "/missing"), SealState::kUnreadable) << "started early";
}

TEST_F(SelfCheckTest, ANonExecutableCannotBeSealed) {
  const std::string text = dir_ + "/notes.txt";
  WriteAll(text, "not a program\n");
  std::string error;
  EXPECT_FALSE(SealExecutable(text, &error));
  EXPECT_NE(error.find("not an ELF executable"), std::string::npos) << error;
  // A refused file must be left as it was, with no trailer added.
  EXPECT_EQ(ReadAll(text), "not a program\n");
}

}  // namespace
}  // namespace lotmara::testing

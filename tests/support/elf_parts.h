// Where the parts of a 64-bit ELF executable lie in its bytes, for tests that
// alter one part of a copy and see whether the self-check notices.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lotmara::testing {

struct ElfSegment {
  uint64_t offset = 0, size = 0;  // in the file
  uint32_t flags = 0;             // PF_R, PF_W, PF_X
};

inline Elf64_Ehdr ElfHeader(const std::string& bytes) {
  Elf64_Ehdr eh{};
  if (bytes.size() >= sizeof eh) std::memcpy(&eh, bytes.data(), sizeof eh);
  return eh;
}

// The loadable segments, in file order.
inline std::vector<ElfSegment> LoadSegments(const std::string& bytes) {
  std::vector<ElfSegment> out;
  const Elf64_Ehdr eh = ElfHeader(bytes);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    const uint64_t at = eh.e_phoff + uint64_t{i} * sizeof ph;
    if (at + sizeof ph > bytes.size()) break;
    std::memcpy(&ph, bytes.data() + at, sizeof ph);
    if (ph.p_type == PT_LOAD) out.push_back({ph.p_offset, ph.p_filesz, ph.p_flags});
  }
  return out;
}

// The last loadable segment whose flags are exactly these (for read-only
// ones: the constants after the code, not the headers and symbols before it).
inline ElfSegment SegmentWith(const std::string& bytes, uint32_t flags) {
  ElfSegment found;
  for (const ElfSegment& s : LoadSegments(bytes))
    if (s.flags == flags) found = s;
  return found;
}

// Where text lies in a loadable segment, 0 when it does not.
inline uint64_t LoadedText(const std::string& bytes, const std::string& text) {
  for (const ElfSegment& s : LoadSegments(bytes)) {
    const size_t at = bytes.find(text, s.offset);
    if (at != std::string::npos && at + text.size() <= s.offset + s.size) return at;
  }
  return 0;
}

// The file offset of the code of the function symbol, 0 when the symbol table
// does not name it.
inline uint64_t FunctionOffset(const std::string& bytes, const std::string& symbol) {
  const Elf64_Ehdr eh = ElfHeader(bytes);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (eh.e_shoff + sections.size() * sizeof(Elf64_Shdr) > bytes.size()) return 0;
  std::memcpy(sections.data(), bytes.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
    const Elf64_Shdr& names = sections[sh.sh_link];
    for (uint64_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      std::memcpy(&sym, bytes.data() + at, sizeof sym);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx >= sections.size()) continue;
      if (bytes.compare(names.sh_offset + sym.st_name, symbol.size() + 1,
                        symbol.c_str(), symbol.size() + 1) != 0)
        continue;
      const Elf64_Shdr& code = sections[sym.st_shndx];
      return sym.st_value - code.sh_addr + code.sh_offset;
    }
  }
  return 0;
}

}  // namespace lotmara::testing

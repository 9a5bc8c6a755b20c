// quarn-tty needs no shared library: its own program headers name no interpreter, and a
// dynamic section, if it has one at all, names no needed library.
#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<char> ReadFile(const char* path) {
  std::vector<char> data;
  FILE* f = fopen(path, "rb");
  if (!f) return data;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + got);
  fclose(f);
  return data;
}

TEST(QuarnTty, IsLinkedStatically) {
  std::vector<char> file = ReadFile(QUARN_TTY);
  // The size check comes before the copy because ReadFile returns an empty vector when the file
  // can't be opened.
  ASSERT_GE(file.size(), sizeof(Elf64_Ehdr)) << QUARN_TTY << " is missing or short";
  Elf64_Ehdr eh;
  memcpy(&eh, file.data(), sizeof(eh));
  ASSERT_EQ(memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
  // The loop below steps by sizeof(Elf64_Phdr), so the entry size the file declares has to equal
  // it.
  ASSERT_EQ(eh.e_phentsize, sizeof(Elf64_Phdr));
  ASSERT_LE(eh.e_phoff + (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr), file.size());
  int loads = 0;
  for (int i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    memcpy(&ph, file.data() + eh.e_phoff + i * sizeof(Elf64_Phdr), sizeof(ph));
    EXPECT_NE(ph.p_type, (uint32_t)PT_INTERP) << "asks for a program interpreter";
    if (ph.p_type == PT_LOAD) loads++;
    if (ph.p_type != PT_DYNAMIC) continue;
    ASSERT_LE(ph.p_offset + ph.p_filesz, file.size());
    // The bound leaves out a partial entry at the end of the segment. DT_NULL ends the array, so
    // whatever follows it is not looked at.
    for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= ph.p_filesz; off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn dyn;
      memcpy(&dyn, file.data() + ph.p_offset + off, sizeof(dyn));
      if (dyn.d_tag == DT_NULL) break;
      EXPECT_NE(dyn.d_tag, (Elf64_Sxword)DT_NEEDED) << "needs a shared library";
    }
  }
  // Without this the test would pass on a file with no program headers, since the loop would then
  // check nothing.
  EXPECT_GT(loads, 0);
}

}  // namespace

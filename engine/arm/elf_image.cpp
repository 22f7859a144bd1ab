/*
 * Reads an ARM ELF file once, in the constructor, and keeps what is asked for later: the loadable
 * bytes, the symbols by name and the function starts by address. The file's bytes are dropped
 * after that and only the path stays, because source lines come from running addr2line on the file
 * itself. Symbol lookups and address descriptions are then answered from those maps, with each
 * source line fetched on first use and remembered.
 */
#include "engine/arm/elf_image.hpp"
#include "kit/sim/image.hpp"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vb::arm {

namespace {

// Copies a T out of the file's bytes, since a header may lie at an offset unaligned for T. Reading
// past the end throws, and the constructor adds the image's path to the message.
template <class T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset) {
  if (offset + sizeof(T) > file.size()) throw std::runtime_error("truncated");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The line of `address` by the toolchain's addr2line (it reads the image's DWARF), as a path from the
// working directory where the source lies under it; empty where none is known.
std::string source_line(const std::string& image, std::uint32_t address) {
  char command[64];
  std::snprintf(command, sizeof command, " 0x%x 2>/dev/null", address);
  FILE* p = popen(("arm-none-eabi-addr2line -e '" + image + "'" + command).c_str(), "r");
  if (p == nullptr) return "";
  char line[1024];
  std::string out;
  // One address gives one line of output, so a single read is enough; no output leaves the result
  // empty.
  if (std::fgets(line, sizeof line, p) != nullptr) out = line;
  pclose(p);
  out = kit::sim::line_text(out);
  return out.empty() ? out : std::filesystem::path(out).lexically_normal().string();
}

}  // namespace

ElfImage::ElfImage(const std::string& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read ARM image " + path);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const auto eh = at<Elf32_Ehdr>(file, 0);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_machine != EM_ARM) {
      throw std::runtime_error("not a 32-bit ARM ELF file");
    }
    entry_ = eh.e_entry;
    for (int i = 0; i < eh.e_phnum; ++i) {
      const auto ph = at<Elf32_Phdr>(file, eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize);
      // A segment without file bytes (zero-initialised data) has nothing to load.
      if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
      if (ph.p_offset + ph.p_filesz > file.size()) throw std::runtime_error("truncated");
      ElfSegment seg;
      seg.address = ph.p_paddr;
      seg.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
      segments_.push_back(std::move(seg));
    }
    for (int i = 0; i < eh.e_shnum; ++i) {
      const auto sh = at<Elf32_Shdr>(file, eh.e_shoff + static_cast<std::size_t>(i) * eh.e_shentsize);
      if (sh.sh_type != SHT_SYMTAB) continue;
      // For a symbol table, sh_link is the section index of the string table holding its names.
      const auto strtab = at<Elf32_Shdr>(file, eh.e_shoff + static_cast<std::size_t>(sh.sh_link) * eh.e_shentsize);
      for (std::size_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
        const auto sym = at<Elf32_Sym>(file, sh.sh_offset + off);
        if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF) continue;
        const int type = ELF32_ST_TYPE(sym.st_info);
        if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
        const std::size_t name_at = strtab.sh_offset + sym.st_name;
        if (name_at >= file.size()) continue;
        const char* name = reinterpret_cast<const char*>(file.data() + name_at);
        // The length is bounded by the end of the file, in case the last name has no terminator.
        const std::string n(name, strnlen(name, file.size() - name_at));
        // Names starting with '$' are ARM mapping symbols, which mark code and data ranges and
        // name nothing.
        if (n.empty() || n[0] == '$') continue;
        // A Thumb function's symbol value has bit 0 set; clearing it gives the real start, so
        // 0x1235 becomes 0x1234. Other symbols keep their value.
        ElfSymbol s{sym.st_value & (type == STT_FUNC ? ~1u : ~0u), sym.st_size, type == STT_FUNC};
        // A global wins over a local of the same name.
        if (ELF32_ST_BIND(sym.st_info) != STB_LOCAL || by_name_.count(n) == 0) by_name_[n] = s;
        if (s.function) functions_[s.address] = n;
      }
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("ARM image " + path + ": " + e.what());
  }
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::describe(std::uint32_t address) const {
  address &= ~1u;
  std::string out;
  // upper_bound finds the first function starting after the address, so the one before it is the
  // nearest start at or below. With functions at 0x100 and 0x200, address 0x21d becomes 0x21c and
  // is shown as the second one +0x1c.
  auto it = functions_.upper_bound(address);
  char buf[320];
  if (it != functions_.begin()) {
    --it;
    std::snprintf(buf, sizeof buf, "%s+0x%x", it->second.c_str(), address - it->first);
    out = buf;
  } else {
    std::snprintf(buf, sizeof buf, "0x%08x", address);
    out = buf;
  }
  // Empty answers are kept too, so an address without a known line starts addr2line only once.
  auto line = lines_.find(address);
  if (line == lines_.end()) line = lines_.emplace(address, source_line(path_, address)).first;
  if (!line->second.empty()) out += " (" + line->second + ")";
  return out;
}

}  // namespace vb::arm

#include "kit/sim/image.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace kit::sim {

namespace {

struct FindSegments {
  void* probe;
  std::vector<std::pair<std::uint8_t*, std::size_t>> writable;
  std::vector<std::pair<std::uint8_t*, std::size_t>> all;
};

int collect(struct dl_phdr_info* info, size_t, void* data) {
  auto* find = static_cast<FindSegments*>(data);
  bool ours = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    auto* lo = reinterpret_cast<std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    if (find->probe >= lo && find->probe < lo + ph.p_memsz) ours = true;
  }
  if (!ours) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    auto* start = reinterpret_cast<std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    find->all.emplace_back(start, ph.p_memsz);
    if ((ph.p_flags & PF_W) != 0) find->writable.emplace_back(start, ph.p_memsz);
  }
  return 1;
}

// Byte copy that the address sanitizer does not check: image RAM includes the redzones it placed
// between globals, which are ours to restore but not for instrumented code to touch.
__attribute__((no_sanitize("address"), noinline)) void raw_copy(volatile std::uint8_t* dst,
                                                               const volatile std::uint8_t* src,
                                                               std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
}

}  // namespace

ProgramImage::ProgramImage(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load program image " + path + ": " + (why ? why : "unknown error"));
  }
  void* probe = dlsym(handle_, "hal_entry");
  if (probe == nullptr) {
    dlclose(handle_);
    throw std::runtime_error("program image " + path + " has no hal_entry");
  }
  FindSegments find{probe, {}, {}};
  dl_iterate_phdr(collect, &find);
  ranges_ = find.all;
  for (auto [start, size] : find.writable) {
    Segment seg{start, std::vector<std::uint8_t>(size)};
    raw_copy(seg.initial.data(), start, size);
    segments_.push_back(std::move(seg));
  }
}

ProgramImage::~ProgramImage() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool ProgramImage::contains(const void* address) const {
  const auto* p = static_cast<const std::uint8_t*>(address);
  for (auto [start, size] : ranges_) {
    if (p >= start && p < start + size) return true;
  }
  return false;
}

std::optional<Symbol> ProgramImage::symbol(const std::string& name) const {
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) return std::nullopt;
  Dl_info info{};
  void* extra = nullptr;
  Symbol out{address, 0};
  if (dladdr1(address, &info, &extra, RTLD_DL_SYMENT) != 0 && extra != nullptr) {
    out.size = static_cast<const ElfW(Sym)*>(extra)->st_size;
  }
  // Only the image's own symbols count, not ones the lookup finds in the libraries it uses.
  if (contains(address)) return out;
  return std::nullopt;
}

std::string line_text(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // "??:0" or "file:?" : no line known. A discriminator note follows some lines.
  if (const auto note = out.find(" ("); note != std::string::npos) out.erase(note);
  if (out.empty() || out.rfind("??", 0) == 0 || out.back() == '?' || out.ends_with(":0")) return "";
  // Shown from the working directory where the source lies under it.
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec).string() + "/";
  if (!ec && out.rfind(here, 0) == 0) out.erase(0, here.size());
  return out;
}

namespace {

// The function and source line of an offset in an image, from its debug information, by asking addr2line
// (part of the toolchain that built the image): the function is what names a static one, which the
// dynamic symbol table leaves out; each is empty where the image knows none.
ProgramImage::Place source_place(const std::string& image, std::uintptr_t offset) {
  char command[64];
  std::snprintf(command, sizeof command, " 0x%zx 2>/dev/null", static_cast<std::size_t>(offset));
  FILE* p = popen(("addr2line -f -e '" + image + "'" + command).c_str(), "r");
  if (p == nullptr) return {};
  char line[1024];
  ProgramImage::Place place;
  std::string where;
  if (std::fgets(line, sizeof line, p) != nullptr) place.function = line;
  if (std::fgets(line, sizeof line, p) != nullptr) where = line;
  pclose(p);
  while (!place.function.empty() && std::isspace(static_cast<unsigned char>(place.function.back()))) {
    place.function.pop_back();
  }
  if (place.function == "??") place.function.clear();
  place.line = line_text(where);
  return place;
}

}  // namespace

std::string ProgramImage::describe(const void* address) const {
  Dl_info info{};
  const bool known = dladdr(address, &info) != 0;
  const bool ours = known && info.dli_fname != nullptr && std::string(info.dli_fname) == path_;
  // Lines only for the image's own code; a report names each place once, so each is looked up once.
  Place place;
  if (ours) {
    const auto offset = static_cast<std::uintptr_t>(static_cast<const char*>(address) -
                                                    static_cast<const char*>(info.dli_fbase));
    auto it = places_.find(offset);
    if (it == places_.end()) it = places_.emplace(offset, source_place(path_, offset)).first;
    place = it->second;
  }
  std::string out;
  if (known && info.dli_sname != nullptr) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s+0x%zx", info.dli_sname,
                  static_cast<std::size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr)));
    out = buf;
  } else if (!place.function.empty()) {
    out = place.function;
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", address);
    return buf;
  }
  if (!place.line.empty()) out += " (" + place.line + ")";
  return out;
}

void ProgramImage::ram_spans(std::vector<vb::MemorySpan>& spans) const {
  for (const auto& seg : segments_) spans.push_back({seg.start, seg.initial.size() / 8 * 8});
}

void ProgramImage::flush_coverage() {
  if (auto* flush = reinterpret_cast<void (*)()>(dlsym(handle_, "vboard_image_coverage_flush"))) flush();
}

void ProgramImage::restore_ram() {
  // The coverage counts live in the image's RAM too: they are written out before it is reset.
  flush_coverage();
  // The board's own pointers in the image (its coverage hooks' CPU and clock) are the board's, not the
  // program's.
  void** kept[] = {find<void*>("vboard_image_cpu"), find<void*>("vboard_image_clock")};
  void* values[std::size(kept)];
  for (std::size_t i = 0; i < std::size(kept); ++i) values[i] = kept[i] != nullptr ? *kept[i] : nullptr;
  for (auto& seg : segments_) raw_copy(seg.start, seg.initial.data(), seg.initial.size());
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    if (kept[i] != nullptr) *kept[i] = values[i];
  }
}

}  // namespace kit::sim

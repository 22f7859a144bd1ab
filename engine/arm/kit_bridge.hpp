// Kit calls from the chip's code into the kit on the board (kit/sim), marshalled field by field.
//
// The chip's records are laid out as its compiler lays them out (short enums, 4-byte pointers, newlib's
// `struct tm`), measured by that compiler into the image's layout table; the kit on the board works on
// host records. So each record a call passes is copied into a host record of its own, kept for the life
// of the run at one place per chip address (the kit keeps pointers to configurations and control blocks),
// and the call runs on those:
//   - a control block is the kit's: made once, zeroed, then only the kit writes it;
//   - a configuration or argument record is copied in before each call that passes it, and a record the
//     kit may write (an out parameter) is copied back after it;
//   - a pointer to scalars (bytes to send, a buffer to fill) becomes the host pointer into chip memory;
//   - a callback and its context become a host trampoline and a binding: when the kit calls back, its
//     argument record is copied into chip memory (the caller's callback memory, or the chip's stack) and
//     the chip's function runs as a nested call;
//   - an operation table of the kit (an instance record's p_api) is the kit's own table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/arm/arm_memory.hpp"
#include "engine/arm/elf_image.hpp"
#include "engine/arm/kit_surface.hpp"

namespace vb::arm {

class KitBridge {
 public:
  // What the bridge needs of the engine: the chip's stack pointer, and a nested call of chip code
  // (`fn` with r0 = `arg`, the stack pointer at `sp`) that returns when that function returns.
  struct Calls {
    std::function<std::uint32_t()> stack_pointer;
    std::function<void(std::uint32_t fn, std::uint32_t arg, std::uint32_t sp)> call;
    std::function<void(const std::string& what)> problem;  // a call the bridge cannot pass
  };
  // Reads the image's layout table and fills its operation tables with the addresses of its stubs;
  // throws std::runtime_error when the image was built from other kit headers than this engine.
  KitBridge(ArmMemory& memory, const ElfImage& image, Calls calls);
  ~KitBridge();
  KitBridge(const KitBridge&) = delete;
  KitBridge& operator=(const KitBridge&) = delete;

  // Kit function `index` (the stub's number) with the chip's argument words; returns r0's new value.
  std::uint32_t call(unsigned index, const std::uint32_t* args);
  const char* function_name(unsigned index) const;
  std::size_t function_count() const;

  // A callback from the kit: the host argument record `args` of record `record`.
  void call_back(int record, void* args);

 private:
  struct ArmRecord {
    std::uint32_t size = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;  // chip offset and size
  };
  struct Shadow {
    std::uint32_t chip;
    int record;
    std::vector<std::max_align_t> storage;
    std::uint8_t* host() { return reinterpret_cast<std::uint8_t*>(storage.data()); }
  };
  struct Binding {
    std::uint32_t fn, context;
  };
  using Hints = std::vector<NameHint>;

  Shadow& shadow(std::uint32_t chip, int record, std::uint32_t count, bool& made);
  void* record_in(std::uint32_t chip, int record, const Hints& hints, bool owned, std::uint32_t count = 1);
  void copy_in(int record, std::uint32_t chip, std::uint8_t* host, const Hints& hints, int depth);
  void copy_out(int record, const std::uint8_t* host, std::uint32_t chip, int depth);
  std::uint64_t value_in(const FieldInfo& f, std::uint32_t word, const Hints& hints, int depth,
                         std::uint32_t callback_context, bool has_context, std::uint32_t count = 1);
  std::uint32_t pointer_out(const void* p) const;
  const void* trampoline(int record) const;
  int hinted(const char* name, const Hints& hints) const;

  ArmMemory& mem_;
  Calls calls_;
  std::vector<ArmRecord> arm_;
  std::map<std::tuple<std::uint32_t, int, std::uint32_t>, std::unique_ptr<Shadow>> shadows_;
  std::map<const void*, const Shadow*> shadow_of_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Binding>> bindings_;
  std::set<const void*> binding_set_;
  std::map<std::uint32_t, const void*> table_at_;    // chip address of an operation table -> the kit's
  std::map<std::uint32_t, const Hints*> table_hints_;
  std::map<std::uint32_t, const void*> stub_host_;   // chip address of a stub -> the kit's function
  std::map<const void*, std::uint32_t> stub_chip_;
  std::set<std::string> told_;
  const Hints* call_hints_ = nullptr;
};

}  // namespace vb::arm

/*
 * Carries calls between firmware, which uses 32-bit pointers and the chip's record layouts, and
 * the kit functions built for the host. A call's arguments are converted field by field into host
 * copies (shadows), the host function runs, and the records it may have filled are copied back.
 * Shadows and callback bindings stay for the bridge's life, so pointers the kit keeps remain valid
 * between calls. A callback travels as a trampoline plus a binding in the context field, and the
 * binding leads back to the chip function. The constructor must find the image already in chip
 * memory, as it reads the layout table there and fills in the operation tables.
 */
#include "engine/arm/kit_bridge.hpp"

#include <cstring>
#include <stdexcept>

namespace vb::arm {

namespace {

KitBridge* g_bridge = nullptr;  // the run's bridge, for the trampolines (one run at a time in a process)

// One trampoline per argument record: the kit calls back with the host record, the bridge finds the
// chip's function through the binding in its context field.
template <int N>
void trampoline_for(void* args) {
  // A callback arriving after the bridge is gone is dropped.
  if (g_bridge != nullptr) g_bridge->call_back(N, args);
}

// Builds the table at compile time: entry N is the trampoline for record N. A plain function
// pointer carries no data of its own, so the record number has to be part of the function.
template <int... N>
constexpr auto make_trampolines(std::integer_sequence<int, N...>) {
  return std::array<void (*)(void*), sizeof...(N)>{&trampoline_for<N>...};
}
// Records numbered 160 and up have no trampoline; trampoline() gives null for them.
constexpr auto kTrampolines = make_trampolines(std::make_integer_sequence<int, 160>{});

// Limit on records nested within records: a copy at a greater depth returns without touching its
// target.
constexpr int kMaxDepth = 8;

// Extends a value of from_bytes bytes to 64 bits. One byte 0xFE becomes 0xFFFFFFFFFFFFFFFE (-2)
// when signed and stays 0xFE when unsigned. Eight bytes return early because a shift by 64 is
// undefined.
std::uint64_t widen(std::uint64_t v, std::size_t from_bytes, bool is_signed) {
  if (from_bytes >= 8) return v;
  const std::uint64_t mask = (std::uint64_t{1} << (8 * from_bytes)) - 1;
  v &= mask;
  if (is_signed && (v >> (8 * from_bytes - 1)) != 0) v |= ~mask;
  return v;
}

// Reads up to 8 bytes into the low end of a zeroed word, which relies on a little-endian host; the
// address need not be aligned.
std::uint64_t load(const std::uint8_t* p, std::size_t bytes) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, std::min<std::size_t>(bytes, 8));
  return v;
}

// Writes the low bytes of v, so a wider value is cut to the field's size.
void store(std::uint8_t* p, std::uint64_t v, std::size_t bytes) { std::memcpy(p, &v, std::min<std::size_t>(bytes, 8)); }

bool is_context(const FieldInfo& f) { return std::strcmp(f.name, "p_context") == 0; }
// The kit keeps its own state in these records, so they are recognised by name and never copied
// from or to the chip as arguments.
bool is_control_block(const char* name) { return std::strcmp(name, "p_ctrl") == 0 || std::strcmp(name, "p_api_ctrl") == 0; }

}  // namespace

// The steps build on each other: the stamp is checked before any offset is trusted, the layouts
// and stub addresses are known before the tables are filled, and the bridge is published for the
// trampolines last.
KitBridge::KitBridge(ArmMemory& memory, const ElfImage& image, Calls calls) : mem_(memory), calls_(std::move(calls)) {
  const auto& records = kit_records();
  const auto layouts = image.symbol("vboard_kit_layouts");
  if (!layouts) throw std::runtime_error(image.path() + " has no kit layout table (not linked for the ARM engine)");
  const std::uint32_t at = layouts->address;
  if (mem_.read(at, 4) != kLayoutStamp) {
    throw std::runtime_error(image.path() + " was built from other kit headers than this engine (rebuild: ./vboard target)");
  }
  // Layout entries start 8 bytes in and are read strictly in the order of kit_records(); one word
  // too many or too few would shift every later record.
  std::uint32_t word = at + 8;
  auto next = [&] {
    const auto v = static_cast<std::uint32_t>(mem_.read(word, 4));
    word += 4;
    return v;
  };
  arm_.resize(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    arm_[r].size = next();
    // Each record gives its size, then a word not used here, then an offset and size pair for each
    // field unless the record is raw.
    next();
    if (records[r].raw) continue;
    for (std::size_t f = 0; f < records[r].fields.size(); ++f) {
      // Read into a variable first, because the order in which function arguments are evaluated is
      // unspecified and the offset comes before the size.
      const std::uint32_t off = next();
      arm_[r].fields.emplace_back(off, next());
    }
  }
  // Each stub's chip address, and the operation tables filled with them.
  const auto& functions = kit_functions();
  for (const auto& f : functions) {
    const auto sym = image.symbol(f.name);
    if (!sym || f.host == nullptr) continue;
    // Keyed by the even address, so lookups clear bit 0 first. The reverse map sets bit 0, as a
    // Thumb function pointer must have it.
    stub_host_[sym->address] = f.host;
    stub_chip_[f.host] = sym->address | 1u;
  }
  for (const auto& t : kit_tables()) {
    const auto sym = image.symbol(t.name);
    if (!sym || t.record < 0) continue;
    table_at_[sym->address] = t.host;
    table_hints_[sym->address] = &t.hints;
    const RecordInfo& rec = records[static_cast<std::size_t>(t.record)];
    // Each entry of the host's table is matched to the stub for the same host function, and that
    // stub's address goes into the chip's table at the chip's offset. Firmware calling through the
    // table thus lands in the stub. Entries with no stub become null.
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      const void* fn = nullptr;
      std::memcpy(&fn, static_cast<const std::uint8_t*>(t.host) + rec.fields[i].offset, sizeof fn);
      const auto stub = stub_chip_.find(fn);
      mem_.write(sym->address + arm_[static_cast<std::size_t>(t.record)].fields[i].first,
                 stub != stub_chip_.end() ? stub->second : 0, 4);
    }
  }
  g_bridge = this;
}

KitBridge::~KitBridge() {
  // Clears the pointer only if it is still this bridge, so a later one stays in place.
  if (g_bridge == this) g_bridge = nullptr;
}

const char* KitBridge::function_name(unsigned index) const {
  return index < kit_functions().size() ? kit_functions()[index].name : "?";
}
std::size_t KitBridge::function_count() const { return kit_functions().size(); }

// Finds which record an untyped pointer of this name refers to, or -1. The hints passed in come
// first, then those of the call in progress, so an instance's own operation table outranks the
// called function's hints.
int KitBridge::hinted(const char* name, const Hints& hints) const {
  for (const auto& h : hints) {
    if (std::strcmp(h.name, name) == 0) return h.record;
  }
  if (call_hints_ != nullptr && call_hints_ != &hints) {
    for (const auto& h : *call_hints_) {
      if (std::strcmp(h.name, name) == 0) return h.record;
    }
  }
  return -1;
}

KitBridge::Shadow& KitBridge::shadow(std::uint32_t chip, int record, std::uint32_t count, bool& made) {
  // The count and record type are part of the key, so the same chip address seen as another type
  // or length gets its own host copy.
  auto& slot = shadows_[{chip, record, count}];
  made = !slot;
  if (made) {
    slot = std::make_unique<Shadow>();
    slot->chip = chip;
    slot->record = record;
    const std::size_t bytes = kit_records()[static_cast<std::size_t>(record)].size * count;
    // Rounds up to whole max_align_t units for alignment, plus one so that even an empty record
    // has storage. With a 32-byte unit, 40 bytes take (40 + 31) / 32 + 1 = 3 units.
    slot->storage.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1, std::max_align_t{});
    shadow_of_[slot->host()] = slot.get();
  }
  return *slot;
}

// Gives the host copy of `count` records at a chip address, or null for a null address, unknown
// record or zero count. The copy is reused but refilled from chip memory each time, so the kit
// sees what the firmware has changed since.
void* KitBridge::record_in(std::uint32_t chip, int record, const Hints& hints, bool owned, std::uint32_t count) {
  if (chip == 0 || record < 0 || count == 0) return nullptr;
  bool made = false;
  Shadow& s = shadow(chip, record, count, made);
  // A control block is the kit's own: zeroed once, as the chip's start-up zeroes it, then left to the kit.
  if (!owned) {
    const std::size_t host_size = kit_records()[static_cast<std::size_t>(record)].size;
    const std::uint32_t chip_size = arm_[static_cast<std::size_t>(record)].size;
    // The two sides step by their own record sizes: with 12 bytes on the chip and 24 on the host,
    // element 2 is read at +24 and written at +48.
    for (std::uint32_t i = 0; i < count; ++i) copy_in(record, chip + i * chip_size, s.host() + i * host_size, hints, 0);
  }
  return s.host();
}

// Turns one chip word into the host value for a field or parameter of the given kind. Pointers to
// records lead to shadows, plain data pointers into chip memory directly, and function pointers to
// a host function or a trampoline.
std::uint64_t KitBridge::value_in(const FieldInfo& f, std::uint32_t word, const Hints& hints, int depth,
                                  std::uint32_t callback_context, bool has_context, std::uint32_t count) {
  switch (f.kind) {
    case Kind::StructPtr: {
      // An operation table is replaced by the host's own, since the chip's copy holds stub
      // addresses the host cannot call.
      if (const auto t = table_at_.find(word); t != table_at_.end()) return reinterpret_cast<std::uintptr_t>(t->second);
      return reinterpret_cast<std::uintptr_t>(record_in(word, f.ref, hints, is_control_block(f.name), count));
    }
    case Kind::VoidPtr: {
      if (is_context(f)) return word;  // replaced by a binding when there is a callback beside it
      // With a hint the untyped pointer is handled as a pointer to that record; without one it
      // falls through and is treated as plain data.
      const int r = hinted(f.name, hints);
      if (r >= 0 && word != 0) {
        if (depth >= kMaxDepth) return 0;
        if (const auto t = table_at_.find(word); t != table_at_.end()) return reinterpret_cast<std::uintptr_t>(t->second);
        return reinterpret_cast<std::uintptr_t>(record_in(word, r, hints, is_control_block(f.name)));
      }
      [[fallthrough]];
    }
    case Kind::DataPtr: {
      if (word == 0) return 0;
      // Chip memory is reached through the host pointer into it; any other address (a peripheral
      // register, for a transfer's source or destination) stays as it is for the board's bus.
      if (auto* p = mem_.host(word)) return reinterpret_cast<std::uintptr_t>(p);
      return word;
    }
    case Kind::Function: {
      if (word == 0) return 0;
      // A pointer to one of the kit's own functions becomes the host function itself, with no
      // trampoline.
      if (const auto s = stub_host_.find(word & ~1u); s != stub_host_.end()) return reinterpret_cast<std::uintptr_t>(s->second);
      // The context is the only way call_back can find the chip function, so a callback without
      // one is passed as null and reported once.
      if (!has_context) {
        const std::string what = std::string("a callback in '") + f.name + "' without a context beside it";
        if (told_.insert(what).second && calls_.problem) calls_.problem(what);
        return 0;
      }
      (void)callback_context;
      return reinterpret_cast<std::uintptr_t>(trampoline(f.ref));
    }
    default:
      return word;
  }
}

// The record is the callback's argument type, which tells call_back how to read what it is handed.
const void* KitBridge::trampoline(int record) const {
  if (record < 0 || static_cast<std::size_t>(record) >= kTrampolines.size()) return nullptr;
  return reinterpret_cast<const void*>(kTrampolines[static_cast<std::size_t>(record)]);
}

// Translates one chip record into the host's layout. Two passes over the fields gather what
// depends on neighbours (the operation table's hints, the callback and its context), and a last
// pass converts each field. A record not wholly inside one chip memory leaves the host side
// unchanged.
void KitBridge::copy_in(int record, std::uint32_t chip, std::uint8_t* host, const Hints& hints, int depth) {
  const RecordInfo& rec = kit_records()[static_cast<std::size_t>(record)];
  const ArmRecord& arm = arm_[static_cast<std::size_t>(record)];
  const std::uint8_t* src = mem_.host(chip, arm.size);
  if (src == nullptr || depth > kMaxDepth) return;
  if (rec.raw) {
    std::memcpy(host, src, std::min<std::size_t>(rec.size, arm.size));
    return;
  }
  // An instance record's control block and extension follow its operation table.
  const Hints* local = &hints;
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    if (std::strcmp(rec.fields[i].name, "p_api") == 0) {
      const auto t = table_hints_.find(static_cast<std::uint32_t>(load(src + arm.fields[i].first, 4)));
      if (t != table_hints_.end()) local = t->second;
    }
  }
  // A callback and the context beside it make one binding.
  std::uint32_t fn_word = 0, context_word = 0;
  bool has_context = false;
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    const auto word = static_cast<std::uint32_t>(load(src + arm.fields[i].first, 4));
    // A kit stub is left out, as the host calls it directly and needs no binding.
    if (rec.fields[i].kind == Kind::Function && stub_host_.count(word & ~1u) == 0) fn_word = word;
    if (is_context(rec.fields[i])) {
      context_word = word;
      has_context = true;
    }
  }
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    const FieldInfo& f = rec.fields[i];
    const auto [off, size] = arm.fields[i];
    std::uint8_t* dst = host + f.offset;
    switch (f.kind) {
      case Kind::Int:
        // Sign extension comes before the cut to the host's size: a signed 2-byte 0xFFFE becomes
        // 0xFFFFFFFE in a 4-byte field, still -2.
        store(dst, widen(load(src + off, size), size, f.is_signed), f.size);
        break;
      case Kind::Raw:
        std::memcpy(dst, src + off, std::min<std::size_t>(f.size, size));
        break;
      case Kind::Struct:
        copy_in(f.ref, chip + off, dst, *local, depth + 1);
        break;
      case Kind::StructArray: {
        const std::size_t host_elem = kit_records()[static_cast<std::size_t>(f.ref)].size;
        const std::size_t chip_elem = arm_[static_cast<std::size_t>(f.ref)].size;
        // The element count comes from the host's sizes: a 96-byte field of 24-byte elements has
        // 4. The chip side steps by its own element size.
        for (std::size_t e = 0; host_elem != 0 && chip_elem != 0 && e < f.size / host_elem; ++e) {
          copy_in(f.ref, chip + off + static_cast<std::uint32_t>(e * chip_elem), dst + e * host_elem, *local, depth + 1);
        }
        break;
      }
      case Kind::StructPtr:
      case Kind::DataPtr:
      case Kind::VoidPtr:
      case Kind::Function: {
        const auto word = static_cast<std::uint32_t>(load(src + off, 4));
        std::uint64_t v;
        if (is_context(f) && fn_word != 0) {
          // The same callback and context give the same binding each time, so repeated calls
          // neither pile up bindings nor change the pointer the kit sees.
          auto& b = bindings_[{fn_word, context_word}];
          if (!b) {
            b = std::make_unique<Binding>(Binding{fn_word, context_word});
            binding_set_.insert(b.get());
          }
          v = reinterpret_cast<std::uintptr_t>(b.get());
        } else {
          // A pointer to several records takes the count its record gives.
          std::uint32_t count = 1;
          // f.count is the index of the field in this same record that holds the number of
          // elements; a negative one means a single record.
          if (f.count >= 0) {
            const auto [count_off, count_size] = arm.fields[static_cast<std::size_t>(f.count)];
            count = static_cast<std::uint32_t>(load(src + count_off, count_size));
          }
          v = value_in(f, word, *local, depth + 1, context_word, has_context, count);
        }
        store(dst, v, f.size);
        break;
      }
      case Kind::None:
      case Kind::Unsupported: {
        const auto word = load(src + off, size);
        // Zero passes silently. Any other value is reported once per field, and the host field
        // stays as it was.
        if (word != 0) {
          const std::string what = std::string("field '") + f.name + "' of " + rec.name;
          if (told_.insert(what).second && calls_.problem) calls_.problem(what + " cannot be passed to the kit");
        }
        break;
      }
    }
  }
}

// Finds the chip word for a host pointer by trying chip memory, bindings, shadows, stubs and
// operation tables in turn. A binding yields the firmware's own context word, so firmware gets
// back the value it gave.
std::uint32_t KitBridge::pointer_out(const void* p) const {
  if (p == nullptr) return 0;
  std::uint32_t chip = 0;
  if (mem_.chip(p, chip)) return chip;
  if (binding_set_.count(p) != 0) return static_cast<const Binding*>(p)->context;
  if (const auto s = shadow_of_.find(p); s != shadow_of_.end()) return s->second->chip;
  if (const auto f = stub_chip_.find(p); f != stub_chip_.end()) return f->second;
  for (const auto& [at, table] : table_at_) {
    if (table == p) return at;
  }
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  // A value that fits 32 bits goes through unchanged, such as 0x40001000; a host address beyond
  // that has no chip form and becomes 0.
  return v <= 0xFFFF'FFFFu ? static_cast<std::uint32_t>(v) : 0;  // an address of the bus, or a context
}

// Writes a host record back in the chip's layout. Pointers are translated but not followed, so a
// record behind a pointer is not updated here. Fields of kinds that cannot be passed keep the
// chip's value.
void KitBridge::copy_out(int record, const std::uint8_t* host, std::uint32_t chip, int depth) {
  const RecordInfo& rec = kit_records()[static_cast<std::size_t>(record)];
  const ArmRecord& arm = arm_[static_cast<std::size_t>(record)];
  std::uint8_t* dst = mem_.host(chip, arm.size);
  if (dst == nullptr || depth > kMaxDepth) return;
  if (rec.raw) {
    std::memcpy(dst, host, std::min<std::size_t>(rec.size, arm.size));
    return;
  }
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    const FieldInfo& f = rec.fields[i];
    const auto [off, size] = arm.fields[i];
    const std::uint8_t* src = host + f.offset;
    switch (f.kind) {
      case Kind::Int:
        // Only the chip field's width is written, so its neighbours are untouched.
        store(dst + off, load(src, f.size), size);
        break;
      case Kind::Raw:
        std::memcpy(dst + off, src, std::min<std::size_t>(f.size, size));
        break;
      case Kind::Struct:
        copy_out(f.ref, src, chip + off, depth + 1);
        break;
      case Kind::StructArray: {
        const std::size_t host_elem = kit_records()[static_cast<std::size_t>(f.ref)].size;
        const std::size_t chip_elem = arm_[static_cast<std::size_t>(f.ref)].size;
        for (std::size_t e = 0; host_elem != 0 && chip_elem != 0 && e < f.size / host_elem; ++e) {
          copy_out(f.ref, src + e * host_elem, chip + off + static_cast<std::uint32_t>(e * chip_elem), depth + 1);
        }
        break;
      }
      case Kind::StructPtr:
      case Kind::DataPtr:
      case Kind::VoidPtr:
      case Kind::Function: {
        const void* p = nullptr;
        std::memcpy(&p, src, sizeof p);
        store(dst + off, pointer_out(p), size);
        break;
      }
      default:
        break;
    }
  }
}

// Runs kit function `index` with the chip's argument words and returns the low 32 bits of its
// result. `args` must hold a word for each parameter, up to 16. An unknown number or a function
// without a host version is reported and returns 0.
std::uint32_t KitBridge::call(unsigned index, const std::uint32_t* args) {
  const auto& functions = kit_functions();
  if (index >= functions.size()) {
    if (calls_.problem) calls_.problem("a kit call with no such number (" + std::to_string(index) + ")");
    return 0;
  }
  const FunctionInfo& fn = functions[index];
  if (fn.host == nullptr || fn.invoke == nullptr) {
    if (told_.insert(fn.name).second && calls_.problem) {
      calls_.problem(std::string("kit function ") + fn.name + " is not implemented on the board");
    }
    return 0;
  }
  // Lets records nested in the arguments use this function's hints when their own have none.
  call_hints_ = &fn.hints;
  std::uint64_t host[16] = {};
  // A callback parameter and the context parameter beside it make one binding.
  int fn_param = -1, context_param = -1;
  for (std::size_t i = 0; i < fn.params.size() && i < 16; ++i) {
    if (fn.params[i].kind == Kind::Function && stub_host_.count(args[i] & ~1u) == 0) fn_param = static_cast<int>(i);
    if (std::strcmp(fn.params[i].name, "p_context") == 0) context_param = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fn.params.size() && i < 16; ++i) {
    const ParamInfo& p = fn.params[i];
    // Dressing the parameter up as a field lets value_in serve both.
    const FieldInfo as_field{p.name, 0, 8, p.kind, p.ref, false};
    // With a callback present, the kit gets the binding as its context; otherwise the word takes
    // the ordinary path below.
    if (static_cast<int>(i) == context_param && fn_param >= 0 && args[fn_param] != 0) {
      auto& b = bindings_[{args[fn_param], args[i]}];
      if (!b) {
        b = std::make_unique<Binding>(Binding{args[fn_param], args[i]});
        binding_set_.insert(b.get());
      }
      host[i] = reinterpret_cast<std::uintptr_t>(b.get());
      continue;
    }
    if (p.kind == Kind::Int) {
      host[i] = args[i];
      continue;
    }
    if (p.kind == Kind::VoidPtr && hinted(p.name, fn.hints) < 0) {
      host[i] = value_in(as_field, args[i], fn.hints, 0, 0, false);
      continue;
    }
    const int record = p.kind == Kind::VoidPtr ? hinted(p.name, fn.hints) : p.ref;
    if (p.kind == Kind::StructPtr || p.kind == Kind::VoidPtr) {
      // Tables are looked up first, so the host's own table is passed rather than a shadow.
      if (const auto t = table_at_.find(args[i]); t != table_at_.end()) {
        host[i] = reinterpret_cast<std::uintptr_t>(t->second);
      } else {
        host[i] = reinterpret_cast<std::uintptr_t>(record_in(args[i], record, fn.hints, is_control_block(p.name)));
      }
      continue;
    }
    host[i] = value_in(as_field, args[i], fn.hints, 0, args[context_param >= 0 ? context_param : 0],
                       context_param >= 0);
  }
  // The function may call back into chip code, and that code may make kit calls of its own, before
  // this returns.
  const std::uint64_t result = fn.invoke(host);
  // What the kit may have written for the caller: each record it was given to fill.
  for (std::size_t i = 0; i < fn.params.size() && i < 16; ++i) {
    const ParamInfo& p = fn.params[i];
    // Const records are inputs only and control blocks belong to the kit, so neither is written
    // back.
    if (p.is_const || is_control_block(p.name) || args[i] == 0 || host[i] == 0) continue;
    const int record = p.kind == Kind::VoidPtr ? hinted(p.name, fn.hints) : p.kind == Kind::StructPtr ? p.ref : -1;
    // Only shadows need copying: a plain data pointer already led the kit straight into chip
    // memory, and an operation table must not be overwritten.
    if (record < 0 || shadow_of_.count(reinterpret_cast<const void*>(host[i])) == 0) continue;
    copy_out(record, reinterpret_cast<const std::uint8_t*>(host[i]), args[i], 0);
  }
  call_hints_ = nullptr;
  return static_cast<std::uint32_t>(result);
}

// Runs the chip function behind a callback from the kit. The record is written into chip memory
// first, which also turns the binding in its context field back into the firmware's own context
// word. Changes the chip function makes to the record are not copied back to the host.
void KitBridge::call_back(int record, void* args) {
  const RecordInfo& rec = kit_records()[static_cast<std::size_t>(record)];
  const Binding* binding = nullptr;
  for (const auto& f : rec.fields) {
    if (!is_context(f)) continue;
    const void* p = nullptr;
    std::memcpy(&p, static_cast<const std::uint8_t*>(args) + f.offset, sizeof p);
    // The pointer is checked against the known bindings before it is used as one, since a context
    // may hold any value.
    if (binding_set_.count(p) != 0) binding = static_cast<const Binding*>(p);
  }
  if (binding == nullptr) {
    if (calls_.problem) calls_.problem(std::string("a callback with ") + rec.name + " whose context names no chip function");
    return;
  }
  // The record goes where the caller's callback memory is, or onto the chip's stack for the call.
  std::uint32_t sp = calls_.stack_pointer();
  std::uint32_t at = 0;
  // If the kit passes a record that came from the firmware, its original chip address is used and
  // no stack is taken.
  if (const auto s = shadow_of_.find(args); s != shadow_of_.end()) {
    at = s->second->chip;
  } else {
    // Makes room below the current stack and rounds down to 8 bytes, the alignment ARM's calling
    // convention requires. From 0x20001000 a 20-byte record gives 0x20000FEC, rounded to
    // 0x20000FE8.
    sp = (sp - arm_[static_cast<std::size_t>(record)].size) & ~7u;
    at = sp;
  }
  copy_out(record, static_cast<const std::uint8_t*>(args), at, 0);
  // The stack pointer handed over lies at or below a record placed on the stack, so the called
  // function's pushes do not overwrite its argument.
  calls_.call(binding->fn, at, sp);
}

}  // namespace vb::arm

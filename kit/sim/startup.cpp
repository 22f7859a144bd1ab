// Reset handler, system start-up, busy-wait delay and core intrinsics of the kit, on the virtual board.
#include <algorithm>
#include <cstdio>
#include <string>

#include "board/clock_settings.hpp"
#include "bsp_api.h"
#include "kit/sim/driver.hpp"
#include "kit/sim/heap.hpp"
#include "kit/sim/sim.hpp"
#include "kit/sim/stdio.hpp"

uint32_t SystemCoreClock = 0;

namespace kit::sim {

namespace {
vb::Machine* g_board = nullptr;
ProgramImage* g_image = nullptr;
std::vector<std::string> g_startup;

constexpr unsigned kSystemInitCycles = 200;
}  // namespace

void attach(vb::Machine& board, ProgramImage& image) {
  g_board = &board;
  g_image = &image;
  // No driver instance is open on this board yet, and none stays open across its resets.
  clear_driver_state();
  add_driver_reset(board);
  board.cpu.bind_image_hooks(image.find<vb::Cpu*>("vboard_image_cpu"),
                             image.find<vb::Scheduler::Clock*>("vboard_image_clock"));
  board.describe = [](const void* address) { return g_image->describe(address); };
  board.cpu.is_firmware_code = [](std::uintptr_t pc) { return g_image->contains(reinterpret_cast<const void*>(pc)); };
}

void detach() {
  if (g_board != nullptr) g_board->cpu.bind_image_hooks(nullptr, nullptr);
  g_board = nullptr;
  g_image = nullptr;
}

vb::Machine& board() { return *g_board; }
ProgramImage& image() { return *g_image; }
const std::vector<std::string>& startup_log() { return g_startup; }
void log_startup(std::string step) { g_startup.push_back(std::move(step)); }

namespace {

// The program's own entry points live in its image.
void warm_start(bsp_warm_start_event_t event) {
  log_startup("warm-start " + std::to_string(static_cast<int>(event)));
  auto* hook = reinterpret_cast<void (*)(bsp_warm_start_event_t)>(image().find<void>("R_BSP_WarmStart"));
  if (hook != nullptr) hook(event);
}

}  // namespace

// The oscillators start in turn, each waited for as the kit does, then the PLL becomes the system clock.
void clock_setup() {
  namespace cs = vb::clock_settings;
  auto& b = board();
  auto& c = b.clocks;
  c.sub_osc_running = true;
  c.moscwtcr = cs::kMoscwtcr;
  c.main_osc_running = true;
  b.cpu.spend(cs::kMainOscSettle);
  c.pllccr = cs::kPllccr;
  c.pll_running = true;
  b.cpu.spend(cs::kPllLock);
  c.memwait = cs::kMemwait;
  c.sckscr = cs::kSckscr;
  c.sckdivcr = cs::kSckdivcr;
  b.clocks_changed();
  log_startup("clocks");
}

namespace {

void route_interrupts() {
  auto& b = board();
  const auto* links = image().find<const bsp_interrupt_event_t>("g_interrupt_event_link_select");
  const auto* vectors = image().find<const fsp_vector_t>("g_vector_table");
  for (int n = 0; n < vb::kIrqSlots; ++n) {
    auto& slot = b.irqs.slot(n);
    slot.event = links != nullptr ? links[n] : 0;
    slot.handler = vectors != nullptr ? vectors[n] : nullptr;
  }
  log_startup(links != nullptr ? "event links" : "event links (default, all zero)");
}

}  // namespace

namespace {
const void* g_stack_top = nullptr;

// What the firmware could keep state in: the image's RAM, then its stack just above the frame given (the
// frames of the looping function and its nearest callers, the only ones that run while a loop turns).
void state_spans(const void* from, std::vector<vb::MemorySpan>& spans) {
  image().ram_spans(spans);
  constexpr std::uintptr_t kWindow = 1024;
  const auto lo = reinterpret_cast<std::uintptr_t>(from) & ~std::uintptr_t{7};
  const auto top = reinterpret_cast<std::uintptr_t>(g_stack_top) & ~std::uintptr_t{7};
  if (from == nullptr || top <= lo) return;
  spans.push_back({reinterpret_cast<const void*>(lo), std::min(top, lo + kWindow) - lo});
}
}  // namespace

void reset_handler() {
  g_stack_top = __builtin_frame_address(0);
  board().cpu.set_stack(g_stack_top, board().stack_budget);
  board().cpu.state_fingerprint = nullptr;
  board().cpu.state_spans = state_spans;
  g_startup.clear();
  SystemCoreClock = 0;
  reset_stdio();
  reset_heap(board().heap_size);
  charge(kSystemInitCycles);
  warm_start(BSP_WARM_START_RESET);
  clock_setup();
  warm_start(BSP_WARM_START_POST_CLOCK);
  image().restore_ram();
  log_startup("ram");
  SystemCoreClock = static_cast<uint32_t>(board().clocks.iclk());
  warm_start(BSP_WARM_START_POST_C);
  route_interrupts();
  log_startup("main");
  auto* program_main = reinterpret_cast<int (*)()>(image().find<void>("main"));
  if (program_main != nullptr) program_main();
  log_startup("main returned");
  board().cpu.idle_forever();
}

}  // namespace kit::sim

using kit::sim::board;
using kit::sim::charge;

extern "C" {

void R_BSP_SoftwareDelay(uint32_t delay, bsp_delay_units_t units) {
  // The kit's loop counts core cycles from SystemCoreClock and waits at least the time asked.
  charge(20);
  const vb::Picos span = static_cast<vb::Picos>(delay) * static_cast<vb::Picos>(units) * vb::kPicosPerUs;
  board().cpu.spend(span);
}

IRQn_Type R_FSP_CurrentIrqGet(void) { return static_cast<IRQn_Type>(board().cpu.active_slot()); }

void kit_core_breakpoint(unsigned immediate) {
  charge(1);
  board().breakpoint(immediate, kit::sim::image().describe_call(__builtin_return_address(0)));
}

void kit_core_barrier(void) { charge(1); }
void kit_core_nop(void) { charge(1); }
void kit_core_wait_for_interrupt(void) { board().cpu.wait_for_interrupt(); }
void kit_core_irq_mask(bool masked) {
  charge(1);
  board().cpu.set_irq_masked(masked);
}

// The kit's assertion handler: records the failure, breaks, then spins for ever. The host C library's
// assert() reaches it through the link of the program image.
[[noreturn]] void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
                                       const char* function) {
  auto& b = board();
  b.assertions.push_back({file ? file : "", static_cast<int>(line), function ? function : "",
                          expression ? expression : "", b.now()});
  b.breakpoint(0, kit::sim::image().describe_call(__builtin_return_address(0)));
  b.park(std::string("assertion failed: ") + (expression ? expression : "") + " in " +
         (function ? function : "?") + " (" + (file ? file : "?") + ":" + std::to_string(line) + ")");
}

[[noreturn]] void __assert_func(const char* file, int line, const char* function, const char* expression) {
  __wrap___assert_fail(expression, file, static_cast<unsigned>(line), function);
}

}  // extern "C"

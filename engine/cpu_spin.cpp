// Endless loops that the block hook never sees. An empty `for (;;) {}` compiles to a jump to itself with no
// basic block of its own to report, so the virtual clock would stand still and the host would wait for
// ever. On the chip such a loop lets time pass, and interrupts that beat the execution priority still
// preempt it. So the host, when the firmware has not handed back for a while, nudges the firmware thread
// with a signal; if the thread stands on a jump to itself, the signal handler moves it from the loop into
// the CPU's idle wait, which lets time pass from the instant of the last block, takes what interrupts the
// mask and priority allow, and ends each run at its span. The wall-clock delay before the nudge only decides
// when the loop is found, never what the firmware sees: the loop itself costs no virtual time either way.
#include <csetjmp>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <mutex>

#include "engine/cpu.hpp"

namespace vb {

namespace {

constexpr int kNudgeSignal = SIGURG;  // ignored by default and passed silently by gdb

// Whether the instruction at `pc` jumps to itself: `jmp rel8` or `jmp rel32` with the offset of its length.
__attribute__((no_sanitize("address"))) bool jumps_to_itself(const unsigned char* pc) {
  static constexpr unsigned char kShort[] = {0xEB, 0xFE};
  static constexpr unsigned char kNear[] = {0xE9, 0xFB, 0xFF, 0xFF, 0xFF};
  return std::memcmp(pc, kShort, sizeof kShort) == 0 || std::memcmp(pc, kNear, sizeof kNear) == 0;
}

[[noreturn]] void leave_loop() { Cpu::current()->spin(); }

// Makes the interrupted thread resume in `leave_loop` as if the loop had called it: below the red zone
// of the loop's frame, aligned as at a call, with the loop's address as the return address.
__attribute__((no_sanitize("address"))) void redirect(ucontext_t* context) {
  greg_t* regs = context->uc_mcontext.gregs;
  auto sp = static_cast<std::uintptr_t>(regs[REG_RSP]);
  sp = ((sp - 128) & ~std::uintptr_t{15}) - sizeof(std::uintptr_t);
  *reinterpret_cast<std::uintptr_t*>(sp) = static_cast<std::uintptr_t>(regs[REG_RIP]);
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = reinterpret_cast<greg_t>(&leave_loop);
}

void on_nudge(int, siginfo_t*, void* context) {
  if (Cpu::current() == nullptr) return;  // not a firmware thread
  auto* uc = static_cast<ucontext_t*>(context);
  if (jumps_to_itself(reinterpret_cast<const unsigned char*>(uc->uc_mcontext.gregs[REG_RIP]))) redirect(uc);
}

}  // namespace

void Cpu::nudge() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_nudge;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(kNudgeSignal, &sa, nullptr);
  });
  pthread_kill(thread_.native_handle(), kNudgeSignal);
}

void Cpu::spin() {
  // The loop runs no code of its own: busy-waiting is all it does, with the mask and priority it had.
  // This frame was entered as if the loop had called it, below the loop's red zone, so the frames above
  // it cannot be unwound: power going off stops the unwinding here and jumps to the firmware thread's
  // loop (what lies between is the program's own frames and the start-up's, which hold nothing to free).
  bool power_off = false;
  try {
    idle_forever();
  } catch (const PowerOff&) {
    power_off = true;
  }
  if (power_off) siglongjmp(power_off_point_, 1);
  std::abort();
}

}  // namespace vb

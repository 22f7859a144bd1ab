// A callable with no arguments, held in place: the actions the models schedule (a lambda capturing a
// model and a few values) fit its buffer, so scheduling one never allocates; a larger one goes to the
// heap, as std::function would put it. Move-only: an action runs where it was scheduled.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace vb {

class InlineAction {
 public:
  static constexpr std::size_t kInline = 48;

  InlineAction() = default;
  InlineAction(std::nullptr_t) {}  // NOLINT: as std::function, null is no action
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, InlineAction> &&
             std::is_invocable_r_v<void, std::remove_cvref_t<F>&>)
  InlineAction(F&& f) {  // NOLINT: converts from any callable, as std::function does
    construct(std::forward<F>(f));
  }
  InlineAction(InlineAction&& other) noexcept { take(other); }
  InlineAction& operator=(InlineAction&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  InlineAction& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  InlineAction(const InlineAction&) = delete;
  InlineAction& operator=(const InlineAction&) = delete;
  ~InlineAction() { reset(); }

  // Replaces the action held by `f`, built in place.
  template <class F>
  void emplace(F&& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<F>, InlineAction>) {
      *this = std::move(f);
    } else {
      reset();
      construct(std::forward<F>(f));
    }
  }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(buffer_); }

 private:
  struct Ops {
    void (*call)(void* buffer);
    void (*move)(void* to, void* from);  // moves the callable and ends the one moved from
    void (*destroy)(void* buffer);
  };
  template <class Fn>
  static constexpr Ops kInlineOps{
      [](void* b) { (*std::launder(static_cast<Fn*>(b)))(); },
      [](void* to, void* from) {
        Fn* f = std::launder(static_cast<Fn*>(from));
        ::new (to) Fn(std::move(*f));
        f->~Fn();
      },
      [](void* b) { std::launder(static_cast<Fn*>(b))->~Fn(); }};
  template <class Fn>
  static constexpr Ops kHeapOps{
      [](void* b) { (**static_cast<Fn**>(b))(); },
      [](void* to, void* from) { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
      [](void* b) { delete *static_cast<Fn**>(b); }};

  template <class F>
  void construct(F&& f) {
    using Fn = std::remove_cvref_t<F>;
    if constexpr (std::is_same_v<Fn, std::nullptr_t>) {
      return;
    } else {
      if constexpr (std::is_pointer_v<Fn> || std::is_same_v<Fn, std::function<void()>>) {
        if (f == nullptr) return;  // a null function pointer or an empty std::function: no action
      }
      if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t) &&
                    std::is_nothrow_move_constructible_v<Fn>) {
        ::new (static_cast<void*>(buffer_)) Fn(std::forward<F>(f));
        ops_ = &kInlineOps<Fn>;
      } else {
        *reinterpret_cast<Fn**>(buffer_) = new Fn(std::forward<F>(f));
        ops_ = &kHeapOps<Fn>;
      }
    }
  }
  void take(InlineAction& other) {
    if (other.ops_ == nullptr) return;
    other.ops_->move(buffer_, other.buffer_);
    ops_ = other.ops_;
    other.ops_ = nullptr;
  }
  void reset() {
    if (ops_ != nullptr) ops_->destroy(buffer_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buffer_[kInline];
  const Ops* ops_ = nullptr;
};

}  // namespace vb

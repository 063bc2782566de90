#pragma once

namespace kelvane::platform {

// One pointer per thread, handed to `destroy` when a thread that set it ends. For the caches a
// thread keeps for itself: a thread_local object with a destructor is not safe on Windows, where
// MinGW's emulated thread-local storage frees a thread's storage before it runs the destructors
// of the objects in it, and the heap is corrupted when the thread ends. A slot lives as long as
// the program (make it a function's static).
class ThreadSlot {
 public:
  explicit ThreadSlot(void (*destroy)(void*));
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  void* get() const;
  void set(void* value);

 private:
  unsigned long key_ = 0;
};

// This thread's own T, made on first use, destroyed when the thread ends.
template <class T>
T& per_thread() {
  static ThreadSlot slot([](void* p) { delete static_cast<T*>(p); });
  auto* mine = static_cast<T*>(slot.get());
  if (!mine) {
    mine = new T();
    slot.set(mine);
  }
  return *mine;
}

}  // namespace kelvane::platform

#include "platform/thread_slot.h"

#include <windows.h>

#include <stdexcept>

namespace kelvane::platform {

// Fiber-local storage: its callback is called with the value as a thread ends (threads that are
// not fibers have one fiber), outside the C runtime's emulated storage.
ThreadSlot::ThreadSlot(void (*destroy)(void*)) {
  DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
  if (index == FLS_OUT_OF_INDEXES) throw std::runtime_error("No thread slot is left");
  key_ = index;
}

void* ThreadSlot::get() const { return FlsGetValue(static_cast<DWORD>(key_)); }

void ThreadSlot::set(void* value) { FlsSetValue(static_cast<DWORD>(key_), value); }

}  // namespace kelvane::platform

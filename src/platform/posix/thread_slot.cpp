/*
 * Keeps one pointer per thread under a pthread key.
 */
#include "platform/thread_slot.h"

#include <pthread.h>

#include <stdexcept>

namespace kelvane::platform {

ThreadSlot::ThreadSlot(void (*destroy)(void*)) {
  pthread_key_t key;
  // At a thread's end pthread calls `destroy` only if that thread's value is not null, so threads
  // that never called set() cost nothing there.
  if (pthread_key_create(&key, destroy) != 0) throw std::runtime_error("No thread slot is left");
  key_ = static_cast<unsigned long>(key);
}

void* ThreadSlot::get() const { return pthread_getspecific(static_cast<pthread_key_t>(key_)); }

void ThreadSlot::set(void* value) { pthread_setspecific(static_cast<pthread_key_t>(key_), value); }

}  // namespace kelvane::platform

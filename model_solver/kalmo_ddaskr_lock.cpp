#include "kalmo_ddaskr_lock.h"

#include <system_error>

namespace kalmo {

DdaskrMutex::DdaskrMutex() noexcept : initError_(pthread_mutex_init(&mutex_, nullptr)) {}

DdaskrMutex::~DdaskrMutex() {
    if (initError_ == 0) pthread_mutex_destroy(&mutex_);
}

void DdaskrMutex::lock() {
    const int error = initError_ != 0 ? initError_ : pthread_mutex_lock(&mutex_);
    if (error != 0) throw std::system_error(error, std::generic_category());
}

void DdaskrMutex::unlock() noexcept { pthread_mutex_unlock(&mutex_); }

// Priorities up to 100 belong to the C++ runtime; any value above it comes
// before the objects that have none, the model's event list among them.
DdaskrMutex g_ddaskrMutex __attribute__((init_priority(200)));

}  // namespace kalmo

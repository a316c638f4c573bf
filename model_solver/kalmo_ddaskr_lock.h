// The process-wide lock of DASKR runs.
//
// DASKR keeps saved variables between the calls of one integration, so only
// one DASKR integration may run at a time in the process: the DDASKR backend
// holds this lock for the whole of each run, callbacks included. Each library
// has its own lock, as it has its own copy of DASKR.
//
// Loading the library constructs the lock and unloading destroys it. It must
// exist before the model's event list and outlive it; an initialisation
// priority places its construction ahead of every static object without one,
// whatever the order in which the translation units are linked, and its
// destruction after them.
#pragma once

#include <pthread.h>

namespace kalmo {

// A mutex with default attributes (not re-entrant), usable with
// std::lock_guard.
class DdaskrMutex {
public:
    DdaskrMutex() noexcept;
    ~DdaskrMutex();
    DdaskrMutex(const DdaskrMutex&) = delete;
    DdaskrMutex& operator=(const DdaskrMutex&) = delete;

    // Throws std::system_error when the mutex cannot be locked or could not
    // be created.
    void lock();
    void unlock() noexcept;

private:
    pthread_mutex_t mutex_;
    int initError_;  // result of creating the mutex; 0 when it exists
};

extern DdaskrMutex g_ddaskrMutex;

}  // namespace kalmo

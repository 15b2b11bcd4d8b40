// Work items spread over threads, for the encoders: each item's result must
// not depend on which thread runs it, so the output is the same on any number
// of cores. Header-only, like the rest of what the tools share.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

// The threads to use when the caller asks for 0: one per core.
inline unsigned parallel_threads(unsigned requested) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    // A page without threads: all the work on the calling thread.
    static_cast<void>(requested);
    return 1;
#endif
    if (requested != 0) return requested;
#ifdef __linux__
    // The cores this process may run on (taskset, a container's share), not
    // all the machine has: more threads than those only wait on each other.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(k) once for every k in [0, count), the last first, on up to
// `threads` threads (0: one per core), and then(k) on this thread for every
// k from the last down to the first, each as soon as work(k) is done: a
// backward pass that follows the work instead of waiting for all of it. This
// thread takes a work item of its own whenever the one it needs next is not
// done and one is left to take, so a single thread does all of it in turn;
// a thread the system refuses is done without. With then_only_while_helped,
// this thread takes no work item while it has helpers, so then() is never
// held up behind one. With max_ahead, a helper starts an item only while
// fewer than that many are started and not yet followed, or when its item
// is the one then() needs next (so the pass never waits on a held-back
// item): what work() leaves for then() piles up no further. then() must not
// throw; what work() throws is thrown here, once every thread has stopped.
template <typename Work, typename Then>
void parallel_backward(std::size_t count, unsigned threads, Work&& work, Then&& then,
                       bool then_only_while_helped = false, std::size_t max_ahead = 0) {
    // Note: a mutex and a condition variable, not atomic waits, which some
    // runtimes (MinGW's under Wine among them) can leave asleep.
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(count, 0); // guarded by lock, as are failure, alive and needed
    std::exception_ptr failure;
    std::size_t alive = 0;          // items started, not yet followed
    std::size_t needed = count - 1; // the item then() waits for next
    std::atomic<std::size_t> taken{0};
    const auto take = [&](bool helper) -> bool {
        const std::size_t t = taken++;
        if (t >= count) return false;
        const std::size_t k = count - 1 - t;
        bool skip = false;
        {
            std::unique_lock<std::mutex> hold(lock);
            if (helper && max_ahead > 0)
                finished.wait(hold, [&] { return failure || k == needed || alive < max_ahead; });
            skip = failure != nullptr;
            ++alive;
        }
        std::exception_ptr thrown;
        try {
            if (!skip) work(k);
        } catch (...) {
            thrown = std::current_exception();
            taken = count;
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            done[k] = 1;
            if (thrown && !failure) failure = thrown;
        }
        finished.notify_all();
        return true;
    };
    const std::size_t helpers = count > 0 ? std::min<std::size_t>(parallel_threads(threads), count) - 1 : 0;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back([&] {
                while (take(true)) {
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    for (std::size_t k = count; k-- > 0;) {
        bool ready = false;
        while (!ready) {
            bool room = true;
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (failure) break;
                ready = done[k] != 0;
                room = max_ahead == 0 || alive < max_ahead;
            }
            // A caller whose then() must not fall behind leaves the work to
            // the helpers, when it has any; so does one with no room left in
            // the lead (the item it needs is started by then: items are
            // taken in the order they are followed).
            const bool may_take = pool.empty() || (!then_only_while_helped && room);
            if (!ready && !(may_take && take(false))) {
                std::unique_lock<std::mutex> hold(lock);
                finished.wait(hold, [&] { return done[k] != 0 || failure; });
                ready = !failure;
                break;
            }
        }
        if (!ready) break;
        then(k);
        {
            const std::lock_guard<std::mutex> hold(lock);
            --alive;
            needed = k - 1; // wraps after the last item, which nothing waits for then
        }
        finished.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs work(k) once for every k in [0, count), on up to `threads` threads
// (0: one per core), this one among them, as parallel_backward does.
template <typename Work>
void parallel_for(std::size_t count, unsigned threads, Work&& work) {
    parallel_backward(count, threads, std::forward<Work>(work), [](std::size_t) {});
}

// Scratch that work items hand on to one another: each takes one (a new one
// when none is free) and gives it back when done, so no more are made than
// run at once and what one item allocated serves the next. Allocating and
// freeing a megabyte an item instead has the allocator give the memory back
// to the system and fault it in again, item after item.
template <typename T>
struct ScratchShelf {
    std::mutex lock;
    std::vector<std::unique_ptr<T>> free;
};

// One scratch taken from a shelf for as long as the lease lives, given back
// when it ends, however the work item ends.
template <typename T>
class ScratchLease {
  public:
    explicit ScratchLease(ScratchShelf<T>& shelf) : shelf_(shelf) {
        {
            const std::lock_guard<std::mutex> hold(shelf_.lock);
            if (!shelf_.free.empty()) {
                item_ = std::move(shelf_.free.back());
                shelf_.free.pop_back();
            }
        }
        if (!item_) item_ = std::make_unique<T>();
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease() {
        const std::lock_guard<std::mutex> hold(shelf_.lock);
        // Where the shelf can't grow, the scratch is only freed.
        try {
            shelf_.free.push_back(std::move(item_));
        } catch (const std::bad_alloc&) {
        }
    }
    T& operator*() const { return *item_; }

  private:
    ScratchShelf<T>& shelf_;
    std::unique_ptr<T> item_;
};

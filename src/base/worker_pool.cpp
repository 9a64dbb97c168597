#include "base/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace {

// One parallel_for call: indices [0, count) handed out in order.
struct range_job {
    const std::function<void(int64_t)>* task = nullptr;
    int64_t count = 0;
    int64_t next = 0;  // the next index to hand out
    int64_t done = 0;  // indices whose task has returned
    std::exception_ptr fault;
};

struct pool_state {
    std::mutex lock;
    std::condition_variable work_ready, work_done;
    std::vector<std::thread> threads;
    std::vector<background_job*> backgrounds;  // not yet taken, oldest first
    std::vector<range_job*> ranges;            // with indices left, oldest first
    // Threads are started as work comes that no idle one can take, up to
    // `most` beside the caller's: a small picture, whose work is a few
    // pieces, never pays for a thread per core.
    unsigned most = 0;
    unsigned slots_given = 0;   // to threads started or being started
    bool cannot_start = false;  // the system refused one: no more are tried
    unsigned starting = 0;      // started and not yet looking for work
    unsigned sleeping = 0;      // waiting for work
    unsigned woken = 0;         // of those, told to wake and not yet awake
    bool stopping = false;
};

pool_state* pool = nullptr;   // made at the first call that needs threads
thread_local unsigned this_slot = 0;
unsigned wanted_threads = 0;  // 0: one per core
bool exiting = false;         // past exit(): everything runs on the caller's thread

template <typename Job>
void forget(std::vector<Job*>& queue, Job* job) {
    queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
}

// The next index of `job`, under the lock; the job leaves the queue with its last.
int64_t take_index(pool_state& p, range_job& job) {
    const int64_t i = job.next++;
    if (job.next == job.count) forget(p.ranges, &job);
    return i;
}

// Runs one task without the lock; what it throws is kept for the caller.
void run_index(pool_state& p, range_job& job, int64_t i) {
    std::exception_ptr fault;
    try {
        (*job.task)(i);
    } catch (...) {
        fault = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(p.lock);
    if (fault && !job.fault) job.fault = fault;
    if (++job.done == job.count) p.work_done.notify_all();
}

void run_background(pool_state& p, background_job& job) {
    std::exception_ptr fault;
    try {
        job.work();
    } catch (...) {
        fault = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(p.lock);
    job.fault = fault;
    job.finished = true;
    p.work_done.notify_all();
}

// Pieces of queued work that no thread has taken.
int64_t untaken(const pool_state& p) {
    int64_t pieces = static_cast<int64_t>(p.backgrounds.size());
    for (const range_job* job : p.ranges) pieces += job->count - job->next;
    return pieces;
}

// Under the lock: wakes one idle thread when the untaken pieces, less
// `own` that the caller will take, are more than the threads on their
// way (woken, or just started) will take.  Each thread so woken wakes the
// next, so that the caller pays for one wake-up, not one for each piece.
void wake_one_more(pool_state& p, int64_t own) {
    if (untaken(p) - own - p.woken - p.starting > 0 && p.sleeping > p.woken) {
        ++p.woken;
        p.work_ready.notify_one();
    }
}

// A pool thread: background jobs first (each is one long piece, best begun
// early), then the indices of parallel_for calls, then the jobs that wait
// for those; queued work is done before it stops.
void serve(pool_state* p, unsigned slot) {
    this_slot = slot;
    std::unique_lock<std::mutex> hold(p->lock);
    --p->starting;
    for (;;) {
        bool woke = false;
        while (!p->stopping && p->backgrounds.empty() && p->ranges.empty()) {
            ++p->sleeping;
            p->work_ready.wait(hold);
            --p->sleeping;
            if (p->woken > 0) --p->woken;
            woke = true;
        }
        // Woken for a piece of new work: the next idle thread is woken from
        // here, not by the caller, for the pieces left.
        if (woke) wake_one_more(*p, 1);
        const auto first_due = std::find_if(p->backgrounds.begin(), p->backgrounds.end(),
                                            [p](const background_job* job) { return !job->after_ranges || p->ranges.empty(); });
        if (first_due != p->backgrounds.end()) {
            background_job* job = *first_due;
            p->backgrounds.erase(first_due);
            job->started = true;
            hold.unlock();
            run_background(*p, *job);
            hold.lock();
        } else if (!p->ranges.empty()) {
            range_job& job = *p->ranges.front();
            const int64_t i = take_index(*p, job);
            hold.unlock();
            run_index(*p, job, i);
            hold.lock();
        } else {
            return;  // stopping, and nothing left
        }
    }
}

// Under the lock, once new work is queued, `own` pieces of it left to the
// caller: wakes an idle thread (which wakes the next) for the untaken
// pieces that no thread on its way will take, and gives out slots for the
// threads to start for the pieces that even every idle thread would not
// take, up to the most (start_helpers starts them once the lock is let
// go).  Returns the first of those slots, their number in *count.
unsigned call_helpers(pool_state& p, int64_t own, unsigned* count) {
    // Pieces that neither the threads starting nor every idle one (woken
    // now or in turn) will take.
    const int64_t left = untaken(p) - own - p.starting - p.sleeping;
    wake_one_more(p, own);
    const unsigned first = p.slots_given + 1;
    *count = p.cannot_start || left <= 0 ? 0 : static_cast<unsigned>(std::min<int64_t>(left, p.most - p.slots_given));
    p.slots_given += *count;
    p.starting += *count;
    return first;
}

void start_helpers(pool_state& p, unsigned first, unsigned count) {
    if (count == 0) return;
    // Threads that cannot be made (a limit on processes or memory) are
    // done without.
    const ending_signals_blocked held;
    for (unsigned slot = first; slot < first + count; ++slot) {
        try {
            std::thread t(serve, &p, slot);
            std::lock_guard<std::mutex> hold(p.lock);
            p.threads.push_back(std::move(t));
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(p.lock);
            p.cannot_start = true;
            p.starting -= first + count - slot;
            return;
        }
    }
}

void stop_pool() {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
    }
    pool->work_ready.notify_all();
    // A thread that runs a background job may start helpers for a
    // parallel_for of its own until it ends: the list is taken under the
    // lock and joined, then taken again, until no thread is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            threads.swap(pool->threads);
        }
        if (threads.empty()) break;
        for (std::thread& t : threads) t.join();
    }
    delete pool;
    pool = nullptr;
}

// Threads of the tool's own (join_at_exit), and how each is told to stop.
struct own_thread {
    std::thread* thread;
    std::function<void()> stop;
};
std::mutex own_lock;
std::vector<own_thread> own_threads;

// A child of fork() has none of the parent's threads, and the pool's lock
// may have been held by one of them: the child starts afresh (the parent's
// pool is left as it was, never touched again), and has none of the
// tool's own threads to stop (only the run's thread, the one that forks,
// changes that list).
void forget_after_fork() {
    pool = nullptr;
    own_threads.clear();
}

void stop_at_exit() {
    std::vector<own_thread> running;
    {
        std::lock_guard<std::mutex> hold(own_lock);
        running.swap(own_threads);
    }
    for (own_thread& t : running) {
        t.stop();
        if (t.thread->joinable()) t.thread->join();
    }
    stop_pool();
    exiting = true;
}

// Once, at the first thread the run starts: its threads are stopped at exit.
void arrange_stop_at_exit() {
    static bool arranged = false;
    if (arranged) return;
    arranged = true;
    std::atexit(stop_at_exit);
    call_in_forked_child(forget_after_fork);
}

unsigned threads_wanted() { return wanted_threads ? wanted_threads : usable_cores(); }

// The pool, made if need be (its threads start as work comes); null when
// the work is the caller's alone.
pool_state* threads_for_work() {
    if (exiting) return nullptr;
    if (!pool) {
        const unsigned wanted = threads_wanted();
        if (wanted <= 1) return nullptr;
        arrange_stop_at_exit();
        share_one_heap();
        pool = new pool_state;
        pool->most = wanted - 1;
        return pool;
    }
    std::lock_guard<std::mutex> hold(pool->lock);
    return pool->cannot_start && pool->threads.empty() ? nullptr : pool;
}

}  // namespace

void parallel_for(int64_t count, const std::function<void(int64_t)>& task) {
    pool_state* p = count > 1 ? threads_for_work() : nullptr;
    if (!p) {
        for (int64_t i = 0; i < count; ++i) task(i);
        return;
    }
    range_job job;
    job.task = &task;
    job.count = count;
    std::unique_lock<std::mutex> hold(p->lock);
    p->ranges.push_back(&job);
    // Helpers for the tasks beside the caller's first.
    unsigned starting = 0;
    const unsigned first = call_helpers(*p, 1, &starting);
    if (starting > 0) {
        hold.unlock();
        start_helpers(*p, first, starting);
        hold.lock();
    }
    while (job.next < job.count) {
        const int64_t i = take_index(*p, job);
        hold.unlock();
        run_index(*p, job, i);
        hold.lock();
    }
    p->work_done.wait(hold, [&job] { return job.done == job.count; });
    if (job.fault) std::rethrow_exception(job.fault);
}

background_job::~background_job() {
    try {
        finish_background(*this);
    } catch (...) {
    }
}

// Runs a job on the calling thread, without the pool.
static void run_here(background_job& job) {
    job.started = true;
    try {
        job.work();
    } catch (...) {
        job.fault = std::current_exception();
    }
    job.finished = true;
}

void start_background(background_job& job, std::function<void()> work) {
    finish_background(job);
    pool_state* p = threads_for_work();
    job.work = std::move(work);
    job.started = job.finished = false;
    job.fault = nullptr;
    job.queued = true;
    if (!p) {
        run_here(job);
        return;
    }
    unsigned starting = 0, first = 0;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->backgrounds.push_back(&job);
        first = call_helpers(*p, 0, &starting);
    }
    start_helpers(*p, first, starting);
}

void finish_background(background_job& job) {
    if (!job.queued) return;
    if (!pool) {
        // Run here at its start, or queued before a fork(): no thread took it.
        if (!job.started) run_here(job);
    } else {
        run_background_here(job);
        pool_state& p = *pool;
        std::unique_lock<std::mutex> hold(p.lock);
        p.work_done.wait(hold, [&job] { return job.finished; });
    }
    job.queued = false;
    const std::exception_ptr fault = job.fault;
    job.fault = nullptr;
    job.work = nullptr;
    if (fault) std::rethrow_exception(fault);
}

bool run_background_here(background_job& job) {
    if (!job.queued || !pool) return false;
    pool_state& p = *pool;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (job.started) return false;
        forget(p.backgrounds, &job);
        job.started = true;
    }
    run_background(p, job);
    return true;
}

// What is being given back (finished at exit, or by the next).
static background_job giving_back;

void run_in_give_back_order(std::function<void()> release) { start_background(giving_back, std::move(release)); }

void join_at_exit(std::thread& thread, std::function<void()> stop) {
    arrange_stop_at_exit();
    std::lock_guard<std::mutex> hold(own_lock);
    own_threads.push_back({&thread, std::move(stop)});
}

void forget_at_exit(const std::thread& thread) {
    std::lock_guard<std::mutex> hold(own_lock);
    own_threads.erase(std::remove_if(own_threads.begin(), own_threads.end(),
                                     [&](const own_thread& t) { return t.thread == &thread; }),
                      own_threads.end());
}

unsigned pool_threads() {
    pool_state* p = threads_for_work();
    return p ? p->most + 1 : 1;
}

unsigned worker_slot() { return this_slot; }

void set_pool_threads(unsigned threads) {
    if (pool && pool->most + 1 != (threads ? threads : usable_cores())) stop_pool();
    wanted_threads = threads;
}

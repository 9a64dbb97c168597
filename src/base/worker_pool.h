// Work spread over the cores: plain functions over index ranges.
//
// One set of threads serves the whole run: at most one per core the
// process may run on (usable_cores(), so that `taskset -c 0,1` gives two),
// the caller's own among them.  A thread starts only when work comes that
// no idle one can take (a band of 4 blocks calls at most 3 helpers); new
// work wakes one idle thread, which wakes the next while pieces are left
// untaken, so at most as many as it has pieces; and all are joined by
// exit() (end_run() leaves them to the system).  A task must not end the
// run (fail()) or print: it notes what went wrong, and the caller reports
// it once the tasks are done, so that nothing but the calling thread ever
// reaches exit() or a message.
//
//   parallel_for(blocks, [&](int64_t i) { code_block(i); });
//
//   background_job write;                    // one job beside the caller's work
//   start_background(write, [&] { write_band(b); });
//   ... the next band's work ...
//   finish_background(write);
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

// Runs task(0) .. task(count - 1), each once, on the threads of the pool and
// the caller's, and returns when all are done.  Something a task throws is
// thrown again here, once all are done (the first, if several do).
void parallel_for(int64_t count, const std::function<void(int64_t)>& task);

// A piece of work that runs on a thread of the pool while the caller goes
// on, until the caller waits for it.  Finished when it goes, so that the
// buffers it works on, declared before it, outlive the work.
struct background_job {
    std::function<void()> work;
    // Taken by a thread only when no parallel_for has indices left: for
    // many jobs queued at once that should not hold up the caller's own.
    bool after_ranges = false;
    bool started = false;   // by a pool thread, under the pool's lock
    bool finished = false;  // under the pool's lock
    bool queued = false;    // between start_background and finish_background
    std::exception_ptr fault;
    ~background_job();
};
// Waits for the job's earlier work, then queues `work`; with one thread it
// runs at once, here (what it throws still comes from finish_background).
void start_background(background_job& job, std::function<void()> work);
// Waits for the job started last (runs it here if no thread has taken it
// yet); does nothing when none is queued.  Throws what the work threw.
void finish_background(background_job& job);
// Runs the job here if it is queued and no thread has taken it yet, so
// that a caller with nothing else to do while it waits works instead;
// false when it has been taken (or was never queued).  What it throws still
// comes from finish_background, which must still be called.
bool run_background_here(background_job& job);

// Runs `release` on a thread of the pool while the caller goes on, after
// what was given back before (give_back_behind's job); with one thread it
// runs at once, here.
void run_in_give_back_order(std::function<void()> release);
// Gives `object` back (runs its destructor) on a thread of the pool while
// the caller goes on, after what was given back before: the buffers of a
// finished file are each given back to the system with an munmap, which
// with the pool's threads alive stops every core they ran on to flush its
// address cache, and should not hold up the caller's next work or its end.
// With one thread it is given back at once, here.
template <typename T>
void give_back_behind(T&& object) {
    std::shared_ptr<T> held = std::make_shared<T>(std::move(object));
    run_in_give_back_order([held]() mutable { held.reset(); });
}

// A thread that a part of the tool starts of its own, beside the pool's
// (one that must wait on its caller, as a producer running ahead does):
// exit() calls `stop`, which must make the thread return soon, and joins
// it, as it joins the pool's, before the temporary output goes and the
// run's memory is given back.  Its owner forgets it before it stops and
// joins it itself.
void join_at_exit(std::thread& thread, std::function<void()> stop);
void forget_at_exit(const std::thread& thread);

// How many threads parallel_for uses at most, the caller's included (at
// least 1); those beyond the caller's start as the work needs them.
unsigned pool_threads();

// Which of those threads runs the calling task, 0 to pool_threads() - 1 (0
// for the run's own thread), so that a task can use scratch memory of its
// thread's own, made beforehand by the run's thread.  Tasks should not
// allocate: the C library gives each thread that does a heap of its own,
// tens of MiB of address space.
unsigned worker_slot();

// For tests only: run with exactly `threads` threads (1: everything on the
// caller's), or with one per core again when 0.  Call it between runs,
// never while tasks are queued.
void set_pool_threads(unsigned threads);

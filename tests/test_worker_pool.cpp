// The pool of threads: every task runs once whatever the number of
// threads, a task that throws is reported only once every task is done,
// and a background job runs beside the caller until waited for, or here
// when no thread has taken it.  At exit, every thread the run started is
// stopped and joined.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/worker_pool.h"
#include "imaging/png_decoder.h"
#include "imaging/png_encoder.h"
#include "png_builder.h"

namespace {

// Puts the default number of threads back when it goes.
struct threads_guard {
    ~threads_guard() { set_pool_threads(0); }
};

TEST(WorkerPool, EveryTaskRunsOnceOnAThreadOfThePool) {
    threads_guard guard;
    for (const unsigned threads : {1u, 2u, 7u})
        for (const int64_t count : {0, 1, 2, 1000}) {
            set_pool_threads(threads);
            ASSERT_EQ(pool_threads(), threads);
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            std::atomic<bool> slots_in_range{true};
            parallel_for(count, [&](int64_t i) {
                ++runs[static_cast<size_t>(i)];
                if (worker_slot() >= threads) slots_in_range = false;
            });
            for (int64_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << threads << " threads, task " << i << " of " << count;
            EXPECT_TRUE(slots_in_range) << threads << " threads";
        }
}

TEST(WorkerPool, AThrowComesBackOnceEveryTaskIsDone) {
    threads_guard guard;
    for (const unsigned threads : {1u, 4u}) {
        set_pool_threads(threads);
        std::atomic<int> done{0};
        EXPECT_THROW(parallel_for(64,
                                  [&](int64_t i) {
                                      if (i == 3) throw std::runtime_error("task 3");
                                      ++done;
                                  }),
                     std::runtime_error);
        // With one thread the tasks after the throw never start.
        if (threads > 1) {
            EXPECT_EQ(done, 63);
        }
    }
}

TEST(WorkerPool, ABackgroundJobRunsBesideTheCallerUntilWaitedFor) {
    threads_guard guard;
    for (const unsigned threads : {1u, 4u}) {
        set_pool_threads(threads);
        background_job job;
        std::vector<int> written;
        for (int band = 0; band < 5; ++band) {
            // A new job waits for the one before: the bands go out in order.
            start_background(job, [&written, band] { written.push_back(band); });
            parallel_for(8, [](int64_t) {});
        }
        finish_background(job);
        EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4})) << threads << " threads";
        start_background(job, [] { throw std::runtime_error("write"); });
        EXPECT_THROW(finish_background(job), std::runtime_error) << threads << " threads";
        finish_background(job);  // nothing queued any more
    }
}

// Things given back go one after another: each is gone, on whichever
// thread, by the time the next is given back; with one thread at once.
TEST(WorkerPool, WhatIsGivenBackGoesBeforeTheNext) {
    threads_guard guard;
    struct marks_its_end {
        std::atomic<int>* gone;
        marks_its_end(std::atomic<int>* g) : gone(g) {}
        marks_its_end(marks_its_end&& other) noexcept : gone(other.gone) { other.gone = nullptr; }
        ~marks_its_end() {
            if (gone) ++*gone;
        }
    };
    for (const unsigned threads : {1u, 4u}) {
        set_pool_threads(threads);
        std::atomic<int> gone{0};
        for (int k = 0; k < 5; ++k) {
            give_back_behind(marks_its_end(&gone));
            if (threads == 1) {
                EXPECT_EQ(gone, k + 1);
            } else {
                EXPECT_GE(gone, k) << threads << " threads";
            }
        }
        give_back_behind(std::vector<int>(1000));  // the last is gone too once this returns
        EXPECT_EQ(gone, 5) << threads << " threads";
    }
}

// One helper thread kept busy by a job that waits to be let go: a job
// queued behind it that no thread has taken runs on the caller's when it
// asks (the PNG encoder codes such slices while it waits for the oldest),
// and one marked after_ranges is left until a parallel_for's indices are
// all taken (so that coding never holds up the rows being made).
TEST(WorkerPool, AnUntakenJobRunsHereAndOneAfterRangesWaitsForThem) {
    threads_guard guard;
    set_pool_threads(2);
    std::atomic<bool> busy_started{false}, let_go{false};
    background_job busy, queued, behind;
    auto keep_busy = [&] {
        busy_started = true;
        while (!let_go) std::this_thread::yield();
    };

    start_background(busy, keep_busy);
    while (!busy_started) std::this_thread::yield();
    unsigned ran_on = 99;
    start_background(queued, [&ran_on] { ran_on = worker_slot(); });
    EXPECT_TRUE(run_background_here(queued));
    EXPECT_EQ(ran_on, 0u);
    EXPECT_FALSE(run_background_here(queued));  // done
    EXPECT_FALSE(run_background_here(busy));    // taken by the helper
    let_go = true;
    finish_background(busy);
    finish_background(queued);

    busy_started = let_go = false;
    start_background(busy, keep_busy);
    while (!busy_started) std::this_thread::yield();
    constexpr int64_t indices = 20;
    std::atomic<int64_t> begun{0}, begun_when_behind_ran{-1};
    behind.after_ranges = true;
    start_background(behind, [&] { begun_when_behind_ran = begun.load(); });
    parallel_for(indices, [&](int64_t) {
        ++begun;
        let_go = true;  // the helper is free from the first index on
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    finish_background(behind);
    finish_background(busy);
    // The last index may be taken just before it begins.
    EXPECT_GE(begun_when_behind_ran.load(), indices - 1);
}

// The threads of this process.
size_t live_threads() {
    size_t count = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

// Armed in a child that ends by exit(): made before main, it is torn down
// after every exit-time function registered since, the tool's included, and
// ends the child with status 0 when only its own thread is left by then (a
// joined thread may take a moment to leave the list), else 2.
struct exit_thread_check {
    bool armed = false;
    ~exit_thread_check() {
        if (!armed) return;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (live_threads() > 1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        _exit(live_threads() == 1 ? 0 : 2);
    }
} at_exit_check;

// exit() as a failing run calls it, deep in the calls that made what its
// threads work on: none of that is torn down (no unwinding), and the
// threads must be there still.
[[noreturn]] void exit_while_running() {
    if (live_threads() < 2) _exit(4);
    std::exit(1);
}

// exit() while threads of the run are at work or waiting for it (as when a
// run fails part way): each is stopped and joined before exit goes on to
// give the run's memory back.
TEST(ThreadsAtExit, EveryThreadTheRunStartedIsJoined) {
    if (usable_cores() < 2) GTEST_SKIP() << "one core: the PNG decoder starts no thread";
    threads_guard guard;
    // A PNG of 6 MiB of scan lines that hardly compress: the inflating
    // thread runs ahead of the rows taken, then waits for them.
    const std::vector<uint8_t> png = png_file(seeded_picture(2048, 1024, 2, 8, false, 7));
    const std::vector<uint32_t> pixels(size_t(4096) * 256, 0x123456);
    struct exit_case {
        const char* what;
        std::function<void()> start_then_exit;  // in the child; what it made is never torn down
    };
    const std::vector<exit_case> cases = {
        {"the pool's, a background job queued",
         [] {
             set_pool_threads(4);
             parallel_for(8, [](int64_t) {});
             background_job job;
             start_background(job, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
             exit_while_running();
         }},
        {"the pool's, a background job that starts helpers for its own parallel_for",
         [] {
             set_pool_threads(8);
             background_job job;
             start_background(job, [] {
                 parallel_for(64, [](int64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
             });
             exit_while_running();
         }},
        {"the PNG decoder's inflating thread, ahead of its reader",
         [&png] {
             png_decoder d;
             uint32_t row[2048];
             if (png_open(png.data(), png.size(), 0, d) != png_opening::ready || !png_read_rows(d, row, 2048, 1))
                 _exit(3);
             exit_while_running();
         }},
        {"the pool's, the PNG encoder coding on it, between bands",
         [&pixels] {
             png_encoder e;
             std::vector<uint8_t> out;
             if (!png_begin(e, 4096, 512, 0, out, 4) || !png_add_band(e, pixels.data(), 4096, 256, out)) _exit(3);
             exit_while_running();
         }},
    };
    for (const exit_case& c : cases) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            at_exit_check.armed = true;
            c.start_then_exit();
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << ": 2, a thread left; 3, it failed to start; 4, no thread started";
    }
}

}  // namespace

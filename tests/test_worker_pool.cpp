// The pool of threads: every task runs once whatever the number of
// threads, a task that throws is reported only once every task is done,
// and a background job runs beside the caller until waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/worker_pool.h"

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

}  // namespace

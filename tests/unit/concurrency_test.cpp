#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "fakes/fake_clock.h"
#include "core/blocking_queue.h"
#include "core/clock.h"
#include "core/worker_pool.h"

namespace murmelo {
namespace {

using namespace std::chrono_literals;

// Safety net only: a broken wake-up fails the test instead of hanging it.
constexpr auto generous = 30s;

TEST(BlockingQueue, TakesItemsInOrderWithoutWaiting) {
    BlockingQueue<int> queue;
    EXPECT_EQ(queue.try_pop(), std::nullopt);
    EXPECT_TRUE(queue.push(1));
    EXPECT_TRUE(queue.push(2));
    EXPECT_TRUE(queue.push(3));
    EXPECT_EQ(queue.try_pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop_for(0ms), 3);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(BlockingQueue, PopForTimesOutWhenEmpty) {
    BlockingQueue<int> queue;
    EXPECT_EQ(queue.pop_for(20ms), std::nullopt);
    EXPECT_FALSE(queue.closed());
}

TEST(BlockingQueue, CloseDrainsQueuedItemsThenRefuses) {
    BlockingQueue<std::unique_ptr<int>> queue;
    ASSERT_TRUE(queue.push(std::make_unique<int>(7)));
    ASSERT_TRUE(queue.push(std::make_unique<int>(8)));
    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.push(std::make_unique<int>(9)));

    auto first = queue.pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 7);
    auto second = queue.pop_for(generous);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(**second, 8);
    // Closed and empty: returns at once instead of waiting.
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_EQ(queue.pop_for(std::chrono::duration_cast<std::chrono::milliseconds>(generous)),
              std::nullopt);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(BlockingQueue, CloseWakesBlockedConsumers) {
    BlockingQueue<int> queue;
    std::promise<std::optional<int>> popped;
    std::promise<std::optional<int>> popped_for;
    std::thread waiter([&] { popped.set_value(queue.pop()); });
    std::thread timed_waiter([&] {
        popped_for.set_value(
            queue.pop_for(std::chrono::duration_cast<std::chrono::milliseconds>(generous * 10)));
    });
    auto pop_result = popped.get_future();
    auto pop_for_result = popped_for.get_future();

    queue.close();

    const bool woke = pop_result.wait_for(generous) == std::future_status::ready;
    const bool timed_woke = pop_for_result.wait_for(generous) == std::future_status::ready;
    waiter.join();
    timed_waiter.join();
    ASSERT_TRUE(woke);
    ASSERT_TRUE(timed_woke);
    EXPECT_EQ(pop_result.get(), std::nullopt);
    EXPECT_EQ(pop_for_result.get(), std::nullopt);
}

TEST(BlockingQueue, PushWakesABlockedConsumer) {
    BlockingQueue<std::string> queue;
    std::promise<std::optional<std::string>> popped;
    std::thread waiter([&] { popped.set_value(queue.pop()); });
    auto result = popped.get_future();

    queue.push("hello");

    const bool woke = result.wait_for(generous) == std::future_status::ready;
    if (!woke) {
        queue.close();
    }
    waiter.join();
    ASSERT_TRUE(woke);
    EXPECT_EQ(result.get(), "hello");
}

TEST(BlockingQueue, KeepsFifoOrderAcrossThreads) {
    constexpr int count = 20'000;
    BlockingQueue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            queue.push(i);
        }
        queue.close();
    });
    std::vector<int> received;
    while (auto item = queue.pop()) {
        received.push_back(*item);
    }
    producer.join();

    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
}

TEST(BlockingQueue, DeliversEachItemExactlyOnceToManyConsumers) {
    constexpr int producers = 4;
    constexpr int per_producer = 5'000;
    constexpr int consumers = 4;
    BlockingQueue<int> queue;

    std::vector<std::vector<int>> taken(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&queue, &mine = taken[static_cast<std::size_t>(c)]] {
            while (auto item = queue.pop()) {
                mine.push_back(*item);
            }
        });
    }
    std::vector<std::thread> producer_threads;
    for (int p = 0; p < producers; ++p) {
        producer_threads.emplace_back([&queue, p] {
            for (int i = 0; i < per_producer; ++i) {
                queue.push(p * per_producer + i);
            }
        });
    }
    for (auto& thread : producer_threads) {
        thread.join();
    }
    queue.close();
    for (auto& thread : threads) {
        thread.join();
    }

    std::multiset<int> all;
    for (const auto& mine : taken) {
        // One producer's items reach any single consumer in the order they were pushed.
        std::vector<int> last(producers, -1);
        for (int item : mine) {
            const auto from = static_cast<std::size_t>(item / per_producer);
            EXPECT_GT(item, last[from]);
            last[from] = item;
        }
        all.insert(mine.begin(), mine.end());
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(producers * per_producer));
    int expected = 0;
    for (int item : all) {
        ASSERT_EQ(item, expected++);
    }
}

// The end of the program gives tasks a moment, never forever: one that waits for something that
// will not come is left behind, and a pool whose tasks have all ended is joined.
TEST(WorkerPool, FinishByGivesUpOnATaskThatStillWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        WorkerPool idle(2, "idle");
        EXPECT_TRUE(idle.finish_by(std::chrono::steady_clock::now() + 1s));
        EXPECT_FALSE(idle.post([] {})) << "no new work after finishing";
    }
    WorkerPool stuck(2, "stuck");
    std::atomic<bool> started{false};
    ASSERT_TRUE(stuck.post([&] {
        started = true;
        released.wait();
    }));
    while (!started) std::this_thread::yield();
    EXPECT_FALSE(stuck.finish_by(std::chrono::steady_clock::now() + 50ms));
    release.set_value();
    EXPECT_TRUE(stuck.finish_by(std::chrono::steady_clock::now() + 10s)) << "once the wait ends it finishes";
}

TEST(WorkerPool, RunsEveryPostedTaskBeforeShutdownReturns) {
    constexpr int count = 2'000;
    std::atomic<int> done{0};
    WorkerPool pool(4, "test");
    EXPECT_EQ(pool.thread_count(), 4u);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(pool.post([&done] {
            std::this_thread::yield();
            done.fetch_add(1);
        }));
    }
    pool.shutdown();
    EXPECT_EQ(done.load(), count);
}

TEST(WorkerPool, DestructorFinishesQueuedWork) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(2, "test");
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(pool.post([&done] { done.fetch_add(1); }));
        }
    }
    EXPECT_EQ(done.load(), 100);
}

TEST(WorkerPool, SurvivesThrowingTasks) {
    std::atomic<int> done{0};
    WorkerPool pool(1, "test");
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("task failed"); }));
    ASSERT_TRUE(pool.post([] { throw 42; }));
    ASSERT_TRUE(pool.post(std::function<void()>{}));
    ASSERT_TRUE(pool.post([&done] { done.fetch_add(1); }));
    pool.shutdown();
    EXPECT_EQ(done.load(), 1);
}

TEST(WorkerPool, RefusesWorkAfterShutdownAndShutdownIsIdempotent) {
    std::atomic<int> done{0};
    WorkerPool pool(2, "test");
    pool.shutdown();
    EXPECT_FALSE(pool.post([&done] { done.fetch_add(1); }));
    pool.shutdown();
    EXPECT_EQ(done.load(), 0);
}

TEST(WorkerPool, ShutdownFromATaskStopsAcceptingWithoutDeadlock) {
    WorkerPool pool(2, "test");
    std::promise<bool> post_after;
    ASSERT_TRUE(pool.post([&] {
        pool.shutdown();
        post_after.set_value(pool.post([] {}));
    }));
    auto result = post_after.get_future();
    ASSERT_EQ(result.wait_for(generous), std::future_status::ready);
    EXPECT_FALSE(result.get());
    pool.shutdown();
}

TEST(WorkerPool, RunsTasksOnAllThreadsAtOnce) {
    constexpr int threads = 4;
    WorkerPool pool(threads, "test");
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    std::atomic<int> met{0};
    for (int i = 0; i < threads; ++i) {
        ASSERT_TRUE(pool.post([&] {
            std::unique_lock lock(mutex);
            ++waiting;
            arrived.notify_all();
            // Only true when every worker holds a task at the same time.
            if (arrived.wait_for(lock, generous, [&] { return waiting == threads; })) {
                met.fetch_add(1);
            }
        }));
    }
    pool.shutdown();
    EXPECT_EQ(met.load(), threads);
}

TEST(WorkerPool, ClampsZeroThreadsToOne) {
    WorkerPool pool(0, "test");
    EXPECT_EQ(pool.thread_count(), 1u);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.post([&ran] { ran = true; }));
    pool.shutdown();
    EXPECT_TRUE(ran.load());
}

#if defined(__linux__)
TEST(WorkerPool, NamesItsThreads) {
    std::set<std::string> names;
    std::mutex mutex;
    {
        WorkerPool pool(2, "a-long-pool-name");
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(pool.post([&] {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                std::lock_guard lock(mutex);
                names.insert(name);
            }));
        }
    }
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        EXPECT_TRUE(name == "a-long-pool-nam") << name;
    }
    WorkerPool short_named(1, "io");
    std::promise<std::string> seen;
    ASSERT_TRUE(short_named.post([&seen] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value(name);
    }));
    EXPECT_EQ(seen.get_future().get(), "io-0");
}
#endif

TEST(Clock, UnixSecondsDropsFractionsAndClampsBeforeTheEpoch) {
    using std::chrono::system_clock;
    const system_clock::time_point epoch{};
    EXPECT_EQ(unix_seconds(epoch), 0u);
    EXPECT_EQ(unix_seconds(epoch + 1704067200s + 999ms), 1704067200u);
    EXPECT_EQ(unix_seconds(epoch + 1s - 1us), 0u);
    EXPECT_EQ(unix_seconds(epoch - 1ms), 0u);
    EXPECT_EQ(unix_seconds(epoch - 100000s), 0u);
    EXPECT_EQ(unix_seconds(epoch + 4102444800s), 4102444800u);  // beyond 32 bits' signed range
}

TEST(Clock, FakeClocksMoveOnlyWhenTold) {
    FakeMonotonicClock monotonic;
    const auto start = monotonic.now();
    EXPECT_EQ(monotonic.now(), start);
    monotonic.advance(59'900ms);
    EXPECT_EQ(monotonic.now() - start, 59'900ms);
    monotonic.set(start + 600s);
    EXPECT_EQ(monotonic.now() - start, 600s);

    FakeWallClock wall;
    wall.set_unix_seconds(1'700'000'000);
    wall.advance(1500ms);
    EXPECT_EQ(unix_seconds(wall.now()), 1'700'000'001u);
    const MonotonicClock& as_interface = monotonic;
    EXPECT_EQ(as_interface.now(), start + 600s);
}

TEST(Clock, FakeClockAdvancesFromManyThreads) {
    FakeMonotonicClock clock;
    const auto start = clock.now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i) {
                clock.advance(1ms);
                (void)clock.now();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(clock.now() - start, 4000ms);
}

}  // namespace
}  // namespace murmelo

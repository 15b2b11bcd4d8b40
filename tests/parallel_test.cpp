// The encoders' thread pool when a piece fails: what the piece threw comes
// out of parallel_backward once every thread has stopped, and the backward
// pass goes no further than the pieces done before it.
#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

TEST(ParallelBackward, AFailingPieceStopsThePassAndComesOut) {
    const struct {
        std::size_t count;
        std::optional<std::size_t> fails; // the piece that throws, if any
    } cases[] = {{0, {}}, {1, {}}, {1, 0}, {37, {}}, {37, 36}, {37, 20}, {37, 0}};
    // One thread and all, with the caller taking work of its own or only following.
    const struct {
        unsigned threads;
        bool follow_only;
    } runs[] = {{1, false}, {0, false}, {3, true}, {0, true}};
    for (const auto& c : cases) {
        for (const auto& [threads, follow_only] : runs) {
            SCOPED_TRACE("count " + std::to_string(c.count) + ", fails " +
                         (c.fails ? std::to_string(*c.fails) : "none") + ", threads " +
                         std::to_string(threads) + (follow_only ? ", the caller only follows" : ""));
            std::mutex lock;
            std::multiset<std::size_t> worked;
            std::vector<std::size_t> followed;
            std::atomic<int> running{0};
            std::atomic<bool> returned{false};
            std::atomic<int> late{0}; // work begun after parallel_backward returned
            // Counts a piece as running until it has really ended, thrown or not.
            struct Running {
                std::atomic<int>& count;
                explicit Running(std::atomic<int>& c) : count(c) { ++count; }
                ~Running() { --count; }
            };
            bool thrown = false;
            try {
                parallel_backward(
                    c.count, threads,
                    [&](std::size_t k) {
                        const Running counted(running);
                        if (returned) ++late;
                        {
                            const std::lock_guard<std::mutex> hold(lock);
                            worked.insert(k);
                        }
                        // Long enough that a piece left running would still be seen.
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        if (c.fails && k == *c.fails) throw std::runtime_error("piece " + std::to_string(k));
                    },
                    [&](std::size_t k) { followed.push_back(k); }, follow_only);
            } catch (const std::runtime_error& error) {
                thrown = true;
                EXPECT_EQ(std::string(error.what()), "piece " + std::to_string(*c.fails));
            }
            returned = true;
            // Every thread has stopped: no piece is still running once it returns, and none starts after.
            EXPECT_EQ(running.load(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(late.load(), 0);
            EXPECT_EQ(running.load(), 0);
            EXPECT_EQ(thrown, c.fails.has_value());
            for (const std::size_t k : worked)
                EXPECT_EQ(worked.count(k), 1u) << "piece " << k << " ran twice";
            // The backward pass follows the pieces in order, last first, and
            // never reaches the failing one: all of them without a failure, all
            // above it on one thread, some of those (maybe none) on many, since
            // it stops as soon as a piece has failed.
            const std::size_t lowest_followed = c.fails ? *c.fails + 1 : 0;
            std::vector<std::size_t> expected;
            for (std::size_t k = c.count; k-- > lowest_followed;)
                expected.push_back(k);
            ASSERT_LE(followed.size(), expected.size());
            EXPECT_TRUE(std::equal(followed.begin(), followed.end(), expected.begin()));
            if (!c.fails) {
                EXPECT_EQ(followed.size(), c.count);
                EXPECT_EQ(worked.size(), c.count);
            }
            // On one thread the pieces run last first, and none after the failing one.
            if (threads == 1) {
                EXPECT_EQ(followed, expected);
                std::multiset<std::size_t> ran;
                for (std::size_t k = c.count; k-- > (c.fails ? *c.fails : 0);)
                    ran.insert(k);
                EXPECT_EQ(worked, ran);
            }
        }
    }
}

// With a lead: helpers start an item only while fewer than max_ahead are
// started and not followed, or when it is the one the pass needs next, so
// a held-back item never stalls the pass; a failure still comes out.
TEST(ParallelBackward, KeepsNoMoreThanItsLeadAhead) {
    const struct {
        std::size_t count;
        unsigned threads;
        std::size_t max_ahead;
        bool follow_only;
        std::optional<std::size_t> fails;
    } cases[] = {
        {60, 8, 3, false, {}}, {60, 8, 1, true, {}}, {60, 3, 2, false, {}},
        {5, 16, 2, true, {}},  {60, 8, 3, true, 30}, {1, 4, 1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads) +
                     ", ahead " + std::to_string(c.max_ahead) +
                     (c.follow_only ? ", the caller only follows" : ""));
        std::mutex lock;
        std::size_t ahead = 0; // started, not yet followed
        std::size_t most = 0;
        std::vector<std::size_t> followed;
        bool thrown = false;
        try {
            parallel_backward(
                c.count, c.threads,
                [&](std::size_t k) {
                    {
                        const std::lock_guard<std::mutex> hold(lock);
                        most = std::max(most, ++ahead);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    if (c.fails && k == *c.fails) throw std::runtime_error("piece");
                },
                [&](std::size_t k) {
                    const std::lock_guard<std::mutex> hold(lock);
                    --ahead;
                    followed.push_back(k);
                },
                c.follow_only, c.max_ahead);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.fails.has_value());
        // The lead, one more for the item the pass needs, and one the caller
        // may take as a helper takes the last place in the same instant.
        EXPECT_LE(most, c.max_ahead + 2);
        if (!c.fails) {
            EXPECT_EQ(followed.size(), c.count);
            for (std::size_t k = 0; k < followed.size(); ++k)
                EXPECT_EQ(followed[k], c.count - 1 - k);
        }
    }
}

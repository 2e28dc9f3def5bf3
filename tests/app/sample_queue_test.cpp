#include "run/sample_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace status_host {
namespace {

TEST(SampleQueue, FullQueueCountsDropsAndKeepsOrder) {
    SampleQueue queue(3);  // rounded up to 4
    ASSERT_EQ(queue.Capacity(), 4u);
    for (uint32_t i = 0; i < 6; ++i) {
        queue.TryPush(Sample{0, i, i, false});
    }
    EXPECT_EQ(queue.Pushed(), 4u);
    EXPECT_EQ(queue.Dropped(), 2u);
    Sample sample;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.TryPop(sample));
        EXPECT_EQ(sample.value, i);
    }
    EXPECT_FALSE(queue.TryPop(sample));
    EXPECT_TRUE(queue.TryPush(Sample{0, 9, 9, false}));  // room again after draining
}

TEST(SampleQueue, SmallestQueueStillDetectsFull) {
    SampleQueue queue(1);
    EXPECT_EQ(queue.Capacity(), 2u);
    EXPECT_TRUE(queue.TryPush({}));
    EXPECT_TRUE(queue.TryPush({}));
    EXPECT_FALSE(queue.TryPush({}));
}

// The consumer sleeps until a push or a wake, and not past one: a push made
// after the mark ends the wait, a queued sample means no wait at all.
TEST(SampleQueue, TheConsumersWaitEndsWithAPushOrAWake) {
    SampleQueue queue(8);
    std::atomic<bool> pushed{false};
    uint32_t mark = queue.Mark();
    std::thread consumer([&] {
        queue.WaitForSamples(mark);
        EXPECT_TRUE(pushed.load()) << "woke without a sample";
    });
    pushed = true;
    ASSERT_TRUE(queue.TryPush(Sample{1, 2, 3, false}));
    consumer.join();

    queue.WaitForSamples(queue.Mark());  // a sample is queued: returns at once
    Sample sample;
    ASSERT_TRUE(queue.TryPop(sample));

    std::atomic<bool> woken{false};
    mark = queue.Mark();
    std::thread stopper([&] {
        queue.WaitForSamples(mark);
        EXPECT_TRUE(woken.load());
    });
    woken = true;
    queue.Wake();
    stopper.join();
}

// Several producers and one consumer: nothing is lost or duplicated, and every
// sample is either delivered or counted as dropped.
TEST(SampleQueue, ConcurrentProducersLoseNothingUncounted) {
    SampleQueue queue(64);
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPerProducer = 20000;
    std::atomic<bool> done{false};
    std::vector<uint32_t> received;
    std::thread consumer([&] {
        Sample sample;
        for (;;) {
            if (queue.TryPop(sample)) {
                received.push_back(sample.value);
            } else if (done.load()) {
                while (queue.TryPop(sample)) {
                    received.push_back(sample.value);
                }
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                queue.TryPush(Sample{0, p, p * kPerProducer + i, false});
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    done = true;
    consumer.join();
    EXPECT_EQ(received.size() + queue.Dropped(), uint64_t{kProducers} * kPerProducer);
    EXPECT_EQ(received.size(), queue.Pushed());
    std::set<uint32_t> unique(received.begin(), received.end());
    EXPECT_EQ(unique.size(), received.size());
    // Each producer's own samples arrive in the order it pushed them.
    std::vector<int64_t> last(kProducers, -1);
    for (uint32_t value : received) {
        const uint32_t producer = value / kPerProducer;
        EXPECT_GT(static_cast<int64_t>(value), last[producer]);
        last[producer] = value;
    }
}

}  // namespace
}  // namespace status_host

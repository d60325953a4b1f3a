#include "caryndel/VoxelFifo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>

using namespace caryndel;

TEST(VoxelFifo, ResetEmptiesAndTheFirstPushGoesToSlotZero)
{
    VoxelFifo3D q;
    q.Push({9, 9, 9});
    EXPECT_TRUE(q.Reset());
    EXPECT_TRUE(q.IsEmpty());
    q.Push({1, 2, 3});
    EXPECT_EQ(q.WriteIndex, 0);
    EXPECT_FALSE(q.IsEmpty());
    const Voxel3D v = q.Pop();
    EXPECT_EQ(v.Z, 1);
    EXPECT_EQ(v.Row, 2);
    EXPECT_EQ(v.Column, 3);
    EXPECT_TRUE(q.IsEmpty());

    VoxelFifo2D q2;
    q2.Reset();
    q2.Push({4, 5});
    const Voxel2D p = q2.Pop();
    EXPECT_EQ(p.Row, 4);
    EXPECT_EQ(p.Column, 5);
}

// The old fixed queue held 499,999 entries and ended the program on the next
// push; this one grows and keeps first-in-first-out order, also when the
// entries wrap around the end of the buffer at the moment it grows.
TEST(VoxelFifo, GrowsBeyondTheOldCapacityKeepingOrder)
{
    VoxelFifo2D q;
    q.Reset();
    std::deque<int> expected;
    int next = 0;
    const auto push = [&](int n) {
        for (int i = 0; i < n; ++i, ++next) {
            q.Push({next, -next});
            expected.push_back(next);
        }
    };
    const auto pop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const Voxel2D v = q.Pop();
            ASSERT_EQ(v.Row, expected.front());
            ASSERT_EQ(v.Column, -expected.front());
            expected.pop_front();
        }
    };
    push(FifoCapacity - 1); // exactly full
    EXPECT_EQ(q.Size(), static_cast<size_t>(FifoCapacity - 1));
    pop(300000);
    push(450000); // wraps past the last slot, then grows
    EXPECT_GT(q.Capacity(), static_cast<size_t>(FifoCapacity));
    pop(100000);
    push(1000);
    pop(static_cast<int>(expected.size()));
    EXPECT_TRUE(q.IsEmpty());
}

TEST(VoxelFifo, AlternatingPushAndPopWrapsAround)
{
    VoxelFifo3D q;
    q.Reset();
    int next = 0, expected = 0;
    for (int i = 0; i < 1000; ++i, ++next)
        q.Push({next, next + 1, next + 2});
    for (int i = 0; i < 3 * FifoCapacity; ++i, ++next) {
        q.Push({next, next + 1, next + 2});
        const Voxel3D v = q.Pop();
        ASSERT_EQ(v.Z, expected);
        ASSERT_EQ(v.Row, expected + 1);
        ASSERT_EQ(v.Column, expected + 2);
        ++expected;
    }
    EXPECT_EQ(q.Size(), 1000u);
    EXPECT_EQ(q.Capacity(), static_cast<size_t>(FifoCapacity)); // wrapped, never grew
}

// The message goes to standard output; the death test reads standard error,
// so the dying process sends one into the other.
TEST(VoxelFifoDeathTest, PopFromAnEmptyQueueEndsTheProcess)
{
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            VoxelFifo3D q;
            q.Reset();
            q.Pop();
        },
        ::testing::ExitedWithCode(1), "^\n Fifo is underflow$");
}

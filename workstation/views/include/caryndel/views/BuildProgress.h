#pragma once

#include <atomic>
#include <stdexcept>

namespace caryndel::views {

// Thrown by a scene build that was cancelled.
struct BuildCancelled : std::runtime_error {
    BuildCancelled() : std::runtime_error("the build was cancelled") { }
};

// The steps of a long scene build: the building thread sets the total and
// advances, another thread reads them and may ask the build to stop. No
// window needed.
class BuildProgress {
public:
    void SetTotal(int total) { total_ = total; }
    void Advance() { ++done_; }
    int Total() const { return total_; }
    int Done() const { return done_; }

    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    // Throws BuildCancelled once Cancel was called; builds call it between steps.
    void Check() const
    {
        if (cancelled_)
            throw BuildCancelled();
    }

private:
    std::atomic<int> total_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> cancelled_{false};
};

} // namespace caryndel::views

// Runs one scenario of the public interface again and again with the Nth allocation of the
// project's code failing (or, for memory that stays out, every allocation from the Nth on), for a
// spread of N over the allocations the scenario makes, and checks that each run either ends right
// (the reference output) or answers VXR_OUT_OF_MEMORY: never VXR_OK with another output, never
// another result, never a crash. A scenario releases everything it made however it ends, so the
// onward runs also show that releasing needs no memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "vxr/result.h"

namespace vxr::test {

// What a scenario ends with: the first result that was not a success, else VXR_OK, and a digest
// of everything it output.
struct ScenarioOutcome {
    VXR_RESULT result = VXR_OK;
    std::string digest;
};

using Scenario = std::function<ScenarioOutcome()>;

// The failures tried after the reference run: the first allocations one by one, then this many
// spread evenly over the rest. VXR_TEST_ALLOCATION_FAILURES sets the spread ("all" tries every
// allocation), for a thorough run by hand.
inline std::set<int64_t> AllocationsToFail(int64_t count, int64_t spread) {
    if (const char* text = std::getenv("VXR_TEST_ALLOCATION_FAILURES")) {
        spread = std::string(text) == "all" ? count : std::max<int64_t>(1, std::atoll(text));
    }
    std::set<int64_t> numbers;
    for (int64_t n = 1; n <= std::min<int64_t>(count, 8); ++n) {
        numbers.insert(n);
    }
    for (int64_t i = 0; i < spread && count > 0; ++i) {
        numbers.insert(1 + (count - 1) * i / std::max<int64_t>(1, spread - 1));
    }
    return numbers;
}

// The reference outcome of a scenario that must succeed, and how many allocations its code made.
ScenarioOutcome RunCounting(const Scenario& scenario, int64_t* pCount);
enum class FailureMode {
    kOnce,    // the Nth allocation fails, the others succeed
    kOnward,  // every allocation from the Nth on fails
};

// The outcome with the Nth allocation failing; *pFailed tells whether it was reached.
ScenarioOutcome RunFailing(const Scenario& scenario, int64_t n, FailureMode mode, bool* pFailed);

// The allocations of the project's code counted so far by the run under way, for a scenario that
// marks where a step begins and ends.
int64_t AllocationsSoFar();

// The whole check: a warm-up run (plug-ins loaded, tables built once), the reference, then one run
// per failure.
inline void ExpectFailuresAnsweredOutOfMemory(const Scenario& scenario, int64_t spread,
                                              FailureMode mode = FailureMode::kOnce) {
    scenario();
    int64_t count = 0;
    const ScenarioOutcome reference = RunCounting(scenario, &count);
    ASSERT_EQ(VXR_OK, reference.result) << "the scenario fails without an allocation failure";
    ASSERT_GT(count, 0) << "the scenario made no allocation in the project's code";
    for (int64_t n : AllocationsToFail(count, spread)) {
        bool failed = false;
        const ScenarioOutcome outcome = RunFailing(scenario, n, mode, &failed);
        if (failed && outcome.result == VXR_OUT_OF_MEMORY) {
            continue;
        }
        const std::string which = std::string(mode == FailureMode::kOnward ? "allocations from " : "allocation ") +
                                  std::to_string(n) + " of " + std::to_string(count) +
                                  (failed ? " failed" : " was not reached");
        if (outcome.result != VXR_OK) {
            ADD_FAILURE() << which << " and the scenario answered " << static_cast<int>(outcome.result);
        } else {
            EXPECT_EQ(reference.digest, outcome.digest)
                << which << " and the scenario answered VXR_OK with another output";
        }
    }
}

}  // namespace vxr::test

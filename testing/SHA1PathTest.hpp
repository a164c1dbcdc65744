#pragma once

// Runs each test of a suite twice: on the processor's SHA instructions and on the portable code.
// Header-only; for the test programs of the component that holds SHA1.

#include <gtest/gtest.h>

#include <string>

#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

namespace vantorell::testing {

class SHA1PathTest : public ::testing::TestWithParam<bool> {
public:
    /// The name of each run in the test list.
    static std::string pathName(const ::testing::TestParamInfo<bool>& info) {
        return info.param ? "ProcessorInstructions" : "Portable";
    }

protected:
    void SetUp() override {
        SHA1::setProcessorInstructionsEnabledForTesting(GetParam());
        if (SHA1::usesProcessorInstructions() != GetParam()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
    }
    void TearDown() override { SHA1::setProcessorInstructionsEnabledForTesting(true); }
};

}  // namespace vantorell::testing

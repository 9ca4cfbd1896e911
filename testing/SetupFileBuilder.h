#pragma once
// Test data for the system setup file.

namespace kavlo::testing {

}  // namespace kavlo::testing

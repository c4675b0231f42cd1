// Cases of parameterized tests carry their own name. The name is the
// test's suffix and also what the test prints for its parameter (which the
// test list shows beside the test's name), so a test is called the same in
// every build; a case without a printer prints as the bytes of its object,
// pointers included. Each case type has a `name` member and prints it:
//   friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace pal {

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace pal

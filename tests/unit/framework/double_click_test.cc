// Pairing tray activations into double clicks.
#include <gtest/gtest.h>

#include <vector>

#include "framework/tray.h"

namespace {

// One activation as the detector sees it: a kind, and a time on a 32-bit millisecond clock that
// may wrap past zero.
struct Activation {
  int kind;
  std::uint32_t time_ms;
};

struct Case {
  const char* name;
  std::vector<Activation> activations;
  // The expected result of each call, in the same order as the activations.
  std::vector<bool> doubles;  // what each activation reports
};

// With a 400 ms limit, 1000 then 1400 pairs but 1401 does not, and a paired activation pairs with
// nothing after it. After a wrap, 0xFFFFFF00 then 0x50 is a gap of 256 + 80 = 336 ms, so it pairs;
// 0x1000 gives 4352 ms, so it does not.
TEST(DoubleClickTest, TwoActivationsOfOneKindWithinTheTimeMakeOneDoubleClick) {
  constexpr std::uint32_t kDoubleMs = 400;
  const std::vector<Case> cases = {
      {"single", {{1, 1000}}, {false}},
      {"quick pair", {{1, 1000}, {1, 1250}}, {false, true}},
      {"exactly at the limit", {{1, 1000}, {1, 1400}}, {false, true}},
      {"too slow", {{1, 1000}, {1, 1401}}, {false, false}},
      {"slow, then quick", {{1, 1000}, {1, 2000}, {1, 2100}}, {false, false, true}},
      {"two kinds", {{1, 1000}, {2, 1100}}, {false, false}},
      {"second kind pairs with itself", {{1, 1000}, {2, 1100}, {2, 1200}}, {false, false, true}},
      {"a third quick one starts anew", {{1, 1000}, {1, 1100}, {1, 1200}}, {false, true, false}},
      {"four quick ones are two doubles", {{2, 0}, {2, 100}, {2, 200}, {2, 300}}, {false, true, false, true}},
      {"clock wraps", {{1, 0xFFFFFF00u}, {1, 0x00000050u}}, {false, true}},
      {"clock far ahead after wrap", {{1, 0xFFFFFF00u}, {1, 0x00001000u}}, {false, false}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh detector for each case, so no earlier activation carries over into the next case.
    framework::DoubleClickDetector detector;
    std::vector<bool> got;
    for (const auto& activation : test.activations) {
      got.push_back(detector.activate(activation.kind, activation.time_ms, kDoubleMs));
    }
    EXPECT_EQ(got, test.doubles);
  }
}

}  // namespace

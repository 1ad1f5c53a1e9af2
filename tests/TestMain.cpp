#include <gtest/gtest.h>

// Every test binary may draw text, so every one carries the sanitizer exceptions for the font libraries.
#include "tests/platform/graphics/FontLibrarySuppressions.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

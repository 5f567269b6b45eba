// The program's random names and secrets: their form, and that no two are alike.
#include <gtest/gtest.h>

#include "sys/crypto/random.h"

namespace tervan {
namespace {

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
  // The sizes in use: test folders, run folders and temporary files, pipe names, the nonce.
  const size_t sizes[] = {0, 1, 6, 8, 16, 32};
  for (size_t bytes : sizes) {
    auto s = sys::RandomHex(bytes);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->size(), 2 * bytes) << *s;
    EXPECT_EQ(s->find_first_not_of("0123456789abcdef"), std::string::npos) << *s;
  }
}

TEST(RandomHex, TwoDrawsDiffer) {
  // 128 bits: equal draws mean the source repeats itself, not bad luck.
  auto a = sys::RandomHex(16), b = sys::RandomHex(16);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tervan

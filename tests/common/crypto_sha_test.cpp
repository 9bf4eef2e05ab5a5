#include <gtest/gtest.h>

#include "common/crypto.hpp"

namespace korvinta::common {
namespace {

TEST(Sha256, KnownDigestsInOneGoAndInPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
}

// Every byte filled, also for a request the kernel may answer in parts, and no
// two draws alike.
TEST(RandomBytes, FillsTheWholeRequestFreshEachTime) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{32}, size_t{1} << 20}) {
    const auto first = random_bytes(count);
    const auto second = random_bytes(count);
    ASSERT_TRUE(first && second) << count;
    EXPECT_EQ(first->size(), count);
    EXPECT_EQ(second->size(), count);
    if (count >= 32) {
      EXPECT_NE(*first, *second) << count;
      // A block left as it was allocated would be zeros.
      EXPECT_NE(first->substr(count - 16), std::string(16, '\0')) << count;
    }
  }
}

}  // namespace
}  // namespace korvinta::common

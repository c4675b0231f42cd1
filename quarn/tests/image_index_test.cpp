// The page store's index from page keys to image numbers: keys that share
// a home, runs that wrap past the end of the array, erasing from the middle
// of a run, growing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "pager/image_index.h"

namespace {

using quarn::detail::ImageIndex;
using quarn::detail::kNoImage;

// count keys, from next on, whose lookups in index begin at home.
std::vector<uint64_t> KeysAt(const ImageIndex& index, size_t home, size_t count, uint64_t& next) {
  std::vector<uint64_t> keys;
  for (; keys.size() < count; ++next)
    if (index.HomeOf(next) == home) keys.push_back(next);
  return keys;
}

uint32_t ImageOf(size_t i) { return static_cast<uint32_t>(1000 + i); }

// Every key is found with its image but for the first `erased` of order,
// which are not found.
::testing::AssertionResult FoundBut(const ImageIndex& index, const std::vector<uint64_t>& keys,
                                    const std::vector<size_t>& order, size_t erased) {
  std::vector<bool> present(keys.size(), true);
  for (size_t i = 0; i < erased; ++i) present[order[i]] = false;
  for (size_t i = 0; i < keys.size(); ++i)
    if (index.Find(keys[i]) != (present[i] ? ImageOf(i) : kNoImage))
      return ::testing::AssertionFailure() << "key " << i << " after " << erased << " erased";
  return ::testing::AssertionSuccess();
}

struct EraseOrder {
  const char* name;
  std::vector<size_t> (*order)(size_t count);
};

std::vector<size_t> Ascending(size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

std::vector<size_t> Descending(size_t count) {
  std::vector<size_t> order = Ascending(count);
  std::reverse(order.begin(), order.end());
  return order;
}

// From the middle outwards, so that every erase but the last few is inside
// the cluster.
std::vector<size_t> MiddleOut(size_t count) {
  std::vector<size_t> order{count / 2};
  for (size_t step = 1; order.size() < count; ++step) {
    if (step <= count / 2) order.push_back(count / 2 - step);
    if (count / 2 + step < count) order.push_back(count / 2 + step);
  }
  return order;
}

std::vector<size_t> Shuffled(size_t count) {
  std::vector<size_t> order = Ascending(count);
  std::mt19937 random(7);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// One long cluster: 24 keys at home 1020 of 1024 entries, whose run wraps
// past the end, and 8 each at homes 2 and 10 that it overlaps, inserted
// interleaved so that keys of later homes sit between earlier ones.
TEST(ImageIndexTest, KeysOfOneClusterAreFoundWhateverIsErasedAroundThem) {
  const EraseOrder orders[] = {
      {"ascending", Ascending}, {"descending", Descending}, {"middle out", MiddleOut}, {"shuffled", Shuffled}};
  for (const EraseOrder& o : orders) {
    SCOPED_TRACE(o.name);
    ImageIndex index(1024);
    uint64_t next = 1;
    const std::vector<uint64_t> wrapping = KeysAt(index, 1020, 24, next);
    const std::vector<uint64_t> early = KeysAt(index, 2, 8, next);
    const std::vector<uint64_t> later = KeysAt(index, 10, 8, next);
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < 24; ++i) {
      keys.push_back(wrapping[i]);
      if (i % 3 == 0) keys.push_back(early[i / 3]);
      if (i % 3 == 1) keys.push_back(later[i / 3]);
    }
    for (size_t i = 0; i < keys.size(); ++i) index.Insert(keys[i], ImageOf(i));
    ASSERT_EQ(index.Capacity(), 1024u) << "the cluster is made in one array";
    const std::vector<size_t> order = o.order(keys.size());
    ASSERT_EQ(order.size(), keys.size());
    ASSERT_TRUE(FoundBut(index, keys, order, 0));
    for (size_t erased = 1; erased <= order.size(); ++erased) {
      index.Erase(keys[order[erased - 1]]);
      ASSERT_EQ(index.Size(), keys.size() - erased);
      ASSERT_TRUE(FoundBut(index, keys, order, erased));
    }
    index.Erase(keys[0]);
    EXPECT_EQ(index.Size(), 0u) << "a key not there is no one to erase";
  }
}

TEST(ImageIndexTest, GrowsWithItsKeysAndKeepsThemAll) {
  ImageIndex index(16);
  std::vector<uint64_t> keys;
  for (uint64_t file = 1; file <= 4; ++file)
    for (uint32_t page = 0; page < 25'000; ++page) keys.push_back(file << 32 | page);
  keys.push_back(uint64_t{5} << 32 | 0xFFFFFFFFu);  // page -1 of file 5
  for (size_t i = 0; i < keys.size(); ++i) {
    index.Insert(keys[i], ImageOf(i));
    ASSERT_LE(2 * index.Size(), index.Capacity());
  }
  EXPECT_EQ(index.Capacity(), size_t{1} << 18);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.Find(keys[i]), ImageOf(i));
  for (size_t i = 0; i < keys.size(); i += 2) index.Erase(keys[i]);
  EXPECT_EQ(index.Size(), keys.size() / 2);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.Find(keys[i]), i % 2 ? ImageOf(i) : kNoImage);
}

// Random inserts, erases and lookups against a std::unordered_map, over
// keys drawn from a few clusters (found at the first size of the array, so
// they keep colliding as it grows) and from anywhere.
TEST(ImageIndexTest, AgreesWithASimpleMapOverRandomChanges) {
  ImageIndex index(16);
  std::vector<uint64_t> pool;
  uint64_t next = 1;
  for (const size_t home : {0, 7, 15}) {
    const std::vector<uint64_t> cluster = KeysAt(index, home, 40, next);
    pool.insert(pool.end(), cluster.begin(), cluster.end());
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 400; ++i) pool.push_back(random());
  std::unordered_map<uint64_t, uint32_t> model;
  for (uint32_t step = 0; step < 200'000; ++step) {
    const uint64_t key = pool[random() % pool.size()];
    const auto found = model.find(key);
    const bool there = found != model.end();
    ASSERT_EQ(index.Find(key), there ? found->second : kNoImage) << "step " << step;
    // Erases half the keys met, inserts a third of those missed: the map
    // stays about two fifths full.
    if (there && random() % 2 == 0) {
      index.Erase(key);
      model.erase(found);
    } else if (!there && random() % 3 == 0) {
      index.Insert(key, step);
      model.emplace(key, step);
    } else if (!there) {
      index.Erase(key);
    }
    ASSERT_EQ(index.Size(), model.size());
  }
}

}  // namespace

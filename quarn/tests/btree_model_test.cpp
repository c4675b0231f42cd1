// Random inserts and deletes against an in-memory model of the index: after
// every batch the tree must be sound and hold exactly the model's
// key/record pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "index_fixture.h"
#include "index/index_pages.h"
#include "index/keys.h"

using namespace quarn::detail;

namespace {

using indextest::Bytes;

struct ModelCase {
  const char* name;
  int32_t pageSize;
  int32_t keyLength;  // at least 4
  bool unique;
  int32_t distinctKeys;  // the key domain: small means many duplicates
  int operations;
  int16_t minimumFillFromTop;  // 0: as created; k: U - k
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Keys: a sign-split QnLong (negative values included), then descending
// text, so that the order differs from plain byte order.
std::vector<indextest::IndexDefinition> Index(const ModelCase& c) {
  return {{"model", c.unique,
           {indextest::Segment(QnLong, 0, 4),
            indextest::Segment(QnString, 4, c.keyLength - 4, true)}}};
}

Bytes KeyOf(const ModelCase& c, int32_t value) {
  Bytes key(static_cast<size_t>(c.keyLength), ' ');
  bytes::PutLong(key.data(), 0, value % 5 - 2);
  char text[16];
  std::snprintf(text, sizeof text, "%07d", value);
  for (size_t i = 0; i < 7 && 4 + i < key.size(); ++i) key[4 + i] = static_cast<uint8_t>(text[i]);
  // Short keys fold the number into the first segment alone.
  if (c.keyLength < 11) bytes::PutLong(key.data(), 0, value - 1000);
  return key;
}

class TreeModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TreeModel, HoldsExactlyTheModelsPairs) {
  const ModelCase& c = GetParam();
  indextest::IndexedDatabase db(c.pageSize, c.keyLength, Index(c));
  if (c.minimumFillFromTop != 0) {
    ASSERT_EQ(db.Select("model"), QnOk);
    const int32_t u = Engine().index.geometry.internalCapacity;
    ASSERT_EQ(SetMinimumFill(CurrentDb(), Engine().index, "model", static_cast<int16_t>(u - c.minimumFillFromTop)), QnOk);
  }
  std::mt19937 random(static_cast<uint32_t>(c.pageSize * 31 + c.keyLength));
  std::multimap<Bytes, int32_t> model;
  int32_t nextRecord = 1;
  int32_t counter = db.ChangeCounter("model");
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const int batch = 100;
  for (int done = 0; done < c.operations;) {
    // Grow for the first half, shrink to empty over the second, with noise.
    const bool growing = done < c.operations / 2;
    for (int i = 0; i < batch; ++i, ++done) {
      const bool insert = model.empty() || pick(100) < (growing ? 70 : 30);
      if (insert) {
        const Bytes key = KeyOf(c, pick(c.distinctKeys));
        const int32_t record = nextRecord++;
        const bool present = model.count(key) != 0;
        const int16_t rc = db.Insert("model", key, record);
        if (c.unique && present) {
          ASSERT_EQ(rc, QnErrDuplicate);
        } else {
          ASSERT_EQ(rc, QnOk) << "insert " << done;
          model.emplace(key, record);
          ++counter;
        }
      } else if (pick(10) == 0) {
        // A record that is not under the key: refused, nothing changes.
        auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
        ASSERT_EQ(db.Delete("model", it->first, nextRecord + 1), QnErrNoRecord);
      } else {
        auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
        ASSERT_EQ(db.Delete("model", it->first, it->second), QnOk) << "delete " << done;
        model.erase(it);
        ++counter;
      }
    }
    ASSERT_EQ(db.ChangeCounter("model"), counter);
    const indextest::TreeReport report = indextest::WalkIndex(db.path(), "model");
    ASSERT_TRUE(report.sound()) << "after " << done << " operations:\n" << report.Summary();
    std::vector<std::pair<Bytes, int32_t>> expected(model.begin(), model.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(indextest::Pairs(report), expected) << "after " << done << " operations";
  }
  // Emptied at the end: no node left, the root field 0.
  while (!model.empty()) {
    ASSERT_EQ(db.Delete("model", model.begin()->first, model.begin()->second), QnOk);
    model.erase(model.begin());
  }
  EXPECT_EQ(db.Root("model"), 0);
  const indextest::TreeReport report = indextest::WalkIndex(db.path(), "model");
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.nodes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TreeModel,
    ::testing::Values(
        ModelCase{"p512_k112_unique", 512, 112, true, 3000, 3000, 0},
        ModelCase{"p512_k112_duplicates", 512, 112, false, 400, 3000, 0},
        ModelCase{"p512_k72_duplicates", 512, 72, false, 150, 3000, 0},
        ModelCase{"p1024_k8_unique", 1024, 8, true, 20000, 4000, 0},
        ModelCase{"p1024_k8_many_duplicates", 1024, 8, false, 40, 4000, 0},
        ModelCase{"p1536_k25_duplicates", 1536, 25, false, 1500, 4000, 0},
        ModelCase{"p2048_k60_unique_highest_fill", 2048, 60, true, 8000, 4000, 1},
        ModelCase{"p512_k40_duplicates_highest_fill", 512, 40, false, 600, 3000, 1}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace

// The program's store of kept page images: bounded in bytes, least
// recently used first out, one image per page of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "pager/page_store.h"

namespace {

using quarn::detail::PageStore;
using quarn::detail::PageTag;

// Every byte has the same value, so a single byte of a served page tells which image it came from.
std::vector<uint8_t> Image(uint8_t fill, size_t size = 512) { return std::vector<uint8_t>(size, fill); }

class PageStoreTest : public ::testing::Test {
 protected:
  void Keep(int32_t page, uint8_t fill, PageTag tag = {1, 1}) {
    const std::vector<uint8_t> bytes = Image(fill);
    store.Keep(file, page, tag, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The fill byte of a kept page, or -1 when it is not kept.
  int Fill(int32_t page) {
    PageTag tag;
    // A page found becomes the most recently used, so the order of the Fill calls in a test
    // decides which page goes next.
    const std::vector<uint8_t>* bytes = store.Find(file, page, tag);
    return bytes == nullptr ? -1 : (*bytes)[0];
  }
  // Declared before file, whose initialiser already asks the store for an id.
  PageStore store;
  uint32_t file = store.NewFileId();
};

TEST_F(PageStoreTest, TheLeastRecentlyUsedGoWhenTheLimitIsReached) {
  store.SetLimit(3 * 512);
  Keep(1, 1);
  Keep(2, 2);
  Keep(3, 3);
  EXPECT_EQ(Fill(1), 1) << "page 1 is now the most recently used";
  Keep(4, 4);
  EXPECT_EQ(Fill(2), -1) << "page 2 was used least recently";
  EXPECT_EQ(Fill(1), 1);
  EXPECT_EQ(Fill(3), 3);
  EXPECT_EQ(Fill(4), 4);
  EXPECT_EQ(store.Bytes(), 3 * 512);
  store.SetLimit(512);
  EXPECT_EQ(store.Pages(), 1u);
  EXPECT_EQ(Fill(4), 4) << "the most recently used stays";
  store.SetLimit(0);
  Keep(5, 5);
  EXPECT_EQ(store.Pages(), 0u) << "a limit of 0 keeps nothing";
}

TEST_F(PageStoreTest, APageIsKeptOnceAndChangedInPlace) {
  Keep(7, 1, {1, 1});
  Keep(7, 2, {2, 5});
  EXPECT_EQ(store.Pages(), 1u);
  PageTag tag;
  const std::vector<uint8_t>* bytes = store.Find(file, 7, tag);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ((*bytes)[0], 2);
  EXPECT_EQ(tag, (PageTag{2, 5}));
  const uint8_t patch[2] = {9, 9};
  // 510 + 2 ends exactly at the image's 512 bytes; 511 + 2 would pass it by one and is refused.
  EXPECT_TRUE(store.Patch(file, 7, 510, patch, 2, {3, 1}));
  EXPECT_FALSE(store.Patch(file, 7, 511, patch, 2, {3, 1})) << "past the end of the image";
  EXPECT_FALSE(store.Patch(file, 8, 0, patch, 2, {3, 1})) << "a page not kept";
  bytes = store.Find(file, 7, tag);
  EXPECT_EQ((*bytes)[509], 2);
  EXPECT_EQ((*bytes)[510], 9);
  EXPECT_EQ(tag, (PageTag{3, 1}));
}

TEST_F(PageStoreTest, FilesKeepTheirOwnPagesAndCloseAlone) {
  const uint32_t other = store.NewFileId();
  EXPECT_NE(other, file);
  Keep(1, 1);
  const std::vector<uint8_t> bytes = Image(8);
  store.Keep(other, 1, {1, 1}, bytes.data(), 512);
  EXPECT_EQ(Fill(1), 1);
  store.ForgetFile(file);
  EXPECT_EQ(Fill(1), -1);
  PageTag tag;
  ASSERT_NE(store.Find(other, 1, tag), nullptr);
  EXPECT_EQ(store.Bytes(), 512);
  store.Forget(other, 1);
  EXPECT_EQ(store.Bytes(), 0);
}

// Images let go lend their memory to the pages kept after them, of
// whatever size: what a page serves is always the bytes it was kept with,
// and the bound counts the images kept, never the memory held for reuse.
TEST_F(PageStoreTest, AnImageLetGoLendsItsMemoryToTheNextPage) {
  store.SetLimit(2 * 512);
  // Traced at the end: 37 and 38 are kept, 39 pushes out 37 and is forgotten at once, so 40 finds
  // room beside 38.
  for (int32_t page = 1; page <= 40; ++page) {
    Keep(page, static_cast<uint8_t>(page));
    if (page % 3 == 0) store.Forget(file, page);
  }
  EXPECT_EQ(store.Bytes(), 2 * 512);
  EXPECT_EQ(Fill(40), 40);
  EXPECT_EQ(Fill(38), 38);
  EXPECT_EQ(Fill(37), -1);
  const std::vector<uint8_t> big = Image(77, 1024);
  store.Keep(file, 41, {1, 1}, big.data(), 1024);
  PageTag tag;
  const std::vector<uint8_t>* bytes = store.Find(file, 41, tag);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, big) << "an image of another size is never cut from a smaller one";
  EXPECT_EQ(store.Bytes(), 1024);
  Keep(42, 42);
  EXPECT_EQ(Fill(42), 42);
  EXPECT_EQ(Fill(41), -1);
}

// Whether the page is kept; a page found becomes the newest.
bool Found(PageStore& store, uint32_t file, int32_t page) {
  PageTag tag;
  return store.Find(file, page, tag) != nullptr;
}

// What each call does to the order of use: with room for three pages and
// page 1 the oldest, which pages are kept once a fourth one comes.
TEST_F(PageStoreTest, EachCallMovesThePageItNamesOrNot) {
  struct Case {
    const char* call;
    void (*act)(PageStore& store, uint32_t file);
    std::vector<int32_t> kept;
  };
  // Static, because the lambdas below may capture nothing if they are to convert to the plain
  // function pointer act, and a lambda can use static locals without capturing them.
  static const std::vector<uint8_t> image = Image(9);
  static const std::vector<uint8_t> small = Image(9, 100);
  // Before each call the order is 3, 2, 1 from the newest, and page 4 pushes out the last. A call
  // that moves page 1 to the front makes it 1, 3, 2, so page 2 goes and 1, 3 and 4 stay; a call
  // that leaves the order loses page 1. With the small image an eviction is still needed, as 100 +
  // 3 * 512 = 1636 is above 1536.
  const Case cases[] = {
      {"Find makes the page the newest",
       [](PageStore& s, uint32_t f) { ASSERT_TRUE(Found(s, f, 1)); },
       {1, 3, 4}},
      {"Keep in place makes it the newest",
       [](PageStore& s, uint32_t f) { s.Keep(f, 1, {2, 2}, image.data(), 512); },
       {1, 3, 4}},
      {"Keep of another size makes it the newest",
       [](PageStore& s, uint32_t f) { s.Keep(f, 1, {2, 2}, small.data(), 100); },
       {1, 3, 4}},
      {"Patch leaves the order",
       [](PageStore& s, uint32_t f) { ASSERT_TRUE(s.Patch(f, 1, 0, image.data(), 4, {2, 2})); },
       {2, 3, 4}},
      {"Find of a page not kept leaves the order",
       [](PageStore& s, uint32_t f) { ASSERT_FALSE(Found(s, f, 9)); },
       {2, 3, 4}},
      {"Find of the newest leaves the order",
       [](PageStore& s, uint32_t f) { ASSERT_TRUE(Found(s, f, 3)); },
       {2, 3, 4}},
      {"Forget makes room", [](PageStore& s, uint32_t f) { s.Forget(f, 2); }, {1, 3, 4}},
      {"Forget of a page not kept makes none",
       [](PageStore& s, uint32_t f) { s.Forget(f + 1, 1); },
       {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    PageStore fresh;
    const uint32_t f = fresh.NewFileId();
    fresh.SetLimit(3 * 512);
    for (int32_t page = 1; page <= 3; ++page) fresh.Keep(f, page, {1, 1}, image.data(), 512);
    c.act(fresh, f);
    fresh.Keep(f, 4, {1, 1}, image.data(), 512);
    // Found changes the order of use too, but nothing is kept after this, so looking cannot push a
    // page out.
    std::vector<int32_t> kept;
    for (int32_t page = 1; page <= 4; ++page)
      if (Found(fresh, f, page)) kept.push_back(page);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(PageStoreTest, AFileClosedAmongOthersLeavesTheirOrderOfUse) {
  store.SetLimit(90 * 512);
  const uint32_t files[3] = {file, store.NewFileId(), store.NewFileId()};
  for (int32_t page = 0; page < 30; ++page)
    for (const uint32_t f : files) {
      // Distinct for every file and page, as page stays below 40. The check at the end compares
      // the byte with the uncut value, so the ids must stay small: id 5 reaches 229, id 6 would
      // pass 255.
      const std::vector<uint8_t> bytes = Image(static_cast<uint8_t>(f * 40 + page));
      store.Keep(f, page, {1, 1}, bytes.data(), 512);
    }
  store.ForgetFile(files[1]);
  EXPECT_EQ(store.Pages(), 60u);
  EXPECT_EQ(store.Bytes(), 60 * 512);
  // The 60 images left fill this limit exactly, so each of the ten new ones pushes one out. The
  // files took turns page by page above, so the oldest ten are pages 0 to 4 of the two remaining
  // files.
  store.SetLimit(60 * 512);
  for (int32_t page = 100; page < 110; ++page) {
    const std::vector<uint8_t> bytes = Image(1);
    store.Keep(files[1], page, {1, 1}, bytes.data(), 512);
  }
  PageTag tag;
  for (int32_t page = 0; page < 30; ++page) {
    EXPECT_EQ(store.Find(files[1], page, tag), nullptr);
    for (const uint32_t f : {files[0], files[2]}) {
      const std::vector<uint8_t>* bytes = store.Find(f, page, tag);
      if (page < 5) {
        EXPECT_EQ(bytes, nullptr) << "the ten oldest made room, file " << f << " page " << page;
      } else {
        ASSERT_NE(bytes, nullptr) << "file " << f << " page " << page;
        EXPECT_EQ((*bytes)[0], f * 40 + page);
      }
    }
  }
}

TEST_F(PageStoreTest, ALimitLoweredKeepsTheNewestAndOneRaisedLetsMoreIn) {
  for (int32_t page = 1; page <= 10; ++page) Keep(page, static_cast<uint8_t>(page));
  // Four images take 2048 of the 2148 bytes and the 100 left over hold no fifth, so pages 7 to 10
  // stay.
  store.SetLimit(4 * 512 + 100);
  EXPECT_EQ(store.Pages(), 4u);
  EXPECT_EQ(store.Bytes(), 4 * 512);
  // A higher limit brings nothing back: six new pages beside the four make ten, which is exactly
  // full, so page 17 pushes out page 7.
  store.SetLimit(10 * 512);
  EXPECT_EQ(store.Limit(), 10 * 512);
  for (int32_t page = 11; page <= 16; ++page) Keep(page, static_cast<uint8_t>(page));
  EXPECT_EQ(store.Pages(), 10u) << "pages 7 to 16";
  Keep(17, 17);
  EXPECT_EQ(Fill(7), -1);
  EXPECT_EQ(Fill(8), 8);
  store.SetLimit(-5);
  EXPECT_EQ(store.Limit(), 0);
  EXPECT_EQ(store.Pages(), 0u);
  EXPECT_EQ(store.Bytes(), 0);
}

TEST_F(PageStoreTest, ImagesOfAnySizeAreKeptWhole) {
  // Each size is also the page number, and the fill is its low byte: 512, 4096 and 65536 all get 0
  // and are told apart by their length.
  const int32_t sizes[] = {1, 100, 512, 4096, 65536, 3};
  int64_t total = 0;
  for (const int32_t size : sizes) {
    const std::vector<uint8_t> bytes = Image(static_cast<uint8_t>(size), static_cast<size_t>(size));
    store.Keep(file, size, {1, 1}, bytes.data(), size);
    total += size;
  }
  EXPECT_EQ(store.Bytes(), total);
  PageTag tag;
  for (const int32_t size : sizes) {
    const std::vector<uint8_t>* bytes = store.Find(file, size, tag);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, Image(static_cast<uint8_t>(size), static_cast<size_t>(size)));
  }
  const std::vector<uint8_t> other = Image(5, 700);
  store.Keep(file, 100, {1, 1}, other.data(), 700);
  EXPECT_EQ(store.Bytes(), total + 600) << "a page kept again at another size";
  store.Keep(file, 100, {1, 1}, other.data(), 0);
  EXPECT_EQ(store.Find(file, 100, tag), nullptr) << "an image of no bytes is not kept, nor the one before";
  // Page 100 is gone, so total - 100 = 70148 bytes are kept and this limit pushes nothing out. An
  // image of one byte more, 70149, is then too large, and refusing it costs only page 4096 its old
  // image.
  store.SetLimit(total - 100);
  const std::vector<uint8_t> huge = Image(6, static_cast<size_t>(total - 99));
  store.Keep(file, 4096, {1, 1}, huge.data(), static_cast<int32_t>(total - 99));
  EXPECT_EQ(store.Find(file, 4096, tag), nullptr) << "an image larger than the limit is not kept, nor the one before";
  EXPECT_EQ(store.Bytes(), total - 100 - 4096);
}

// The store against the simplest thing that does what it promises: a list
// of images, newest first, searched from the front.
class ModelStore {
 public:
  struct Image {
    uint32_t file;
    int32_t page;
    PageTag tag;
    std::vector<uint8_t> bytes;
  };

  const Image* Find(uint32_t file, int32_t page) {
    const auto it = Locate(file, page);
    if (it == images_.end()) return nullptr;
    // splice relinks the node at the front without copying it, so the pointer returned stays good
    // until that image is erased.
    images_.splice(images_.begin(), images_, it);
    return &images_.front();
  }
  void Keep(uint32_t file, int32_t page, PageTag tag, const std::vector<uint8_t>& bytes) {
    const auto it = Locate(file, page);
    // Worked out before the erase, after which the iterator must not be used. An image of the same
    // size leaves the sum as it was, so it needs neither the check against the limit nor an
    // eviction.
    const bool sameSize = it != images_.end() && it->bytes.size() == bytes.size();
    if (it != images_.end()) images_.erase(it);
    const int64_t size = static_cast<int64_t>(bytes.size());
    // The old image is already gone, so a refused one leaves the page with none rather than with
    // bytes that are out of date.
    if (!sameSize && (size == 0 || size > limit_)) return;
    images_.push_front(Image{file, page, tag, bytes});
    if (!sameSize) EvictDownTo(limit_);
  }
  // Leaves the order of use alone. offset must not be negative, since the sum is unsigned; an
  // empty patch that starts exactly at the end succeeds and still changes the tag.
  bool Patch(uint32_t file, int32_t page, int32_t offset, const std::vector<uint8_t>& bytes, PageTag tag) {
    const auto it = Locate(file, page);
    if (it == images_.end() || offset + bytes.size() > it->bytes.size()) return false;
    std::copy(bytes.begin(), bytes.end(), it->bytes.begin() + offset);
    it->tag = tag;
    return true;
  }
  void Forget(uint32_t file, int32_t page) {
    const auto it = Locate(file, page);
    if (it != images_.end()) images_.erase(it);
  }
  void ForgetFile(uint32_t file) {
    images_.remove_if([&](const Image& i) { return i.file == file; });
  }
  void SetLimit(int64_t limit) {
    limit_ = std::max<int64_t>(limit, 0);
    EvictDownTo(limit_);
  }
  int64_t Bytes() const {
    int64_t bytes = 0;
    for (const Image& i : images_) bytes += static_cast<int64_t>(i.bytes.size());
    return bytes;
  }
  size_t Pages() const { return images_.size(); }

 private:
  std::list<Image>::iterator Locate(uint32_t file, int32_t page) {
    return std::find_if(images_.begin(), images_.end(),
                        [&](const Image& i) { return i.file == file && i.page == page; });
  }
  // The oldest go, never the one kept last.
  void EvictDownTo(int64_t limit) {
    while (Bytes() > limit) images_.pop_back();
  }

  std::list<Image> images_;
  // Model and store need the same limit from the start, since many images may be kept before the
  // first SetLimit is drawn.
  int64_t limit_ = quarn::detail::kDefaultPageCacheBytes;
};

// Random calls of every kind, on a few files and pages of a few sizes,
// under limits that make the store let go of pages all the time; every
// answer and the store's counts must match the model's after every call.
TEST(PageStoreModelTest, AgreesWithASimpleListOverRandomCalls) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto draw = [&](uint32_t n) { return static_cast<int32_t>(random() % n); };
    PageStore store;
    ModelStore model;
    const uint32_t files[3] = {store.NewFileId(), store.NewFileId(), store.NewFileId()};
    const int64_t limits[] = {0, 3 * 512, 20 * 512, 64 * 512, 200 * 512};
    // 512 stands three times so that a page is often kept again at its old size, the path without
    // eviction; 0 and 1 are the edges.
    const int32_t sizes[] = {512, 512, 512, 256, 1024, 0, 1};
    uint32_t epoch = 0;
    for (int step = 0; step < 30'000; ++step) {
      SCOPED_TRACE(step);
      const uint32_t f = files[draw(3)];
      const int32_t page = draw(48) - 2;
      // epoch differs at every step, so a tag left over from an earlier call cannot pass for the
      // new one.
      const PageTag tag{static_cast<uint32_t>(draw(4)), ++epoch};
      // Out of 100 draws about 40 are Find, 35 Keep, 10 Patch, 10 Forget, 2 ForgetFile and 3
      // SetLimit. The calls that can drop many pages at once are rare, which gives the store time
      // to fill.
      const int op = draw(100);
      if (op < 40) {
        PageTag found;
        const std::vector<uint8_t>* bytes = store.Find(f, page, found);
        const ModelStore::Image* expected = model.Find(f, page);
        ASSERT_EQ(bytes != nullptr, expected != nullptr);
        if (bytes != nullptr) {
          ASSERT_EQ(*bytes, expected->bytes);
          ASSERT_EQ(found, expected->tag);
        }
      } else if (op < 75) {
        std::vector<uint8_t> bytes(static_cast<size_t>(sizes[draw(7)]));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        store.Keep(f, page, tag, bytes.data(), static_cast<int32_t>(bytes.size()));
        model.Keep(f, page, tag, bytes);
      } else if (op < 85) {
        // 0 to 1099 reaches past the largest image of 1024 bytes, so refused patches come up as
        // well.
        const int32_t offset = draw(1100);
        const std::vector<uint8_t> bytes(static_cast<size_t>(draw(16)), static_cast<uint8_t>(random()));
        ASSERT_EQ(store.Patch(f, page, offset, bytes.data(), static_cast<int32_t>(bytes.size()), tag),
                  model.Patch(f, page, offset, bytes, tag));
      } else if (op < 95) {
        store.Forget(f, page);
        model.Forget(f, page);
      } else if (op < 97) {
        store.ForgetFile(f);
        model.ForgetFile(f);
      } else {
        const int64_t limit = limits[draw(5)];
        store.SetLimit(limit);
        model.SetLimit(limit);
      }
      // Compared after every call, so the step named in the trace is the one at which the two
      // parted.
      ASSERT_EQ(store.Pages(), model.Pages());
      ASSERT_EQ(store.Bytes(), model.Bytes());
    }
  }
}

}  // namespace

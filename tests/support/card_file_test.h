// A fixture for tests on palomet's card file (card_workload.h): created in a
// scratch directory with its four indexes, closed and checked by the
// structural checker when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_workload.h"
#include "dbcheck.h"
#include "quarn/quarn.h"
#include "scratch.h"

class CardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int16_t err = 0;
    cards::CreateCardFile(path_, handle_, err);
    ASSERT_EQ(err, 0);
  }
  void TearDown() override {
    QnClose(handle_);
    EXPECT_DATABASE_SOUND(path_);
  }
  // Inserts card i of the workload; the insert's code.
  int16_t Insert(int i) {
    cards::ToRecord(cards::MakeCard(i), record_);
    int16_t err = 0;
    QnInsert(handle_, record_.data(), 0, err);
    return err;
  }

  ScratchDir dir_;
  const std::string path_ = dir_.File("pal.dat");
  int16_t handle_ = 0;
  std::vector<uint8_t> record_;
};

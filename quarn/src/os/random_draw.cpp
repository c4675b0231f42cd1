#include "os/random_draw.h"

#include <pthread.h>

#include <mutex>
#include <random>

namespace quarn::detail {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;
  bool seeded = false;       // false again in every child after a fork
  bool forksNoted = false;  // the fork handlers are in place
};

Generator& TheGenerator();

// The generator's lock is held across a fork, so that the child's copy is
// never taken in the middle of a draw.
void BeforeFork() { TheGenerator().mutex.lock(); }
void AfterForkInParent() { TheGenerator().mutex.unlock(); }
void AfterForkInChild() {
  Generator& g = TheGenerator();
  g.seeded = false;
  g.mutex.unlock();
}

Generator& TheGenerator() {
  static Generator generator;
  static const bool noted = [] {
    return pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  }();
  generator.forksNoted = noted;
  return generator;
}

}  // namespace

uint32_t DrawRandom() {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> hold(g.mutex);
  // Without the fork handlers every draw asks the system.
  if (!g.seeded || !g.forksNoted) {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    g.engine.seed(seed);
    g.seeded = true;
  }
  return static_cast<uint32_t>(g.engine() >> 32);
}

}  // namespace quarn::detail

// Tests of the background worker: its jobs run in order, a ticket waited
// for has run, a full queue holds the poster back, its thread takes no
// signal, and without a thread the jobs run where they are posted.
#include "norvel/u_worker.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

#include "norvel/u_worker_testing.h"

namespace {

// Jobs that write down their argument and whether their thread blocks
// every signal.
struct journal {
  std::vector<std::size_t> seen;
  bool signals_blocked = true;

  static void note(void *self, std::size_t argument) {
    auto *j = static_cast<journal *>(self);
    j->seen.push_back(argument);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGUSR1})
      if (!sigismember(&mask, signal)) j->signals_blocked = false;
  }
};

// Whether a worker gets a thread of its own here: not on one processor.
bool workers_have_threads() { return background_worker().threaded(); }

// The signals among SIGINT and SIGTERM that the calling thread blocks.
std::vector<int> blocked_here() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::vector<int> blocked;
  for (const int signal : {SIGINT, SIGTERM})
    if (sigismember(&mask, signal)) blocked.push_back(signal);
  return blocked;
}

// With and without a thread of its own: the jobs run in the order posted,
// each ticket is one more than the last, and once a ticket has been waited
// for, its job and all before it have run.  Making a worker leaves the
// caller's signal mask as it was.
TEST(BackgroundWorker, RunsJobsInOrder) {
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  sigaddset(&unblock, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr), 0);
  const bool possible = workers_have_threads();
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "thread" : "no thread");
    const bool before = background_worker_setthreads(threads);
    journal j;
    {
      background_worker worker;
      EXPECT_EQ(worker.threaded(), threads && possible);
      EXPECT_EQ(blocked_here(), std::vector<int>{});
      EXPECT_EQ(worker.post(&journal::note, &j, 0), 1u);
      worker.wait(1);
      ASSERT_EQ(j.seen.size(), 1u);
      for (std::size_t i = 1; i < 1000; ++i) {
        ASSERT_EQ(worker.post(&journal::note, &j, i), i + 1);
        if (i % 100 == 0) {
          worker.wait(i + 1);
          ASSERT_GE(j.seen.size(), i + 1);
        }
      }
      worker.drain();
      EXPECT_EQ(j.seen.size(), 1000u);
    }
    background_worker_setthreads(before);
    std::vector<std::size_t> in_order(1000);
    for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
    EXPECT_EQ(j.seen, in_order);
    if (threads && possible) {
      EXPECT_TRUE(j.signals_blocked);
    }
  }
}

// The worker's end runs what is still queued.
TEST(BackgroundWorker, EndRunsWhatIsQueued) {
  journal j;
  {
    background_worker worker;
    for (std::size_t i = 0; i < 40; ++i) (void)worker.post(&journal::note, &j, i);
  }
  EXPECT_EQ(j.seen.size(), 40u);
}

// While kQueueSize jobs wait behind one that runs, a further post waits
// for a place; it is made once the running job ends.
TEST(BackgroundWorker, FullQueueHoldsThePosterBack) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct gate {
    std::shared_future<void> open;
    static void hold(void *self, std::size_t) { static_cast<gate *>(self)->open.wait(); }
    static void pass(void *, std::size_t) {}
  } g{released};

  background_worker worker;
  if (!worker.threaded()) GTEST_SKIP() << "one processor: the worker runs each job as it is posted";
  std::atomic<std::size_t> posted{0};
  std::thread poster([&] {
    (void)worker.post(&gate::hold, &g, 0);
    ++posted;
    for (std::size_t i = 0; i < background_worker::kQueueSize; ++i) {
      (void)worker.post(&gate::pass, nullptr, 0);
      ++posted;
    }
  });
  // The held job keeps its place until it ends, so once the queue is full
  // one of the others cannot be posted however long this waits.
  while (posted.load() < background_worker::kQueueSize) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(posted.load(), background_worker::kQueueSize);
  release.set_value();
  poster.join();
  EXPECT_EQ(posted.load(), background_worker::kQueueSize + 1);
  worker.drain();
}

}  // namespace

// A thread that runs jobs in the background, in order.
#include "norvel/u_worker.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>

#include "norvel/u_worker_testing.h"

namespace {

bool no_threads = false;  // set by tests: every worker runs its jobs at once

// Whether the process may run on more than one processor: on one, a
// thread of the worker's own would only take turns with the poster's.
bool several_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 1;
#endif
  return std::thread::hardware_concurrency() != 1;
}

}  // namespace

bool background_worker_setthreads(bool allowed) {
  const bool was = !no_threads;
  no_threads = !allowed;
  return was;
}

background_worker::background_worker() {
  if (no_threads || !several_processors()) return;
  // The thread starts with every signal blocked, so that none is taken on
  // it: a program's handlers and the signals a write can raise stay with
  // the thread that does the program's work.
  sigset_t all, before;
  sigfillset(&all);
  if (pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return;
  try {
    thread_ = std::thread(&background_worker::serve, this);
  } catch (const std::system_error &) {
    // No thread: post() runs each job itself.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

background_worker::~background_worker() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

std::uint64_t background_worker::post(job_function run, void *context, std::size_t argument) {
  if (!thread_.joinable()) {
    run(context, argument);
    ran_ = ++posted_;
    return posted_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (posted_ - ran_ >= kQueueSize) {
    ++waiting_;
    done_.wait(lock);
    --waiting_;
  }
  queue_[posted_ % kQueueSize] = {run, context, argument};
  const std::uint64_t ticket = ++posted_;
  const bool wake = idle_;
  lock.unlock();
  if (wake) work_.notify_one();
  return ticket;
}

void background_worker::wait(std::uint64_t ticket) {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (ran_ < ticket) {
    ++waiting_;
    done_.wait(lock);
    --waiting_;
  }
}

// The thread: runs the jobs as they come, until the worker ends and none
// is left.  A job stays in its place in the queue while it runs.
void background_worker::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (ran_ == posted_) {
      if (stopping_) return;
      idle_ = true;
      work_.wait(lock);
      idle_ = false;
    }
    const job next = queue_[ran_ % kQueueSize];
    lock.unlock();
    next.run(next.context, next.argument);
    lock.lock();
    ++ran_;
    if (waiting_ > 0) done_.notify_all();
  }
}

// A thread that runs jobs in the background, one at a time and in the
// order they were posted, so that a program's reads, checks and writes of
// large files run beside its own work instead of one after the other.
//
// One thread posts the jobs and waits for them.  A job is a function and
// two arguments; it must not write to the log
// (which belongs to the thread that posted it) and reports what went wrong
// through the objects it was given.  The worker's thread takes no signal:
// they all go to the program's other threads.  Where no thread can be
// started, or the process may run on one processor only, every job runs
// at once, in the call that posts it, so a caller sees the same results
// either way (and may then do the work in a way of its own, threaded()).
#ifndef NORVEL_U_WORKER_H
#define NORVEL_U_WORKER_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

class background_worker {
 public:
  using job_function = void (*)(void *context, std::size_t argument);

  background_worker();
  // Runs every job posted, then ends the thread.
  ~background_worker();
  background_worker(const background_worker &) = delete;
  background_worker &operator=(const background_worker &) = delete;

  // Posts the job run(context, argument).  Returns its ticket: 1 for the
  // first job posted, then one more for each.  Waits while kQueueSize jobs
  // are waiting to run.
  std::uint64_t post(job_function run, void *context, std::size_t argument);

  // Returns once the job of `ticket`, and every job posted before it, has
  // run; at once for a ticket of 0.
  void wait(std::uint64_t ticket);

  // Returns once every job posted so far has run.
  void drain() { wait(posted_); }

  // Whether the jobs run on a thread of their own.
  [[nodiscard]] bool threaded() const { return thread_.joinable(); }

  static constexpr std::size_t kQueueSize = 16;

 private:
  struct job {
    job_function run;
    void *context;
    std::size_t argument;
  };

  void serve();

  std::mutex mutex_;
  std::condition_variable work_;  // the thread waits here for jobs
  std::condition_variable done_;  // posters wait here for jobs to end
  std::array<job, kQueueSize> queue_{};
  std::uint64_t posted_ = 0;  // jobs posted; the next one goes to posted_ % kQueueSize
  std::uint64_t ran_ = 0;     // jobs that have run
  bool idle_ = false;         // the thread waits for work
  int waiting_ = 0;           // posters that wait for jobs to end
  bool stopping_ = false;
  std::thread thread_;  // last, so that it starts once the rest is made
};

#endif  // NORVEL_U_WORKER_H

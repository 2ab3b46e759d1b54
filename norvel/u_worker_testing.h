// For tests only: background workers made without a thread of their own,
// as where no thread can be started, so that a test sees the jobs run in
// the calls that post them.  Programs never include this header.
#ifndef NORVEL_U_WORKER_TESTING_H
#define NORVEL_U_WORKER_TESTING_H

// Whether workers made from now on may start a thread (true unless set
// otherwise).  Returns the setting before.
bool background_worker_setthreads(bool allowed);

#endif  // NORVEL_U_WORKER_TESTING_H

// For tests only: the logger's memory of lost output, which lasts for the
// whole process, forgotten between tests that make files lose lines.
// Programs never include this header.
#ifndef NORVEL_LOGGER_TESTING_H
#define NORVEL_LOGGER_TESTING_H

// Forgets every lost line and failed close: log_failed() is false again and
// the next loss is said again.
void log_testing_forget_failures();

#endif  // NORVEL_LOGGER_TESTING_H

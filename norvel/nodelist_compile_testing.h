// For tests only: a call that the compilation makes once it has read the
// last line, before it checks that the list stayed as it was, so that a
// test can change the list just then.  Programs never include this header.
#ifndef NORVEL_NODELIST_COMPILE_TESTING_H
#define NORVEL_NODELIST_COMPILE_TESTING_H

// Called with the path of the nodelist that was read.
using nodelist_afterread = void (*)(const char *nodelist_path);

// Installs `call` (null for none).  Returns the call installed before.
nodelist_afterread nodelist_set_afterread(nodelist_afterread call);

#endif  // NORVEL_NODELIST_COMPILE_TESTING_H

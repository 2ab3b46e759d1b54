// Helpers for the tests of code that takes nodelist handles.
#ifndef NORVEL_TESTS_NODELIST_TESTING_H
#define NORVEL_TESTS_NODELIST_TESTING_H

#include <cstdio>

#include "norvel/nodelist.h"

namespace nodelist_testing {

// Handles for precondition tests: one with both streams (open on
// /dev/null), and one each with its index or its nodelist stream missing.
// The stream is closed with the object.
class PartialHandles {
 public:
  PartialHandles() : stream_(std::fopen("/dev/null", "r")) {
    both.index_stream = stream_;
    both.nodelist_stream = stream_;
    no_index = both;
    no_index.index_stream = nullptr;
    no_nodelist = both;
    no_nodelist.nodelist_stream = nullptr;
  }
  ~PartialHandles() {
    if (stream_) std::fclose(stream_);
  }
  PartialHandles(const PartialHandles &) = delete;
  PartialHandles &operator=(const PartialHandles &) = delete;

  bool opened() const { return stream_ != nullptr; }

  nodelist_handle both{};
  nodelist_handle no_index{};
  nodelist_handle no_nodelist{};

 private:
  std::FILE *stream_;
};

}  // namespace nodelist_testing

#endif  // NORVEL_TESTS_NODELIST_TESTING_H

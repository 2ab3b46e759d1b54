#include "norvel/u_output.h"

#include <cerrno>
#include <cstdarg>

int output_stream::printf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int written = std::vfprintf(out_, fmt, args);
  const int error = written < 0 ? errno : 0;  // before va_end() or anything else
  va_end(args);
  return note(error);
}

int output_stream::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out_) == text.size()) return 0;
  return note(errno != 0 ? errno : EIO);
}

int output_stream::note(int error) {
  if (error_ == 0) error_ = error;
  return error;
}

int output_stream::finish() {
  const int flushed = std::fflush(out_) == 0 ? 0 : errno;
  note(flushed);
  if (error_ == 0 && std::ferror(out_)) error_ = EIO;
  return error_;
}

// A program's output stream with the error of its first write that failed.
//
// A write to a stream that fails sets errno, but what the program does next
// (a conversion, a read, a stat, the final flush) may set it again before
// the failure is reported.  An output_stream takes errno where the write
// failed and keeps it with the stream, so that the text reported is that of
// the write that lost the output.
#ifndef NORVEL_U_OUTPUT_H
#define NORVEL_U_OUTPUT_H

#include <cstdio>
#include <string_view>

class output_stream {
 public:
  explicit output_stream(std::FILE *out) : out_(out) {}
  output_stream(const output_stream &) = delete;
  output_stream &operator=(const output_stream &) = delete;

  // The stream written to.
  [[nodiscard]] std::FILE *file() const { return out_; }

  // Writes as std::fprintf() does.  Returns 0, or the errno of the write
  // that failed, taken as it failed (kept when it is the first).
  int printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // Writes `text` whole.  Returns as printf().
  int write(std::string_view text);

  // Keeps `error`, the errno of a failed write to the stream that another
  // writer returned (0: none), when it is the first.  Returns `error`.
  int note(int error);

  // The errno of the first write that failed, or 0.
  [[nodiscard]] int error() const { return error_; }

  // Flushes the stream, the end of the output.  Returns 0 when all of it
  // was written, else the errno to report: that of the first write that
  // failed, else that of the flush, else EIO when the stream's error flag
  // is set by a write that did not say why.
  [[nodiscard]] int finish();

 private:
  std::FILE *out_;
  int error_ = 0;
};

#endif  // NORVEL_U_OUTPUT_H

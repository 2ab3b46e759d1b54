// Reading nodelist text: the one place that knows how a nodelist's bytes
// become lines.  A line is what fgets() with a 1024-byte buffer reads: it
// ends after a line feed or after 1023 bytes, whichever comes first, so a
// longer line is read as pieces, each counted as a line of its own; the
// last one may end at the end of the file.  A line's offset is the byte
// offset of its first byte.  The CRC that a weekly list's first line
// states is computed from the same reading (crc_nodelist, u_crc.h).
//
// A published list ends in the end-of-file mark: the 0x1A bytes that end
// the file, and any CR or LF after them.  The mark is no part of the text:
// no line, and no byte of the CRC; a last line that runs straight into it
// ends there.  A 0x1A anywhere else is a byte of its line.
//
// The lines are handed out as views into large blocks read from the file,
// so nothing is copied line by line and every offset is known without
// asking the system.  The messages of a failed seek or read of a nodelist
// are written here, once for every reader.
#ifndef NORVEL_NODELIST_TEXT_H
#define NORVEL_NODELIST_TEXT_H

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "norvel/u_crc.h"
#include "norvel/u_misc.h"
#include "norvel/u_worker.h"

// The longest piece of a line: a 1024-byte buffer's worth.
inline constexpr std::size_t NODELIST_PIECE_SIZE = 1023;

// The size of `text` without its end-of-file mark.
[[nodiscard]] std::size_t nodelist_textsize(std::string_view text);

// The CRC of the weekly list `text` (crc_nodelist, u_crc.h), its end-of-file
// mark left out.
[[nodiscard]] std::uint16_t nodelist_textcrc(std::string_view text);

// The whole lines of a nodelist text in memory, its end-of-file mark left
// out: each ends after a line feed, the last one possibly at the end.
class nodelist_textlines {
 public:
  explicit nodelist_textlines(std::string_view text)
      : rest_(text.substr(0, nodelist_textsize(text))) {}

  // The next line without its line end (a line feed and a CR before it),
  // and whether that end was CR LF.  False at the end of the text.
  bool next(std::string_view *line, bool *crlf);

  [[nodiscard]] bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The lines of a nodelist stream from its current position to the end of
// its text (its end-of-file mark left out), in order, with their offsets.
//
// The CRC of the text is taken on a thread of its own (background_worker,
// u_worker.h), which reads the same bytes of the file for itself while the
// lines are handed out, so that the check of a list costs its reading no
// time and the two threads share no memory that either writes.  Where the
// worker has no thread (on one processor), the blocks that the lines are
// read from go to the CRC as they are read.
class nodelist_lines {
 public:
  // Reads `stream` (named `path` in messages), a regular file whose size
  // tells where its text ends.  When `crc` is not null, the text from
  // `offset` to its end is fed to it, in order; it holds the whole text
  // once next() has returned false without a failure.  `offset` is the
  // stream's position, where the first line begins.
  nodelist_lines(std::FILE *stream, const char *path, long offset, crc_nodelist *crc);
  // Stops the CRC's reading, where the lines were left before their end.
  ~nodelist_lines();
  nodelist_lines(const nodelist_lines &) = delete;
  nodelist_lines &operator=(const nodelist_lines &) = delete;

  // The next line with its line end, valid until the next call, and its
  // offset.  False at the end of the stream, and after a read error, whose
  // message ("cannot read nodelist \"%s\"", with the error text) is then
  // written; failed() tells them apart.  Inline, as it runs once a line.
  [[gnu::always_inline]] inline bool next(std::string_view *line, long *offset);

  [[nodiscard]] bool failed() const { return failed_; }

  // Reads no further than the byte before `end`, an offset where a line
  // begins; when `quiet`, a read error writes no message and is kept for
  // error() to tell, so that a part of a list can be read on a thread that
  // may not write to the log.  Call it before the first next(), for lines
  // without a CRC.
  void limit(long end, bool quiet) {
    text_end_ = std::min(text_end_, end);
    quiet_ = quiet;
  }

  // The error of the read that failed (failed()), or 0.
  [[nodiscard]] int error() const { return error_; }

  // Whether, at the end of the lines, the reading took every byte of the
  // `size` bytes that the file had when it began (the end-of-file mark, as
  // found then, left out), no fewer and no more.
  [[nodiscard]] bool read_whole(long size) const {
    const long text = text_end_ == LONG_MAX ? size : text_end_;
    return text <= size && block_offset_ + static_cast<long>(end_) == text;
  }

 private:
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static_assert(kBlockSize > 2 * NODELIST_PIECE_SIZE + MEM_PAGE_SIZE);
  // Room before a block for the start of a line read with the block
  // before, and for placing it as far into a page as it lies in the file.
  static constexpr std::size_t kRoom = MEM_PAGE_SIZE;
  static_assert(kRoom > NODELIST_PIECE_SIZE);
  static constexpr std::size_t kSlack = 64;  // readable bytes after the block

  static void read_crc(void *lines, std::size_t);
  bool take(std::string_view *line, long *offset, std::size_t size);
  bool next_block(std::string_view *line, long *offset);
  bool finish();
  void refill();

  std::FILE *stream_;
  const char *path_;
  crc_nodelist *crc_;
  long text_end_;         // the offset of the end-of-file mark, or of the end
  long crc_from_;         // where the CRC's reading begins
  int crc_error_ = 0;     // the error that ended the CRC's reading, or 0
  std::atomic<bool> crc_stop_{false};  // the CRC's reading is no longer wanted
  mem_pages buffer_;
  mem_pages crc_buffer_;  // the CRC's own block
  long block_offset_;     // the offset of the buffer's first byte
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;    // the bytes before it were searched for line feeds
  std::uint64_t lfs_ = 0;      // the line feeds found and not yet taken,
  std::size_t lfs_base_ = 0;   // as bits counted from here
  bool at_end_ = false;
  bool failed_ = false;
  bool quiet_ = false;
  int error_ = 0;
  // The thread that reads the text for the CRC, when there is a CRC and
  // a thread for it; without one, the blocks go to the CRC as they are
  // read.  Last: it ends before the rest goes.
  std::optional<background_worker> crc_worker_;
};

// Reads the line that begins at byte `offset` of `stream` (named `path` in
// messages) into `buffer`: at most size - 1 bytes of it (size at least 1),
// terminated, its line end removed as string_chomp() removes it.  Returns
// 0, or -1 after "cannot seek to offset %ld of nodelist \"%s\"", "cannot
// read line at offset %ld of nodelist \"%s\"" (both with the error text)
// or "no line at offset %ld of nodelist \"%s\"".
[[nodiscard]] int nodelist_readline(std::FILE *stream, const char *path, long offset,
                                    char *buffer, std::size_t size);

// Whether a line begins at byte `offset` of `stream` (named `path` in
// messages), a nodelist of `size` bytes: the offset lies before the end,
// and is 0, follows a line feed, or begins a piece of a long line (a
// multiple of NODELIST_PIECE_SIZE bytes after its line's start).  Returns 0
// when a line begins there, 1 when none does (also when the file ends
// before the offset), or -1 after "cannot read nodelist \"%s\"" (with the
// error text) when the bytes before it cannot be read.  Moves the stream.
[[nodiscard]] int nodelist_atlinestart(std::FILE *stream, const char *path, long offset, long size);

// Lines of one nodelist read at given offsets through one block of the
// file at a time, for a walk that reads the lines of its systems in file
// order: through the stream, each line would cost a seek, which the C
// library makes a system call.  The results and messages are those of
// nodelist_readline().
class nodelist_linecache {
 public:
  nodelist_linecache(std::FILE *stream, const char *path) : stream_(stream), path_(path) {}

  // As nodelist_readline(stream, path, offset, buffer, size).
  [[nodiscard]] int get(long offset, char *buffer, std::size_t size);

  // As nodelist_atlinestart(stream, path, offset, size), from the block
  // when it holds the byte before `offset`.
  [[nodiscard]] int atlinestart(long offset, long size);

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  bool holds_line(long offset, std::size_t most) const;
  bool fill(long offset);

  std::FILE *stream_;
  const char *path_;
  std::unique_ptr<char[]> block_;
  long start_ = 0;
  long end_ = 0;
  bool at_end_ = false;
};

// ---- inline parts of nodelist_lines ----------------------------------------

// The line feeds among the `size` (at most 64) bytes at `at`, as bits from
// the lowest up.  The 64 bytes from `at` on must be readable; those past
// `size` do not count.
inline std::uint64_t nodelist_lfmask(const char *at, std::size_t size) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  const auto bits = [at, lf](int i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * i));
    return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))};
  };
  const std::uint64_t found = bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
#else
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < 64; ++i) found |= std::uint64_t{at[i] == '\n'} << i;
#endif
  return size >= 64 ? found : found & ((std::uint64_t{1} << size) - 1);
}

// The block is searched for line feeds 64 bytes at a time, and each line
// takes the next one found: lines are short, so most searches find one,
// and the search costs little more than one step a line.
inline bool nodelist_lines::next(std::string_view *line, long *offset) {
  for (;;) {
    if (lfs_ != 0) {
      // The first line feed from start_ on.
      const std::size_t size = lfs_base_ + static_cast<std::size_t>(std::countr_zero(lfs_)) + 1 - start_;
      if (size > NODELIST_PIECE_SIZE) return take(line, offset, NODELIST_PIECE_SIZE);
      lfs_ &= lfs_ - 1;
      return take(line, offset, size);
    }
    // No line feed between start_ and scanned_.
    if (scanned_ - start_ >= NODELIST_PIECE_SIZE) return take(line, offset, NODELIST_PIECE_SIZE);
    if (scanned_ == end_) return next_block(line, offset);
    const std::size_t size = std::min<std::size_t>(end_ - scanned_, 64);
    lfs_ = nodelist_lfmask(buffer_.get() + scanned_, size);
    lfs_base_ = scanned_;
    scanned_ += size;
  }
}

// Runs once a line, so it is inline.
inline bool nodelist_lines::take(std::string_view *line, long *offset, std::size_t size) {
  *line = std::string_view(buffer_.get() + start_, size);
  *offset = block_offset_ + static_cast<long>(start_);
  start_ += size;
  return true;
}

#endif  // NORVEL_NODELIST_TEXT_H

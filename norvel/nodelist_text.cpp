// Reading nodelist text: its lines with their offsets, and single lines at
// given offsets.
#include "norvel/nodelist_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "norvel/logger.h"
#include "norvel/u_string.h"

#define NV_MODULE "norvel/nodelist_text"

namespace {

// Moves `stream` to `offset`.  Returns false after a message.
bool seek_line(std::FILE *stream, const char *path, long offset) {
  if (std::fseek(stream, offset, SEEK_SET) == 0) return true;
  log_write_errno("cannot seek to offset %ld of nodelist \"%s\"", offset, string_escape_text(path));
  return false;
}

// Reports that there is no line at `offset`.
void no_line(long offset, const char *path) {
  log_write("no line at offset %ld of nodelist \"%s\"", offset, string_escape_text(path));
}

// Reads up to `size` bytes from `stream` into `to`, for the line at
// `offset`.  Returns how many, or 0 after a message when there are none.
std::size_t read_line_bytes(std::FILE *stream, const char *path, long offset, char *to,
                            std::size_t size) {
  const std::size_t got = std::fread(to, 1, size, stream);
  if (got > 0) return got;
  if (std::ferror(stream)) {
    log_write_errno("cannot read line at offset %ld of nodelist \"%s\"", offset, string_escape_text(path));
  } else {
    no_line(offset, path);
  }
  return 0;
}

// The length of the line at `line` among `size` bytes, cut at `most`: up
// to and with its line feed.
std::size_t line_length(const char *line, std::size_t size, std::size_t most) {
  const std::size_t length = std::min(size, most);
  if (const void *eol = std::memchr(line, '\n', length)) {
    return static_cast<std::size_t>(static_cast<const char *>(eol) - line) + 1;
  }
  return length;
}

constexpr char kEndOfFile = '\x1A';

// Finds the end-of-file mark of a text read backwards, a block at a time:
// first the CRs and LFs that end it, then the 0x1A bytes before them.
class mark_finder {
 public:
  // Takes the block that ends where the one before began.  Returns false
  // once the mark's start is known.
  bool take(std::string_view block) {
    std::size_t at = block.size();
    for (; at > 0; --at) {
      const char c = block[at - 1];
      if (c == kEndOfFile) {
        marks_ = true;
      } else if (marks_ || (c != '\r' && c != '\n')) {
        break;
      }
    }
    scanned_ += block.size() - at;
    if (marks_) mark_ = scanned_;
    return at == 0;
  }

  // The size of the mark: nothing unless a 0x1A was seen.
  [[nodiscard]] std::size_t size() const { return mark_; }

 private:
  bool marks_ = false;       // past the line ends, among the 0x1A bytes
  std::size_t scanned_ = 0;  // the bytes from the end that belong to either
  std::size_t mark_ = 0;
};

// The offset where the end-of-file mark of the regular file `fd` begins,
// or LONG_MAX when it has none (it is then read to its end, whatever its
// size claims) or its tail cannot be read (as the reading will tell).
long text_end_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return LONG_MAX;
  mark_finder finder;
  std::array<char, 4096> block;
  for (off_t end = status.st_size; end > 0;) {
    const off_t start = end > static_cast<off_t>(block.size()) ? end - static_cast<off_t>(block.size()) : 0;
    const auto wanted = static_cast<std::size_t>(end - start);
    if (pread(fd, block.data(), wanted, start) != static_cast<ssize_t>(wanted)) break;
    if (!finder.take(std::string_view(block.data(), wanted))) break;
    end = start;
  }
  if (finder.size() == 0) return LONG_MAX;
  return static_cast<long>(status.st_size - static_cast<off_t>(finder.size()));
}

// Cuts the `*length` bytes of the line read at `offset` at the end-of-file
// mark, which begins with a 0x1A: a line without one is whole.  Returns
// false after "no line at offset %ld of nodelist \"%s\"" when the line lies
// in the mark.
bool within_text(std::FILE *stream, const char *path, long offset, const char *line,
                 std::size_t *length) {
  if (!std::memchr(line, kEndOfFile, *length)) return true;
  const long end = text_end_of(fileno(stream));
  if (offset >= end) {
    no_line(offset, path);
    return false;
  }
  *length = std::min(*length, static_cast<std::size_t>(end - offset));
  return true;
}

}  // namespace

// ---- the text in memory ------------------------------------------------------

std::size_t nodelist_textsize(std::string_view text) {
  mark_finder finder;
  (void)finder.take(text);
  return text.size() - finder.size();
}

std::uint16_t nodelist_textcrc(std::string_view text) {
  crc_nodelist crc;
  crc.feed(text.data(), nodelist_textsize(text));
  return crc.value();
}

bool nodelist_textlines::next(std::string_view *line, bool *crlf) {
  if (rest_.empty()) return false;
  const std::size_t lf = rest_.find('\n');
  const std::size_t size = lf == std::string_view::npos ? rest_.size() : lf;
  *line = rest_.substr(0, size);
  rest_.remove_prefix(lf == std::string_view::npos ? size : size + 1);
  *crlf = false;
  if (line->ends_with('\r')) {
    line->remove_suffix(1);
    *crlf = lf != std::string_view::npos;
  }
  return true;
}

// ---- the lines of a stream -------------------------------------------------

nodelist_lines::nodelist_lines(std::FILE *stream, const char *path, long offset,
                               crc_nodelist *crc)
    : stream_(stream),
      path_(path),
      crc_(crc),
      text_end_(text_end_of(fileno(stream))),
      crc_from_(offset),
      buffer_(mem_allocpages(kRoom + kBlockSize + kSlack)),
      block_offset_(offset) {
  if (!crc_) return;
  crc_worker_.emplace();
  if (!crc_worker_->threaded()) {
    crc_worker_.reset();
    return;
  }
  crc_buffer_ = mem_allocpages(kBlockSize);
  (void)crc_worker_->post(&nodelist_lines::read_crc, this, 0);
}

nodelist_lines::~nodelist_lines() { crc_stop_.store(true, std::memory_order_relaxed); }

// The CRC's job: reads the text from where the lines begin to its end, a
// block at a time at given offsets, so that the stream's own position is
// left to the lines, and feeds it to the CRC.  A read that fails is kept
// for finish() to report.
void nodelist_lines::read_crc(void *lines, std::size_t) {
  auto *self = static_cast<nodelist_lines *>(lines);
  const int fd = fileno(self->stream_);
  for (long at = self->crc_from_; at < self->text_end_;) {
    if (self->crc_stop_.load(std::memory_order_relaxed)) return;
    // As far into the block as into the file's page.
    const auto into = static_cast<std::size_t>(at) % MEM_PAGE_SIZE;
    const auto wanted = static_cast<std::size_t>(
        std::min<long>(static_cast<long>(kBlockSize - into), self->text_end_ - at));
    char *const bytes = self->crc_buffer_.get() + into;
    const ssize_t got = pread(fd, bytes, wanted, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      self->crc_error_ = errno;
      return;
    }
    if (got == 0) return;
    self->crc_->feed(bytes, static_cast<std::size_t>(got));
    at += got;
  }
}

// next() once the block is searched to its end: the last line, or the
// lines of the next block.
bool nodelist_lines::next_block(std::string_view *line, long *offset) {
  if (!at_end_) {
    refill();
    return next(line, offset);
  }
  if (end_ > start_) return take(line, offset, end_ - start_);
  return finish();
}

// The end of the lines, once the CRC has read the text too.  Returns false;
// a failed read of the CRC's is then the reader's, with its message.
bool nodelist_lines::finish() {
  if (!crc_worker_) return false;
  crc_worker_->drain();
  if (crc_error_ != 0 && !failed_) {
    failed_ = true;
    log_write_error(crc_error_, "cannot read nodelist \"%s\"", string_escape_text(path_));
  }
  return false;
}

// Moves the unread rest (shorter than a line) to the front and fills up
// the block, the bytes read placed as far into a page as they lie in the
// file, for the system's copy.  A short read means the end of the stream
// or an error.
void nodelist_lines::refill() {
  const std::size_t rest = end_ - start_;
  const long next = block_offset_ + static_cast<long>(end_);  // the first byte to read
  const std::size_t into = kRoom + static_cast<std::size_t>(next) % MEM_PAGE_SIZE;
  std::memmove(buffer_.get() + into - rest, buffer_.get() + start_, rest);
  block_offset_ = next - static_cast<long>(into);
  start_ = into - rest;
  scanned_ = end_ = into;  // no line feed among the bytes moved
  // The text ends before the end-of-file mark.
  const long unread = text_end_ - next;
  const std::size_t wanted =
      unread <= 0 ? 0 : std::min(kRoom + kBlockSize - into, static_cast<std::size_t>(unread));
  const std::size_t got = wanted == 0 ? 0 : std::fread(buffer_.get() + into, 1, wanted, stream_);
  const int read_error = errno;  // that of the read, when the read failed
  if (crc_ && !crc_worker_) crc_->feed(buffer_.get() + into, got);
  end_ += got;
  if (got < wanted || got == 0) {
    at_end_ = true;
    failed_ = std::ferror(stream_) != 0;
    if (failed_) {
      start_ = scanned_ = end_;  // hand out nothing after an error
      error_ = read_error;
      if (!quiet_) log_write_error(error_, "cannot read nodelist \"%s\"", string_escape_text(path_));
      (void)finish();
    }
  }
}

// ---- single lines ------------------------------------------------------------

int nodelist_readline(std::FILE *stream, const char *path, long offset, char *buffer,
                      std::size_t size) {
  NV_ASSERT(stream != nullptr && path != nullptr && buffer != nullptr && size >= 1);
  if (!seek_line(stream, path, offset)) return -1;
  const std::size_t most = size - 1;
  std::size_t have = 0;
  if (most > 0) {
    // The line is read in steps, so that a large buffer does not read
    // far past the line's end.
    constexpr std::size_t kStep = 4096;
    have = read_line_bytes(stream, path, offset, buffer, std::min(most, kStep));
    if (have == 0) return -1;
    while (have < most && !std::memchr(buffer, '\n', have)) {
      const std::size_t got = std::fread(buffer + have, 1, std::min(most - have, kStep), stream);
      if (got == 0) break;
      have += got;
    }
    have = line_length(buffer, have, most);
    if (!within_text(stream, path, offset, buffer, &have)) return -1;
  }
  buffer[have] = '\0';
  string_chomp(buffer);
  return 0;
}

int nodelist_atlinestart(std::FILE *stream, const char *path, long offset, long size) {
  NV_ASSERT(stream != nullptr && path != nullptr);
  if (offset < 0 || offset >= size) return 1;
  // Back from the offset to the line feed before it, or to the start of
  // the file: that is where the line begins of which a piece may begin at
  // the offset.
  constexpr long kStep = 4096;
  char bytes[kStep];
  long end = offset;
  while (end > 0) {
    const long start = std::max(0L, end - kStep);
    const std::size_t want = static_cast<std::size_t>(end - start);
    if (std::fseek(stream, start, SEEK_SET) != 0 || std::fread(bytes, 1, want, stream) != want) {
      // A file shorter than `size` holds no line at the offset.
      if (!std::ferror(stream)) return 1;
      log_write_errno("cannot read nodelist \"%s\"", string_escape_text(path));
      return -1;
    }
    if (const std::size_t eol = std::string_view(bytes, want).rfind('\n');
        eol != std::string_view::npos) {
      const long line = start + static_cast<long>(eol) + 1;
      return (offset - line) % static_cast<long>(NODELIST_PIECE_SIZE) == 0 ? 0 : 1;
    }
    end = start;
  }
  return offset % static_cast<long>(NODELIST_PIECE_SIZE) == 0 ? 0 : 1;
}

int nodelist_linecache::atlinestart(long offset, long size) {
  if (block_ && offset > start_ && offset <= end_ && offset < size &&
      block_[static_cast<std::size_t>(offset - 1 - start_)] == '\n') {
    return 0;
  }
  return nodelist_atlinestart(stream_, path_, offset, size);
}

int nodelist_linecache::get(long offset, char *buffer, std::size_t size) {
  NV_ASSERT(buffer != nullptr && size >= 1);
  if (size > kBlockSize) return nodelist_readline(stream_, path_, offset, buffer, size);
  const std::size_t most = size - 1;
  if (!holds_line(offset, most) && !fill(offset)) return -1;
  const char *line = block_.get() + (offset - start_);
  std::size_t length = line_length(line, static_cast<std::size_t>(end_ - offset), most);
  if (!within_text(stream_, path_, offset, line, &length)) return -1;
  std::memcpy(buffer, line, length);
  buffer[length] = '\0';
  string_chomp(buffer);
  return 0;
}

// True when the block holds what a read at `offset` would give: the line
// up to its end, `most` bytes of it, or the rest of the file.
bool nodelist_linecache::holds_line(long offset, std::size_t most) const {
  if (!block_ || offset < start_ || offset >= end_) return false;
  const std::size_t left = static_cast<std::size_t>(end_ - offset);
  return left >= most || at_end_ || std::memchr(block_.get() + (offset - start_), '\n', left);
}

// Reads the block that begins at `offset`.  False after a message when
// there is no line there.
bool nodelist_linecache::fill(long offset) {
  if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  start_ = end_ = 0;
  if (!seek_line(stream_, path_, offset)) return false;
  const std::size_t got = read_line_bytes(stream_, path_, offset, block_.get(), kBlockSize);
  if (got == 0) return false;
  start_ = offset;
  end_ = offset + static_cast<long>(got);
  at_end_ = got < kBlockSize;
  return true;
}

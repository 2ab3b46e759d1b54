// compile_floor: the floor of the compiler's work, which nvindex is measured
// against.  It reads NODELIST once in blocks of 1 MiB, counts its line
// feeds, writes a 16-byte header and one 14-byte record per line feed into
// a new file beside INDEX, syncs it and renames it over INDEX: what any
// compiler of the index must do, without looking at a line.
//
//   compile_floor NODELIST INDEX
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kRecord = 14;
constexpr std::size_t kOut = 64 * 1024 / kRecord * kRecord;

// The line feeds among `size` bytes at `at`.
std::size_t count_lfs(const char *at, std::size_t size) {
  std::size_t count = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i));
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))));
  }
#endif
  for (; i < size; ++i) count += at[i] == '\n' ? 1 : 0;
  return count;
}

[[noreturn]] void fail(const std::string &what) {
  std::perror(what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compile_floor NODELIST INDEX\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(argv[1]);
  const std::string temp = std::string(argv[2]) + ".new";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail(temp);
  // Page-aligned, as the system copies into it fastest.
  char *block = static_cast<char *>(std::aligned_alloc(4096, kBlock));
  char *records = static_cast<char *>(std::aligned_alloc(4096, kOut));
  if (!block || !records) fail("aligned_alloc");
  std::memset(records, 0, 16);
  std::size_t buffered = 16;  // the header
  std::uint32_t line = 0;
  for (;;) {
    const ssize_t got = read(in, block, kBlock);
    if (got < 0) fail(argv[1]);
    if (got == 0) break;
    for (std::size_t lfs = count_lfs(block, static_cast<std::size_t>(got)); lfs > 0; --lfs) {
      ++line;
      std::memcpy(records + buffered, &line, sizeof line);
      std::memset(records + buffered + sizeof line, 0, kRecord - sizeof line);
      buffered += kRecord;
      if (buffered + kRecord > kOut) {
        if (write(out, records, buffered) != static_cast<ssize_t>(buffered)) fail(temp);
        buffered = 0;
      }
    }
  }
  if (buffered > 0 && write(out, records, buffered) != static_cast<ssize_t>(buffered)) fail(temp);
  if (fsync(out) != 0 || close(out) != 0) fail(temp);
  if (std::rename(temp.c_str(), argv[2]) != 0) fail(argv[2]);
  close(in);
  std::free(block);
  std::free(records);
  return 0;
}

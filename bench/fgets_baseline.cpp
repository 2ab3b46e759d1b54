// fgets_baseline: the floor that nvindex is measured against.  It does the
// least work a compiler of the index must do: reads NODELIST line by line
// with fgets() into a 1024-byte buffer, writes one 14-byte record per line
// to INDEX and syncs INDEX to disk at the end, as nvindex does.
//
//   fgets_baseline NODELIST INDEX
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fgets_baseline NODELIST INDEX\n");
    return 2;
  }
  std::FILE *in = std::fopen(argv[1], "r");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE *out = std::fopen(argv[2], "w");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::array<char, 1024> line{};
  std::array<unsigned char, 14> record{};
  unsigned long count = 0;
  while (std::fgets(line.data(), static_cast<int>(line.size()), in)) {
    ++count;
    std::memcpy(record.data(), &count, sizeof(unsigned));
    if (std::fwrite(record.data(), record.size(), 1, out) != 1) {
      std::perror(argv[2]);
      return 1;
    }
  }
  if (std::fflush(out) != 0 || fsync(fileno(out)) != 0 || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::fclose(in);
  return 0;
}

// nlgen: writes a generated nodelist or point list for trying and
// benchmarking nvindex.
//
//   nlgen [-lp] [-s SEED] LINES FILE
//
// -p writes a point list ("Boss" lines and their points) instead of a
// nodelist, -l ends the lines with LF instead of CRLF; the same arguments
// always give the same file.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "nodelist_gen.h"

int main(int argc, char **argv) {
  nlgen::kind what = nlgen::kind::nodelist;
  nlgen::line_ends ends = nlgen::line_ends::crlf;
  unsigned long long seed = 1;
  for (int option; (option = getopt(argc, argv, "lps:")) != -1;) {
    if (option == 'p') {
      what = nlgen::kind::pointlist;
    } else if (option == 'l') {
      ends = nlgen::line_ends::lf;
    } else if (option == 's') {
      seed = std::strtoull(optarg, nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: nlgen [-lp] [-s SEED] LINES FILE\n");
      return 2;
    }
  }
  if (argc - optind != 2) {
    std::fprintf(stderr, "usage: nlgen [-lp] [-s SEED] LINES FILE\n");
    return 2;
  }
  const long lines = std::strtol(argv[optind], nullptr, 10);
  std::FILE *out = std::fopen(argv[optind + 1], "wb");
  if (!out) {
    std::perror(argv[optind + 1]);
    return 1;
  }
  const bool ok = nlgen::generate(out, lines, what, seed, ends);
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[optind + 1]);
    return 1;
  }
  return 0;
}

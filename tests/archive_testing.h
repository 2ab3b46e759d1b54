// Archives for the tests, made with libarchive's writer so that no packing
// program is needed.
#ifndef NORVEL_TESTS_ARCHIVE_TESTING_H
#define NORVEL_TESTS_ARCHIVE_TESTING_H

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace testutil {

// One member of an archive: a file with its content, or a directory.
struct member {
  std::string name;
  std::string content;
  bool directory = false;
};

// Writes an archive of the libarchive format `format` (ARCHIVE_FORMAT_ZIP,
// ARCHIVE_FORMAT_RAW for a compressed single file, ...) with the
// compression `filter` (ARCHIVE_FILTER_NONE, ARCHIVE_FILTER_GZIP, ...) to
// `path`.  Returns false when libarchive failed.
inline bool write_archive(const std::string &path, int format, int filter,
                          const std::vector<member> &members) {
  struct archive *a = archive_write_new();
  bool ok = archive_write_set_format(a, format) == ARCHIVE_OK &&
            (filter == ARCHIVE_FILTER_NONE || archive_write_add_filter(a, filter) == ARCHIVE_OK) &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const member &m : members) {
    if (!ok) break;
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, m.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, m.directory ? 0755 : 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         (m.content.empty() ||
          archive_write_data(a, m.content.data(), m.content.size()) ==
              static_cast<la_ssize_t>(m.content.size()));
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace testutil

#endif  // NORVEL_TESTS_ARCHIVE_TESTING_H

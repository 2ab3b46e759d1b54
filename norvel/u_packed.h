// Reading a nodelist or difference file whole, unpacked when it comes
// packed: networks ship the weekly files in ZIP archives (NODELIST.Z03,
// NODEDIFF.Z03), and some as compressed files.
//
// Archives and compressed files are read through libarchive: ZIP, 7-Zip,
// RAR, LHA, CAB, tar, cpio, ar, ISO 9660 and XAR archives, each with any
// compression libarchive knows, and single files compressed with gzip,
// bzip2, xz and the like.  An archive must hold exactly one file (its
// directories do not count).  ARC and ARJ archives, which libarchive cannot
// read, are recognised by their signature and refused by name.  Anything
// else is taken as it stands.
#ifndef NORVEL_U_PACKED_H
#define NORVEL_U_PACKED_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "norvel/u_file.h"

// The largest file, or unpacked archive member, that is read: a weekly
// list of 10^6 lines takes 72 MB.  The bound keeps a hostile archive from
// unpacking into all of memory.
inline constexpr std::size_t PACKED_MAXSIZE = std::size_t{1} << 30;

// What packed_readfile() read.  A file taken as it stands is mapped into
// memory, not copied: a weekly list is read at the speed of the page cache.
// Should another program cut the file short while it is mapped, touching
// the lost part raises SIGBUS; a program that reads files others may
// truncate in place catches it.
struct packed_file {
  std::string_view data;  // the file's bytes, or its member's
  std::string member;     // the archive member's name; empty for a file taken
                          // as it stands or a compressed single file
  std::string name;       // the name for messages: the path, or for an
                          // archive member "PATH(MEMBER)", every byte that
                          // cannot be shown written as "\xNN"
  bool head = false;      // only the first bytes were read (packed_readhead())

  // What `data` points into: the mapping, or the unpacked member.
  struct unmap {
    std::size_t size;
    void operator()(char *at) const;
  };
  std::unique_ptr<char, unmap> mapped{nullptr, unmap{0}};
  std::unique_ptr<std::string> unpacked;

  // The file read, open under a shared lock for as long as this lives, and
  // its state when the reading began (packed_unchanged()).
  struct close_stream {
    void operator()(std::FILE *stream) const;
  };
  std::unique_ptr<std::FILE, close_stream> stream;
  file_state state;
};

// The kind of archive or compressed file that `head`, the first bytes of a
// file (16 are enough), begins as: "ZIP", "ARC", "ARJ", "LHA", "RAR",
// "7-Zip", "gzip", "bzip2" or "xz"; null for anything else, which is taken
// as text.
[[nodiscard]] const char *packed_kind(std::string_view head);

// Reads the regular file `path` whole into `*file`, unpacking it when it
// is an archive or a compressed file.  A symbolic link at `path` is
// followed only as file_open_following() follows it ("\"%s\" is a symbolic
// link that belongs to neither you nor its file's owner; not followed").
// Returns 0, or -1 after one message when the path is no regular file,
// cannot be opened or read, is larger than
// PACKED_MAXSIZE (unpacked), is an ARC or ARJ archive, is an archive that
// holds no file, several files, or one that cannot be unpacked, or when
// memory runs out.  Names in messages are escaped (string_escape_text()).
[[nodiscard]] int packed_readfile(const char *path, packed_file *file);

// As packed_readfile(), but of a packed file only the first `size` bytes
// of its member are unpacked (all of them when it is shorter), so that a
// file's first line costs little however large it unpacks; `file->head` is
// then set.  A file taken as it stands is mapped whole, which costs no
// memory until read.  An archive of several files is still refused; the
// rest of a compressed single file is not looked at.
[[nodiscard]] int packed_readhead(const char *path, std::size_t size, packed_file *file);

// As packed_readfile() and packed_readhead(), for the file open at `fd`
// (named `path` in messages), which the reading does not close.
[[nodiscard]] int packed_readfd(int fd, const char *path, packed_file *file);
[[nodiscard]] int packed_readheadfd(int fd, const char *path, std::size_t size, packed_file *file);

// True when nothing wrote the file that `file` was read from since its
// reading began (file_unchanged()): what was read is one state of it.
[[nodiscard]] bool packed_unchanged(const packed_file &file);

#endif  // NORVEL_U_PACKED_H

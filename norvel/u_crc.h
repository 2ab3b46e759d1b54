// CRC-16 of weekly nodelists, and the day number and CRC that a weekly
// list's first line names.
//
// A published nodelist's first line ends in the CRC of everything after it:
//   ";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616"
// The CRC is CRC-16 with polynomial 0x1021, initial value 0, no reflection
// and no final xor, over every line after the first, each taken without its
// line end and followed by CR LF.  A list stored with LF line ends thus gives
// the same CRC as the published one.  The end-of-file mark of a published
// list is no part of its text (nodelist_text.h).
#ifndef NORVEL_U_CRC_H
#define NORVEL_U_CRC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The CRC `crc` continued over `size` bytes at `data`.  crc16_update(0, ...)
// over "123456789" is 0x31C3.  Long runs go through the processor's
// carry-less multiply where it has one.
[[nodiscard]] std::uint16_t crc16_update(std::uint16_t crc, const void *data,
                                         std::size_t size);

// The CRC `crc` continued over one nodelist line: its `size` bytes (without
// the line end), then CR LF.
[[nodiscard]] std::uint16_t crc16_line(std::uint16_t crc, const char *line,
                                       std::size_t size);

// The day number and CRC that a weekly list's first line names: "Day number",
// one to three digits, optional blanks, ':', optional blanks, one to five
// digits of at most 65535, then nothing but blanks or a line end.  Returns 0
// with both stored, or -1 (nothing stored) when the line carries no such end.
[[nodiscard]] int crc_parseheader(std::string_view line, int *day,
                                  unsigned *crc);

// The CRC of a weekly list, computed while the list is read.  Fed the whole
// text in order, in pieces of any size, it skips the first line (up to its
// line feed) and takes every later line without its line end and followed
// by CR LF, a last line without a line end too.  Every byte is text: the
// reader leaves out the end-of-file mark.
class crc_nodelist {
 public:
  // Feeds the next `size` bytes of the list.  `crlf` tells that every line
  // feed among them follows a CR, as a caller that has seen each line end
  // knows; they then go to the CRC as they stand, without a search for line
  // feeds that lack one.
  void feed(const char *data, std::size_t size, bool crlf = false);

  // The CRC of what was fed so far, as a whole text.
  [[nodiscard]] std::uint16_t value() const;

 private:
  // Short runs wait here and go to the CRC together, which takes long
  // runs much faster than one short run at a time.
  static constexpr std::size_t kStageSize = 16 * 1024;
  static constexpr std::size_t kDirect = 4096;  // longer runs go at once
  void stage(const char *data, std::size_t size);
  void flush();

  enum class phase { first_line, lines };
  phase phase_ = phase::first_line;
  bool after_cr_ = false;   // the last byte fed to the CRC was a CR
  bool open_line_ = false;  // the last byte fed to the CRC was no line feed
  std::uint16_t crc_ = 0;   // without the staged bytes
  std::size_t staged_ = 0;
  std::array<char, kStageSize> stage_;
};

#endif  // NORVEL_U_CRC_H

// CRC-16 of weekly nodelists, and the day number and CRC that a weekly
// list's first line names.
//
// A published nodelist's first line ends in the CRC of everything after it:
//   ";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616"
// The CRC is CRC-16 with polynomial 0x1021, initial value 0, no reflection
// and no final xor, over every line after the first, each taken without its
// line end and followed by CR LF, up to and not including an end-of-file
// byte 0x1A.  A list stored with LF line ends thus gives the same CRC as the
// published one.
#ifndef NORVEL_U_CRC_H
#define NORVEL_U_CRC_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The CRC `crc` continued over `size` bytes at `data`.  crc16_update(0, ...)
// over "123456789" is 0x31C3.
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

#endif  // NORVEL_U_CRC_H

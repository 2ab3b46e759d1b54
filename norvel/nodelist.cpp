// Nodelists and their index files.
#include "norvel/nodelist.h"

#include "norvel/logger.h"

#define NV_MODULE "norvel/nodelist"

// ---- index file ----------------------------------------------------------

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "norvel/u_file.h"
#include "norvel/u_misc.h"
#include "norvel/u_string.h"

constexpr nodelist_keyword nodelist_keywords[] = {
    {"", NL_KEYWORD_NODE},      {"Zone", NL_KEYWORD_ZONE}, {"Region", NL_KEYWORD_REGION},
    {"Host", NL_KEYWORD_HOST},  {"Hub", NL_KEYWORD_HUB},   {"Pvt", NL_KEYWORD_PVT},
    {"Hold", NL_KEYWORD_HOLD},  {"Down", NL_KEYWORD_DOWN}, {"Boss", NL_KEYWORD_BOSS},
    {"Point", NL_KEYWORD_POINT}, {nullptr, NL_KEYWORD_UNKNOWN},
};

namespace {

constexpr std::size_t kKeywordCount = std::size(nodelist_keywords) - 1;

constexpr bool keywords_in_code_order() {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (!nodelist_keywords[i].name || nodelist_keywords[i].code != static_cast<int>(i)) {
      return false;
    }
  }
  return nodelist_keywords[kKeywordCount].name == nullptr;
}
static_assert(keywords_in_code_order());

// The names as views, so that a lookup compares lengths before bytes.
constexpr auto kKeywordNames = [] {
  std::array<std::string_view, kKeywordCount> names{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) names[i] = nodelist_keywords[i].name;
  return names;
}();

}  // namespace

int nodelist_findkeyword(std::string_view text) {
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    if (kKeywordNames[i] == text) return nodelist_keywords[i].code;
  }
  return NL_KEYWORD_UNKNOWN;
}

int nodelist_findkeyword(const char *text) {
  NV_ASSERT(text != nullptr);
  return nodelist_findkeyword(std::string_view(text));
}

namespace {

constexpr char kIndexSuffix[] = ".index";
constexpr std::size_t kIndexSuffixLength = sizeof kIndexSuffix - 1;
constexpr std::size_t kMaxPath = NODELIST_PATH_SIZE - 1;

// A compilation writes a million small records in a row; a buffer larger
// than the stream's default saves most of the system calls.
constexpr std::size_t kIndexBufferSize = 64 * 1024;

// The low 32 bits of `value`, as the index stores them.
int low32(long value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// Writes one item of `size` bytes to `stream`.  A handle's streams belong
// to its owner alone, so where the C library offers a write that skips the
// stream's lock, records are written with it.
bool write_item(const void *item, std::size_t size, std::FILE *stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(item, size, 1, stream) == 1;
#else
  return std::fwrite(item, size, 1, stream) == 1;
#endif
}

}  // namespace

int nodelist_makepaths(const char *directory, const char *name, char *nodelist_path,
                       char *index_path) {
  NV_ASSERT(name != nullptr && nodelist_path != nullptr && index_path != nullptr);
  const bool absolute = name[0] == '/';
  if (!absolute && !directory) {
    log_write("nodelist \"%s\" is a relative path and nodelist_directory is not set", name);
    return -1;
  }
  const char *prefix = absolute ? "" : directory;
  const std::size_t length = std::strlen(prefix) + std::strlen(name);
  // A cut path would name another file; a cut index path could even name
  // the nodelist itself, which opening the index for writing would empty.
  if (length > kMaxPath) {
    log_write("nodelist path \"%s%s\" is longer than %zu characters", prefix, name, kMaxPath);
    return -1;
  }
  if (length + kIndexSuffixLength > kMaxPath) {
    log_write("nodelist index path \"%s%s%s\" is longer than %zu characters", prefix, name,
              kIndexSuffix, kMaxPath);
    return -1;
  }
  strnxcpy(nodelist_path, prefix, NODELIST_PATH_SIZE);
  strnxcat(nodelist_path, name, NODELIST_PATH_SIZE);
  strnxcpy(index_path, nodelist_path, NODELIST_PATH_SIZE);
  strnxcat(index_path, kIndexSuffix, NODELIST_PATH_SIZE);
  return 0;
}

nodelist_handle *nodelist_open(const char *directory, const char *name, int mode) {
  NV_ASSERT(mode == 0 || mode == 1);
  const char *stream_mode = mode == 0 ? "r" : "w";

  nodelist_handle handle{};
  if (nodelist_makepaths(directory, name, handle.nodelist_path, handle.index_path) != 0) {
    return nullptr;
  }
  debug_write(D_NODELIST, "nodelist_open: nodelist name = \"%s\"", handle.nodelist_path);
  debug_write(D_NODELIST, "nodelist_open: nodelist index = \"%s\"", handle.index_path);
  debug_write(D_NODELIST, "nodelist_open: open mode = \"%s\"", stream_mode);

  handle.nodelist_stream = file_open(handle.nodelist_path, "r");
  if (!handle.nodelist_stream) {
    log_write_errno("cannot open nodelist \"%s\"", handle.nodelist_path);
    return nullptr;
  }
  handle.index_stream = file_open(handle.index_path, stream_mode);
  if (!handle.index_stream) {
    log_write_errno("cannot open nodelist index \"%s\"", handle.index_path);
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  if (mode == 0 && nodelist_checkheader(&handle) != 0) {
    file_close(handle.index_stream);
    file_close(handle.nodelist_stream);
    return nullptr;
  }
  if (mode == 1) {
    handle.index_buffer = static_cast<char *>(mem_alloc(kIndexBufferSize));
    std::setvbuf(handle.index_stream, handle.index_buffer, _IOFBF, kIndexBufferSize);
  }
  return static_cast<nodelist_handle *>(mem_dup(&handle, sizeof handle));
}

int nodelist_getstamp(const nodelist_handle *handle, nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr && stamp != nullptr);
  struct stat status {};
  if (fstat(fileno(handle->nodelist_stream), &status) != 0) {
    log_write_errno("cannot stat nodelist \"%s\"", handle->nodelist_path);
    return -1;
  }
  stamp->mtime = status.st_mtime;
  stamp->size = status.st_size;
  return 0;
}

int nodelist_checkheader(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  if (std::fread(header.data(), header.size(), 1, handle->index_stream) != 1) {
    log_write_errno("cannot read header from nodelist index \"%s\"", handle->index_path);
    return -1;
  }
  nodelist_stamp stamp{};
  if (nodelist_getstamp(handle, &stamp) != 0) return -1;

  // The header holds the low 32 bits; they are compared with the full
  // values, so a nodelist beyond 32 bits of time or size never matches.
  const long stored_mtime = buf_get32(&header[0]);
  const long stored_size = buf_get32(&header[4]);
  if (stored_mtime != stamp.mtime) {
    log_write("invalid nodelist index: incorrect nodelist date %ld (expected %ld)", stamp.mtime,
              stored_mtime);
    return -1;
  }
  if (stored_size != stamp.size) {
    log_write("invalid nodelist index: incorrect nodelist size %ld (expected %ld)", stamp.size,
              stored_size);
    return -1;
  }
  return 0;
}

int nodelist_writeheader(nodelist_handle *handle, const nodelist_stamp *stamp) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr && stamp != nullptr);
  std::array<unsigned char, NODELIST_HEADER_SIZE> header{};
  buf_put32(&header[0], low32(stamp->mtime));
  buf_put32(&header[4], low32(stamp->size));
  if (std::fseek(handle->index_stream, 0, SEEK_SET) != 0) {
    log_write_errno("cannot seek to zero offset of index");
    return -1;
  }
  if (std::fwrite(header.data(), header.size(), 1, handle->index_stream) != 1 ||
      std::fflush(handle->index_stream) != 0) {
    log_write_errno("cannot write nodelist index header");
    return -1;
  }
  return 0;
}

int nodelist_createheader(nodelist_handle *handle) {
  nodelist_stamp stamp{};
  if (nodelist_getstamp(handle, &stamp) != 0) return -1;
  return nodelist_writeheader(handle, &stamp);
}

int nodelist_putindex(nodelist_handle *handle, const index_record *record) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  NV_ASSERT(record != nullptr);
  std::array<unsigned char, NODELIST_RECORD_SIZE> bytes{};
  buf_put16(&bytes[0], record->zone);
  buf_put16(&bytes[2], record->net);
  buf_put16(&bytes[4], record->node);
  buf_put16(&bytes[6], record->point);
  buf_put16(&bytes[8], record->hub);
  buf_put32(&bytes[10], low32(record->offset));
  if (!write_item(bytes.data(), bytes.size(), handle->index_stream)) {
    log_write_errno("error writing nodelist index file \"%s\"", handle->index_path);
    return -1;
  }
  return 0;
}

int nodelist_syncindex(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->index_stream != nullptr);
  if (std::fflush(handle->index_stream) != 0 || fsync(fileno(handle->index_stream)) != 0) {
    log_write_errno("cannot sync nodelist index \"%s\"", handle->index_path);
    return -1;
  }
  return 0;
}

int nodelist_close(nodelist_handle *handle) {
  NV_ASSERT(handle != nullptr && handle->nodelist_stream != nullptr &&
            handle->index_stream != nullptr);
  int result = 0;
  if (file_close(handle->nodelist_stream) != 0) {
    log_write_errno("cannot close nodelist \"%s\"", handle->nodelist_path);
  }
  if (file_close(handle->index_stream) != 0) {
    log_write_errno("cannot close nodelist index \"%s\"", handle->index_path);
    result = 1;
  }
  std::free(handle->index_buffer);  // only once its stream is closed
  std::free(handle);
  return result;
}

// ---- lookup --------------------------------------------------------------


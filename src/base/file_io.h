// Whole-file reading and checked, buffered writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A block of bytes from the standard allocator, not zero-filled on purpose:
// it is always overwritten right after it is allocated.
struct malloc_deleter {
    void operator()(void* p) const;
};
struct byte_buffer {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;
    size_t size = 0;
    const uint8_t* data() const { return bytes.get(); }
};

enum class read_status { ok, cannot_open, too_large, no_memory, read_error };

// Reads a regular file whole.  Files of more than max_size bytes are
// refused before anything is allocated.  out.size holds the file's size
// also when it is too large or cannot be allocated.
read_status read_whole_file(const char* path, uint64_t max_size, byte_buffer& out);

// The first touch of each page of a fresh large block costs a page fault,
// for a large image the largest part of a whole run; the kernel's 2 MiB
// pages, where it offers them, take 512 times fewer.  Only a hint: nothing
// changes when they are not available.  The range is widened to whole pages
// (all of them mapped, as they hold part of the block): the kernel places a
// large block at a 2 MiB boundary, and the allocator's header just before
// it must not keep that first 2 MiB from being one page.
void advise_huge_pages(const void* block, size_t bytes);

// True when the path names something that exists (for telling a missing page
// from a damaged one).
bool path_exists(const char* path);

// An output file whose every write, seek and close is checked; any failure
// prints failure_format (one %s: the path) and ends the run.
struct output_file {
    FILE* stream = nullptr;
    std::string path;
    const char* failure_format = "can't write %s\n";
    int64_t position = 0;
};

// Creates or empties the file; fails with create_failure_format.  Later
// failures print write_failure_format.
void open_output(output_file& out, const char* path, const char* create_failure_format,
                 const char* write_failure_format);
void write_output(output_file& out, const void* data, size_t size);
void seek_output(output_file& out, int64_t position);
void close_output(output_file& out);

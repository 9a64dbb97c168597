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

// An output file whose every write, seek and close is checked; any failure
// prints failure_format (two %s: the path and the reason from errno) and
// ends the run.  The file is written beside the output and put in place by
// close_output (see open_replacing_output in platform.h): a run that fails
// or is interrupted leaves the earlier output as it was.
struct output_file {
    FILE* stream = nullptr;
    std::string path;
    const char* failure_format = "can't write %s: %s\n";
    int64_t position = 0;
};

// Opens the output; fails with create_failure_format (the path, and the
// reason when it has a second %s).  Later failures print
// write_failure_format.
void open_output(output_file& out, const char* path, const char* create_failure_format,
                 const char* write_failure_format);
void write_output(output_file& out, const void* data, size_t size);
void seek_output(output_file& out, int64_t position);
// Closes the output and puts it in place under its name.
void close_output(output_file& out);

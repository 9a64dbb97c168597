// Whole-file reading and checked, buffered writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/platform.h"
#include "base/worker_pool.h"

// A block of bytes from the standard allocator, not zero-filled on purpose:
// it is always overwritten right after it is allocated.
struct malloc_deleter {
    void operator()(void* p) const;
};
// The bytes of a file: mapped, or read into a block of their own.
struct byte_buffer {
    std::unique_ptr<uint8_t[], malloc_deleter> bytes;
    mapped_file mapping;
    size_t size = 0;
    const uint8_t* data() const { return mapping.address ? mapping.address : bytes.get(); }
};

enum class read_status { ok, cannot_open, too_large, no_memory, read_error };

// A regular file whole: mapped where the system allows (never copied), else
// read.  Files of more than max_size bytes are refused before anything is
// mapped or allocated.  out.size holds the file's size also when it is too
// large or cannot be allocated.  Should the mapped file be cut short while
// the run reads it, the run's failure message is `cut_message` instead of
// whatever the zeros in its place led to (map_file in platform.h), and no
// output is put in place.
read_status read_whole_file(const char* path, uint64_t max_size, byte_buffer& out, const char* cut_message);

// Gives the bytes back on a thread of the pool while the run goes on
// (unmapping a large file takes milliseconds, as long as the rest of a
// conversion's end); `bytes` is empty at once.
void release_behind(byte_buffer& bytes);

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
    int error = 0;  // errno of a write that failed on a pool thread (write_output_noting)
    // The jobs last started on the file by send_behind and write_band_behind,
    // finished before a failure gives the file up.
    background_job* sending = nullptr;
    background_job* writing = nullptr;
};

// Opens the output; fails with create_failure_format (the path, and the
// reason when it has a second %s).  Later failures print
// write_failure_format.
void open_output(output_file& out, const char* path, const char* create_failure_format,
                 const char* write_failure_format);
void write_output(output_file& out, const void* data, size_t size);
// What is written so far goes from the stream's buffer to the file.
void flush_output(output_file& out);
// write_output for a pool thread, which may not end the run: a failure is
// noted in out.error, and nothing more is written; the run's own thread
// reports it with check_output.
void write_output_noting(output_file& out, const void* data, size_t size);
// Ends the run with the failure write_output_noting noted, if any.
void check_output(output_file& out);

// Starts sending what is written to the output so far on to the disk
// (start_writing_out in platform.h) as `sending`, on a pool thread, once
// the job's earlier sending is done.  The file's handle is taken here, on
// the thread that writes the stream; `sending` must outlive the output's
// use.
void send_behind(output_file& out, background_job& sending);

// For tests: when set, called on the run's own thread each time send_behind
// hands over what is written (after each band, on every route), so that a
// test can change an input part way through a run.  Null in a run.
extern void (*band_sent_hook)();

// An output written band by band beside the work: each band's bytes by a
// pool thread while the run's thread makes the next band, and what is
// written sent on to the disk (start_writing_out in platform.h) by another
// meanwhile.  Declared after the buffers that bands are written from, so
// that the writing is finished before they go.
struct band_writing {
    background_job sending;
    background_job writing;
};
// Waits until the last band handed over is written; fails as write_output
// would when a write failed.
void wait_for_band_written(output_file& out, band_writing& writing);
// After wait_for_band_written: starts sending what is written on to the
// disk, and `write_band` (writing with write_output_noting) on the pool.
void write_band_behind(output_file& out, band_writing& writing, std::function<void()> write_band);
// Waits until every band handed over is written and sent on; fails as
// write_output would when a write failed.
void finish_band_writing(output_file& out, band_writing& writing);
void seek_output(output_file& out, int64_t position);
// Closes the output and puts it in place under its name.
void close_output(output_file& out);

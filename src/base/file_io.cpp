#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "base/run_state.h"
#include "base/worker_pool.h"

void malloc_deleter::operator()(void* p) const { std::free(p); }

read_status read_whole_file(const char* path, uint64_t max_size, byte_buffer& out, const char* cut_message) {
    FILE* f = open_input(path);
    if (!f) return read_status::cannot_open;
    unsigned long long file_size = 0;
    if (!regular_file_size(f, &file_size)) {
        std::fclose(f);
        return read_status::cannot_open;
    }
    const uint64_t size = file_size;
    out.size = size;  // kept on failure, for the caller's message
    if (size > max_size) {
        std::fclose(f);
        return read_status::too_large;
    }
    if (map_file(f, size, cut_message, out.mapping)) {
        std::fclose(f);
        // The readers spread over the pool's threads would fault the pages
        // in one at a time, all queueing on the lock of the page table they
        // share; mapped in here, 2 MiB (one page table) to a task, they
        // don't.
        constexpr size_t piece = size_t(2) << 20;
        parallel_for(static_cast<int64_t>((size + piece - 1) / piece), [&out, size](int64_t i) {
            map_in(out.mapping, static_cast<size_t>(i) * piece, std::min(size, static_cast<size_t>(i + 1) * piece));
        });
        return read_status::ok;
    }
    // malloc(0) may give null; keep one byte so that an empty file still
    // reads as an empty buffer.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!block) {
        std::fclose(f);
        return read_status::no_memory;
    }
    out.bytes.reset(block);
    advise_huge_pages(block, size);
    const size_t got = size ? std::fread(block, 1, size, f) : 0;
    // A file that shrank while being read is a read error; one that grew is
    // read as far as its size was.
    const bool ok = got == size && !std::ferror(f);
    std::fclose(f);
    if (!ok) {
        out = byte_buffer{};
        return read_status::read_error;
    }
    return read_status::ok;
}

void release_behind(byte_buffer& bytes) {
    check_mapped_size(bytes.mapping);
    give_back_behind(std::move(bytes));
    bytes = byte_buffer{};
}

void open_output(output_file& out, const char* path, const char* create_failure_format,
                 const char* write_failure_format) {
    out.path = path;
    out.failure_format = write_failure_format;
    out.position = 0;
    out.stream = open_replacing_output(path);
    // The reason follows the path; a format of one %s ("can't create %s\n")
    // leaves it out, as printf ignores arguments past the format's.
    if (!out.stream) fail(create_failure_format, path, std::strerror(errno));
    // The file it replaces leaves the system's memory beside the run's
    // work, rather than in the rename at its end.
    const intptr_t replaced = open_replaced_file();
    if (replaced >= 0) run_in_give_back_order([replaced] { forget_cached_copy(replaced); });
    // Large writes go straight through; small ones (headers) gather here.
    std::setvbuf(out.stream, nullptr, _IOFBF, 1 << 16);
}

// The reason is taken from errno before the output is given up; the jobs
// still at work on the file are finished first, so that none of them uses
// it once it is closed.
[[noreturn]] static void fail_output(output_file& out) {
    const int error = failed_write_reason(out.stream, errno);
    for (background_job* job : {out.writing, out.sending}) {
        if (!job) continue;
        try {
            finish_background(*job);
        } catch (...) {
            // What a job threw matters less than the failure being reported.
        }
    }
    out.writing = out.sending = nullptr;
    if (out.stream) abort_output(out.stream);
    out.stream = nullptr;
    fail(out.failure_format, out.path.c_str(), std::strerror(error));
}

void write_output(output_file& out, const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, out.stream) != size) fail_output(out);
    out.position += static_cast<int64_t>(size);
}

void flush_output(output_file& out) {
    if (std::fflush(out.stream) != 0) fail_output(out);
}

void write_output_noting(output_file& out, const void* data, size_t size) {
    if (out.error) return;
    if (size && std::fwrite(data, 1, size, out.stream) != size) out.error = errno ? errno : EIO;
    out.position += static_cast<int64_t>(size);
}

void check_output(output_file& out) {
    if (!out.error) return;
    errno = out.error;
    fail_output(out);
}

void wait_for_band_written(output_file& out, band_writing& writing) {
    finish_background(writing.writing);
    check_output(out);
}

void (*band_sent_hook)() = nullptr;

void send_behind(output_file& out, background_job& sending) {
    if (band_sent_hook) band_sent_hook();
    const intptr_t file = file_handle(out.stream);
    out.sending = &sending;
    start_background(sending, [file] { start_writing_out(file); });
}

void write_band_behind(output_file& out, band_writing& writing, std::function<void()> write_band) {
    send_behind(out, writing.sending);
    out.writing = &writing.writing;
    start_background(writing.writing, [&out, write_band = std::move(write_band)] {
        write_band();
        if (!out.error && std::fflush(out.stream) != 0) out.error = errno ? errno : EIO;
    });
}

void finish_band_writing(output_file& out, band_writing& writing) {
    wait_for_band_written(out, writing);
    finish_background(writing.sending);
    out.writing = out.sending = nullptr;  // done, and going with their sink
    start_writing_out(file_handle(out.stream));
}

void seek_output(output_file& out, int64_t position) {
    if (std::fflush(out.stream) != 0 || !seek_stream(out.stream, position)) fail_output(out);
    out.position = position;
}

void close_output(output_file& out) {
    // An input cut short under the run: its message, and the output given up.
    if (const char* cut = mapped_input_cut()) fail("%s", cut);
    FILE* f = out.stream;
    out.stream = nullptr;
    out.writing = out.sending = nullptr;  // finished by now, and going with their sink
    if (!commit_output(f)) fail_output(out);
}

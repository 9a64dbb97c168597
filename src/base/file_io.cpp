#include "base/file_io.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/run_state.h"

void malloc_deleter::operator()(void* p) const { std::free(p); }

read_status read_whole_file(const char* path, uint64_t max_size, byte_buffer& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return read_status::cannot_open;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return read_status::cannot_open;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    out.size = size;  // kept on failure, for the caller's message
    if (size > max_size) {
        std::fclose(f);
        return read_status::too_large;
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

void advise_huge_pages(const void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < (size_t(2) << 20)) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes + page - 1) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block, (void)bytes;
#endif
}

bool path_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

void open_output(output_file& out, const char* path, const char* create_failure_format,
                 const char* write_failure_format) {
    out.path = path;
    out.failure_format = write_failure_format;
    out.position = 0;
    out.stream = std::fopen(path, "wb");
    if (!out.stream) fail(create_failure_format, path);
    // Large writes go straight through; small ones (headers) gather here.
    std::setvbuf(out.stream, nullptr, _IOFBF, 1 << 16);
}

static void fail_output(output_file& out) {
    if (out.stream) std::fclose(out.stream);
    out.stream = nullptr;
    fail(out.failure_format, out.path.c_str());
}

void write_output(output_file& out, const void* data, size_t size) {
    if (size && std::fwrite(data, 1, size, out.stream) != size) fail_output(out);
    out.position += static_cast<int64_t>(size);
}

void seek_output(output_file& out, int64_t position) {
    if (std::fflush(out.stream) != 0 || fseeko(out.stream, position, SEEK_SET) != 0) fail_output(out);
    out.position = position;
}

void close_output(output_file& out) {
    FILE* f = out.stream;
    out.stream = nullptr;
    const bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed) fail(out.failure_format, out.path.c_str());
}

/*
 * Sends formatted messages through one writer, which also appends them to a string when asked, and
 * derives output names by replacing a name's last four characters with a suffix. Both say and fail
 * format through print, but fail never returns, so the checks in make_output_path and
 * refuse_writing_over need no return after it. The suffixes follow png_mode and page_mode as they
 * stand at each call.
 */
#include "base/run_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/platform.h"

// Not owned: the string must outlive the copying, or be taken away with null first.
static std::string* message_copy = nullptr;

void copy_messages_to(std::string* copy) { message_copy = copy; }

static void write_message(const char* text, size_t size) {
    if (message_copy) message_copy->append(text, size);
    write_standard_output(text, size);
}

// Formats the message, then writes it as the system's console takes it.
static void print(const char* format, va_list args) {
    char line[1024];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // A length of 1023 still fits beside the terminating null; 1024 would be cut and takes the
    // second pass.
    if (static_cast<size_t>(length) < sizeof line) {
        write_message(line, static_cast<size_t>(length));
    } else {
        std::string text(static_cast<size_t>(length), '\0');
        std::vsnprintf(&text[0], text.size() + 1, format, again);
        write_message(text.data(), text.size());
    }
    va_end(again);
}

void fail(const char* format, ...) {
    if (const char* cut = mapped_input_cut()) {
        write_message(cut, std::strlen(cut));
    } else {
        va_list args;
        va_start(args, format);
        print(format, args);
        va_end(args);
    }
#ifdef TILEWRIGHT_FAIL_THROWS
    throw run_failed{};
#else
    std::exit(1);
#endif
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(format, args);
    va_end(args);
}

std::string base_name(const char* name) {
    const size_t length = std::strlen(name);
    // "map.dc6" gives "map", but "a.jpeg" gives "a.", as no dot is looked for.
    return length < 4 ? std::string() : std::string(name, length - 4);
}

const char* file_extension(const char* name) {
    const size_t length = std::strlen(name);
    return length < 4 ? name : name + length - 4;
}

const char* image_extension() { return png_mode ? ".png" : ".pcx"; }

bool is_dc6_name(const char* name) { return same_ignoring_case(file_extension(name), ".dc6"); }

std::string page_suffix(int direction, int page, const char* tail) {
    // Two ints of up to 11 characters, 9 fixed ones and the null make exactly 32.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_dir%03i_page%03i", direction, page);
    return suffix + std::string(tail);
}

std::string output_suffix(const char* name, int direction, int page) {
    if (!is_dc6_name(name)) return ".dc6";
    const std::string images = std::string("_NEW") + image_extension();
    // Direction 1, page 2 with -png gives "_dir001_page002_NEW.png".
    return page_mode ? page_suffix(direction, page, images.c_str()) : images;
}

const char* make_output_path(const char* name, const char* suffix) {
    const std::string base = base_name(name);
    const size_t suffix_length = std::strlen(suffix);
    // Equality is refused too, since the null needs the last byte: at most 511 characters fit.
    if (base.size() + suffix_length >= output_path_size) fail("error : file name too long (%s)\n", name);
    std::memcpy(output_path, base.data(), base.size());
    std::memcpy(output_path + base.size(), suffix, suffix_length + 1);
    // The next call overwrites this shared buffer.
    return output_path;
}

void refuse_writing_over(const char* output, const char* input) {
    refuse_writing_over(output, identify_file(output), input);
}

void refuse_writing_over(const char* output, const file_identity& written, const char* input) {
    // An output not made yet, named by its folder, is no file that is read.
    if (!written.name.empty()) return;
    if (identify_file(input) == written)
        fail("refused: writing %s would write over %s, which it is made from\n", output, input);
}

// The PNG sink: the encoder's bytes written to the output after each band,
// behind the coding of the next.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "base/file_io.h"
#include "imaging/imaging.h"

namespace {

constexpr const char* png_failure = "can't save %s: %s\n";

// The bytes coded since the last call, written, and sent on to the disk by
// a pool thread while the next band is made and coded.
void write_coded(png_sink& sink) {
    write_output(sink.out, sink.coded.data(), sink.coded.size());
    sink.coded.clear();
    flush_output(sink.out);
    send_behind(sink.out, sink.sending);
}

// The encoder refuses only sides past 65535, which no working image has, and
// rows past the image or missing at its end, which no source hands over.
[[noreturn]] void refused(png_sink& sink, const char* what) { fail(png_failure, sink.out.path.c_str(), what); }

// One step of the encoder and what it returned.  Its slices are coded on
// the pool's threads: a fault there (memory that can't be had) comes back
// as an exception and ends the run with the sink's message, never an
// abort.
template <typename Step>
bool run_encoder_step(png_sink& sink, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        refused(sink, std::strerror(ENOMEM));
    } catch (const std::exception& fault) {
        refused(sink, fault.what());
    }
}

}  // namespace

void begin_png_sink(png_sink& sink, int32_t width, int32_t height, uint32_t transparent) {
    start_background(sink.beginning, [&sink, width, height, transparent] {
        sink.began_sound = png_begin(sink.png, width, height, transparent, sink.coded);
    });
}

void open_begun_png_sink(png_sink& sink, const char* path) {
    open_output(sink.out, path, png_failure, png_failure);
    run_encoder_step(sink, [&] {
        finish_background(sink.beginning);
        return true;
    });
    if (!sink.began_sound) refused(sink, "the image is too large for PNG");
    write_coded(sink);
}

// A band taller than a streaming one (a full-height fallback) goes to the
// encoder 256 rows at a time, written after each, so that its bytes never
// pile up in one growing buffer (which cost a third of the time on a
// 4095 x 4096 sheet).  The file is the same however the rows are cut.
void write_png_band(png_sink& sink, const pixel_band& band) {
    for (int32_t y = 0; y < band.rows; y += stream_band_rows) {
        const int32_t rows = std::min(stream_band_rows, band.rows - y);
        const uint32_t* top = band_row(band, y);
        if (!run_encoder_step(sink, [&] { return png_add_band(sink.png, top, band.stride, rows, sink.coded); }))
            refused(sink, "rows past the image's end");
        write_coded(sink);
    }
}

void close_png_sink(png_sink& sink) {
    if (!run_encoder_step(sink, [&] { return png_end(sink.png, sink.coded); }))
        refused(sink, "rows missing at the image's end");
    write_coded(sink);
    finish_background(sink.sending);
    close_output(sink.out);
}

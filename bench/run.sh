#!/usr/bin/env bash
# Whole-process benchmark of tilewright against ImageMagick's convert.
#
#   bench/run.sh [--quick] [--huge] [--runs N] [--batch] [--png]
#
# Builds a Release tilewright (build/bench), writes seeded pictures with
# bench/make_picture (a sprite sheet about 40% pink in runs, and a fully
# opaque picture, as 24-bit BMP, 24-bit PCX, 8-bit PCX and 24-bit TGA, and
# as PNG by convert), then times every route: each input type to DC6, DC6
# to PCX and to PNG, a page set both ways, and convert BMP to PCX, PCX to
# BMP, BMP to PNG and PNG to PCX on the same picture.  Each command runs
# once to warm the page cache, then N times (default 5); the table shows
# medians, the ratio to convert's BMP-to-PCX time on the same picture, the
# floor (cat of the route's input and output files), and the peak memory of
# one more run under /usr/bin/time -v next to the bound of a streaming
# route (no whole image held): its input + 32 MiB.  After the table, the
# PNG goals on the 4095 x 4096 sheet: DC6 to PNG against convert's BMP to
# PNG (time and file size), PNG to DC6 against convert's PNG to PCX.
#
#   --quick   1023 x 1024 and 4095 x 4096 sheets only, 3 runs (under a minute)
#   --huge    also 16380 x 16384 sheets, both ways, one run each
#   --batch   only the last part: many files in one run (below)
#   --png     only the PNG part: pictures of four kinds (below)
#
# PNG pictures of four kinds, before the many files: a noisy sprite sheet
# (make_picture noisy: the sheet's pink runs, its other pixels random
# colours of one 256-colour palette), drawn art scaled up smoothly, pixel
# art of 256 colours blown up 4 times by pixel repetition, and a
# photograph-like picture scaled up, two of each (ImageMagick's built-in
# logo:, wizard:, rose: and a seeded plasma:fractal, as the table says).
# Each is written as DC6 -> PNG by the tool and as 8-bit RGB PNG by
# ImageMagick (convert X.bmp -define png:color-type=2 PNG24:X.png), both
# PNG files read back (PNG -> DC6) and ImageMagick's PNG -> PCX, in paired
# rounds: sizes, medians and ratios.
#
# Many files in one run, at the end: a folder of 108 pictures, every input
# type (24-bit BMP and run-length 8-bit BMP, 24- and 8-bit PCX, TGA raw
# and run-length, PNG plain and interlaced, 24-bit LBM) at 64 x 64 to
# 2048 x 2048, converted to DC6 by one run (`tilewright *.bmp ...`), by
# a recipe of one run per file (find | xargs -P nproc sh -c 'tilewright
# "$1" >"$1.log"'), and by ImageMagick's `mogrify -format pcx` on the same
# files, in paired rounds (each command once a round); medians and ratios.
#
# The tool uses a thread for each core it may run on: `taskset -c 0,1
# bench/run.sh` measures what a two-core machine gets (everything, convert
# too, then runs on those two), and the table's first line says how many.
#
# The table is printed and kept in build/bench/latest.md.  Pictures stay in
# build/bench/pictures (or $TILEWRIGHT_BENCH_DIR; about 2.5 GB with the
# 8191 x 8192 set) and are written again only when the generator changes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TILEWRIGHT_BENCH_BUILD:-$root/build/bench}
work=${TILEWRIGHT_BENCH_DIR:-$build/pictures}
quick=0 huge=0 runs=5 batch_only=0 png_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1; runs=3 ;;
        --huge) huge=1 ;;
        --runs) runs=$2; shift ;;
        --batch) batch_only=1 ;;
        --png) png_only=1 ;;
        *) echo "usage: $0 [--quick] [--huge] [--runs N] [--batch] [--png]" >&2; exit 2 ;;
    esac
    shift
done

bash "$root/tools/ensure-packages.sh" build bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_BENCH=ON -DTILEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tilewright make_picture >/dev/null
tool=$build/tilewright
gen=$build/bench/make_picture
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
# The real ImageMagick binary, not a wrapper script earlier on the PATH.
im=""
for c in /usr/bin/convert-im6.q16 /usr/bin/convert "$(command -v convert || true)"; do
    if [ -n "$c" ] && [ -x "$c" ] && file -bL "$c" | grep -q ELF; then im=$c; break; fi
done
mkdir -p "$work"
cd "$work"

# --- pictures -------------------------------------------------------------
picture() {  # kind width height format seed file
    if [ ! -s "$6" ] || [ "$gen" -nt "$6" ]; then "$gen" "$1" "$2" "$3" "$4" "$5" "$6"; fi
}
sizes=("1023 1024" "4095 4096")
[ $quick = 1 ] || sizes+=("8191 8192")
kinds=(sheet)
[ $quick = 1 ] || kinds+=(opaque)

# --- PNG pictures of four kinds ---------------------------------------------
# png_picture name: writes name.bmp (24-bit) and prints its description.
png_picture() {
    local f=$1.bmp
    case $1 in
        noisy) picture noisy 4095 4096 bmp24 1 "$f"; echo "noisy sheet 4095×4096" ;;
        noisy_small) picture noisy 2047 2048 bmp24 2 "$f"; echo "noisy sheet 2047×2048" ;;
        drawn) [ -s "$f" ] || "$im" logo: -resize 300% -type TrueColor "BMP3:$f"; echo "drawn, logo: 300% 1920×1440" ;;
        drawn_tall) [ -s "$f" ] || "$im" wizard: -resize 300% -type TrueColor "BMP3:$f"; echo "drawn, wizard: 300% 1440×1920" ;;
        pixel) [ -s "$f" ] || "$im" logo: +dither -colors 256 -scale 400% -type TrueColor "BMP3:$f"
            echo "pixel art, logo: 256 colours ×4 2560×1920" ;;
        pixel_tall) [ -s "$f" ] || "$im" wizard: +dither -colors 256 -scale 400% -type TrueColor "BMP3:$f"
            echo "pixel art, wizard: 256 colours ×4 1920×2560" ;;
        photo) [ -s "$f" ] || "$im" rose: -resize 1200% -type TrueColor "BMP3:$f"; echo "photo, rose: 1200% 840×552" ;;
        photo_plasma) [ -s "$f" ] || "$im" -size 200x140 -seed 7 plasma:fractal -blur 0x1 -resize 400% -type TrueColor \
            "BMP3:$f"; echo "photo-like, plasma ×4 800×560" ;;
    esac
}
png_kinds() {
    [ -n "$im" ] || { echo "PNG pictures: needs ImageMagick" >&2; return 0; }
    local dir=$work/png name what pixels r i t0 t1 us
    mkdir -p "$dir"
    {
        echo
        echo "PNG pictures of four kinds: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start, $runs paired rounds, medians; IM = ImageMagick's 8-bit RGB PNG."
        echo
        echo "| picture | Mpixel | IM BMP→PNG ms | DC6→PNG ms | × time | goal | IM bytes | our bytes | × size | IM PNG→PCX ms | PNG→DC6 ms, IM's file | × | PNG→DC6 ms, ours | × |"
        echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    } | tee -a "$table"
    for name in noisy noisy_small drawn drawn_tall pixel pixel_tall photo photo_plasma; do
        what=$(cd "$dir" && png_picture $name)
        (cd "$dir" && "$tool" $name.bmp >/dev/null)
        pixels=$("$im" "$dir/$name.bmp" -format '%[fx:w*h]' info:)
        # The commands, once to warm the caches and make the files, then in
        # rounds.  Each PNG is read back from a folder of its own, under the
        # picture's name.
        local -a cmd=(
            "$im $name.bmp -define png:color-type=2 PNG24:im_$name.png"
            "$tool $name.dc6 -png"
            "$im im_$name.png im_$name.pcx"
            "$tool from_im/$name.png"
            "$tool from_ours/$name.png")
        local -a times=()
        mkdir -p "$dir/from_im" "$dir/from_ours"
        for i in "${!cmd[@]}"; do
            (cd "$dir" && eval "${cmd[$i]}" >/dev/null 2>&1) || { echo "PNG pictures: ${cmd[$i]} failed" >&2; return 1; }
            [ "$i" = 0 ] && cp "$dir/im_$name.png" "$dir/from_im/$name.png"
            [ "$i" = 1 ] && cp "$dir/${name}_NEW.png" "$dir/from_ours/$name.png"
        done
        if ! pngcheck -q "$dir/${name}_NEW.png" >/dev/null || ! cmp -s "$dir/from_ours/$name.dc6" "$dir/$name.dc6" ||
            ! cmp -s <(bmptoppm "$dir/$name.bmp" 2>/dev/null) <(pngtopnm "$dir/${name}_NEW.png" 2>/dev/null); then
            echo "| **$what: our PNG is not the picture** |" | tee -a "$table"
        fi
        for ((r = 0; r < runs; r++)); do
            for i in "${!cmd[@]}"; do
                t0=${EPOCHREALTIME/./}; (cd "$dir" && eval "${cmd[$i]}" >/dev/null 2>&1); t1=${EPOCHREALTIME/./}
                times[$i]+=" $((10#$t1 - 10#$t0))"
            done
        done
        local -a ms=()
        for i in "${!cmd[@]}"; do
            # shellcheck disable=SC2086
            us=$(median ${times[$i]})
            ms[$i]=$(awk -v u="$us" 'BEGIN {printf "%.1f", u / 1000}')
        done
        local ours theirs goal
        theirs=$(stat -c %s "$dir/im_$name.png") ours=$(stat -c %s "$dir/${name}_NEW.png")
        goal=$(awk -v p="$pixels" 'BEGIN {print (p >= 2000000) ? "0.05" : "0.10"}')
        awk -v w="$what" -v p="$pixels" -v a="${ms[0]}" -v b="${ms[1]}" -v g="$goal" -v s="$theirs" -v o="$ours" \
            -v c="${ms[2]}" -v d="${ms[3]}" -v e="${ms[4]}" 'BEGIN {
                printf "| %s | %.2f | %s | %s | %.3f | %s | %d | %d | %.3f | %s | %s | %.3f | %s | %.3f |\n",
                       w, p / 1e6, a, b, b / a, g, s, o, o / s, c, d, d / c, e, e / c }' | tee -a "$table"
    done
    echo "Goals: DC6→PNG at most 0.05 × IM BMP→PNG from 2 Mpixel up, 0.10 × below; our file at most 1.0 × IM's; PNG→DC6 at most 0.25 × IM PNG→PCX, on both files." | tee -a "$table"
}

# --- many files in one run --------------------------------------------------
many_files() {
    local dir=$work/many t0 t1 t2 t3 r s n f
    local -a ours=() recipe=() mogrify=()
    if [ -z "$im" ] || ! command -v ppmtoilbm >/dev/null; then
        echo "many files: needs ImageMagick and netpbm for the pictures" | tee -a "$table"
        return 0
    fi
    mkdir -p "$dir"
    (
        cd "$dir"
        for s in 64 128 256 512 1024 2048; do
            for n in 1 2; do
                f=${s}_$n
                picture sheet $s $s bmp24 $n b$f.bmp
                picture sheet $s $s pcx24 $n p$f.pcx
                picture opaque $s $s pcx8 $n q$f.pcx
                picture sheet $s $s tga24 $n t$f.tga
                [ -s g$f.png ] || "$im" b$f.bmp PNG24:g$f.png
                [ -s i$f.png ] || "$im" b$f.bmp -interlace PNG PNG24:i$f.png
                [ -s r$f.tga ] || "$im" b$f.bmp -compress RLE r$f.tga
                [ -s c$f.bmp ] || "$im" b$f.bmp -colors 200 -compress RLE BMP3:c$f.bmp
                [ -s l$f.lbm ] || bmptoppm b$f.bmp 2>/dev/null | ppmtoilbm -24force >l$f.lbm 2>/dev/null
            done
        done
    )
    local mog=""
    for c in /usr/bin/mogrify-im6.q16 /usr/bin/mogrify; do [ -x "$c" ] && { mog=$c; break; }; done
    ours_run() { (cd "$dir" && "$tool" *.bmp *.png *.tga *.pcx *.lbm >batch.log); }
    recipe_run() {
        (cd "$dir" && find . -maxdepth 1 -type f \( -name '*.bmp' -o -name '*.png' -o -name '*.tga' -o -name '*.pcx' \
            -o -name '*.lbm' \) -print0 | xargs -0 -n 1 -P "$(nproc)" sh -c '
                "$0" "$1" >"$1.log" || { echo "failed: $(tail -n 1 "$1.log")"; exit 1; }' "$tool")
    }
    mogrify_run() { rm -rf "$dir/im" && mkdir "$dir/im" && (cd "$dir" && "$mog" -path im -format pcx *.bmp *.png *.tga *.pcx *.lbm); }
    ours_run && recipe_run >/dev/null && { [ -z "$mog" ] || mogrify_run 2>/dev/null; } || { echo "many files: a run failed" >&2; return 1; }
    local count
    count=$(ls "$dir" | grep -c -E '\.(bmp|png|tga|pcx|lbm)$')
    for ((r = 0; r < runs; r++)); do
        t0=${EPOCHREALTIME/./}; ours_run; t1=${EPOCHREALTIME/./}
        recipe_run >/dev/null; t2=${EPOCHREALTIME/./}
        ours+=($((10#$t1 - 10#$t0))); recipe+=($((10#$t2 - 10#$t1)))
        if [ -n "$mog" ]; then mogrify_run 2>/dev/null; t3=${EPOCHREALTIME/./}; mogrify+=($((10#$t3 - 10#$t2))); fi
    done
    local a b c=""
    a=$(median "${ours[@]}") b=$(median "${recipe[@]}")
    [ -n "$mog" ] && c=$(median "${mogrify[@]}")
    {
        echo
        echo "Many files in one run: $count pictures (every input type, 64 × 64 to 2048 × 2048), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end, $runs paired rounds, medians."
        echo "One run: $((a / 1000)) ms; the xargs recipe, one run per file: $((b / 1000)) ms; mogrify -format pcx: ${c:+$((c / 1000)) ms}."
        echo "Goal, one run at most 0.8 × the xargs recipe: $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}') ×."
        [ -n "$c" ] && echo "Goal, one run at most 0.1 × mogrify: $(awk -v a="$a" -v c="$c" 'BEGIN {printf "%.3f", a / c}') ×."
    } | tee -a "$table"
}

# --- timing ---------------------------------------------------------------
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
bytes_of() { local total=0 f; for f in "$@"; do total=$((total + $(stat -c %s "$f"))); done; echo $total; }

# Median microseconds of a command, after one warm-up run (for the floor).
time_command() {
    local n=$1; shift
    "$@" >/dev/null 2>&1 || return 1
    local t=() i t0 t1
    for ((i = 0; i < n; i++)); do
        t0=${EPOCHREALTIME/./}; "$@" >/dev/null 2>&1 || return 1; t1=${EPOCHREALTIME/./}
        t+=($((10#$t1 - 10#$t0)))
    done
    median "${t[@]}"
}
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }

table=$build/latest.md
{
    echo "Machine: $(nproc) cores for the run (of $(nproc --all); taskset narrows them), $(awk '/model name/ {sub(/.*: /, ""); print; exit}' /proc/cpuinfo); load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), tilewright $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), ${runs} rounds after a warm-up, medians."
    echo "ImageMagick: ${im:-not installed}."
    echo
    echo "| route | picture | median ms | ns/pixel | floor ms | × IM BMP→PCX | peak MiB | bound MiB |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
} >"$table"
cat "$table"
if [ $batch_only = 1 ]; then
    many_files
    exit 0
fi
if [ $png_only = 1 ]; then
    png_kinds
    exit 0
fi

# The routes of one picture are queued, then run in rounds (each route once
# a round), so that a change in the machine's load falls on all of them
# alike and the ratios hold within a run.
routes=() r_cmd=() r_in=() r_out=() r_work=()
declare -A ns_per_pixel out_size
# add_route name working_bytes inputs... -- outputs... -- command...
add_route() {
    local name=$1 working=$2 ins="" outs=""; shift 2
    while [ "$1" != -- ]; do ins+=" $(printf %q "$1")"; shift; done; shift
    while [ "$1" != -- ]; do outs+=" $(printf %q "$1")"; shift; done; shift
    routes+=("$name"); r_work+=("$working"); r_in+=("$ins"); r_out+=("$outs"); r_cmd+=("$(printf '%q ' "$@")")
}
# run_routes picture pixels: times the queue and prints its rows.
run_routes() {
    local pic=$1 pixels=$2 i r t0 t1 im_us=""
    local -a times=() failed=()
    for i in "${!routes[@]}"; do eval "${r_cmd[$i]}" >/dev/null 2>&1 || failed[$i]=1; done
    for ((r = 0; r < runs; r++)); do
        for i in "${!routes[@]}"; do
            [ -n "${failed[$i]:-}" ] && continue
            t0=${EPOCHREALTIME/./}
            if ! eval "${r_cmd[$i]}" >/dev/null 2>&1; then failed[$i]=1; continue; fi
            t1=${EPOCHREALTIME/./}
            times[$i]+=" $((10#$t1 - 10#$t0))"
        done
    done
    for i in "${!routes[@]}"; do
        local route=${routes[$i]}
        if [ -n "${failed[$i]:-}" ]; then
            echo "| $route | $pic | fails | | | | | |" | tee -a "$table"
            continue
        fi
        local us floor in_bytes out_bytes peak ratio="" bound="" larger
        # shellcheck disable=SC2086
        us=$(median ${times[$i]})
        [ "$route" = "IM BMP → PCX" ] && im_us=$us
        floor=$(eval "time_command $runs cat ${r_in[$i]} ${r_out[$i]}")
        in_bytes=$(eval "bytes_of ${r_in[$i]}"); out_bytes=$(eval "bytes_of ${r_out[$i]}")
        peak=$(eval "peak_kib ${r_cmd[$i]}")
        larger=$((in_bytes > out_bytes ? in_bytes : out_bytes))
        # Streaming routes hold no whole image: the input (which may be
        # held whole) and 32 MiB.
        [ "${r_work[$i]}" -gt 0 ] && bound=$((in_bytes / 1048576 + 32))
        [ -n "$im_us" ] && ratio=$(awk -v a="$us" -v b="$im_us" 'BEGIN {printf "%.2f", a / b}')
        ns_per_pixel["$route|$pic"]=$(awk -v a="$us" -v p="$pixels" 'BEGIN {printf "%.2f", a * 1000 / p}')
        out_size["$route|$pic"]=$out_bytes
        awk -v r="$route" -v p="$pic" -v us="$us" -v fl="$floor" -v px="$pixels" -v ra="$ratio" \
            -v pk="$peak" -v bd="$bound" 'BEGIN {
                printf "| %s | %s | %.1f | %.2f | %.1f | %s | %.1f | %s |\n", r, p, us / 1000, us * 1000 / px,
                       fl / 1000, ra, pk / 1024, bd }' | tee -a "$table"
    done
    routes=() r_cmd=() r_in=() r_out=() r_work=()
}

for size in "${sizes[@]}"; do
    read -r w h <<<"$size"
    for kind in "${kinds[@]}"; do
        base=${kind}_${w}x${h}
        pic="$kind $w×$h"
        picture "$kind" "$w" "$h" bmp24 1 "$base.bmp"
        picture "$kind" "$w" "$h" pcx24 1 "${base}_24.pcx"
        picture "$kind" "$w" "$h" pcx8 1 "${base}_8.pcx"
        picture "$kind" "$w" "$h" tga24 1 "${base}_tga.tga"
        pixels=$((w * h)) working=$((w * h * 4))
        # A page set of four pages in one direction (the readers take one),
        # each a quarter of the picture and not a multiple of 256 high or
        # wide, so that the pages part again on reading.
        pw=$((w / 2)) ph=$((h / 2 - 1)) pages=()
        rm -f "pages_${base}"_dir*_NEW.pcx "pages_${base}"_dir00[2-9]_* "pages_${base}"_dir001_page00[5-9]*
        for p in 1 2 3 4; do
            f=$(printf 'pages_%s_dir001_page%03d.pcx' "$base" $p)
            picture "$kind" $pw $ph pcx24 $((10 + p)) "$f"
            pages+=("$f")
        done
        news=()
        for f in "${pages[@]}"; do news+=("${f%.pcx}_NEW.pcx"); done

        if [ -n "$im" ]; then
            add_route "IM BMP → PCX" 0 "$base.bmp" -- "im_$base.pcx" -- "$im" "$base.bmp" "im_$base.pcx"
            add_route "IM PCX → BMP" 0 "${base}_24.pcx" -- "im_$base.bmp" -- "$im" "${base}_24.pcx" "im_$base.bmp"
            add_route "IM BMP → PNG" 0 "$base.bmp" -- "im_$base.png" -- "$im" "$base.bmp" -define png:color-type=2 "PNG24:im_$base.png"
        fi
        add_route "BMP → DC6" $working "$base.bmp" -- "$base.dc6" -- "$tool" "$base.bmp"
        add_route "DC6 → PCX" $working "$base.dc6" -- "${base}_NEW.pcx" -- "$tool" "$base.dc6"
        add_route "DC6 → PNG" $working "$base.dc6" -- "${base}_NEW.png" -- "$tool" "$base.dc6" -png
        add_route "PCX 24 → DC6" $working "${base}_24.pcx" -- "${base}_24.dc6" -- "$tool" "${base}_24.pcx"
        add_route "PCX 8 → DC6" $working "${base}_8.pcx" -- "${base}_8.dc6" -- "$tool" "${base}_8.pcx"
        add_route "TGA 24 → DC6" $working "${base}_tga.tga" -- "${base}_tga.dc6" -- "$tool" "${base}_tga.tga"
        add_route "pages → DC6" $((pw * ph * 4)) "${pages[@]}" -- "pages_$base.dc6" -- "$tool" "pages_$base.pcx" -page
        add_route "DC6 → pages" $((pw * ph * 4)) "pages_$base.dc6" -- "${news[@]}" -- "$tool" "pages_$base.dc6" -page
        # PNG as ImageMagick writes it from the BMP, and ImageMagick's own
        # PNG to PCX, which the PNG route's goal is stated against.
        if [ -n "$im" ]; then
            if [ ! -s "${base}_png.png" ] || [ "$base.bmp" -nt "${base}_png.png" ]; then "$im" "$base.bmp" "${base}_png.png"; fi
            add_route "IM PNG → PCX" 0 "${base}_png.png" -- "im_png_$base.pcx" -- "$im" "${base}_png.png" "im_png_$base.pcx"
            add_route "PNG → DC6" $working "${base}_png.png" -- "${base}_png.dc6" -- "$tool" "${base}_png.png"
        fi
        run_routes "$pic" $pixels
        # The round trip must give the picture back.
        if [ "$w" = 1023 ] && [ -s "${base}_NEW.pcx" ] && command -v pcxtoppm >/dev/null; then
            if ! cmp -s <(bmptoppm "$base.bmp" 2>/dev/null) <(pcxtoppm "${base}_NEW.pcx" 2>/dev/null); then
                echo "| **$pic: DC6 → PCX output differs from the BMP** | | | | | | | |" | tee -a "$table"
            fi
        fi
        # DC6 -> PNG -> DC6 must give the DC6 file back, and the PNG the
        # BMP's pixels.
        if [ "$w" = 1023 ] && [ -s "${base}_NEW.png" ]; then
            png_back=$(mktemp -d)
            cp "${base}_NEW.png" "$png_back/back.png"
            if ! "$tool" "$png_back/back.png" >/dev/null || ! cmp -s "$base.dc6" "$png_back/back.dc6" ||
                { command -v pngtopnm >/dev/null &&
                  ! cmp -s <(bmptoppm "$base.bmp" 2>/dev/null) <(pngtopnm "${base}_NEW.png" 2>/dev/null); }; then
                echo "| **$pic: DC6 → PNG → DC6 differs** | | | | | | | |" | tee -a "$table"
            fi
            rm -rf "$png_back"
        fi
        rm -f "im_$base.pcx" "im_$base.bmp" "im_$base.png" "im_png_$base.pcx" "${base}_24.dc6" "${base}_8.dc6" \
            "${base}_tga.dc6" "${base}_png.dc6" "${base}_NEW.png" "${news[@]}"
    done
done

if [ $huge = 1 ]; then
    base=sheet_16380x16384 pic="sheet 16380×16384"
    picture sheet 16380 16384 bmp24 1 "$base.bmp"
    runs=1
    add_route "BMP → DC6" $((16380 * 16384 * 4)) "$base.bmp" -- "$base.dc6" -- "$tool" "$base.bmp"
    add_route "DC6 → PCX" $((16380 * 16384 * 4)) "$base.dc6" -- "${base}_NEW.pcx" -- "$tool" "$base.dc6"
    run_routes "$pic" $((16380 * 16384))
    rm -f "${base}_NEW.pcx"
fi

# --- goals ----------------------------------------------------------------
# ratio route other: route's time over other's on the 4095 x 4096 sheet.
ratio_of() {
    local a=${ns_per_pixel["$1|sheet 4095×4096"]:-} b=${ns_per_pixel["$2|sheet 4095×4096"]:-}
    [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", a / b}'
}
{
    echo
    if r=$(ratio_of "DC6 → PNG" "IM BMP → PNG"); then
        ours=${out_size["DC6 → PNG|sheet 4095×4096"]} theirs=${out_size["IM BMP → PNG|sheet 4095×4096"]}
        echo "Goal, DC6 → PNG at most 0.05 × IM BMP → PNG, file no larger: $r ×, $ours bytes against $theirs" \
             "($(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.3f", a / b}') ×)."
    fi
    if r=$(ratio_of "PNG → DC6" "IM PNG → PCX"); then
        echo "Goal, PNG → DC6 at most 0.25 × IM PNG → PCX: $r ×."
    fi
    for goal in "BMP → DC6|0.08" "PCX 24 → DC6|0.12" "TGA 24 → DC6|0.12" "DC6 → PCX|0.12"; do
        if r=$(ratio_of "${goal%|*}" "IM BMP → PCX"); then
            echo "Goal, ${goal%|*} at most ${goal#*|} × IM BMP → PCX: $r ×."
        fi
    done
    echo "Bounds: peak memory of a streaming route at most its input + 32 MiB."
    for route in "BMP → DC6" "DC6 → PCX"; do
        a=${ns_per_pixel["$route|sheet 4095×4096"]:-} b=${ns_per_pixel["$route|sheet 8191×8192"]:-}
        if [ -n "$a" ] && [ -n "$b" ]; then
            echo "Scale, $route: $a ns/pixel at 4095 × 4096, $b at 8191 × 8192 ($(awk -v a="$a" -v b="$b" 'BEGIN {printf "%+.0f%%", (b / a - 1) * 100}'))."
        fi
    done
} | tee -a "$table"

png_kinds
many_files

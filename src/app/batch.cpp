// A run of several files: each is converted by a run of this program of its
// own, a child process that runs the one file with the options as they were
// given, so that every message, output and failure, and the end of the run
// at its first failure, are exactly those of a run of the file alone.  The
// parent refuses clashes first, then starts the children, largest file
// first, each on a share of the cores (its affinity mask, which its threads
// follow) and within the memory left, and prints each one's messages
// whole, in command-line order.
#include "app/batch.h"
#include "app/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/run_state.h"
#include "imaging/image_readers.h"

namespace {

// A DC6 file or an image of a format in the table of formats.
bool names_a_file(const char* argument) {
    return is_dc6_name(argument) || find_image_format(file_extension(argument)) != nullptr;
}

// Whether the file's conversion opens the file itself: a DC6 file always,
// an image unless it names a page set, whose pages are opened instead.
bool opens_named_file(const char* name) {
    return is_dc6_name(name) || !page_mode;
}

// Whether argv[i] is one of the run's files: the first argument, and every
// later one that names a file and is not the value of the option before it.
// The other arguments are the options every file's run is given.
bool is_file_argument(char** argv, int i) {
    return i == 1 || (names_a_file(argv[i]) && !takes_a_value(argv[i - 1]));
}

// One file of the run and what the parent knows of it.
struct batch_file {
    std::string name;
    child_run run;
    std::vector<int> core_numbers;
};

}  // namespace

conversion_need estimate_conversion(const char* name) {
    conversion_need need;
    need.memory = conversion_working_room;
    if (!opens_named_file(name)) return need;  // pages of at most one block each
    FILE* stream = open_input(name);
    if (!stream) return need;
    unsigned long long size = 0;
    uint8_t head[image_head_bytes] = {};
    // Only a regular file's head is read: a FIFO's read would wait for its
    // writer, and take bytes that are not ours.
    const bool regular = regular_file_size(stream, &size);
    const size_t got = regular ? std::fread(head, 1, sizeof head, stream) : 0;
    std::fclose(stream);
    if (!regular) return need;
    need.memory += size;
    need.pixels = size;
    const image_head_facts facts = read_image_head(file_extension(name), head, got);
    const unsigned long long width = std::min<uint64_t>(facts.width, 1ull << 20);
    const unsigned long long height = std::min<uint64_t>(facts.height, 1ull << 20);
    if (width * height > 0) need.pixels = width * height;
    need.memory += height * facts.row_bytes + width * height * facts.pixel_bits / 8;
    return need;
}

namespace {

// The files whose conversions would write one file, or the file another
// reads, one message for each file after the first to write that output,
// and one for each file it would write over; true when there are none.
// Looked up by identity, so that the names of one folder found by find
// (tens of thousands on one command line) are checked in little time.
bool check_clashes(const std::vector<batch_file>& files) {
    struct names {
        std::string writes;  // the output, or the first page of the outputs
        file_identity input, output;
        bool reads = false;  // the file itself is opened
    };
    std::vector<names> of(files.size());
    std::map<file_identity, std::vector<size_t>> readers;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        of[i].reads = opens_named_file(name.c_str());
        of[i].writes = base_name(name.c_str()) + output_suffix(name.c_str());
        of[i].input = identify_file(name.c_str());
        of[i].output = identify_file(of[i].writes.c_str());
        if (of[i].reads) readers[of[i].input].push_back(i);
    }
    bool clear = true;
    std::map<file_identity, size_t> first_writer;
    for (size_t j = 0; j < files.size(); ++j) {
        const char* b = files[j].name.c_str();
        const auto [earlier, first] = first_writer.emplace(of[j].output, j);
        if (!first) {
            // One file by two names that give two outputs (a hard link) is
            // only read twice; by two that give one, it is named twice.
            const size_t i = earlier->second;
            const char* a = files[i].name.c_str();
            if (of[i].input == of[j].input) {
                say("refused: %s and %s are one file\n", a, b);
                clear = false;
                continue;
            }
            say("refused: %s and %s would both give %s\n", a, b, of[i].writes.c_str());
            clear = false;
        }
        const auto read = readers.find(of[j].output);
        if (read == readers.end()) continue;
        for (size_t k : read->second)
            if (k != j) {
                say("refused: %s would write over %s, which is converted too\n", b, files[k].name.c_str());
                clear = false;
            }
    }
    return clear;
}

// The run's progress: which files are started, the cores and the memory
// they hold, and how far the messages are printed.
struct batch_progress {
    std::vector<batch_file> files;
    start_plan plan;
    std::vector<std::string> options;
    std::vector<int> free_cores;  // the lowest numbers last: shares are taken from the end
    size_t started = 0, printed = 0, converted = 0;
    std::string failed;
    std::vector<int> running;  // the files started and not yet seen to end
};

// The runs of the files running, for the calls that wait on them.
std::vector<child_run*> running_runs(batch_progress& run) {
    std::vector<child_run*> runs;
    for (int file : run.running) runs.push_back(&run.files[file].run);
    return runs;
}

// Starts what the cores and the memory allow: each file a fair share of
// the free cores, as many as for every file still to start.
void start_files(batch_progress& run) {
    while (run.started < run.files.size() && !run.free_cores.empty()) {
        const int next = start_next(run.plan, !run.running.empty());
        if (next < 0) return;
        batch_file& file = run.files[next];
        const size_t share = std::max<size_t>(1, run.free_cores.size() / (run.files.size() - run.started));
        file.core_numbers.assign(run.free_cores.end() - share, run.free_cores.end());
        run.free_cores.resize(run.free_cores.size() - share);
        std::vector<std::string> args = {file.name};
        args.insert(args.end(), run.options.begin(), run.options.end());
        if (!start_child_run(args, file.core_numbers, tilewright_main, file.run)) {
            const int error = errno;
            const bool again = error == EAGAIN && !run.running.empty();
            release_start(run.plan, next, again);
            // Its cores go back, to this file or to the files after it.
            run.free_cores.insert(run.free_cores.end(), file.core_numbers.begin(), file.core_numbers.end());
            if (again) return;  // too many processes for now: tried again once a run ends
            file.run.finished = true;
            file.run.exit_status = 1;
            file.run.written = "error : can't start the conversion of " + file.name + ": " + std::strerror(error) + "\n";
        } else {
            run.running.push_back(next);
        }
        ++run.started;
    }
}

// Prints, in command-line order, the messages of every run finished with
// all before it, less the banner and option lines printed already.
void print_finished(batch_progress& run, const std::string& said) {
    while (run.printed < run.files.size() && run.files[run.printed].run.finished) {
        const batch_file& file = run.files[run.printed++];
        const std::string& text = file.run.written;
        say("%s", text.c_str() + (text.compare(0, said.size(), said) == 0 ? said.size() : 0));
        if (file.run.exit_status == child_start_failed && text.empty())
            say("error : can't start the conversion of %s\n", file.name.c_str());
        if (file.run.end_signal)
            say("error : the conversion of %s ended by signal %i\n", file.name.c_str(), file.run.end_signal);
        if (file.run.exit_status == 0 && file.run.end_signal == 0) {
            ++run.converted;
        } else {
            run.failed += (run.failed.empty() ? "" : ", ") + file.name;
        }
    }
    std::fflush(stdout);
}

// The cores and the memory of the runs that have ended, free again.
void release_finished(batch_progress& run) {
    for (size_t i = run.running.size(); i-- > 0;) {
        const batch_file& file = run.files[run.running[i]];
        if (!file.run.finished) continue;
        release_start(run.plan, run.running[i], false);
        run.free_cores.insert(run.free_cores.end(), file.core_numbers.begin(), file.core_numbers.end());
        run.running.erase(run.running.begin() + static_cast<long>(i));
    }
    std::sort(run.free_cores.begin(), run.free_cores.end(), std::greater<int>());
}

}  // namespace

start_plan plan_starts(const std::vector<conversion_need>& needs, unsigned long long available) {
    start_plan plan;
    for (size_t i = 0; i < needs.size(); ++i) {
        plan.order.push_back(static_cast<int>(i));
        plan.memory.push_back(needs[i].memory);
    }
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [&](int a, int b) { return needs[a].pixels > needs[b].pixels; });
    plan.started.assign(needs.size(), false);
    plan.budget = available - available / 8;
    return plan;
}

int start_next(start_plan& plan, bool any_running) {
    while (plan.first_waiting < plan.order.size() && plan.started[plan.order[plan.first_waiting]])
        ++plan.first_waiting;
    for (size_t at = plan.first_waiting; at < plan.order.size(); ++at) {
        const int file = plan.order[at];
        if (plan.started[file]) continue;
        if (!any_running || plan.budget == 0 || plan.in_use + plan.memory[file] <= plan.budget) {
            plan.started[file] = true;
            plan.in_use += plan.memory[file];
            return file;
        }
    }
    return -1;
}

void release_start(start_plan& plan, int file, bool again) {
    plan.in_use -= plan.memory[file];
    if (again) plan.started[file] = false;
}

std::vector<std::string> file_arguments(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!is_file_argument(argv, i)) continue;
        std::vector<std::string> named = expand_file_argument(argv[i]);
        if (named.empty()) named.push_back(argv[i]);  // matches nothing: fails as a name of its own
        files.insert(files.end(), named.begin(), named.end());
    }
    return files;
}

int convert_files(int argc, char** argv, const std::vector<std::string>& names, const std::string& said) {
    batch_progress run;
    run.files.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) run.files[i].name = names[i];
    if (!check_clashes(run.files)) return 1;

    // The options, as given, for every file's run.
    for (int i = 2; i < argc; ++i)
        if (!is_file_argument(argv, i)) run.options.push_back(argv[i]);
    std::vector<conversion_need> needs;
    for (const batch_file& file : run.files) needs.push_back(estimate_conversion(file.name.c_str()));
    run.plan = plan_starts(needs, available_memory());
    run.free_cores = usable_core_numbers();
    std::sort(run.free_cores.begin(), run.free_cores.end(), std::greater<int>());

    hold_ending_signals();
    for (;;) {
        start_files(run);
        print_finished(run, said);
        if (run.printed == run.files.size()) break;
        const std::vector<child_run*> runs = running_runs(run);
        if (const int signal_number = collect_child_output(runs)) {
            stop_child_runs(runs, signal_number);
            end_as_signal(signal_number);
        }
        release_finished(run);
    }
    say("converted %zu of %zu files%s%s\n", run.converted, run.files.size(), run.failed.empty() ? "" : "; failed: ",
        run.failed.c_str());
    if (const int signal_number = ending_signal_held()) end_as_signal(signal_number);
    return run.converted == run.files.size() ? 0 : 1;
}

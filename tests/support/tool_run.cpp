/*
 * Runs a built tool as a child process and gathers its output and exit status, with a scratch
 * folder tree to run it in. A test makes a ScratchDir, puts archives under its input folder, calls
 * run_tool with its work folder as current directory, then inspects what was left behind. run_tool
 * has two bodies: the Windows one sends the streams to temporary files and reads them after the
 * tool ends, the POSIX one polls pipes or a pseudo-terminal while the tool runs. Both stretch
 * their deadline tenfold when tool_wrapper gives words, but only the POSIX one runs the tool under
 * them.
 */
#include "tests/support/tool_run.hpp"

#include "tests/support/archives.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#endif

namespace support {

namespace {
// Written by the constructor and compared by outside_untouched, so both must use this one
// constant.
constexpr char sentinel_text[] = "sentinel: no tool may touch this";
}

// Runs of spaces make no empty words: "a  b " gives "a" and "b". There is no quoting, so a word
// can't itself hold a space.
std::vector<std::string> tool_wrapper() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("ARCHUNPACK_TOOL_WRAPPER");
    std::string word;
    for (const char* c = wrapper ? wrapper : ""; *c; ++c) {
        if (*c != ' ') {
            word.push_back(*c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && root.empty(); ++attempt) {
        auto candidate = base / ("archunpack-" + std::to_string(rd()));
        // create_directory makes the folder and tells whether it was new in one step, so two tests
        // that draw the same number can't share a tree; the loser draws again.
        if (std::filesystem::create_directory(candidate)) root = candidate;
    }
    if (root.empty()) throw std::runtime_error("no scratch directory");
    in = root / "in";
    work = root / "work";
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(work);
    write_file(root / "sentinel", bytes_of(sentinel_text));
}

// Cleanup goes through error codes, since an exception must not leave a destructor.
ScratchDir::~ScratchDir() {
    if (keep) {
        std::fprintf(stderr, "scratch folder kept: %s\n", root.string().c_str());
        return;
    }
    std::error_code ec;
    // A test may have taken rights off the work folder, and remove_all can't empty a folder its
    // owner may not write to.
    std::filesystem::permissions(work, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(root, ec);
}

bool ScratchDir::outside_untouched() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root))
        ++entries;
    // The three are the sentinel, in and work: a stray file beside them makes four, a deleted one
    // leaves two. What lies inside in and work is not looked at.
    return entries == 3 && read_file(root / "sentinel") == bytes_of(sentinel_text);
}

std::string ScratchDir::input(const std::string& name, std::span<const std::uint8_t> bytes) const {
    write_file(in / name, bytes);
    return (in / name).string();
}

#ifdef _WIN32

namespace {

// One argument as the Windows C runtime will split it back out.
std::string quote_argument(const std::string& arg) {
    std::string quoted = "\"";
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote. One backslash before a quote becomes three (one doubled, one to escape the
    // quote); one before a letter stays single.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the last
    // would escape that quote and the argument would run on into the next.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

HANDLE inheritable_file(const std::filesystem::path& path) {
    // The TRUE marks the handle inheritable, without which the child could not use it as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& directory, const RunOptions& options) {
    // Under Wine the build tree, named by its host path, is reached through drive Z:.
    std::string program;
    if (!exe.empty() && exe[0] == '/') program = "Z:";
    for (const char c : exe)
        program.push_back(c == '/' ? '\\' : c);
    std::string command = quote_argument(program);
    for (const std::string& a : args)
        command += " " + quote_argument(a);

    std::random_device rd;
    const auto capture = std::filesystem::temp_directory_path() / ("archunpack-run-" + std::to_string(rd()));
    const HANDLE out = inheritable_file(capture.string() + ".out");
    const HANDLE err = inheritable_file(capture.string() + ".err");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // With this flag the child takes all three handles from `startup`, so stdin must be filled in
    // too: the runner's own unless the test gives input.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (options.input) {
        write_file(capture.string() + ".in", *options.input);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        in = CreateFileW(std::filesystem::path(capture.string() + ".in").c_str(), GENERIC_READ,
                         FILE_SHARE_READ, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::string cwd = directory.string();
    const DWORD flags = options.own_console ? CREATE_NEW_CONSOLE : 0;
    // Under Wine on a loaded machine a start can fail for a moment: a few tries, then the reason.
    bool started = false;
    DWORD reason = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // The pause comes only between tries, so five failures cost four pauses, 800 ms.
        if (attempt > 0) Sleep(200);
        started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, cwd.c_str(),
                                 &startup, &process);
        if (!started) reason = GetLastError();
    }
    CloseHandle(out);
    CloseHandle(err);
    // Without input, `in` is the runner's own stdin and must stay open.
    if (options.input) CloseHandle(in);
    if (!started)
        throw std::runtime_error("can't start " + program + " (error " + std::to_string(reason) + ")");
    const DWORD deadline_ms = DWORD{1000} * tool_run_deadline_seconds * (tool_wrapper().empty() ? 1 : 10);
    const bool finished = WaitForSingleObject(process.hProcess, deadline_ms) == WAIT_OBJECT_0;
    if (!finished) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the ending; the wait makes sure the process is gone before
        // its output files are read and removed.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    ToolRun run;
    const Bytes out_bytes = read_file(capture.string() + ".out");
    const Bytes err_bytes = read_file(capture.string() + ".err");
    run.out.assign(out_bytes.begin(), out_bytes.end());
    run.err.assign(err_bytes.begin(), err_bytes.end());
    // An exit code of -3 arrives as 0xFFFFFFFD and becomes 253.
    run.status = static_cast<int>(code & 0xFF); // as a POSIX shell would see it
    std::error_code ec;
    std::filesystem::remove(capture.string() + ".out", ec);
    std::filesystem::remove(capture.string() + ".err", ec);
    std::filesystem::remove(capture.string() + ".in", ec);
    // Thrown only now, so that a hung run still has its handles closed and its temporary files
    // removed.
    if (!finished) throw std::runtime_error(exe + " did not finish");
    return run;
}

#else

// The child sets up its streams, folder and limits, then becomes the tool; the parent feeds and
// drains it until both output streams end, then waits for its exit. Failed pipes or forks throw,
// but a failure in the child before the tool starts shows only as status 127.
ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& directory, const RunOptions& options) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2];
    int err_pipe[2];
    if (options.terminal) {
        // Raw, so the terminal adds no carriage returns of its own; stderr
        // gets a pipe that no one writes to, and the terminal stands in.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&out_pipe[0], &out_pipe[1], nullptr, &raw, nullptr) != 0 || pipe(err_pipe) != 0)
            throw std::runtime_error("openpty");
    } else if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe");
    }
    if (options.input && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    // A tool whose stdout reader is gone: the first line it writes fails.
    if (options.close_stdout) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (options.input) {
            dup2(in_pipe[0], STDIN_FILENO);
            close(in_pipe[0]);
            // A child that kept the writing end would hold its own stdin open and never read its
            // end.
            close(in_pipe[1]);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(options.terminal ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        close(err_pipe[0]);
        // _exit, not exit: the forked copy must not run the test runner's exit handlers or flush
        // its buffered output a second time.
        if (chdir(directory.c_str()) != 0) _exit(127);
        if (options.file_size_limit) {
            // Soft and hard limits are equal, so the tool can't simply raise its own.
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (options.memory_limit) {
            const rlimit limit{options.memory_limit, options.memory_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        // The test runner's own dispositions must not leak into the tool.
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(s, SIG_DFL);
        std::vector<std::string> words = tool_wrapper();
        words.push_back(exe);
        words.insert(words.end(), args.begin(), args.end());
        // These pointers lead into `words`, which must not change from here to execvp.
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a writing end, its reads would never report the end of the stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.input) {
        close(in_pipe[0]);
        // A blocking write of a large input could stall the parent while the tool stalls on a full
        // output pipe, each waiting for the other.
        fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
    }
    ToolRun run;
    std::size_t input_sent = 0;
    bool signal_sent = false;
    // poll skips negative descriptors, so -1 marks a stream that is closed or was not asked for.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    if (options.input && options.input->empty()) {
        close(fds[2].fd);
        fds[2].fd = -1;
    }
    const int seconds = options.deadline_seconds != 0 ? options.deadline_seconds : tool_run_deadline_seconds;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds * (tool_wrapper().empty() ? 1 : 10));
    bool finished = true;
    // A terminal reads as ended (EIO) once the tool and its children close it.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            finished = false;
            break;
        }
        // `stop_when` can turn true without any output to wake poll, so it is asked every 5 ms
        // until the signal is sent; otherwise 200 ms is enough to notice the deadline.
        const int ready = poll(fds, 3, options.stop_when && !signal_sent ? 5 : 200);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t sent =
                (fds[2].revents & POLLOUT)
                    ? write(fds[2].fd, options.input->data() + input_sent, options.input->size() - input_sent)
                    : -1;
            // A pipe may take only part of the input; the next write resumes from this count.
            if (sent > 0) input_sent += static_cast<std::size_t>(sent);
            if (sent < 0 || input_sent == options.input->size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        // The whole output so far is searched, so the text is found even when two reads split it.
        if (options.stop_signal && !signal_sent && run.out.find(options.stop_after) != std::string::npos &&
            (!options.stop_when || options.stop_when())) {
            kill(pid, options.stop_signal);
            signal_sent = true;
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    // A tool may close both streams and still not end: the deadline holds
    // for its exit too.
    int wstatus = 0;
    while (finished && waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            finished = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!finished) {
        // After SIGKILL this wait is short, and it reaps the child so that no zombie stays behind.
        waitpid(pid, &wstatus, 0);
        throw std::runtime_error(exe + " did not finish");
    }
    // A tool ended by SIGTERM (15) gives 143.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

#endif

std::string console_text(std::string text) {
#ifdef _WIN32
    // The tools' stdout keeps the console's text mode: "\n" is written as "\r\n".
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
#else
    return text;
#endif
}

// The map sorts by name, so two folders compare equal whatever order the directory iterator lists
// them in.
std::map<std::string, Bytes> files_in(const std::filesystem::path& directory) {
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
        // A link, a FIFO or a folder is never what a tool should leave.
        files[e.path().filename().string()] =
            e.is_regular_file() && !e.is_symlink() ? read_file(e.path()) : not_a_plain_file;
    }
    return files;
}

} // namespace support

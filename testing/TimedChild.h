// Runs a piece of a test in a child process that then ends as a program does
// (std::exit: static destructors and the libraries' end run), and times the
// child from its start until it is gone. A child still there after the limit
// is killed, so a test of "the process ends in time" fails instead of hanging.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// What a child may take beyond its deadline to end: its exit (static
// destructors, the libraries' end, a sanitizer's leak check) on a loaded
// machine. A child that waits for a trickling server without a deadline takes
// minutes, so the bound still tells the two apart.
constexpr std::chrono::milliseconds kChildExitAllowance{5000};

struct ChildEnd {
    bool exited = false;   // ended by itself (not killed at the limit)
    int code = -1;         // its exit status when it exited
    std::chrono::milliseconds took{0};  // from the fork until it was gone
};

// `body` runs in the child; its result becomes the child's exit status.
// Call it from a test whose process has no other threads of the code under
// test running: the child has only the calling thread.
inline ChildEnd RunTimedChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) std::exit(body());
    ChildEnd end;
    if (pid < 0) return end;
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            end.exited = WIFEXITED(status);
            end.code = end.exited ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() - start >= limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.exited = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return end;
}

}  // namespace testsupport

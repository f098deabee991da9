/*
 * Runs the view command from its arguments to its shutdown. Run blocks the stop signals, loads the
 * recording into a pool, binds the server and prints its address, then optionally starts a browser
 * through OpenBrowser. Serving happens on a second thread while the main thread sleeps in sigwait;
 * a signal leads to Stop, a join and a return of 0. The order matters: signals are blocked before
 * threads start, and the address is known only once the server is bound.
 */
#include "Command.h"

#include "Arguments.h"
#include "Error.h"
#include "Manifest.h"
#include "Progress.h"
#include "Server.h"

#include <strm/base/KCBasePathText.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

const char* const View::Command::s_pszHelp =
    "usage: strm view MANIFEST|FILE... [--port N] [--host ADDR] [--no-browser]\n"
    "\n"
    "Serves the recording to a web browser: one lane per channel, pan and zoom from the whole\n"
    "recording down to single samples, cursor values, selections, time bins and annotations, and its\n"
    "audio and video played in step. Prints the page's address as the first line and, on a desktop,\n"
    "opens it in the default browser. Runs until interrupted (Ctrl-C).\n"
    "\n"
    "  --port N      the port to listen on (default 0: a free one)\n"
    "  --host ADDR   listen on ADDR instead of 127.0.0.1: an address of this machine, which browsers\n"
    "                must then use too (others on that network can reach the server; they still need\n"
    "                the token); 0.0.0.0 or :: listens on every address, for browsers on this machine\n"
    "                by the name localhost\n"
    "  --no-browser  do not open a browser\n";

namespace {

// Only a desktop session has a browser to show the page; the command runs without a shell.
void OpenBrowser(const std::string& url)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The address stays the first and only line on stdout.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The argument array needs writable char pointers, so the program name and address are copied
    // into local strings.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ) != 0)
        std::cerr << "strm view: cannot start xdg-open; open the address above in a browser\n";
    posix_spawn_file_actions_destroy(&actions);
    // The child must be waited for or it stays a zombie. A detached thread does that, so serving
    // need not wait for the browser.
    if (child > 0)
        std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

// Whether `host` is reached from this machine only: localhost, 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr v4 = {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 = {};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A manifest given alone, or signal and audio files as they are, as the other commands take them.
Cli::Manifest LoadSources(const std::vector<std::string>& operands)
{
    std::vector<std::filesystem::path> files;
    for (const std::string& operand : operands)
        files.push_back(Base::Utf8ToPath(operand));
    // A manifest is refused at any position among several files, not just the first.
    for (const std::filesystem::path& file : files) {
        if (Cli::Manifest::IsManifestFile(file) && files.size() > 1)
            throw Cli::Error("strm view", "a manifest (" + Base::PathToUtf8(file) + ") is given alone, without files");
    }
    // Needs at least one operand, which Run has checked.
    return Cli::Manifest::IsManifestFile(files.front()) ? Cli::Manifest::Load(files.front())
                                                        : Cli::Manifest::FromFiles(files);
}

}  // namespace

int View::Command::Run(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("view", args,
                                   {{"--port", "", true}, {"--host", "", true}, {"--no-browser", "", false}});
    if (arguments.Has("--help")) {
        std::cout << s_pszHelp;
        return 0;
    }
    const std::vector<std::string>& operands = arguments.GetOperands();
    if (operands.empty())
        throw Cli::Error("strm view", "missing MANIFEST or FILE (see strm view --help)");
    const int port = static_cast<int>(arguments.GetInteger("--port", 0, 65535).value_or(0));
    const std::string host = arguments.Get("--host").value_or("127.0.0.1");
    if (host.empty())
        throw Cli::Error("strm view", "--host needs an address");

    // Interrupts are taken by one waiting thread, so that the server's threads never see them.
    sigset_t stopSignals;
    // New threads inherit the signal mask, so this must come before the pool and the server are
    // built. sigwait also needs these signals blocked, or their default action could end the
    // program.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection or pipe whose reader has gone then fails with an error instead of
    // ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // hardware_concurrency() may return 0 when the number is unknown; the limit is then 2, while 8
    // stays 8.
    View::RecordingPool pool(LoadSources(operands), std::max(2U, std::thread::hardware_concurrency()),
                             Cli::Progress::IsStderrTerminal());
    View::Server server(pool, host, port);
    // std::endl flushes, so a program reading the address through a pipe gets it at once.
    std::cout << server.GetUrl() << std::endl;
    if (!IsLoopback(host))
        std::cerr << "strm view: warning: listening on " << host
                  << ", not only on this machine's loopback address; anyone who learns the address above can "
                     "read the recording\n";
    if (!arguments.Has("--no-browser"))
        OpenBrowser(server.GetUrl());

    // Serve blocks until Stop, so it gets its own thread and leaves this one free to wait for
    // signals.
    std::thread serving([&server] { server.Serve(); });
    // Stop must not come before the server accepts connections. A signal arriving meanwhile stays
    // pending until sigwait takes it.
    server.WaitUntilServing();
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    // The join comes before `server` and `pool` are destroyed, as the serving thread uses both;
    // destroying a thread that is still joinable would also terminate the program.
    serving.join();
    std::cerr << "strm view: stopped\n";
    return 0;
}

#include "support/Run.hpp"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fixtures {

namespace {

#ifndef _WIN32
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
#endif

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#ifdef _WIN32
// One argument as the C runtime's parser reads it back (backslashes double
// only before a quote).
std::wstring quoteArgument(const std::wstring& arg) {
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

std::wstring wide(const std::string& text) {
    const auto path = std::filesystem::path(std::u8string(text.begin(), text.end()));
    return path.wstring();
}

HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

int runOnce(const std::wstring& commandLine, const std::filesystem::path& out, const std::filesystem::path& err,
            bool merged, int seconds, bool& started) {
    std::wstring line = commandLine;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    start.hStdOutput = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    start.hStdError = merged ? start.hStdOutput : inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    DWORD status = static_cast<DWORD>(-1);
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    if (started) {
        const DWORD limit = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : INFINITE;
        if (::WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
            ::TerminateProcess(process.hProcess, 124);
            ::WaitForSingleObject(process.hProcess, INFINITE);
        }
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(start.hStdInput);
    ::CloseHandle(start.hStdOutput);
    if (!merged) ::CloseHandle(start.hStdError);
    return static_cast<int>(status);
}

// Wine under load now and then fails to start a process at all: try again
// then, so that a test sees the program's own status.
int runWindows(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err, bool merged = false, int seconds = 0) {
    std::wstring line = quoteArgument(wide(program));
    for (const auto& a : args) line += L" " + quoteArgument(wide(a));
    int status = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool started = false;
        status = runOnce(line, out, err, merged, seconds, started);
        if (started) break;
        ::Sleep(500);
    }
    return status;
}
#endif

}  // namespace

#ifdef _WIN32
RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    return runProgram(program, args, 0);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, int seconds) {
#else
RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
#endif
    static int counter = 0;
    const auto base = std::filesystem::temp_directory_path() /
                      ("talvo-run-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    RunResult result;
#ifdef _WIN32
    result.status = runWindows(program, args, base.string() + ".out", base.string() + ".err", false, seconds);
#else
    std::string command = quote(program);
    for (const auto& a : args) command += " " + quote(a);
    command += " >" + quote(base.string() + ".out") + " 2>" + quote(base.string() + ".err") + " </dev/null";
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    result.out = slurp(base.string() + ".out");
    result.err = slurp(base.string() + ".err");
    std::filesystem::remove(base.string() + ".out");
    std::filesystem::remove(base.string() + ".err");
    return result;
}

#ifdef _WIN32
RunResult runProgramMerged(const std::string& program, const std::vector<std::string>& args) {
    static int counter = 0;
    const auto base = std::filesystem::temp_directory_path() /
                      ("talvo-merged-" + std::to_string(::_getpid()) + "-" + std::to_string(++counter) + ".out");
    RunResult result;
    result.status = runWindows(program, args, base, base, true);
    result.out = slurp(base);
    std::filesystem::remove(base);
    return result;
}
#endif

}  // namespace fixtures

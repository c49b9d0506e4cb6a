#include "report.h"

#include <windows.h>

#include <cstdio>

const char kAdviseReport[] =
    "keep this output and report it with the Quorvel version and the host's name and version";

namespace {

int g_problems = 0;

std::string Problems() {
    return std::to_string(g_problems) + (g_problems == 1 ? " problem" : " problems");
}

}  // namespace

void Pass(const std::string &line) { std::printf("ok    %s\n", line.c_str()); }

void Fail(const std::string &line, const std::string &advice) {
    ++g_problems;
    PrintFailure(line.c_str(), advice.c_str());
}

void PrintFailure(const char *line, const char *advice) {
    std::printf("FAIL  %s\n      what to do: %s\n", line, advice);
}

void Note(const std::string &line) { std::printf("note  %s\n", line.c_str()); }
bool AnyProblems() { return g_problems > 0; }

int StopAfterProblems(const std::string &why) {
    std::printf("quorvel-check: %s; %s\n", Problems().c_str(), why.c_str());
    return kExitProblems;
}

int StopWithoutQtCore() {
    std::printf("quorvel-check: nothing checked: there is no Qt Core to check against\n");
    return kExitNoQtCore;
}

int StopOnError(const char *what) {
    // Plain text only: the error may be that memory ran out.
    ++g_problems;
    std::printf("FAIL  quorvel-check: %s\n      what to do: %s\n", what, kAdviseReport);
    std::printf("quorvel-check: %d %s; stopped by an error of its own\n", g_problems,
                g_problems == 1 ? "problem" : "problems");
    return kExitProblems;
}

int Verdict() {
    if (g_problems == 0) {
        std::printf("quorvel-check: all is well: this Quorvel.dll fits this host\n");
        return kExitAllWell;
    }
    std::printf("quorvel-check: %s; see what to do above\n", Problems().c_str());
    return kExitProblems;
}

std::string LoaderError() {
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

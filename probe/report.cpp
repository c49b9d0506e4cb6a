#include "report.h"

#include <cstdio>

namespace probe {

namespace {

const char kAdviseUnreachable[] =
    "check the address and port (the host's Modbus TCP port, 502 unless it is set otherwise), "
    "that the host is running with Quorvel loaded, and that no firewall is in between";

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char *StatusWord(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Fail:
            return "FAIL";
        case Status::NotRun:
            return "not run";
    }
    return "";
}

}  // namespace

Report::Report(std::string target, int station, bool json)
    : target_(std::move(target)), station_(station), json_(json) {
    if (!json_) std::printf("quorvel-probe: %s, station %d\n", target_.c_str(), station_);
}

void Report::Add(const Result &result) {
    results_.push_back(result);
    if (json_) return;
    // A line as each check ends, so that a slow host shows where the probe is.
    const std::string relies =
        result.reliesOn.empty() ? "" : " [relies on: " + result.reliesOn + "]";
    const char *word = result.status == Status::Ok     ? "ok   "
                       : result.status == Status::Fail ? "FAIL "
                                                       : "--   ";
    std::printf("%s %s: %s%s\n", word, result.name.c_str(), result.detail.c_str(), relies.c_str());
    if (result.status == Status::Fail) std::printf("      what to do: %s\n", result.advice.c_str());
    std::fflush(stdout);
}

void Report::Unreachable(const std::string &why) { unreachable_ = why; }

int Report::Finish() {
    int problems = 0;
    for (const Result &r : results_)
        if (r.status == Status::Fail) ++problems;
    const int status = !unreachable_.empty() ? kExitUnusable
                       : problems > 0        ? kExitProblems
                                             : kExitWell;
    if (json_) {
        std::printf("{\"target\": %s, \"station\": %d, \"exit_status\": %d, \"problems\": %d",
                    JsonString(target_).c_str(), station_, status, problems);
        if (!unreachable_.empty())
            std::printf(", \"unreachable\": %s, \"advice\": %s", JsonString(unreachable_).c_str(),
                        JsonString(kAdviseUnreachable).c_str());
        std::printf(", \"checks\": [");
        for (size_t i = 0; i < results_.size(); ++i) {
            const Result &r = results_[i];
            std::printf("%s\n  {\"name\": %s, \"status\": %s, \"detail\": %s", i == 0 ? "" : ",",
                        JsonString(r.name).c_str(), JsonString(StatusWord(r.status)).c_str(),
                        JsonString(r.detail).c_str());
            if (r.status == Status::Fail)
                std::printf(", \"advice\": %s", JsonString(r.advice).c_str());
            for (const Figure &f : r.figures)
                std::printf(", %s: %.6f", JsonString(f.name).c_str(), f.value);
            if (!r.reliesOn.empty())
                std::printf(", \"relies_on\": %s", JsonString(r.reliesOn).c_str());
            std::printf("}");
        }
        std::printf("]}\n");
    } else if (!unreachable_.empty()) {
        std::printf("FAIL  connect: %s\n      what to do: %s\n", unreachable_.c_str(),
                    kAdviseUnreachable);
        std::printf("quorvel-probe: could not connect\n");
    } else if (problems == 0) {
        std::printf("quorvel-probe: all is well: this host serves Quorvel's replies as promised\n");
    } else {
        std::printf("quorvel-probe: %d problem%s; see what to do above\n", problems,
                    problems == 1 ? "" : "s");
    }
    std::fflush(stdout);
    // The report stays on standard output; the reason for exit status 2 goes to standard error
    // too, for a script that keeps only that.
    if (!unreachable_.empty())
        std::fprintf(stderr, "quorvel-probe: could not connect: %s\n", unreachable_.c_str());
    return status;
}

}  // namespace probe

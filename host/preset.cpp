#include "preset.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool ParseNumber(const std::string &text, unsigned long high, unsigned long *out) {
    if (text.empty() || text[0] == '-') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

bool LoadPreset(const std::string &path, std::vector<uint8_t> *bits,
                std::vector<uint16_t> *registers, std::string *error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read preset file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        std::istringstream words(line);
        std::string kind, address, value, extra;
        if (!(words >> kind)) continue;  // blank or comment
        words >> address >> value >> extra;
        unsigned long a = 0, v = 0;
        const bool isCoil = kind == "coil";
        const bool ok = (isCoil || kind == "register") && extra.empty() &&
                        ParseNumber(address, (isCoil ? bits->size() : registers->size()) - 1, &a) &&
                        ParseNumber(value, isCoil ? 1 : 0xFFFF, &v);
        if (!ok) {
            *error = path + ":" + std::to_string(number) +
                     ": expected 'coil ADDRESS 0|1' or 'register ADDRESS VALUE', got '" + line +
                     "'";
            return false;
        }
        if (isCoil)
            (*bits)[a] = static_cast<uint8_t>(v);
        else
            (*registers)[a] = static_cast<uint16_t>(v);
    }
    return true;
}

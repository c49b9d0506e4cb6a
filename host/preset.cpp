#include "preset.h"

#include <fstream>
#include <sstream>

namespace {

// The byte-order marks a file may begin with: UTF-8's, and UTF-16's in either byte order.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
const char kUtf16LittleEndianMark[] = "\xFF\xFE";
const char kUtf16BigEndianMark[] = "\xFE\xFF";

// Decimal digits, or "0x" and hex digits: no sign, space, octal or other base, so what is
// accepted is what it looks like ("010" is ten). False for anything else and for a value above
// high, checked digit by digit so that no length of digits can wrap.
bool ParseNumber(const std::string &text, unsigned long high, unsigned long *out) {
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long base = hex ? 16 : 10;
    const size_t first = hex ? 2 : 0;
    if (text.size() == first) return false;  // empty, or "0x" with no digits
    unsigned long value = 0;
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        unsigned long digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned long>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned long>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned long>(c - 'A' + 10);
        else
            return false;
        if (digit > high || value > (high - digit) / base) return false;  // past high
        value = value * base + digit;
    }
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
    return LoadPreset(file, path, bits, registers, error);
}

bool LoadPreset(std::istream &lines, const std::string &name, std::vector<uint8_t> *bits,
                std::vector<uint16_t> *registers, std::string *error) {
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A file written on Windows: its lines end in CR LF, and an editor may have begun it
        // with the UTF-8 byte-order mark. Both go, so that such a file reads as it looks and a
        // bad line is quoted as the user sees it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 && line.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0)
            line.erase(0, sizeof kByteOrderMark - 1);
        // UTF-16, as Windows PowerShell's '>' writes: every line would be bad, so say why once.
        if (number == 1 && (line.compare(0, 2, kUtf16LittleEndianMark) == 0 ||
                            line.compare(0, 2, kUtf16BigEndianMark) == 0)) {
            *error = name + ": the file is UTF-16; save it as plain text (ASCII or UTF-8)";
            return false;
        }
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
            *error = name + ":" + std::to_string(number) +
                     ": expected 'coil ADDRESS 0|1' or 'register ADDRESS VALUE' (ADDRESS 0 to " +
                     std::to_string(registers->size() - 1) +
                     ", VALUE 0 to 65535, in decimal or after 0x in hex), got '" + line + "'";
            return false;
        }
        if (isCoil)
            (*bits)[a] = static_cast<uint8_t>(v);
        else
            (*registers)[a] = static_cast<uint16_t>(v);
    }
    return true;
}

// Initial table values from a text file: "coil ADDRESS 0|1" and "register ADDRESS VALUE" lines.
#ifndef QUORVEL_HOST_PRESET_H
#define QUORVEL_HOST_PRESET_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Applies the file to the tables; on the first bad line returns false with its line number.
bool LoadPreset(const std::string &path, std::vector<uint8_t> *bits,
                std::vector<uint16_t> *registers, std::string *error);

// The same for lines already open, named `name` in the message. Lines before a bad one have
// been applied when it returns false; the caller does not start on a failed preset.
bool LoadPreset(std::istream &lines, const std::string &name, std::vector<uint8_t> *bits,
                std::vector<uint16_t> *registers, std::string *error);

#endif  // QUORVEL_HOST_PRESET_H

#include "pe_imports.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The file's bytes, read through bounds-checked accessors: a file that is not what it claims
// to be gives an error, never a read past its end.
class Image {
  public:
    explicit Image(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool Read(size_t offset, T *out) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    bool ReadText(size_t offset, std::string *out) const {
        if (offset >= bytes_.size()) return false;
        const char *begin = bytes_.data() + offset;
        const void *end = std::memchr(begin, '\0', bytes_.size() - offset);
        if (end == nullptr) return false;
        out->assign(begin, static_cast<const char *>(end));
        return true;
    }

  private:
    std::vector<char> bytes_;
};

// The file offset of a relative virtual address, through the section that holds it.
bool FileOffset(const std::vector<IMAGE_SECTION_HEADER> &sections, DWORD rva, size_t *offset) {
    for (const IMAGE_SECTION_HEADER &section : sections) {
        const DWORD size =
            section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
            *offset = section.PointerToRawData + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadImports(const std::string &path, std::vector<ImportedLibrary> *libraries,
                 std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    const Image image(std::vector<char>(std::istreambuf_iterator<char>(file), {}));
    const std::string bad = path + " is not a 32-bit Windows DLL for i386";

    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !image.Read(static_cast<size_t>(dos.e_lfanew), &nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        (nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) {
        *error = bad;
        return false;
    }
    const size_t sectionTable = static_cast<size_t>(dos.e_lfanew) +
                                offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!image.Read(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), &sections[i])) {
            *error = bad + " (its section table is cut short)";
            return false;
        }
    }

    libraries->clear();
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return true;
    const IMAGE_DATA_DIRECTORY directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return true;
    size_t descriptorAt = 0;
    if (!FileOffset(sections, directory.VirtualAddress, &descriptorAt)) {
        *error = bad + " (its import table lies in no section)";
        return false;
    }
    const std::string cut = path + ": its import table does not read whole";
    for (;; descriptorAt += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!image.Read(descriptorAt, &descriptor)) {
            *error = cut;
            return false;
        }
        if (descriptor.Name == 0) return true;  // the table ends with an empty entry
        ImportedLibrary library;
        size_t at = 0;
        if (!FileOffset(sections, descriptor.Name, &at) || !image.ReadText(at, &library.name)) {
            *error = cut;
            return false;
        }
        // The lookup table; binders overwrite the address table, so it is read only without one.
        const DWORD lookup = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                                : descriptor.FirstThunk;
        size_t thunkAt = 0;
        if (!FileOffset(sections, lookup, &thunkAt)) {
            *error = cut;
            return false;
        }
        for (;; thunkAt += sizeof(IMAGE_THUNK_DATA32)) {
            IMAGE_THUNK_DATA32 thunk;
            if (!image.Read(thunkAt, &thunk)) {
                *error = cut;
                return false;
            }
            if (thunk.u1.AddressOfData == 0) break;
            if (IMAGE_SNAP_BY_ORDINAL32(thunk.u1.Ordinal)) {
                library.names.push_back("#" + std::to_string(IMAGE_ORDINAL32(thunk.u1.Ordinal)));
                continue;
            }
            std::string name;
            // IMAGE_IMPORT_BY_NAME: a two-byte hint, then the name.
            const size_t hintSize = sizeof(WORD);
            if (!FileOffset(sections, thunk.u1.AddressOfData, &at) ||
                !image.ReadText(at + hintSize, &name)) {
                *error = cut;
                return false;
            }
            library.names.push_back(name);
        }
        libraries->push_back(library);
    }
}

#include "pe_tables.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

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

bool LoadFile(const std::string &path, std::vector<char> *bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->assign(std::istreambuf_iterator<char>(file), {});
    return true;
}

// A PE32 DLL for i386: its bytes, headers and sections.
struct Dll {
    explicit Dll(std::vector<char> bytes) : image(std::move(bytes)) {}

    Image image;
    IMAGE_NT_HEADERS32 nt;
    std::vector<IMAGE_SECTION_HEADER> sections;

    // The file offset of a relative virtual address, through the section whose raw data holds
    // it. A section's memory past its raw data (all of it, in a section with none) is zeros the
    // loader supplies: no byte of the file is read for it.
    bool FileOffset(DWORD rva, size_t *offset) const {
        for (const IMAGE_SECTION_HEADER &section : sections) {
            if (section.PointerToRawData == 0) continue;  // uninitialised data only
            DWORD size = section.SizeOfRawData;
            if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < size)
                size = section.Misc.VirtualSize;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                *offset = section.PointerToRawData + (rva - section.VirtualAddress);
                return true;
            }
        }
        return false;
    }
    bool ReadTextAt(DWORD rva, std::string *out) const {
        size_t at = 0;
        return FileOffset(rva, &at) && image.ReadText(at, out);
    }
};

std::string NotADll(const std::string &path) {
    return path + " is not a 32-bit Windows DLL for i386";
}

bool Open(const std::string &path, Dll *dll, std::string *error) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 &nt = dll->nt;
    if (!dll->image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !dll->image.Read(static_cast<size_t>(dos.e_lfanew), &nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE || nt.FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        (nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) {
        *error = NotADll(path);
        return false;
    }
    const size_t sectionTable = static_cast<size_t>(dos.e_lfanew) +
                                offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
    dll->sections.resize(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < dll->sections.size(); ++i) {
        if (!dll->image.Read(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), &dll->sections[i])) {
            *error = NotADll(path) + " (its section table is cut short)";
            return false;
        }
    }
    return true;
}

// Opens the DLL and finds where its data directory `entry` (an IMAGE_DIRECTORY_ENTRY_ index,
// the `table`) starts in the file, if it has one (*present). False, with the reason, when the
// file is not a DLL or the table lies in no section's raw data.
bool OpenTable(const std::string &path, unsigned entry, const char *table, Dll *dll, bool *present,
               size_t *at, std::string *error) {
    *present = false;
    if (!Open(path, dll, error)) return false;
    if (dll->nt.OptionalHeader.NumberOfRvaAndSizes <= entry) return true;
    const IMAGE_DATA_DIRECTORY directory = dll->nt.OptionalHeader.DataDirectory[entry];
    if (directory.VirtualAddress == 0) return true;
    if (!dll->FileOffset(directory.VirtualAddress, at)) {
        *error = NotADll(path) + " (its " + table + " lies in no section)";
        return false;
    }
    *present = true;
    return true;
}

}  // namespace

std::string Import::Shown() const { return name.empty() ? "#" + std::to_string(ordinal) : name; }

bool ReadImports(const std::string &path, std::vector<ImportedLibrary> *libraries,
                 std::string *error) {
    std::vector<char> bytes;
    if (!LoadFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    return ReadImports(path, bytes, libraries, error);
}

bool ReadImports(const std::string &path, const std::vector<char> &bytes,
                 std::vector<ImportedLibrary> *libraries, std::string *error) {
    Dll dll(bytes);
    bool present = false;
    size_t descriptorAt = 0;
    libraries->clear();
    if (!OpenTable(path, IMAGE_DIRECTORY_ENTRY_IMPORT, "import table", &dll, &present,
                   &descriptorAt, error))
        return false;
    if (!present) return true;
    const std::string cut = path + ": its import table does not read whole";
    for (;; descriptorAt += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!dll.image.Read(descriptorAt, &descriptor)) {
            *error = cut;
            return false;
        }
        if (descriptor.Name == 0) return true;  // the table ends with an empty entry
        ImportedLibrary library;
        if (!dll.ReadTextAt(descriptor.Name, &library.name)) {
            *error = cut;
            return false;
        }
        // The lookup table; binders overwrite the address table, so it is read only without one.
        const DWORD lookup = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                                : descriptor.FirstThunk;
        size_t thunkAt = 0;
        if (!dll.FileOffset(lookup, &thunkAt)) {
            *error = cut;
            return false;
        }
        for (;; thunkAt += sizeof(IMAGE_THUNK_DATA32)) {
            IMAGE_THUNK_DATA32 thunk;
            if (!dll.image.Read(thunkAt, &thunk)) {
                *error = cut;
                return false;
            }
            if (thunk.u1.AddressOfData == 0) break;
            Import import;
            if (IMAGE_SNAP_BY_ORDINAL32(thunk.u1.Ordinal)) {
                import.ordinal = IMAGE_ORDINAL32(thunk.u1.Ordinal);
                library.imports.push_back(import);
                continue;
            }
            // IMAGE_IMPORT_BY_NAME: a two-byte hint, then the name.
            const DWORD hintSize = sizeof(WORD);
            if (!dll.ReadTextAt(thunk.u1.AddressOfData + hintSize, &import.name)) {
                *error = cut;
                return false;
            }
            library.imports.push_back(import);
        }
        libraries->push_back(library);
    }
}

bool ReadExportNames(const std::string &path, std::vector<std::string> *names, std::string *error) {
    std::vector<char> bytes;
    if (!LoadFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    Dll dll(std::move(bytes));
    bool present = false;
    size_t directoryAt = 0;
    names->clear();
    if (!OpenTable(path, IMAGE_DIRECTORY_ENTRY_EXPORT, "export table", &dll, &present, &directoryAt,
                   error))
        return false;
    if (!present) return true;
    const std::string cut = path + ": its export table does not read whole";
    IMAGE_EXPORT_DIRECTORY directory;
    size_t namesAt = 0;
    if (!dll.image.Read(directoryAt, &directory) ||
        (directory.NumberOfNames != 0 && !dll.FileOffset(directory.AddressOfNames, &namesAt))) {
        *error = cut;
        return false;
    }
    // The name pointer table: one RVA of a name per named export. Its length is bounded by the
    // file, as each entry must be read from it.
    for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        std::string name;
        if (!dll.image.Read(namesAt + i * sizeof(DWORD), &nameRva) ||
            !dll.ReadTextAt(nameRva, &name)) {
            *error = cut;
            return false;
        }
        names->push_back(name);
    }
    return true;
}

#include "pe_tables.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The file's bytes, read through bounds-checked accessors: a file that is not what it claims
// to be gives an error, never a read past its end.
class Image {
  public:
    bool Load(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        bytes_.assign(std::istreambuf_iterator<char>(file), {});
        return true;
    }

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

// A PE32 DLL for i386: its bytes, headers and sections.
struct Dll {
    Image image;
    IMAGE_NT_HEADERS32 nt;
    std::vector<IMAGE_SECTION_HEADER> sections;

    // The file offset of a relative virtual address, through the section that holds it.
    bool FileOffset(DWORD rva, size_t *offset) const {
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
    bool ReadTextAt(DWORD rva, std::string *out) const {
        size_t at = 0;
        return FileOffset(rva, &at) && image.ReadText(at, out);
    }
};

std::string NotADll(const std::string &path) {
    return path + " is not a 32-bit Windows DLL for i386";
}

bool Open(const std::string &path, Dll *dll, std::string *error) {
    if (!dll->image.Load(path)) {
        *error = "cannot read " + path;
        return false;
    }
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
// the `table`) starts in the file: *at is 0 when the DLL has none. False, with the reason, when
// the file is not a DLL or the table lies in no section.
bool OpenTable(const std::string &path, unsigned entry, const char *table, Dll *dll, size_t *at,
               std::string *error) {
    *at = 0;
    if (!Open(path, dll, error)) return false;
    if (dll->nt.OptionalHeader.NumberOfRvaAndSizes <= entry) return true;
    const IMAGE_DATA_DIRECTORY directory = dll->nt.OptionalHeader.DataDirectory[entry];
    if (directory.VirtualAddress == 0) return true;
    if (dll->FileOffset(directory.VirtualAddress, at) && *at != 0) return true;
    *error = NotADll(path) + " (its " + table + " lies in no section)";
    return false;
}

}  // namespace

bool ReadImports(const std::string &path, std::vector<ImportedLibrary> *libraries,
                 std::string *error) {
    Dll dll;
    size_t descriptorAt = 0;
    if (!OpenTable(path, IMAGE_DIRECTORY_ENTRY_IMPORT, "import table", &dll, &descriptorAt, error))
        return false;
    libraries->clear();
    if (descriptorAt == 0) return true;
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
            if (IMAGE_SNAP_BY_ORDINAL32(thunk.u1.Ordinal)) {
                library.names.push_back("#" + std::to_string(IMAGE_ORDINAL32(thunk.u1.Ordinal)));
                continue;
            }
            std::string name;
            // IMAGE_IMPORT_BY_NAME: a two-byte hint, then the name.
            const DWORD hintSize = sizeof(WORD);
            if (!dll.ReadTextAt(thunk.u1.AddressOfData + hintSize, &name)) {
                *error = cut;
                return false;
            }
            library.names.push_back(name);
        }
        libraries->push_back(library);
    }
}

bool ReadExportNames(const std::string &path, std::vector<std::string> *names, std::string *error) {
    Dll dll;
    size_t directoryAt = 0;
    if (!OpenTable(path, IMAGE_DIRECTORY_ENTRY_EXPORT, "export table", &dll, &directoryAt, error))
        return false;
    names->clear();
    if (directoryAt == 0) return true;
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

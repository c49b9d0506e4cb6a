// A 32-bit Windows DLL's import and export tables, read from its file: what the loader will look
// up when it loads the DLL, so that quorvel-check can look each name up itself and name the ones
// missing, and the names a DLL exports, which tell the compiler that built it.
#ifndef QUORVEL_CHECK_PE_TABLES_H
#define QUORVEL_CHECK_PE_TABLES_H

#include <string>
#include <vector>

// One import: by name, or by ordinal (then the name is empty).
struct Import {
    std::string name;
    unsigned ordinal = 0;
    // The name, or "#" and the ordinal.
    std::string Shown() const;
};

struct ImportedLibrary {
    std::string name;  // as the import table spells it, e.g. QtCore4.dll
    std::vector<Import> imports;
};

// False, with the reason, unless the file is a PE32 DLL for i386 whose import table reads whole.
bool ReadImports(const std::string &path, std::vector<ImportedLibrary> *libraries,
                 std::string *error);
// The same of a file's bytes; `file` names it in the reason.
bool ReadImports(const std::string &file, const std::vector<char> &bytes,
                 std::vector<ImportedLibrary> *libraries, std::string *error);

// The names the DLL exports (those exported by ordinal only have none). False, with the reason,
// unless the file is a PE32 DLL for i386 whose export table reads whole.
bool ReadExportNames(const std::string &path, std::vector<std::string> *names, std::string *error);

#endif  // QUORVEL_CHECK_PE_TABLES_H

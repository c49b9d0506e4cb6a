#include "plugin_imports.h"

#include <cxxabi.h>

#include <cstdlib>
#include <vector>

#include "pe_tables.h"
#include "report.h"

namespace {

bool SameFileName(const std::string &a, const char *b) { return lstrcmpiA(a.c_str(), b) == 0; }

// A missing import's C++ name, for the report: the symbols are MinGW's (the Itanium scheme), which
// the check's own runtime demangles, so no list of them is kept here. Empty for a plain C name.
std::string CppName(const std::string &symbol) {
    int status = 0;
    char *name = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (name == nullptr) return std::string();
    std::string cpp = status == 0 ? name : "";
    std::free(name);
    return cpp;
}

}  // namespace

std::vector<std::string> UnresolvedImports(const QtCore &qt,
                                           const std::vector<ImportedLibrary> &libraries,
                                           int *count) {
    *count = 0;
    std::vector<std::string> missing;
    for (const ImportedLibrary &library : libraries) {
        HMODULE module = SameFileName(library.name, kQtCoreFile)
                             ? qt.module
                             : LoadLibraryA(library.name.c_str());
        if (module == nullptr) {
            missing.push_back(library.name + " (not found: " + LoaderError() + ")");
            continue;
        }
        for (const Import &import : library.imports) {
            ++*count;
            const char *lookup =
                import.name.empty() ? MAKEINTRESOURCEA(import.ordinal) : import.name.c_str();
            if (GetProcAddress(module, lookup) != nullptr) continue;
            const std::string cppName = CppName(import.name);
            missing.push_back(import.Shown() + (!cppName.empty() ? " (" + cppName + ")" : "") +
                              " from " + library.name);
        }
    }
    return missing;
}

bool CheckImports(const QtCore &qt, const std::string &plugin) {
    std::vector<ImportedLibrary> libraries;
    std::string error;
    if (!ReadImports(plugin, &libraries, &error)) {
        Fail(error, PutEitherDll());
        return false;
    }
    int count = 0;
    const std::vector<std::string> missing = UnresolvedImports(qt, libraries, &count);
    if (missing.empty()) {
        Pass("imports: all " + std::to_string(count) + " of Quorvel.dll's imports resolve, " +
             "Qt Core's in " + qt.path);
        return true;
    }
    std::string list;
    for (const std::string &name : missing) list += "\n      missing: " + name;
    Fail("imports: " + std::to_string(missing.size()) + " of Quorvel.dll's imports " +
             (missing.size() == 1 ? "does" : "do") + " not resolve" + list,
         "every Qt 4 exports these: this QtCore4.dll is not a complete Qt Core 4; use the host's "
         "own, as shipped with it");
    return false;
}

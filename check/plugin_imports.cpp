#include "plugin_imports.h"

#include <vector>

#include "pe_tables.h"
#include "report.h"

namespace {

bool SameFileName(const std::string &a, const char *b) { return lstrcmpiA(a.c_str(), b) == 0; }

// The Qt names of what Quorvel.dll imports from Qt Core, for the report.
const char *QtName(const std::string &symbol) {
    static const char *const kNames[][2] = {
        {"_Z7qMallocj", "qMalloc(size_t)"},
        {"_Z5qFreePv", "qFree(void*)"},
        {"_ZN7QString4freeEPNS_4DataE", "QString::free(QString::Data*)"},
        {"_ZN10QByteArray11shared_nullE", "QByteArray::shared_null"},
        {"_ZN7QString11shared_nullE", "QString::shared_null"},
        {"_ZN9QListData11shared_nullE", "QListData::shared_null"}};
    for (const auto &name : kNames)
        if (symbol == name[0]) return name[1];
    return nullptr;
}

}  // namespace

bool CheckImports(const QtCore &qt, const std::string &plugin) {
    std::vector<ImportedLibrary> libraries;
    std::string error;
    if (!ReadImports(plugin, &libraries, &error)) {
        Fail(error, PutEitherDll());
        return false;
    }
    int count = 0;
    std::vector<std::string> missing;
    for (const ImportedLibrary &library : libraries) {
        HMODULE module = SameFileName(library.name, kQtCoreFile)
                             ? qt.module
                             : LoadLibraryA(library.name.c_str());
        if (module == nullptr) {
            missing.push_back(library.name + " (not found: " + LoaderError() + ")");
            continue;
        }
        for (const std::string &name : library.names) {
            ++count;
            const char *lookup =
                name[0] == '#' ? MAKEINTRESOURCEA(std::stoi(name.substr(1))) : name.c_str();
            if (GetProcAddress(module, lookup) != nullptr) continue;
            const char *qtName = QtName(name);
            missing.push_back(name + (qtName != nullptr ? std::string(" (") + qtName + ")" : "") +
                              " from " + library.name);
        }
    }
    if (missing.empty()) {
        Pass("imports: all " + std::to_string(count) + " of Quorvel.dll's imports resolve, " +
             "Qt Core's in " + qt.path);
        return true;
    }
    std::string list;
    for (const std::string &name : missing) list += "\n      missing: " + name;
    Fail("imports: " + std::to_string(missing.size()) + " of Quorvel.dll's imports do not resolve" +
             list,
         "every Qt 4 exports these: this QtCore4.dll is not a complete Qt Core 4; use the host's "
         "own, as shipped with it");
    return false;
}

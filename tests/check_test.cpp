// quorvel-check's parts called in-process, under Wine: its reading of import tables from DLL
// files crafted here byte by byte (the cases no linker makes), its lookup of imports, its
// judgement of the object Quorvel.dll's constructor built, its naming of a Qt Core built by
// MSVC, and its command line. The whole check is run as an integrator runs it by the run table
// in CMakeLists.txt.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/options.h"
#include "check/pe_tables.h"
#include "check/plugin_constructor.h"
#include "check/plugin_imports.h"
#include "check/qt_core.h"

namespace {

// A row's name, a sentence in snake case, as its test's name.
template <typename Case>
std::string RowName(const testing::TestParamInfo<Case> &row) {
    return row.param.name;
}

// ---- Import tables of crafted DLL files

// A crafted file's layout: the DOS header, the PE headers at kNtAt, the section table after them,
// and the first section's raw data at kRawAt, mapped at kTableRva.
const DWORD kNtAt = 0x40;
const DWORD kRawAt = 0x200;
const DWORD kTableRva = 0x1000;
// A section with no raw data (uninitialised data), mapped after it.
const DWORD kNoRawDataRva = 0x2000;
const DWORD kNoRawDataSize = 0x100;
// Past every section.
const DWORD kNowhereRva = 0x9000;

void Put(std::vector<char> &bytes, size_t at, const void *value, size_t size) {
    std::memcpy(bytes.data() + at, value, size);
}

// An import table laid out as a linker lays one out at `rva`: the descriptors and their empty
// last entry, each library's lookup table, the libraries' names, then the imports' hints and
// names; the file's last byte is the NUL of the last name.
std::vector<char> ImportTable(DWORD rva, const std::vector<ImportedLibrary> &libraries) {
    std::vector<char> table((libraries.size() + 1) * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    std::vector<size_t> lookupAt, nameAt;
    for (const ImportedLibrary &library : libraries) {
        lookupAt.push_back(table.size());
        table.resize(table.size() + (library.imports.size() + 1) * sizeof(IMAGE_THUNK_DATA32));
    }
    for (const ImportedLibrary &library : libraries) {
        nameAt.push_back(table.size());
        table.insert(table.end(), library.name.begin(), library.name.end());
        table.push_back('\0');
    }
    for (size_t i = 0; i < libraries.size(); ++i) {
        IMAGE_IMPORT_DESCRIPTOR descriptor = {};
        descriptor.OriginalFirstThunk = rva + lookupAt[i];
        descriptor.FirstThunk = rva + lookupAt[i];
        descriptor.Name = rva + nameAt[i];
        Put(table, i * sizeof descriptor, &descriptor, sizeof descriptor);
        for (size_t j = 0; j < libraries[i].imports.size(); ++j) {
            const Import &import = libraries[i].imports[j];
            DWORD thunk = IMAGE_ORDINAL_FLAG32 | import.ordinal;
            if (!import.name.empty()) {
                thunk = rva + table.size();
                table.insert(table.end(), 2, '\0');  // the hint
                table.insert(table.end(), import.name.begin(), import.name.end());
                table.push_back('\0');
            }
            Put(table, lookupAt[i] + j * sizeof thunk, &thunk, sizeof thunk);
        }
    }
    return table;
}

// A PE32 DLL for i386: its import directory at directoryRva (0: none), the table's section,
// and with noRawData a section without raw data after it. Only what a table reader reads is
// filled in.
std::vector<char> Dll(const std::vector<char> &table, DWORD directoryRva, bool noRawData) {
    std::vector<char> file(kRawAt + table.size());
    Put(file, kRawAt, table.data(), table.size());
    IMAGE_DOS_HEADER dos = {};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = kNtAt;
    Put(file, 0, &dos, sizeof dos);
    IMAGE_NT_HEADERS32 nt = {};
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
    nt.FileHeader.NumberOfSections = noRawData ? 2 : 1;
    nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
    nt.FileHeader.Characteristics = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
    nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = directoryRva;
    nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size =
        static_cast<DWORD>(table.size());
    Put(file, kNtAt, &nt, sizeof nt);
    IMAGE_SECTION_HEADER sections[2] = {};
    std::memcpy(sections[0].Name, ".idata", 6);
    sections[0].VirtualAddress = kTableRva;
    sections[0].Misc.VirtualSize = static_cast<DWORD>(table.size());
    sections[0].PointerToRawData = kRawAt;
    sections[0].SizeOfRawData = static_cast<DWORD>(table.size());
    std::memcpy(sections[1].Name, ".bss", 4);
    sections[1].VirtualAddress = kNoRawDataRva;
    sections[1].Misc.VirtualSize = kNoRawDataSize;
    Put(file, kNtAt + sizeof nt, sections, nt.FileHeader.NumberOfSections * sizeof sections[0]);
    return file;
}

Import ByName(const char *name) {
    Import import;
    import.name = name;
    return import;
}
Import ByOrdinal(unsigned ordinal) {
    Import import;
    import.ordinal = ordinal;
    return import;
}

const std::vector<ImportedLibrary> kTwoLibraries = {
    {"QtCore4.dll",
     {ByName("_Z5qFreePv"), ByOrdinal(5), ByName("_ZN7QString4freeEPNS_4DataE"), ByOrdinal(123)}},
    {"KERNEL32.dll", {ByName("ExitProcess")}}};
// Imports by ordinal alone: the file ends with the library's name.
const std::vector<ImportedLibrary> kOrdinalsOnly = {{"QtCore4.dll", {ByOrdinal(5)}}};

// The libraries and their imports as one line: names as they are, ordinals as "#N".
std::string Listed(const std::vector<ImportedLibrary> &libraries) {
    std::string listed;
    for (const ImportedLibrary &library : libraries) {
        listed += library.name + ":";
        for (const Import &import : library.imports)
            listed += " " + (import.name.empty() ? "#" + std::to_string(import.ordinal)
                                                 : "'" + import.name + "'");
        listed += ";";
    }
    return listed;
}

struct ImportTableCase {
    const char *name;
    std::vector<char> (*file)();
    const char *imports;  // what Listed gives when the table reads, or null
    const char *error;    // the end of the reason when it does not
};

std::vector<char> Cut(std::vector<char> file) {
    file.pop_back();  // the last name's NUL
    return file;
}

const ImportTableCase kImportTableCases[] = {
    {"each_library_with_its_imports_by_name_and_by_ordinal",
     [] { return Dll(ImportTable(kTableRva, kTwoLibraries), kTableRva, false); },
     "QtCore4.dll: '_Z5qFreePv' #5 '_ZN7QString4freeEPNS_4DataE' #123;KERNEL32.dll: "
     "'ExitProcess';"},
    {"no_import_directory_is_no_imports",
     [] { return Dll(ImportTable(kTableRva, kTwoLibraries), 0, false); }, ""},
    {"a_table_at_the_start_of_a_section_with_no_raw_data_lies_in_no_section",
     [] { return Dll(ImportTable(kTableRva, kTwoLibraries), kNoRawDataRva, true); }, nullptr,
     "(its import table lies in no section)"},
    {"a_table_inside_a_section_with_no_raw_data_lies_in_no_section",
     [] { return Dll(ImportTable(kTableRva, kTwoLibraries), kNoRawDataRva + 0x20, true); }, nullptr,
     "(its import table lies in no section)"},
    {"a_table_past_every_section_lies_in_no_section",
     [] { return Dll(ImportTable(kTableRva, kTwoLibraries), kNowhereRva, true); }, nullptr,
     "(its import table lies in no section)"},
    {"an_import_name_running_to_the_end_of_the_file_does_not_read_whole",
     [] { return Cut(Dll(ImportTable(kTableRva, kTwoLibraries), kTableRva, false)); }, nullptr,
     ": its import table does not read whole"},
    {"a_library_name_running_to_the_end_of_the_file_does_not_read_whole",
     [] { return Cut(Dll(ImportTable(kTableRva, kOrdinalsOnly), kTableRva, false)); }, nullptr,
     ": its import table does not read whole"},
};

void PrintTo(const ImportTableCase &row, std::ostream *out) { *out << row.name; }

class ImportTableTest : public testing::TestWithParam<ImportTableCase> {};

TEST_P(ImportTableTest, ReadsAsTheLoaderWould) {
    const ImportTableCase &row = GetParam();
    std::vector<ImportedLibrary> libraries = {{"left over", {}}};
    std::string error;
    const bool read = ReadImports("crafted.dll", row.file(), &libraries, &error);
    if (row.imports != nullptr) {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(Listed(libraries), row.imports);
    } else {
        ASSERT_FALSE(read) << "read as " << Listed(libraries);
        EXPECT_EQ(error, std::string("crafted.dll") +
                             (row.error[0] == '(' ? " is not a 32-bit Windows DLL for i386 " : "") +
                             row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, ImportTableTest, testing::ValuesIn(kImportTableCases),
                         RowName<ImportTableCase>);

// ---- Imports looked up: Qt Core's in a DLL that exports ordinals 5 and 123 only

struct LookupCase {
    const char *name;
    std::vector<ImportedLibrary> libraries;
    int count;
    std::vector<std::string> missing;  // a line ending in "..." is matched up to it
};

const LookupCase kLookupCases[] = {
    {"ordinals_5_and_123_resolve", {{"QtCore4.dll", {ByOrdinal(5), ByOrdinal(123)}}}, 2, {}},
    {"ordinal_23_is_missing",
     {{"QtCore4.dll", {ByOrdinal(123), ByOrdinal(23)}}},
     2,
     {"#23 from QtCore4.dll"}},
    {"a_missing_name_is_shown_with_its_qt_name",
     {{"QtCore4.dll", {ByName("_ZN7QString4freeEPNS_4DataE"), ByOrdinal(5)}}},
     2,
     {"_ZN7QString4freeEPNS_4DataE (QString::free(QString::Data*)) from QtCore4.dll"}},
    {"a_library_that_does_not_load_is_missing_whole",
     {{"QuorvelCheckNoSuchLibrary.dll", {ByOrdinal(5)}}, {"QtCore4.dll", {ByOrdinal(5)}}},
     1,
     {"QuorvelCheckNoSuchLibrary.dll (not found: ..."}},
};

void PrintTo(const LookupCase &row, std::ostream *out) { *out << row.name; }

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FindsWhatTheLoaderWouldFind) {
    const LookupCase &row = GetParam();
    QtCore qt;
    qt.module = LoadLibraryA("quorvel_check_ordinals.dll");
    ASSERT_NE(qt.module, nullptr);
    int count = -1;
    const std::vector<std::string> missing = UnresolvedImports(qt, row.libraries, &count);
    EXPECT_EQ(count, row.count);
    ASSERT_EQ(missing.size(), row.missing.size());
    for (size_t i = 0; i < missing.size(); ++i) {
        const std::string &wanted = row.missing[i];
        if (wanted.size() > 3 && wanted.compare(wanted.size() - 3, 3, "...") == 0)
            EXPECT_EQ(missing[i].substr(0, wanted.size() - 3), wanted.substr(0, wanted.size() - 3));
        else
            EXPECT_EQ(missing[i], wanted);
    }
    FreeLibrary(qt.module);
}

INSTANTIATE_TEST_SUITE_P(OrdinalsDll, LookupTest, testing::ValuesIn(kLookupCases),
                         RowName<LookupCase>);

// ---- The object the constructor built, judged against this release's

// Stand-ins for Qt Core's shared empty blocks: only their addresses are compared.
alignas(8) unsigned char g_listEmpty[64], g_stringEmpty[64], g_bytesEmpty[64];

QtCore SharedEmptyBlocks() {
    QtCore qt;
    qt.listEmpty = reinterpret_cast<QListData::Data *>(g_listEmpty);
    qt.stringEmpty = reinterpret_cast<QString::Data *>(g_stringEmpty);
    qt.bytesEmpty = reinterpret_cast<QByteArray::Data *>(g_bytesEmpty);
    return qt;
}

// Raw memory, as the check gives the constructor: nothing here constructs a Qt container.
alignas(GuardedObject) unsigned char g_object[sizeof(GuardedObject)];

GuardedObject &Fresh() {
    std::memset(g_object, kUntouchedByte, sizeof g_object);
    return *reinterpret_cast<GuardedObject *>(g_object);
}

// The object as this release's constructor builds it, the room after it untouched.
GuardedObject &RightlyBuilt(const QtCore &qt) {
    GuardedObject &guarded = Fresh();
    HostViewOfQuorvel &o = guarded.object;
    std::memset(static_cast<void *>(&o), 0, sizeof o);
    for (void *&list : o.lists) list = qt.listEmpty;
    o.replyQueue = qt.listEmpty;
    o.scratchVar.hostString24.d = qt.stringEmpty;
    o.scratchVar.hostString28.d = qt.stringEmpty;
    o.scratchVar.hostBytes56.d = qt.bytesEmpty;
    return guarded;
}

struct SpoiltCase {
    const char *name;
    void (*spoil)(GuardedObject &);  // one field left wrong, the words after it right
};

const SpoiltCase kSpoiltCases[] = {
    {"bit_table_set", [](GuardedObject &g) { g.object.bitTable = g.room; }},
    {"register_table_set",
     [](GuardedObject &g) { g.object.registerTable = reinterpret_cast<quint16 *>(g.room); }},
    {"table_count_set", [](GuardedObject &g) { g.object.tableCount = 1; }},
    {"settings_set", [](GuardedObject &g) { g.object.settings = reinterpret_cast<ComInfo *>(&g); }},
    {"first_list_null", [](GuardedObject &g) { g.object.lists[0] = nullptr; }},
    {"last_list_null", [](GuardedObject &g) { g.object.lists[3] = nullptr; }},
    {"reply_queue_null", [](GuardedObject &g) { g.object.replyQueue = nullptr; }},
    {"first_scratch_word_set", [](GuardedObject &g) { g.object.scratchVar.hostData0[0] = 1; }},
    {"last_scratch_word_before_the_strings_set",
     [](GuardedObject &g) { g.object.scratchVar.hostData0[5] = 1; }},
    {"first_scratch_string_null",
     [](GuardedObject &g) { g.object.scratchVar.hostString24.d = nullptr; }},
    {"second_scratch_string_null",
     [](GuardedObject &g) { g.object.scratchVar.hostString28.d = nullptr; }},
    {"first_scratch_word_after_the_strings_set",
     [](GuardedObject &g) { g.object.scratchVar.hostData32[0] = -1; }},
    {"scratch_byte_array_null",
     [](GuardedObject &g) { g.object.scratchVar.hostBytes56.d = nullptr; }},
    {"first_callback_set", [](GuardedObject &g) { g.object.callback1 = &g; }},
    {"second_callback_set", [](GuardedObject &g) { g.object.callback2 = &g; }},
    {"busy_set", [](GuardedObject &g) { g.object.busy = 1; }},
    {"first_byte_after_the_object_written", [](GuardedObject &g) { g.room[0] = 0; }},
    {"last_byte_of_the_room_written",
     [](GuardedObject &g) { g.room[sizeof g.room - 1] = kUntouchedByte + 1; }},
};

TEST(ConstructedObject, BuiltAsThisReleaseBuildsIt) {
    const QtCore qt = SharedEmptyBlocks();
    EXPECT_TRUE(Built(RightlyBuilt(qt), qt));
    EXPECT_FALSE(Untouched(RightlyBuilt(qt)));
    EXPECT_TRUE(Untouched(Fresh()));
    EXPECT_FALSE(Built(Fresh(), qt));
}

TEST(ConstructedObject, UntouchedUntilItsLastByte) {
    GuardedObject &guarded = Fresh();
    guarded.room[sizeof guarded.room - 1] = 0;
    EXPECT_FALSE(Untouched(guarded));
}

void PrintTo(const SpoiltCase &row, std::ostream *out) { *out << row.name; }

class SpoiltObjectTest : public testing::TestWithParam<SpoiltCase> {};

TEST_P(SpoiltObjectTest, IsNotBuilt) {
    const QtCore qt = SharedEmptyBlocks();
    GuardedObject &guarded = RightlyBuilt(qt);
    GetParam().spoil(guarded);
    EXPECT_FALSE(Built(guarded, qt));
}

INSTANTIATE_TEST_SUITE_P(OneFieldWrong, SpoiltObjectTest, testing::ValuesIn(kSpoiltCases),
                         RowName<SpoiltCase>);

// ---- A Qt Core built by MSVC, known by its export names

struct ExportNamesCase {
    const char *name;
    std::vector<std::string> exports;
    const char *shown;  // empty: not named as built by MSVC
};

const ExportNamesCase kExportNamesCases[] = {
    {"msvc_names_show_qVersion",
     {"?qMalloc@@YAPAXI@Z", "?qVersion@@YAPBDXZ", "?qFree@@YAXPAX@Z"},
     "?qVersion@@YAPBDXZ"},
    {"msvc_names_without_qVersion_show_the_first",
     {"QuorvelPlainName", "?qMalloc@@YAPAXI@Z", "?qFree@@YAXPAX@Z"},
     "?qMalloc@@YAPAXI@Z"},
    {"one_mingw_name_among_them_is_not_msvc", {"?qVersion@@YAPBDXZ", "_Z8qVersionv"}, ""},
    {"mingw_names_are_not_msvc", {"_Z8qVersionv", "_Z7qMallocj"}, ""},
    {"plain_names_are_not_msvc", {"qVersion", "qMalloc"}, ""},
    {"no_names_are_not_msvc", {}, ""},
};

void PrintTo(const ExportNamesCase &row, std::ostream *out) { *out << row.name; }

class ExportNamesTest : public testing::TestWithParam<ExportNamesCase> {};

TEST_P(ExportNamesTest, NameTheCompiler) {
    EXPECT_EQ(MsvcDecoratedName(GetParam().exports), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(QtCore, ExportNamesTest, testing::ValuesIn(kExportNamesCases),
                         RowName<ExportNamesCase>);

// ---- The command line

struct CommandLineCase {
    const char *name;
    std::vector<const char *> arguments;
    const char *error;  // null: accepted, with the fields below
    bool help;
    const char *hostFolder;
    const char *dllFolder;
};

const CommandLineCase kCommandLineCases[] = {
    {"nothing_given_takes_the_defaults", {}, nullptr, false, "", ""},
    {"a_host_folder", {"C:\\Host"}, nullptr, false, "C:\\Host", ""},
    {"help", {"--help"}, nullptr, true, "", ""},
    {"help_short", {"-h"}, nullptr, true, "", ""},
    {"help_as_windows_asks", {"/?"}, nullptr, true, "", ""},
    {"the_dll_folder_after_the_host_folder",
     {"C:\\Host", "--dll-folder", "D:\\Drivers"},
     nullptr,
     false,
     "C:\\Host",
     "D:\\Drivers"},
    {"the_dll_folder_before_the_host_folder",
     {"--dll-folder=D:\\Drivers", "C:\\Host"},
     nullptr,
     false,
     "C:\\Host",
     "D:\\Drivers"},
    {"an_unknown_option_is_refused", {"C:\\Host", "--dll"}, "unknown option --dll"},
    {"a_second_folder_is_refused",
     {"C:\\Host", "D:\\Drivers"},
     "one host folder only (a second: D:\\Drivers; the DLL's folder is given with --dll-folder)"},
    {"the_dll_folder_option_without_a_folder_is_refused",
     {"--dll-folder"},
     "--dll-folder needs a folder"},
    {"an_empty_dll_folder_is_refused",
     {"--dll-folder=", "C:\\Host"},
     "--dll-folder needs a folder"},
};

void PrintTo(const CommandLineCase &row, std::ostream *out) { *out << row.name; }

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ReadsAsTheUsageSays) {
    const CommandLineCase &row = GetParam();
    std::vector<const char *> argv = {"quorvel-check"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    CheckOptions options;
    options.hostFolder = "left over";
    std::string error;
    const bool read = ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
    if (row.error != nullptr) {
        EXPECT_FALSE(read);
        EXPECT_EQ(error, row.error);
        return;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(options.help, row.help);
    EXPECT_EQ(options.hostFolder, row.hostFolder);
    EXPECT_EQ(options.dllFolder, row.dllFolder);
}

INSTANTIATE_TEST_SUITE_P(Check, CommandLineTest, testing::ValuesIn(kCommandLineCases),
                         RowName<CommandLineCase>);

}  // namespace

// quorvel-check: tells a host integrator, on the host's own machine, whether the Quorvel.dll in
// the host's folder fits that host. Usage: quorvel-check [FOLDER], FOLDER being the folder of the
// host's program, its QtCore4.dll and Quorvel.dll (by default the folder quorvel-check.exe is
// in). It loads that QtCore4.dll and that Quorvel.dll as the host would, prints Qt's version,
// names any import of Quorvel.dll that does not resolve, tells which MinGW convention the host's
// Qt Core gives member functions and whether Quorvel.dll's constructor takes `this` the same way,
// and drives the exports through a table of requests with tables of its own. Exit status 0 only
// when all is well.
//
// It writes only to memory of its own (and the shared empty blocks' counts, which it gives back).
// A fault in foreign code stops it with the fault reported as a failure (an unhandled-exception
// filter, the last handler of Windows' structured exception handling).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "conventions.h"
#include "host/plugin_library.h"
#include "pe_imports.h"
#include "quorvel_view.h"

namespace {

const int kExitAllWell = 0;
const int kExitProblems = 1;  // the check ran and found something wrong
const int kExitNoQtCore = 2;  // no Qt Core to check against: wrong folder or usage
const int kExitFault = 3;     // a fault in code the check called

const char kQtCoreFile[] = "QtCore4.dll";
const char kPluginFile[] = "Quorvel.dll";
const char kGcc47Folder[] = "mingw-gcc-4.7-and-later";
const char kBeforeGcc47Folder[] = "mingw-before-gcc-4.7";
const char kAdviseReport[] =
    "keep this output and report it with the Quorvel version and the host's name and version";

// The two numbers CallToIntBothWays's objects spell: the one a thiscall callee reads (in ECX)
// and the one a cdecl callee reads (on the stack).
const char kDigitsInEcx[] = "123";
const int kNumberInEcx = 123;
const char kDigitsOnStack[] = "456";
const int kNumberOnStack = 456;

// What the check is doing, for the fault filter's report.
struct Step {
    const char *what;
    const char *advice;
};
const Step *volatile g_step = nullptr;
int g_problems = 0;

void Pass(const std::string &line) { std::printf("ok    %s\n", line.c_str()); }

void Fail(const std::string &line, const std::string &advice) {
    ++g_problems;
    std::printf("FAIL  %s\n      what to do: %s\n", line.c_str(), advice.c_str());
}

std::string ModuleOf(const void *address) {
    HMODULE module = nullptr;
    char path[MAX_PATH] = "";
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, path, sizeof path) != 0)
        return path;
    return "no module";
}

LONG WINAPI OnFault(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    const Step *step = g_step;
    std::printf("FAIL  %s: exception 0x%08lX at %p (in %s)\n      what to do: %s\n",
                step != nullptr ? step->what : "quorvel-check",
                static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
                ModuleOf(record->ExceptionAddress).c_str(),
                step != nullptr ? step->advice : kAdviseReport);
    std::printf("quorvel-check: stopped by a fault\n");
    std::fflush(stdout);
    // Nothing more runs in this process: not even the DLLs' detach code, which could fault again.
    TerminateProcess(GetCurrentProcess(), kExitFault);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Marks the calls into foreign code that follow, for the fault report.
class During {
  public:
    explicit During(const Step &step) { g_step = &step; }
    ~During() { g_step = nullptr; }
};

// The folder given, made absolute (the loader looks for a DLL's dependencies beside it only when
// given a full path), or the one quorvel-check.exe is in.
std::string Folder(int argc, char **argv) {
    char path[MAX_PATH] = "";
    if (argc > 1) {
        const DWORD length = GetFullPathNameA(argv[1], sizeof path, path, nullptr);
        return length > 0 && length < sizeof path ? std::string(path, length) : argv[1];
    }
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

std::string LoaderError() {
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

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

// The host's Qt Core, as far as the check uses it.
struct QtCore {
    HMODULE module = nullptr;
    std::string path;
    QByteArray::Data *bytesEmpty = nullptr;
    QString::Data *stringEmpty = nullptr;
    QListData::Data *listEmpty = nullptr;
    MemberConvention convention = MemberConvention::Unknown;
};

const char *HostsOf(MemberConvention convention) {
    return convention == MemberConvention::ThisInEcx ? "MinGW GCC 4.7 or later"
                                                     : "MinGW before GCC 4.7";
}
const char *FolderFor(MemberConvention convention) {
    return convention == MemberConvention::ThisInEcx ? kGcc47Folder : kBeforeGcc47Folder;
}

void CheckVersion(QtCore &qt) {
    static const Step step = {"Qt version (qVersion)",
                              "the QtCore4.dll in this folder is not a working Qt Core 4: use the "
                              "host's own"};
    // Qt 4 declares it in C++; look it up under the plain name too, in case a build exports both.
    void *version = reinterpret_cast<void *>(GetProcAddress(qt.module, "qVersion"));
    if (version == nullptr)
        version = reinterpret_cast<void *>(GetProcAddress(qt.module, "_Z8qVersionv"));
    if (version == nullptr) {
        Fail(qt.path + " exports no qVersion: it is not Qt Core 4",
             "run quorvel-check in the folder of the host's program, where its own QtCore4.dll is");
        return;
    }
    const char *text;
    {
        During during(step);
        text = reinterpret_cast<const char *(*)()>(version)();
    }
    const std::string name = text != nullptr ? text : "";
    if (name.compare(0, 2, "4.") != 0) {
        Fail("Qt " + name + " (" + qt.path + "): not Qt 4",
             "Quorvel.dll is for hosts on Qt 4; this folder's Qt Core is another major version");
        return;
    }
    Pass("Qt version " + name + ": " + qt.path);
}

void CheckSharedEmptyBlocks(QtCore &qt) {
    qt.bytesEmpty = reinterpret_cast<QByteArray::Data *>(
        GetProcAddress(qt.module, "_ZN10QByteArray11shared_nullE"));
    qt.stringEmpty =
        reinterpret_cast<QString::Data *>(GetProcAddress(qt.module, "_ZN7QString11shared_nullE"));
    qt.listEmpty = reinterpret_cast<QListData::Data *>(
        GetProcAddress(qt.module, "_ZN9QListData11shared_nullE"));
}

// Which way the host's Qt Core takes `this`: QByteArray::toInt, in every Qt 4, called with an
// array in each place (see conventions.h). The arrays are blocks of the check's own with count 1,
// which nothing frees; a thiscall callee writes its bool into the pointer object on the stack,
// which is scratch memory here.
void CheckHostConvention(QtCore &qt) {
    static const Step step = {"the host's convention (QByteArray::toInt)",
                              "the QtCore4.dll in this folder is not a working Qt Core 4: use the "
                              "host's own"};
    void *toInt = reinterpret_cast<void *>(GetProcAddress(qt.module, "_ZNK10QByteArray5toIntEPbi"));
    if (toInt == nullptr) {
        Fail(
            qt.path + " exports no QByteArray::toInt(bool*, int): cannot tell how it passes `this`",
            "run quorvel-check in the folder of the host's program, where its own QtCore4.dll is");
        return;
    }
    struct Array {
        QByteArray::Data block;
        char room[8];  // the digits run on from block.array
        QByteArray::Data *d;
    };
    static Array inEcx, onStack;
    Array *arrays[] = {&inEcx, &onStack};
    const char *digits[] = {kDigitsInEcx, kDigitsOnStack};
    for (int i = 0; i < 2; ++i) {
        Array &array = *arrays[i];
        const int size = static_cast<int>(std::strlen(digits[i]));
        array.block.ref = 1;
        array.block.alloc = size;
        array.block.size = size;
        array.block.data = array.block.array;
        std::memcpy(reinterpret_cast<char *>(&array.block) + offsetof(QByteArray::Data, array),
                    digits[i], size + 1);
        array.d = &array.block;
    }
    int number;
    {
        During during(step);
        number = CallToIntBothWays(toInt, &inEcx.d, &onStack.d);
    }
    if (number == kNumberInEcx) {
        qt.convention = MemberConvention::ThisInEcx;
    } else if (number == kNumberOnStack) {
        qt.convention = MemberConvention::ThisOnStack;
    } else {
        Fail("QByteArray::toInt read neither array (it returned " + std::to_string(number) + ")",
             "the QtCore4.dll in this folder is not a working Qt Core 4: use the host's own");
        return;
    }
    Pass(std::string("the host's Qt Core takes `this` ") +
         (qt.convention == MemberConvention::ThisInEcx ? "in ECX" : "on the stack") +
         ": it was built by " + HostsOf(qt.convention) + "; the DLL for it is in " +
         FolderFor(qt.convention));
}

// Every import of Quorvel.dll looked up where the loader will look: Qt Core's in the host's
// QtCore4.dll, the others in the system's libraries.
bool CheckImports(const QtCore &qt, const std::string &plugin) {
    std::vector<ImportedLibrary> libraries;
    std::string error;
    if (!ReadImports(plugin, &libraries, &error)) {
        Fail(error, std::string("put the Quorvel.dll for this host into the folder, from ") +
                        kGcc47Folder + " or " + kBeforeGcc47Folder);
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

// The constructor called with an object of the check's own in each place it may take `this`
// from: the one it builds tells its convention. Each object is followed by room that must stay
// as it was. The objects are raw memory seen through the host's view, never constructed here.
const unsigned char kPattern = 0xCD;
struct Probe {
    HostViewOfQuorvel object;
    unsigned char room[64];
};
alignas(Probe) unsigned char g_probeInEcx[sizeof(Probe)];
alignas(Probe) unsigned char g_probeOnStack[sizeof(Probe)];

bool Untouched(const Probe &probe) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&probe);
    for (size_t i = 0; i < sizeof probe; ++i)
        if (bytes[i] != kPattern) return false;
    return true;
}

bool Built(const Probe &probe, const QtCore &qt) {
    const HostViewOfQuorvel &o = probe.object;
    bool built = o.bitTable == nullptr && o.registerTable == nullptr && o.tableCount == 0 &&
                 o.settings == nullptr && o.replyQueue == qt.listEmpty && o.callback1 == nullptr &&
                 o.callback2 == nullptr && o.busy == 0 &&
                 o.scratchVar.hostString24.d == qt.stringEmpty &&
                 o.scratchVar.hostString28.d == qt.stringEmpty &&
                 o.scratchVar.hostBytes56.d == qt.bytesEmpty;
    for (void *list : o.lists) built = built && list == qt.listEmpty;
    for (qint32 word : o.scratchVar.hostData0) built = built && word == 0;
    for (qint32 word : o.scratchVar.hostData32) built = built && word == 0;
    for (unsigned char byte : probe.room) built = built && byte == kPattern;
    return built;
}

void CheckPluginConvention(const QtCore &qt, const PluginLibrary &plugin) {
    static const Step step = {"Quorvel.dll's constructor",
                              "put the Quorvel.dll for this host into the folder"};
    void *constructor = plugin.FindSymbol("_ZN7QuorvelC1Ev");
    if (constructor == nullptr) {
        Fail(
            "Quorvel.dll exports no constructor Quorvel::Quorvel()",
            "this is not a Quorvel.dll of this release: put the one for this host into the folder");
        return;
    }
    std::memset(g_probeInEcx, kPattern, sizeof g_probeInEcx);
    std::memset(g_probeOnStack, kPattern, sizeof g_probeOnStack);
    Probe &inEcx = *reinterpret_cast<Probe *>(g_probeInEcx);
    Probe &onStack = *reinterpret_cast<Probe *>(g_probeOnStack);
    {
        During during(step);
        CallConstructorBothWays(constructor, &inEcx, &onStack);
    }
    MemberConvention convention = MemberConvention::Unknown;
    Probe *built = nullptr;
    if (Built(inEcx, qt) && Untouched(onStack)) {
        convention = MemberConvention::ThisInEcx;
        built = &inEcx;
    } else if (Built(onStack, qt) && Untouched(inEcx)) {
        convention = MemberConvention::ThisOnStack;
        built = &onStack;
    }
    if (built == nullptr) {
        Fail("Quorvel.dll's constructor built neither object as this release's constructor does",
             std::string("put the Quorvel.dll for this host into the folder, from ") +
                 kGcc47Folder + " or " + kBeforeGcc47Folder);
        return;
    }
    // The object is the check's and goes unused: the holds it took on the shared empty blocks
    // are given back, as its destructor would.
    __sync_sub_and_fetch(&qt.listEmpty->ref, kConstructedListHolds);
    __sync_sub_and_fetch(&qt.stringEmpty->ref, kConstructedStringHolds);
    __sync_sub_and_fetch(&qt.bytesEmpty->ref, kConstructedByteArrayHolds);

    const std::string takes =
        std::string("Quorvel.dll's constructor takes `this` ") +
        (convention == MemberConvention::ThisInEcx ? "in ECX" : "on the stack") +
        " (the DLL from " + FolderFor(convention) + ", for hosts built by " + HostsOf(convention) +
        ")";
    if (qt.convention == MemberConvention::Unknown) {
        Fail(takes + "; the host's convention is unknown", "see the failure above");
    } else if (convention == qt.convention) {
        Pass(takes + ", as the host's Qt Core does");
    } else {
        Fail(takes + ", but the host's Qt Core takes it " +
                 (qt.convention == MemberConvention::ThisInEcx ? "in ECX" : "on the stack") +
                 ": the host would build its Quorvel object through a wrong pointer",
             std::string("take Quorvel.dll from ") + FolderFor(qt.convention) + " instead");
    }
}

std::string FromHex(const char *hex) {
    std::string bytes;
    int high = -1;
    for (const char *c = hex; *c != '\0'; ++c) {
        if (*c == ' ') continue;
        const int digit = *c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return bytes;
}

std::string ToHex(const char *bytes, int size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // Spaced as the table is written: the MBAP header's 16-bit fields, then byte by byte.
        if (i == 2 || i == 4 || i >= 6) hex += ' ';
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

const int kTableSize = 65536;
const int kStation = 1;

// One request of each kind the plug-in serves, refuses or ignores, on tables preset below. A
// write names one entry it must have changed: 'b' the bit table, 'r' the register table.
struct Request {
    const char *what;
    const char *request;
    int accepted;       // DataCom's result
    const char *reply;  // null: nothing to send
    char table;
    int address;
    int value;
};
const Request kRequests[] = {
    {"read coils (1)", "0001 0000 0006 01 01 0000 0008", 1, "0001 0000 0004 01 01 01 8d"},
    {"read discrete inputs (2)", "0002 0000 0006 01 02 0000 0008", 1, "0002 0000 0004 01 02 01 8d"},
    {"read holding registers (3)", "0003 0000 0006 01 03 0010 0002", 1,
     "0003 0000 0007 01 03 04 1234 abcd"},
    {"read input registers (4)", "0004 0000 0006 01 04 0010 0002", 1,
     "0004 0000 0007 01 04 04 1234 abcd"},
    {"write single coil (5)", "0005 0000 0006 01 05 0020 ff00", 1, "0005 0000 0006 01 05 0020 ff00",
     'b', 0x20, 1},
    {"write single register (6)", "0006 0000 0006 01 06 0030 beef", 1,
     "0006 0000 0006 01 06 0030 beef", 'r', 0x30, 0xbeef},
    {"write multiple coils (15)", "0007 0000 0008 01 0f 0040 0003 01 05", 1,
     "0007 0000 0006 01 0f 0040 0003", 'b', 0x42, 1},
    {"write multiple registers (16)", "0008 0000 000b 01 10 0050 0002 04 0102 0304", 1,
     "0008 0000 0006 01 10 0050 0002", 'r', 0x51, 0x0304},
    {"unknown function code: exception 1", "0009 0000 0006 01 2b 0000 0000", 1,
     "0009 0000 0003 01 ab 01"},
    {"range past 0xFFFF: exception 2", "000a 0000 0006 01 03 ffff 0002", 1,
     "000a 0000 0003 01 83 02"},
    {"coil value other than FF00/0000: exception 3", "000b 0000 0006 01 05 0000 1234", 1,
     "000b 0000 0003 01 85 03"},
    {"length field disagrees with the frame: exception 8", "000c 0000 0009 01 03 0000 0001", 1,
     "000c 0000 0003 01 83 08"},
    {"another unit identifier: ignored", "000d 0000 0006 02 03 0000 0001", 0, nullptr},
    {"frame of 11 bytes: ignored", "000e 0000 0005 01 03 0000 00", 0, nullptr},
    {"broadcast: accepted, not executed, nothing to send", "000f 0000 0006 00 06 0060 0001", 1,
     nullptr, 'r', 0x60, 0},
};

// The reply record holds the reply and nothing else: its other fields zero, its strings and
// byte array the host's Qt Core's shared empty blocks.
bool RecordClean(const ComPacket &reply, const QtCore &qt) {
    bool clean = reply.hostString44.d == qt.stringEmpty && reply.hostString48.d == qt.stringEmpty &&
                 reply.hostBytes76.d == qt.bytesEmpty &&
                 reply.frame.d->data == reply.frame.d->array;
    for (qint32 word : reply.hostFields8) clean = clean && word == 0;
    for (qint32 word : reply.hostFields52) clean = clean && word == 0;
    for (qint32 word : reply.hostFields80) clean = clean && word == 0;
    return clean;
}

void DriveExports(const QtCore &qt, PluginLibrary &plugin) {
    static const Step step = {"the requests through Quorvel.dll's exports",
                              "put the Quorvel.dll for this host into the folder; if it is, keep "
                              "this output and report it"};
    const std::string advice =
        std::string("the replies differ from this release's: ") + kAdviseReport;
    During during(step);

    // Static: the plug-in keeps pointers to the record and the tables until it is unloaded.
    static ComInfo info;
    std::memset(&info, 0, sizeof info);
    info.stationNumber = kStation;
    static std::vector<quint8> bits(kTableSize);
    static std::vector<quint16> registers(kTableSize);
    const quint8 presetBits[] = {1, 0, 1, 1, 0, 0, 0, 1};  // 0x8d, lowest bit first
    std::memcpy(bits.data(), presetBits, sizeof presetBits);
    registers[0x10] = 0x1234;
    registers[0x11] = 0xabcd;

    // The values the host contract says SetComInfo writes at offsets 40, 52 and 68.
    const qint32 kField40 = 0, kField52 = 7, kField68 = 1;
    if (plugin.SetComInfo(&info) == &info && info.hostField40 == kField40 &&
        info.hostField52 == kField52 && info.hostField68 == kField68)
        Pass("SetComInfo keeps the settings record and writes its three fields");
    else
        Fail("SetComInfo did not return or fill the settings record", advice);
    if (plugin.FlashLocalRegister(bits.data(), registers.data(), kTableSize) == kTableSize)
        Pass("FlashLocalRegister takes the tables");
    else
        Fail("FlashLocalRegister did not return the table size", advice);
    int marker1 = 0, marker2 = 0;
    if (plugin.RegistCallBackFuncIntf(&marker1, &marker2) == &marker2)
        Pass("RegistCallBackFuncIntf keeps the callbacks");
    else
        Fail("RegistCallBackFuncIntf did not return the second callback", advice);
    int idle = 0;
    for (auto *function : plugin.idleFunctions) idle += function(0, 0, 0) == 0;
    QListData::Data *emptyList = qt.listEmpty;
    const bool listsIdle =
        plugin.ReCreatReadVarList(nullptr) == 0 &&
        plugin.ReCreatReadVarList(reinterpret_cast<qt4::List<ReadVarRecord> *>(&emptyList)) == 0 &&
        emptyList == qt.listEmpty;
    if (idle == PluginLibrary::kIdleFunctionCount && listsIdle)
        Pass("the idle functions and ReCreatReadVarList of an empty list return 0");
    else
        Fail("an idle function or ReCreatReadVarList of an empty list returned other than 0",
             advice);

    for (const Request &row : kRequests) {
        const std::string frame = FromHex(row.request);
        // The frame as a borrowed QByteArray (as fromRawData makes one), on the check's stack.
        QByteArray::Data block = {1,
                                  static_cast<int>(frame.size()),
                                  static_cast<int>(frame.size()),
                                  const_cast<char *>(frame.data()),
                                  {0}};
        QByteArray::Data *array = &block;
        const int accepted = plugin.DataCom(reinterpret_cast<const qt4::ByteArray *>(&array));
        std::string got = "not accepted";
        bool right = accepted == row.accepted;
        if (accepted == 1) {
            const ComPacket *reply = plugin.ComCommunication();
            got = reply == nullptr ? "nothing to send"
                                   : ToHex(reply->frame.d->data, reply->frame.d->size);
            if (row.reply == nullptr) {
                right = right && reply == nullptr;
            } else {
                right = right && reply != nullptr &&
                        got == ToHex(FromHex(row.reply).data(),
                                     static_cast<int>(FromHex(row.reply).size())) &&
                        reply->byteCount == reply->frame.d->size && RecordClean(*reply, qt);
            }
        }
        if (row.table == 'b') right = right && bits[row.address] == row.value;
        if (row.table == 'r') right = right && registers[row.address] == row.value;
        if (right)
            Pass(std::string("request: ") + row.what + (accepted == 1 ? ": " + got : ""));
        else
            Fail(std::string("request: ") + row.what + ": got " + got + ", wanted " +
                     (row.reply != nullptr ? row.reply
                      : row.accepted       ? "nothing to send"
                                           : "not accepted") +
                     (row.table != 0 ? " (or the table entry was not written)" : ""),
                 advice);
    }
}

int Check(const std::string &folder) {
    std::printf("quorvel-check: the host folder %s\n", folder.c_str());
    QtCore qt;
    qt.path = folder + "\\" + kQtCoreFile;
    // Its own dependencies (a MinGW Qt's runtime DLLs) are looked for beside it, as the host's.
    qt.module = LoadLibraryExA(qt.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (qt.module == nullptr) {
        std::printf(
            "FAIL  cannot load %s: %s\n      what to do: run quorvel-check in the folder "
            "of the host's program, where its QtCore4.dll is, or give that folder as its "
            "argument\n",
            qt.path.c_str(), LoaderError().c_str());
        return kExitNoQtCore;
    }
    CheckVersion(qt);
    CheckSharedEmptyBlocks(qt);
    CheckHostConvention(qt);

    const std::string pluginPath = folder + "\\" + kPluginFile;
    if (GetFileAttributesA(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Fail("there is no " + pluginPath,
             std::string("put Quorvel.dll into the host's folder: the one from ") +
                 (qt.convention == MemberConvention::Unknown ? "the folder for the host's MinGW"
                                                             : FolderFor(qt.convention)));
        return kExitProblems;
    }
    const bool importsResolve = CheckImports(qt, pluginPath);
    if (qt.bytesEmpty == nullptr || qt.stringEmpty == nullptr || qt.listEmpty == nullptr) {
        // Without them the objects the DLL builds cannot be checked; CheckImports named them.
        std::printf("quorvel-check: %d problems; this Quorvel.dll cannot work with this Qt Core\n",
                    g_problems);
        return kExitProblems;
    }

    PluginLibrary plugin;
    std::string error;
    static const Step loading = {"loading Quorvel.dll",
                                 "put the Quorvel.dll for this host into the folder"};
    bool loaded;
    {
        During during(loading);
        loaded = plugin.Open(pluginPath, &error);
    }
    if (!loaded) {
        Fail("the loader refuses it: " + error,
             importsResolve ? "put a Quorvel.dll of this release into the folder"
                            : "see the missing imports above");
        std::printf("quorvel-check: %d problems\n", g_problems);
        return kExitProblems;
    }
    if (!importsResolve) {
        // Some loaders leave a missing import unresolved instead of refusing the DLL; then it
        // must not be called.
        Fail("the loader loaded it with imports unresolved: the exports are not called",
             "see the missing imports above");
        std::printf("quorvel-check: %d problems\n", g_problems);
        return kExitProblems;
    }
    Pass("Quorvel.dll loads, with all twelve functions");
    CheckPluginConvention(qt, plugin);
    DriveExports(qt, plugin);
    plugin.Close();

    if (g_problems == 0) {
        std::printf("quorvel-check: all is well: this Quorvel.dll fits this host\n");
        return kExitAllWell;
    }
    std::printf("quorvel-check: %d problem%s; see what to do above\n", g_problems,
                g_problems == 1 ? "" : "s");
    return kExitProblems;
}

}  // namespace

int main(int argc, char **argv) {
    // After the C runtime's own filter: faults in the code called are reported, not debugged.
    SetUnhandledExceptionFilter(OnFault);
    // No message box for a missing DLL: the loader's error comes back to the check.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        const int status = Check(Folder(argc, argv));
        std::fflush(stdout);
        return status;
    } catch (const std::exception &e) {
        std::printf("FAIL  quorvel-check: %s\n      what to do: %s\n", e.what(), kAdviseReport);
        return kExitProblems;
    }
}

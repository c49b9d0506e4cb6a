#include "requests.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/testing/hex_frames.h"
#include "fault_filter.h"
#include "modbus/types.h"
#include "report.h"

namespace {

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
    {"broadcast: accepted, not executed", "000f 0000 0006 00 06 0060 0001", 1,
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

// The frame's hex spaced as the table writes it: the MBAP header's 16-bit fields, then byte by
// byte.
std::string Spaced(const std::string &hex) {
    std::string spaced;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i == 4 || i == 8 || i >= 12) spaced += ' ';
        spaced += hex.substr(i, 2);
    }
    return spaced;
}

}  // namespace

void DriveExports(const QtCore &qt, WholePlugin &plugin) {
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
    static std::vector<quint8> bits(kTableEntries);
    static std::vector<quint16> registers(kTableEntries);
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
    if (plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries) == kTableEntries)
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
    if (idle == WholePlugin::kIdleFunctionCount && listsIdle)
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
            const std::string hex =
                reply == nullptr
                    ? ""
                    : ToHex(reply->frame.d->data, static_cast<size_t>(reply->frame.d->size));
            got = reply == nullptr ? "nothing to send" : Spaced(hex);
            if (row.reply == nullptr) {
                right = right && reply == nullptr;
            } else {
                right = right && reply != nullptr && hex == ToHex(FromHex(row.reply)) &&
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

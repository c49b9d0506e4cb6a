// Request intake through DataCom and ComCommunication: the header verdict, the busy flag and
// reply queue, and every byte of the exception reply.
#include "modbus/intake.h"

#include <gtest/gtest.h>

#include "plugin_harness.h"

namespace {

struct VerdictCase {
    const char *name;
    int station;
    const char *frame;
    modbus::HeaderVerdict::Value verdict;
};

void PrintTo(const VerdictCase &c, std::ostream *out) { *out << c.frame; }

class HeaderVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(HeaderVerdictTest, Judges) {
    const VerdictCase &c = GetParam();
    const std::string frame = FromHex(c.frame);
    const modbus::Frame request = {frame.data(), static_cast<int>(frame.size())};
    EXPECT_EQ(modbus::CheckFrameHeader(request, c.station), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderVerdictTest,
    ::testing::Values(VerdictCase{"twelve_bytes_for_this_station", 1,
                                  "0001 0000 0006 01 03 0000 0001", modbus::HeaderVerdict::Handle},
                      VerdictCase{"eleven_bytes_ignored_even_with_matching_length", 1,
                                  "0001 0000 0005 01 03 0000 00", modbus::HeaderVerdict::Ignore},
                      VerdictCase{"read_device_identification_of_11_bytes_ignored", 1,
                                  "0001 0000 0005 01 2b 0e 01 00", modbus::HeaderVerdict::Ignore},
                      VerdictCase{"empty_frame", 1, "", modbus::HeaderVerdict::Ignore},
                      VerdictCase{"length_one_short_of_size", 1, "0001 0000 0005 01 03 0000 0001",
                                  modbus::HeaderVerdict::LengthMismatch},
                      VerdictCase{"length_one_past_size", 1, "0001 0000 0007 01 03 0000 0001",
                                  modbus::HeaderVerdict::LengthMismatch},
                      VerdictCase{"length_top_bit_set_is_unsigned", 1,
                                  "0001 0000 8006 01 03 0000 0001", modbus::HeaderVerdict::LengthMismatch},
                      VerdictCase{"mismatch_for_another_station", 1,
                                  "0001 0000 0009 07 03 0000 0001", modbus::HeaderVerdict::LengthMismatch},
                      VerdictCase{"another_station_ignored", 1, "0001 0000 0006 07 03 0000 0001",
                                  modbus::HeaderVerdict::Ignore},
                      VerdictCase{"unit_zero_is_broadcast", 5, "0001 0000 0006 00 06 0000 0001",
                                  modbus::HeaderVerdict::Broadcast},
                      VerdictCase{"unit_zero_is_ours_when_station_zero", 0,
                                  "0001 0000 0006 00 03 0000 0001", modbus::HeaderVerdict::Handle},
                      VerdictCase{"unit_255_for_station_255", 255, "0001 0000 0006 ff 03 0000 0001",
                                  modbus::HeaderVerdict::Handle},
                      VerdictCase{"station_300_matches_no_unit", 300,
                                  "0001 0000 0006 2c 03 0000 0001", modbus::HeaderVerdict::Ignore},
                      VerdictCase{"station_300_broadcast", 300, "0001 0000 0006 00 03 0000 0001",
                                  modbus::HeaderVerdict::Broadcast}),
    [](const ::testing::TestParamInfo<VerdictCase> &row) { return std::string(row.param.name); });

TEST(HeaderVerdict, ALengthFieldAskingForALongFrameMatchesOne) {
    std::string frame = FromHex("0001 0000 8006 01 03 0000 0001");
    frame.append(0x8006 + 6 - frame.size(), '\0');
    const modbus::Frame request = {frame.data(), static_cast<int>(frame.size())};
    EXPECT_EQ(modbus::CheckFrameHeader(request, 1), modbus::HeaderVerdict::Handle);
}

struct ExceptionCase {
    const char *name;
    int station;
    const char *request;
    const char *reply;
};

void PrintTo(const ExceptionCase &c, std::ostream *out) { *out << c.request; }

class ExceptionReplyTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionReplyTest, EveryByte) {
    const ExceptionCase &c = GetParam();
    Host host(c.station);
    const Host::Exchange exchange = host.Send(c.request);
    EXPECT_EQ(exchange.accepted, 1);
    EXPECT_EQ(exchange.reply, ToHex(FromHex(c.reply)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionReplyTest,
    ::testing::Values(
        // transaction id copied, protocol id 0, length 3, unit = station's low byte, fc + 0x80
        ExceptionCase{"function_0", 1, "beef 1234 0006 01 00 0000 0001", "beef 0000 0003 01 80 01"},
        ExceptionCase{"function_7", 1, "0102 0000 0006 01 07 0000 0001", "0102 0000 0003 01 87 01"},
        ExceptionCase{"function_17", 1, "0102 0000 0006 01 11 0000 0001",
                      "0102 0000 0003 01 91 01"},
        ExceptionCase{"function_0x80_wraps", 1, "0102 0000 0006 01 80 0000 0001",
                      "0102 0000 0003 01 00 01"},
        ExceptionCase{"function_0x81_wraps", 1, "0102 0000 0006 01 81 0000 0001",
                      "0102 0000 0003 01 01 01"},
        ExceptionCase{"function_0xff_wraps", 1, "0102 0000 0006 01 ff 0000 0001",
                      "0102 0000 0003 01 7f 01"},
        ExceptionCase{"mismatch_gets_8_not_1", 1, "0a0b 0000 0005 01 2b 0000 0001",
                      "0a0b 0000 0003 01 ab 08"},
        ExceptionCase{"mismatch_truncated_request", 1, "0a0b 0000 0009 01 03 0000 0001",
                      "0a0b 0000 0003 01 83 08"},
        ExceptionCase{"mismatch_two_requests_in_one_frame", 1,
                      "0001 0000 0006 01 03 0000 0001 0002 0000 0006 01 03 0000 0001",
                      "0001 0000 0003 01 83 08"},
        ExceptionCase{"mismatch_for_other_station_carries_ours", 9,
                      "0001 0000 0007 03 03 0000 0001", "0001 0000 0003 09 83 08"},
        ExceptionCase{"mismatch_station_300_carries_low_byte", 300,
                      "0001 0000 0007 03 03 0000 0001", "0001 0000 0003 2c 83 08"},
        ExceptionCase{"station_0_answers_unit_0", 0, "0001 0000 0006 00 63 0000 0001",
                      "0001 0000 0003 00 e3 01"}),
    [](const ::testing::TestParamInfo<ExceptionCase> &row) { return std::string(row.param.name); });

TEST(Intake, ATwelveByteFrameIsDispatched) {
    Host host;
    host.registers[0] = 0x1234;
    EXPECT_EQ(host.Send("0001 0000 0006 01 03 0000 0001").reply, "0001000000050103021234");
}

TEST(Intake, IgnoredFramesLeaveTheFlagClearAndTheOldReply) {
    Host host;
    const std::string request = "0001 0000 0006 01 07 0000 0001";
    ASSERT_TRUE(host.Send(request).hasReply);
    const ComPacket *before = host.plugin.ComCommunication();
    EXPECT_EQ(host.Offer("0002 0000 0006 02 03 0000 0001"), 0);  // another station
    EXPECT_EQ(host.Offer("0002 0000 0005 01 03 0000 00"), 0);    // 11 bytes
    const ComPacket *after = host.plugin.ComCommunication();
    EXPECT_EQ(before, after);
    EXPECT_EQ(ToHex(after->frame), "000100000003018701");
    // The flag stayed clear: the next frame is taken.
    EXPECT_EQ(host.Offer(request), 1);
}

TEST(Intake, BusyFlagRefusesEveryFrameUntilTheReplyIsFetched) {
    Host host;
    EXPECT_EQ(host.Offer("0001 0000 0006 01 07 0000 0001"), 1);
    EXPECT_EQ(host.Offer("0002 0000 0006 01 03 0000 0001"), 0);
    EXPECT_EQ(host.Offer("0003 0000 0007 01 03 0000 0001"), 0);  // even a mismatch
    const ComPacket *reply = host.plugin.ComCommunication();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ToHex(reply->frame), "000100000003018701");  // the refused frames left no trace
    // Fetched twice without a frame in between: the same record, still queued.
    EXPECT_EQ(host.plugin.ComCommunication(), reply);
    EXPECT_EQ(host.Offer("0004 0000 0006 01 07 0000 0001"), 1);
    EXPECT_EQ(ToHex(host.plugin.ComCommunication()->frame), "000400000003018701");
}

TEST(Intake, RightAfterLoadThereIsNoReplyAndNoBusyFlag) {
    Host host;
    EXPECT_EQ(host.plugin.ComCommunication(), nullptr);
    EXPECT_EQ(host.Offer("0001 0000 0006 01 07 0000 0001"), 1);
}

TEST(Intake, BroadcastIsAcceptedNotExecutedAndLeavesNothingToSend) {
    Host host(5);
    ASSERT_TRUE(host.Send("0001 0000 0006 05 07 0000 0001").hasReply);
    const Host::Exchange broadcast = host.Send("0002 0000 0006 00 06 0010 1234");
    EXPECT_EQ(broadcast.accepted, 1);
    EXPECT_FALSE(broadcast.hasReply) << "the previous client's reply must not go out again";
    EXPECT_EQ(host.registers[0x10], 0);
    // Busy until fetched, like any accepted frame.
    EXPECT_EQ(host.Offer("0003 0000 0006 00 06 0010 1234"), 1);
    EXPECT_EQ(host.Offer("0004 0000 0006 05 07 0000 0001"), 0);
}

TEST(Intake, StationNumberIsReadAfreshForEveryFrame) {
    Host host(1);
    EXPECT_TRUE(host.Send("0001 0000 0006 01 07 0000 0001").hasReply);
    host.info.stationNumber = 2;  // changed by the host, no new SetComInfo
    EXPECT_EQ(host.Send("0002 0000 0006 01 07 0000 0001").accepted, 0);
    EXPECT_EQ(host.Send("0003 0000 0006 02 07 0000 0001").reply, "000300000003028701");
}

TEST(Intake, ASecondSettingsRecordReplacesTheFirst) {
    Host host(1);
    ComInfo other{};
    other.stationNumber = 9;
    host.plugin.SetComInfo(&other);
    EXPECT_EQ(host.Send("0001 0000 0006 01 07 0000 0001").accepted, 0);
    EXPECT_EQ(host.Send("0002 0000 0006 09 07 0000 0001").reply, "000200000003098701");
}

TEST(Intake, TheReceivedFrameStaysTheHostsAndUnchanged) {
    Host host;
    for (const char *hex :
         {"0001 1234 0006 01 03 0000 0002", "0001 0000 0009 01 10 0000 0001 02 abcd",
          "0001 0000 0006 01 07 0000 0001", "0001 0000 0007 01 03 0000 0001"}) {
        const HostFrame frame(hex);
        qt4::ByteArray copy;
        qt4::Share(copy, frame.array);  // shares the data, as the host's own copies would
        const char *data = frame.array.Bytes();
        ASSERT_EQ(host.plugin.DataCom(&frame.array), 1);
        EXPECT_EQ(frame.array.Bytes(), data) << "the host's array was detached";
        EXPECT_EQ(Bytes(frame.array), FromHex(hex));
        EXPECT_EQ(copy.Bytes(), data);
        EXPECT_EQ(frame.array.d->ref, 2) << "the plug-in kept or dropped a hold on the frame";
        host.plugin.ComCommunication();
    }
}

TEST(Intake, AHostsCopyOfAReplyOutlivesTheNextRequest) {
    Host host;
    host.registers[0] = 0x1234;
    ASSERT_EQ(host.Offer("0001 0000 0006 01 03 0000 0001"), 1);
    qt4::ByteArray kept;
    qt4::Share(kept, host.plugin.ComCommunication()->frame);  // as the host's Qt copies a QByteArray
    ASSERT_EQ(host.Send("0002 0000 0006 01 03 0000 0002").reply, "00020000000701030412340000");
    EXPECT_EQ(ToHex(kept), "0001000000050103021234");
}

TEST(Intake, ReplyRecordsCarryTheirSizeAndEmptyHostFields) {
    Host host;
    for (const char *hex : {"0001 0000 0006 01 03 0000 007d", "0001 0000 0006 01 01 0000 07d0",
                            "0001 0000 0006 01 06 0001 0002", "0001 0000 0006 01 07 0000 0001"}) {
        ASSERT_EQ(host.Offer(hex), 1);
        const ComPacket *reply = host.plugin.ComCommunication();
        ASSERT_NE(reply, nullptr);
        ExpectOnlyTheReply(*reply);
    }
}

}  // namespace

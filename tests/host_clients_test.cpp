// quorvel-host driven by the Modbus clients a plant's tools are built on: libmodbus and mbpoll.
#include <errno.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"
#include "server_process.h"

namespace {

class ModbusClient {
  public:
    explicit ModbusClient(int port, int unit = 1) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_slave(ctx_, unit);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~ModbusClient() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    modbus_t *operator*() const { return ctx_; }
    bool connected() const { return connected_; }

  private:
    modbus_t *ctx_;
    bool connected_ = false;
};

TEST(HostWithLibmodbus, EveryFunctionCodeReadsWhatWasWritten) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started()) << server.startLine();
    ModbusClient client(server.port());
    ASSERT_TRUE(client.connected());

    const uint16_t values[] = {0x1234, 0xFFFF, 0x0000, 0x8001};
    ASSERT_EQ(modbus_write_registers(*client, 100, 4, values), 4);
    ASSERT_EQ(modbus_write_register(*client, 104, 0xBEEF), 1);
    uint16_t holding[5] = {}, input[5] = {};
    ASSERT_EQ(modbus_read_registers(*client, 100, 5, holding), 5);
    ASSERT_EQ(modbus_read_input_registers(*client, 100, 5, input), 5);
    const uint16_t expected[] = {0x1234, 0xFFFF, 0x0000, 0x8001, 0xBEEF};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(holding[i], expected[i]) << i;
        EXPECT_EQ(input[i], expected[i]) << i;
    }

    const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    ASSERT_EQ(modbus_write_bits(*client, 2000, 10, bits), 10);
    ASSERT_EQ(modbus_write_bit(*client, 2010, 1), 1);
    uint8_t coils[11] = {}, discrete[11] = {};
    ASSERT_EQ(modbus_read_bits(*client, 2000, 11, coils), 11);
    ASSERT_EQ(modbus_read_input_bits(*client, 2000, 11, discrete), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(coils[i], i < 10 ? bits[i] : 1) << i;
        EXPECT_EQ(discrete[i], coils[i]) << i;
    }
    ASSERT_EQ(modbus_write_bit(*client, 2010, 0), 1);
    ASSERT_EQ(modbus_read_bits(*client, 2010, 1, coils), 1);
    EXPECT_EQ(coils[0], 0);

    // The largest reads the standard allows.
    std::vector<uint16_t> many(125);
    EXPECT_EQ(modbus_read_registers(*client, 65536 - 125, 125, many.data()), 125);
    std::vector<uint8_t> manyBits(2000);
    EXPECT_EQ(modbus_read_bits(*client, 0, 2000, manyBits.data()), 2000);
}

TEST(HostWithLibmodbus, ExceptionRepliesAsTheClientReportsThem) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    ModbusClient client(server.port());
    ASSERT_TRUE(client.connected());

    EXPECT_EQ(modbus_mask_write_register(*client, 1, 0x00FF, 0x0100), -1);  // function code 22
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(modbus_write_register(*client, 0xFFFF, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    uint16_t registers[2];
    EXPECT_EQ(modbus_read_registers(*client, 0xFFFF, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    uint8_t bits[2];
    EXPECT_EQ(modbus_read_bits(*client, 0xFFFF, 2, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);

    // A coil value other than on or off, which libmodbus will only send raw.
    const uint8_t badCoil[] = {1, 0x05, 0x00, 0x07, 0x12, 0x34};
    ASSERT_GT(modbus_send_raw_request(*client, badCoil, sizeof badCoil), 0);
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(*client, reply), 9);
    EXPECT_EQ(reply[7], 0x85);
    EXPECT_EQ(reply[8], EMBXILVAL - MODBUS_ENOBASE);

    // The connection is still good after all of them.
    EXPECT_EQ(modbus_read_registers(*client, 0, 1, registers), 1);
}

TEST(HostWithLibmodbus, SeveralClientsAtOnceEachSeeTheirOwnWrites) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    std::vector<std::thread> clients;
    std::vector<int> mismatches(8, -1);
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            ModbusClient client(server.port());
            if (!client.connected()) return;
            int bad = 0;
            for (int round = 0; round < 200; ++round) {
                uint16_t out[10], in[10] = {};
                for (int i = 0; i < 10; ++i) out[i] = static_cast<uint16_t>(t * 1000 + round + i);
                if (modbus_write_registers(*client, t * 10, 10, out) != 10 ||
                    modbus_read_registers(*client, t * 10, 10, in) != 10 ||
                    std::memcmp(in, out, sizeof out) != 0)
                    ++bad;
            }
            mismatches[t] = bad;
        });
    }
    for (auto &c : clients) c.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "client " << t;
}

TEST(HostWithMbpoll, ReadsAndWritesRegisters) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    const std::string base = "mbpoll -m tcp -p " + std::to_string(server.port()) + " -a 1 -t 4 -1 ";
    ASSERT_EQ(std::system((base + "-r 5 127.0.0.1 4321 8765 >/dev/null").c_str()), 0);
    FILE *pipe = popen((base + "-r 5 -c 2 127.0.0.1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(output.find("[5]: \t4321"), std::string::npos) << output;
    EXPECT_NE(output.find("[6]: \t8765"), std::string::npos) << output;
}

}  // namespace
